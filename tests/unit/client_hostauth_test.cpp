// Host password checks and the grants they yield: the check and the grant
// rules on their own, then an attack over the control channel against the
// real agent through the dev server, on a clock that the test moves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <thread>

#include "base/tasks.h"
#include "client/agent.h"
#include "client/hostauth.h"
#include "config_temp_folder.h"
#include "devserver/devserver.h"
#include "password/password.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using SysTime = std::chrono::system_clock::time_point;

const std::string kPassword = "richtiges Kennwort";
const std::string kWrong = "falsches Kennwort";

struct TestClock {
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::shared_ptr<SysTime> t = std::make_shared<SysTime>(std::chrono::hours(24 * 365 * 56));
  client::WallClock fn() const {
    return [mu = mu, t = t] {
      std::lock_guard lock(*mu);
      return *t;
    };
  }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(*mu);
    *t += std::chrono::duration_cast<SysTime::duration>(d);
  }
  SysTime now() const { return fn()(); }
};

// A log that the test can read.
struct FileLog {
  std::string path;
  base::LoggerPtr logger;
  explicit FileLog(const TempFolder& dir) : path(dir.File("agent.log")), logger(base::openLog(path)) {}
  std::string text() const { return readFile(path); }
};

protocol::Control hostAuth(const std::string& sid, const std::string& pw) {
  protocol::Control m;
  m.Type = "host_auth";
  m.SessionID = sid;
  m.Password = pw;
  return m;
}

class HostCheck : public ::testing::Test {
 protected:
  HostCheck() : log(dir) {
    client::Options o;
    o.Mode = "host";
    o.HostPasswordPath = dir.File("host-password.hash");
    o.Logger = log.logger;
    a = std::make_unique<client::agent>(o);
    a->now = clock.fn();
    a->hostAttempts.SetClock(clock.fn());
  }
  std::string path() const { return a->opts.HostPasswordPath; }

  TempFolder dir;
  FileLog log;
  TestClock clock;
  std::unique_ptr<client::agent> a;
};

TEST_F(HostCheck, Reasons) {
  const std::string kValid = *password::Hash(kPassword);
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no hash file
    std::string sid, password, reason, logged;
  } cases[] = {
      {"no hash file", std::nullopt, "s", kPassword, "host_auth_not_configured", ""},
      {"no sid", "not a hash", "", kPassword, "host_auth_unavailable", ""},
      {"wrong password", kValid, "s", kWrong, "host_auth_invalid", ""},
      {"1025 bytes", kValid, "s", kPassword + std::string(1025 - kPassword.size(), '!'), "host_auth_invalid", ""},
      {"trailing line break", kValid + "\n", "s", kPassword, "host_auth_unavailable",
       "verify host password hash: invalid password key"},
      {"other parameters", "$argon2id$v=19$m=65536,t=2,p=1$" + kValid.substr(kValid.size() - 66), "s", kPassword,
       "host_auth_unavailable", "verify host password hash: unsupported password hash parameters"},
      {"right password", kValid, "s", kPassword, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path());
    if (c.file) writeFile(path(), *c.file);
    a->hostAttempts.Reset("host");
    auto before = password::Derivations();
    auto out = client::authorizeHost(*a, hostAuth(c.sid, c.password));
    EXPECT_EQ(out.reason, c.reason);
    if (!c.logged.empty()) {
      EXPECT_THAT(log.text(), HasSubstr(c.logged));
    }
    // Only a check that got as far as the key costs a derivation.
    bool derived = c.reason == "" || (c.reason == "host_auth_invalid" && c.password.size() <= 1024);
    EXPECT_EQ(password::Derivations() - before, derived ? 1u : 0u);
    if (c.reason.empty()) {
      EXPECT_EQ(out.grant.sid, "s");
      EXPECT_EQ(out.grant.hash, *c.file);
      EXPECT_EQ(out.grant.expires, clock.now() + 65s);
    }
  }
  EXPECT_THAT(log.text(), ::testing::Not(HasSubstr(kPassword)));
}

TEST_F(HostCheck, UnreadableOrNoHashFileIsUnavailable) {
  client::Options o;
  o.Mode = "host";
  client::agent none(o);
  EXPECT_EQ(client::authorizeHost(none, hostAuth("s", kPassword)).reason, "host_auth_unavailable");
  // A hash path that cannot be read (here a folder) is logged, not counted.
  std::filesystem::create_directory(path());
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(client::authorizeHost(*a, hostAuth("s", kPassword)).reason, "host_auth_unavailable");
  EXPECT_THAT(log.text(), HasSubstr("read host password hash: "));
  EXPECT_FALSE(a->hostAttempts.Locked("host"));
}

TEST_F(HostCheck, WhatCountsAsAFailure) {
  ASSERT_TRUE(password::SaveHostPassword(path(), kPassword));
  // Four wrong passwords, then format errors (which do not count), then a
  // 1025-byte password (which does): the fifth failure locks.
  for (int i = 0; i < 4; i++) EXPECT_EQ(client::authorizeHost(*a, hostAuth("s", kWrong)).reason, "host_auth_invalid");
  std::string good = readFile(path());
  writeFile(path(), good + "\n");
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(client::authorizeHost(*a, hostAuth("s", kPassword)).reason, "host_auth_unavailable");
  writeFile(path(), good);
  EXPECT_EQ(client::authorizeHost(*a, hostAuth("s", std::string(1025, 'x'))).reason, "host_auth_invalid");
  EXPECT_EQ(client::authorizeHost(*a, hostAuth("s", kPassword)).reason, "host_auth_limited");
}

TEST_F(HostCheck, RightPasswordClearsTheCount) {
  ASSERT_TRUE(password::SaveHostPassword(path(), kPassword));
  for (int i = 0; i < 4; i++) client::authorizeHost(*a, hostAuth("s", kWrong));
  EXPECT_EQ(client::authorizeHost(*a, hostAuth("s", kPassword)).reason, "");
  for (int i = 0; i < 4; i++) EXPECT_EQ(client::authorizeHost(*a, hostAuth("s", kWrong)).reason, "host_auth_invalid");
  EXPECT_EQ(client::authorizeHost(*a, hostAuth("s", kPassword)).reason, "");
}

TEST_F(HostCheck, GrantRules) {
  ASSERT_TRUE(password::SaveHostPassword(path(), kPassword));
  auto out = client::authorizeHost(*a, hostAuth("s-1", kPassword));
  ASSERT_EQ(out.reason, "");
  auto granted = clock.now();
  struct Case {
    const char* name;
    std::chrono::seconds after;
    std::string sid;
    bool valid;
  } cases[] = {
      {"at once", 0s, "s-1", true},          {"65 s later", 65s, "s-1", true}, {"66 s later", 66s, "s-1", false},
      {"another session", 0s, "s-2", false}, {"no session id", 0s, "", false},
  };
  for (const auto& c : cases) {
    *clock.t = granted + c.after;
    EXPECT_EQ(client::validHostGrant(*a, out.grant, c.sid), c.valid) << c.name;
  }
  *clock.t = granted;
  EXPECT_FALSE(client::validHostGrant(*a, client::hostGrant{}, "")) << "a missing grant";

  // The same password stored again gets a new salt: the file differs, the grant is void.
  ASSERT_TRUE(password::SaveHostPassword(path(), kPassword));
  EXPECT_FALSE(client::validHostGrant(*a, out.grant, "s-1"));
  std::filesystem::remove(path());
  EXPECT_FALSE(client::validHostGrant(*a, out.grant, "s-1"));
  EXPECT_THAT(log.text(), HasSubstr("read host password hash at session start: "));
}

TEST_F(HostCheck, PasswordChangeClearsTheLock) {
  ASSERT_TRUE(password::SaveHostPassword(path(), kPassword));
  for (int i = 0; i < 5; i++) client::authorizeHost(*a, hostAuth("s", kWrong));
  ASSERT_EQ(client::authorizeHost(*a, hostAuth("s", kPassword)).reason, "host_auth_limited");
  EXPECT_EQ(client::changeHostPassword(*a, "neues Kennwort 1", "Tom"), "");
  EXPECT_EQ(client::authorizeHost(*a, hostAuth("s", "neues Kennwort 1")).reason, "");
  EXPECT_THAT(log.text(), HasSubstr("host password changed by Tom"));
  // Storing fails where the folder is missing: the German answer, the cause in the log.
  client::Options o = a->opts;
  o.HostPasswordPath = dir.File("missing/host-password.hash");
  client::agent other(o);
  EXPECT_EQ(client::changeHostPassword(other, "neues Kennwort 2", "Tom"),
            "Das Host-Kennwort konnte nicht gespeichert werden");
  EXPECT_THAT(log.text(), HasSubstr("host password: "));
  EXPECT_THAT(log.text(), ::testing::Not(HasSubstr("neues Kennwort")));
}

// ---------------------------------------------------------------- the attack

class HostAttack : public ::testing::Test {
 protected:
  void SetUp() override {
    devserver::Options so;
    so.devices = {{"dev-1", "secret-token"}};
    auto s = devserver::Server::Start(so);
    ASSERT_TRUE(s) << s.error().message();
    server = std::move(*s);
    std::tie(ctx, cancel) = base::WithCancel(base::Context::Background());
    ASSERT_TRUE(password::SaveHostPassword(dir.File("host-password.hash"), kPassword));
    client::Options o;
    o.Server = server->Origin();
    o.Mode = "host";
    o.DeviceID = "dev-1";
    o.Token = "secret-token";
    o.HostPasswordPath = dir.File("host-password.hash");
    o.Logger = log.logger;
    tasks.Go([this, o] {
      client::runWith(
          ctx, o, [](const base::Context& c, base::Duration) { return !c.WaitFor(10ms); }, clock.fn());
    });
    auto [hc, stop] = base::WithTimeout(ctx, 10s);
    ASSERT_TRUE(server->WaitHello(hc, 1));
    stop();
  }
  void TearDown() override {
    cancel();
    tasks.Wait();
  }
  boost::json::object exchange(const boost::json::object& m) {
    EXPECT_TRUE(server->SendToAgent(boost::json::serialize(m)));
    auto [c, stop] = base::WithTimeout(ctx, 10s);
    auto r = server->NextFromAgent(c);
    stop();
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? boost::json::parse(*r).as_object() : boost::json::object{};
  }
  boost::json::object auth(const std::string& sid, const std::string& pw) {
    return exchange({{"type", "host_auth"}, {"sid", sid}, {"password", pw}});
  }
  boost::json::object session(const std::string& sid) {
    return exchange({{"type", "session"}, {"sid", sid}, {"key", "k"}, {"technician", "Tom"}});
  }
  bool waitForLog(const std::string& text) {
    for (int i = 0; i < 500; i++) {
      if (log.text().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  static std::string reason(const boost::json::object& r) {
    if (r.contains("accept")) return "accept";
    return r.contains("message") ? std::string(r.at("message").as_string()) : "";
  }

  TempFolder dir;
  FileLog log{dir};
  TestClock clock;
  std::unique_ptr<devserver::Server> server;
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;
  base::Tasks tasks;
};

TEST_F(HostAttack, BurstOfWrongPasswordsIsLockedWithoutFurtherDerivations) {
  auto start = clock.now();
  auto before = password::Derivations();
  std::vector<std::string> answers;
  const int sent = 20;
  for (int i = 0; i < sent; i++) {
    auto r = auth("s-" + std::to_string(i), kWrong + std::to_string(i));
    EXPECT_EQ(r["type"], "host_auth_reply");
    EXPECT_EQ(r["sid"], ("s-" + std::to_string(i)).c_str());
    answers.push_back(reason(r));
    clock.advance(1s);  // twenty attempts within 20 s
  }
  std::vector<std::string> want(5, "host_auth_invalid");
  want.resize(sent, "host_auth_limited");
  EXPECT_EQ(answers, want);
  auto derived = password::Derivations() - before;
  EXPECT_EQ(derived, 5u) << "only the five unlocked checks derive a key";

  // The right password is refused while the oldest failure is younger than 60 s.
  *clock.t = start + 60s - 1ms;
  EXPECT_EQ(reason(auth("s-ok", kPassword)), "host_auth_limited");
  *clock.t = start + 60s;
  EXPECT_EQ(reason(auth("s-ok", kPassword)), "accept");
  EXPECT_EQ(password::Derivations() - before, 6u);
  std::cout << "attack: " << sent << " wrong attempts, " << derived
            << " derivations; right password accepted 60 s after the first failure\n";

  // The grant admits its own session once; the session dials its WebSocket
  // (which the dev server refuses: the relay knows no such session).
  auto r = session("s-ok");
  EXPECT_EQ(r["type"], "session_reply");
  EXPECT_EQ(reason(r), "accept");
  EXPECT_TRUE(waitForLog("session dial: "));
  EXPECT_EQ(reason(session("s-ok")), "host_auth_invalid") << "a grant is used up by its session";
}

TEST_F(HostAttack, PasswordChangeOverTheChannelClearsTheLock) {
  for (int i = 0; i < 5; i++) ASSERT_EQ(reason(auth("s", kWrong)), "host_auth_invalid");
  ASSERT_EQ(reason(auth("s", kPassword)), "host_auth_limited");
  auto r = exchange(
      {{"type", "host_password"}, {"request_id", "p1"}, {"technician", "Tom"}, {"password", "neues Kennwort"}});
  EXPECT_EQ(r["type"], "password_reply");
  EXPECT_EQ(r["request_id"], "p1");
  EXPECT_EQ(reason(r), "accept");
  EXPECT_EQ(password::Verify("neues Kennwort", readFile(dir.File("host-password.hash"))), true);
  EXPECT_EQ(reason(auth("s", "neues Kennwort")), "accept");
  EXPECT_EQ(reason(auth("s", kPassword)), "host_auth_invalid") << "the old password is gone";
}

TEST_F(HostAttack, SessionsWithoutAValidGrantAreRefused) {
  ASSERT_EQ(reason(auth("granted", kPassword)), "accept");
  // No grant at all, and another session's grant.
  EXPECT_EQ(reason(session("never-checked")), "host_auth_invalid");
  // A cancel removes the grant.
  ASSERT_EQ(reason(auth("cancelled", kPassword)), "accept");
  ASSERT_TRUE(server->SendToAgent(R"({"type":"cancel","sid":"cancelled"})"));
  EXPECT_EQ(reason(session("cancelled")), "host_auth_invalid");
  // Expiry: 66 s after the check.
  ASSERT_EQ(reason(auth("late", kPassword)), "accept");
  clock.advance(66s);
  EXPECT_EQ(reason(session("late")), "host_auth_invalid");
  // "granted" is older still: the next check drops it as expired.
  ASSERT_EQ(reason(auth("fresh", kPassword)), "accept");
  EXPECT_EQ(reason(session("granted")), "host_auth_invalid");
  // A rewritten password file voids a fresh grant.
  ASSERT_TRUE(password::SaveHostPassword(dir.File("host-password.hash"), "anderes Kennwort"));
  EXPECT_EQ(reason(session("fresh")), "host_auth_invalid");
  // A grant does not survive its connection.
  ASSERT_EQ(reason(auth("dropped", "anderes Kennwort")), "accept");
  server->DropAgents();
  auto [hc, stop] = base::WithTimeout(ctx, 10s);
  ASSERT_TRUE(server->WaitHello(hc, 2));
  stop();
  EXPECT_EQ(reason(session("dropped")), "host_auth_invalid");
  EXPECT_THAT(log.text(), ::testing::Not(HasSubstr("Kennwort")));
  EXPECT_THAT(log.text(), ::testing::Not(HasSubstr("session dial"))) << "no refused session started";
}

}  // namespace
