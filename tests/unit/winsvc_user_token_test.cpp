// The token a program for the logged-on user runs with, chosen through
// stand-in calls: never the elevated half of an administrator's split token,
// always the user's environment, every token closed afterwards, and each
// failing step ends the start with its error before anything runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "winsvc/user_token.h"

namespace {

using winsvc::Elevation;
using winsvc::SysHandle;

// Stand-in tokens are numbered; closing one is counted.
class FakeTokens final : public winsvc::UserTokens {
 public:
  std::optional<uint32_t> session = 3;  // none: the call fails
  bool loggedOn = true;
  std::optional<Elevation> elevation = Elevation::Default;
  bool linkedWorks = true;
  bool startWorks = true;

  std::vector<std::string> calls;
  uint32_t askedSession = 0;
  std::string startedWith, environmentOf, startedArgs;
  std::map<std::string, int> open;  // token name → live copies

  base::Result<uint32_t> OwnSession() override {
    calls.push_back("session");
    if (!session) return base::Fail("identify interactive session: denied");
    return *session;
  }
  base::Result<SysHandle> SessionUser(uint32_t s) override {
    calls.push_back("user");
    askedSession = s;
    if (!loggedOn) return base::Fail("get interactive user token: nobody logged on");
    return token("user");
  }
  base::Result<Elevation> ElevationOf(const SysHandle& t) override {
    calls.push_back("elevation of " + name(t));
    if (!elevation) return base::Fail("check interactive token elevation: denied");
    return *elevation;
  }
  base::Result<SysHandle> Linked(const SysHandle& t) override {
    calls.push_back("linked of " + name(t));
    if (!linkedWorks) return base::Fail("get interactive user's limited token: denied");
    return token("limited");
  }
  base::Result<SysHandle> Start(const std::string& exe, const std::string& args, const SysHandle& t,
                                const SysHandle& env) override {
    calls.push_back("start " + exe);
    startedWith = name(t);
    environmentOf = name(env);
    startedArgs = args;
    if (!startWorks) return base::Fail("CreateProcessAsUser: denied");
    return token("process");
  }

  int live() const {
    int n = 0;
    for (const auto& [k, v] : open) n += k == "process" ? 0 : v;
    return n;
  }

 private:
  struct Named {
    FakeTokens* owner;
    std::string name;
  };
  SysHandle token(const std::string& n) {
    open[n]++;
    return SysHandle(new Named{this, n}, [](void* p) {
      auto* t = static_cast<Named*>(p);
      t->owner->open[t->name]--;
      delete t;
    });
  }
  static std::string name(const SysHandle& t) { return t ? static_cast<Named*>(t.get())->name : "none"; }
};

TEST(InteractiveStart, RunsWithTheUsersTokenAndNeverTheElevatedHalf) {
  struct Case {
    const char* name;
    Elevation elevation;
    std::string runsWith;
  } cases[] = {
      {"no split token (UAC off, or a standard user)", Elevation::Default, "user"},
      {"the limited half already", Elevation::Limited, "user"},
      {"an elevated administrator", Elevation::Full, "limited"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTokens f;
    f.elevation = c.elevation;
    auto p = winsvc::startInteractiveAgent(f, "C:\\Program Files\\Ambervolta\\a.exe", "open-website");
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(f.askedSession, 3u) << "the user of this process's own session";
    EXPECT_EQ(f.startedWith, c.runsWith);
    EXPECT_EQ(f.environmentOf, "user");
    EXPECT_EQ(f.startedArgs, "open-website");
    EXPECT_EQ(f.live(), 0) << "every token is closed once the program runs";
    EXPECT_EQ(f.open["process"], 1) << "the caller holds the process";
    p->reset();
    EXPECT_EQ(f.open["process"], 0);
  }
}

TEST(InteractiveStart, AFailingStepEndsItWithItsError) {
  struct Case {
    const char* name;
    void (*arrange)(FakeTokens&);
    std::string want;
    std::vector<std::string> calls;
  } cases[] = {
      {"session unknown", [](FakeTokens& f) { f.session.reset(); }, "identify interactive session: denied",
       {"session"}},
      {"nobody logged on", [](FakeTokens& f) { f.loggedOn = false; }, "get interactive user token: nobody logged on",
       {"session", "user"}},
      {"elevation unknown", [](FakeTokens& f) { f.elevation.reset(); }, "check interactive token elevation: denied",
       {"session", "user", "elevation of user"}},
      {"no limited token for an elevated administrator",
       [](FakeTokens& f) {
         f.elevation = Elevation::Full;
         f.linkedWorks = false;
       },
       "get interactive user's limited token: denied", {"session", "user", "elevation of user", "linked of user"}},
      {"process does not start", [](FakeTokens& f) { f.startWorks = false; }, "CreateProcessAsUser: denied",
       {"session", "user", "elevation of user", "start a.exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTokens f;
    c.arrange(f);
    auto p = winsvc::startInteractiveAgent(f, "a.exe", "set-host-password");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), c.want);
    EXPECT_EQ(f.calls, c.calls);
    EXPECT_EQ(f.live(), 0) << "tokens are closed on the way out";
  }
}

}  // namespace
