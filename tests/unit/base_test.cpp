#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/tasks.h"
#include "base/text.h"

using namespace std::chrono_literals;

namespace {

const base::Error ErrTest = base::Sentinel("test sentinel");

TEST(Error, WrapKeepsTextAndIdentity) {
  base::Error e = base::Wrap("create service", base::Wrap("open", ErrTest));
  EXPECT_EQ(e.message(), "create service: open: test sentinel");
  EXPECT_TRUE(base::Is(e, ErrTest));
  EXPECT_FALSE(base::Is(e, base::Sentinel("test sentinel")));  // same text, other identity
  EXPECT_FALSE(base::Is(base::Error("test sentinel"), ErrTest));
  base::Error fixed = base::WrapText("Konfiguration: " + ErrTest.message(), ErrTest);
  EXPECT_EQ(fixed.message(), "Konfiguration: test sentinel");
  EXPECT_TRUE(base::Is(fixed, ErrTest));
}

TEST(Context, CancelReachesChildrenNotParents) {
  auto [parent, cancelParent] = base::WithCancel(base::Context::Background());
  auto [child, cancelChild] = base::WithCancel(parent);
  auto [grandchild, cancelGrandchild] = base::WithCancel(child);
  cancelChild();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(base::Is(grandchild.Err(), base::ErrCanceled));
  EXPECT_FALSE(parent.Done());
  cancelParent();
  cancelParent();  // again: nothing
  EXPECT_TRUE(base::Is(parent.Err(), base::ErrCanceled));
  EXPECT_FALSE(base::Context::Background().Done());
}

TEST(Context, DeadlineEndsContextAndWakesWaiters) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 30ms);
  auto [child, cancelChild] = base::WithCancel(ctx);
  EXPECT_TRUE(child.Deadline().has_value());
  EXPECT_TRUE(child.WaitFor(5s));
  EXPECT_TRUE(base::Is(ctx.Err(), base::ErrDeadlineExceeded));
  EXPECT_TRUE(base::Is(child.Err(), base::ErrDeadlineExceeded));

  auto [past, c2] = base::WithDeadline(base::Context::Background(), base::Clock::now() - 1s);
  EXPECT_TRUE(past.Done());
  // A child cannot extend its parent's deadline.
  auto [longer, c3] = base::WithTimeout(ctx, 1h);
  EXPECT_TRUE(longer.Done());
}

TEST(Context, OnDoneRunsOnceAndRegistrationUnregisters) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::atomic<int> ran{0}, dropped{0};
  auto keep = ctx.OnDone([&] { ran++; });
  {
    auto gone = ctx.OnDone([&] { dropped++; });
  }
  cancel();
  cancel();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(dropped, 0);
  auto late = ctx.OnDone([&] { ran++; });  // already done: runs at once
  EXPECT_EQ(ran, 2);
}

// A registration's removal and the callback it removes, racing: the removal
// returns only after a running callback has returned, a removal before its
// turn keeps it from running, and removing from inside does not wait.
TEST(Context, RemovingARegistrationWaitsForItsRunningCallback) {
  for (int round = 0; round < 20; ++round) {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    struct Target {
      std::atomic<int> writes{0};
    };
    auto* target = new Target;  // freed right after the removal returns
    std::atomic<bool> entered{false};
    std::mutex orderMu;
    std::vector<std::string> order;
    auto note = [&](const char* what) {
      std::lock_guard lock(orderMu);
      order.push_back(what);
    };
    auto reg = ctx.OnDone([&, target] {
      entered = true;
      std::this_thread::sleep_for(20ms);  // still running when the removal comes
      target->writes++;
      note("callback returned");
    });
    std::jthread ender([&] { cancel(); });
    while (!entered) std::this_thread::yield();
    reg.reset();
    note("removal returned");
    delete target;
    ender.join();
    ASSERT_EQ(order, (std::vector<std::string>{"callback returned", "removal returned"})) << "round " << round;
  }
}

TEST(Context, RemovalBeforeItsTurnOrFromInside) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::atomic<int> laterRan{0}, selfRan{0};
  base::Registration later, self;
  // Callbacks run in registration order: the first removes the second.
  auto first = ctx.OnDone([&] { later.reset(); });
  later = ctx.OnDone([&] { laterRan++; });
  self = ctx.OnDone([&] {
    selfRan++;
    self.reset();  // its own removal, from inside: must not wait for itself
  });
  cancel();
  EXPECT_EQ(laterRan, 0);
  EXPECT_EQ(selfRan, 1);
}

TEST(Chan, HandsOverInOrderAndHonoursContext) {
  base::Chan<int> ch(1);
  EXPECT_TRUE(ch.TrySend(1));
  EXPECT_FALSE(ch.TrySend(2));  // room for one
  std::jthread producer([&] { ch.Send(base::Context::Background(), 3); });
  EXPECT_EQ(ch.Recv(base::Context::Background()), 1);
  EXPECT_EQ(ch.Recv(base::Context::Background()), 3);
  producer.join();

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::jthread canceller([&] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  EXPECT_EQ(ch.Recv(ctx), std::nullopt);
  EXPECT_FALSE(ch.Send(ctx, 4));  // ended context: refused even with room
}

TEST(Text, QuoteLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"host", "\"host\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nnl", "\"tab\\there\\nnl\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"Bestätigung", "\"Bestätigung\""},
      {"\xff", "\"\\xff\""},
      {"\u00a0", "\"\\u00a0\""},
      {"\u2028", "\"\\u2028\""},
      {"😀", "\"😀\""},
  };
  for (const auto& c : cases) EXPECT_EQ(base::Quote(c.in), c.want) << c.in;
}

TEST(Text, DurationTextLikeGo) {
  struct Case {
    base::Duration d;
    std::string want;
  } cases[] = {
      {0s, "0s"},           {2s, "2s"},           {30s, "30s"},       {60s, "1m0s"},
      {300s, "5m0s"},       {1500ms, "1.5s"},     {500ms, "500ms"},   {3h, "3h0m0s"},
      {3723s, "1h2m3s"},    {1us, "1µs"},         {15ns, "15ns"},     {-2s, "-2s"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::DurationText(c.d), c.want);
}

TEST(Text, TrimSpaceTakesUnicodeWhiteSpaceFromBothEnds) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"ASCII blanks and line breaks", " \t key-1\r\n", "key-1"},
      {"no-break space pasted after", "key-1\xC2\xA0", "key-1"},
      {"narrow no-break and ideographic space", "\xE2\x80\xAFkey-1\xE3\x80\x80", "key-1"},
      {"line and paragraph separators", "\xE2\x80\xA8key-1\xE2\x80\xA9", "key-1"},
      {"next line and em space", "\xC2\x85key-1\xE2\x80\x83", "key-1"},
      {"inside stays", "a\xC2\xA0" "b c", "a\xC2\xA0" "b c"},
      {"letters with multibyte ends", "\xC3\xA4" "b\xC3\xBC", "\xC3\xA4" "b\xC3\xBC"},
      {"only white space", " \xC2\xA0\n", ""},
      {"empty", "", ""},
      {"invalid byte at the end stays", "k\xC2", "k\xC2"},
      {"lone continuation byte after a space", " k\xA0", "k\xA0"},
      {"zero-width space is no white space", "k\xE2\x80\x8B", "k\xE2\x80\x8B"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::TrimSpace(c.in), c.want) << c.name;
}

TEST(Text, Utf16RoundTripAndCounting) {
  std::string s = "Grüße 😀 – ok";
  EXPECT_EQ(base::Narrow16(base::Widen16(s)), s);
  EXPECT_EQ(base::Widen16("😀").size(), 2u);
  EXPECT_EQ(base::Narrow16(u"\xD800x"), "\uFFFDx");  // unpaired surrogate
  EXPECT_EQ(base::CodePoints("äöü"), 3u);
  EXPECT_EQ(base::CodePoints("a\xff\xfe"), 3u);  // each invalid byte counts once
  EXPECT_EQ(base::HexPrefixed(0x80070005), "0x80070005");
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("avlog-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    path = (dir / "q.log").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void fill(size_t n) {
    std::ofstream(path, std::ios::binary) << std::string(n, 'x');
  }
  std::filesystem::path dir;
  std::string path;
};

TEST_F(LogTest, ExactlyFiveMebibytesIsAppendedTo) {
  fill(5242880);
  base::openLog(path)->Log("next");
  EXPECT_FALSE(std::filesystem::exists(path + ".1"));
  EXPECT_GT(std::filesystem::file_size(path), 5242880u);
}

TEST_F(LogTest, OneByteMoreRotatesReplacingOldBackup) {
  std::ofstream(path + ".1") << "old backup";
  fill(5242881);
  base::openLog(path)->Log("fresh");
  EXPECT_EQ(std::filesystem::file_size(path + ".1"), 5242881u);
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} fresh)"))) << line;
}

TEST_F(LogTest, UnopenableFileDiscards) {
  auto log = base::openLog((dir / "missing" / "x.log").string());
  log->Log("nothing happens");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace

namespace {

// What a task or a job throws comes back as an error value; the process goes on.
TEST(Guard, ExceptionsBecomeErrors) {
  struct Case {
    std::function<void()> fn;
    std::string want;
  };
  const Case cases[] = {
      {[] { throw std::bad_alloc(); }, "copy: out of memory"},
      {[] { throw std::runtime_error("boom"); }, "copy: boom"},
      {[] { throw 7; }, "copy: unknown exception"},
  };
  for (const auto& c : cases) {
    auto st = base::Guard("copy", c.fn);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.want);
  }
  EXPECT_TRUE(base::Guard("copy", [] {}));
  auto failed = base::Guard("copy", []() -> base::Status { return base::Fail("no picture"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no picture");
}

TEST(Guard, TaskThatThrowsIsReportedAndJoined) {
  std::mutex mu;
  std::vector<std::string> seen;
  {
    base::Tasks tasks;
    for (int i = 0; i < 3; i++) {
      ASSERT_TRUE(tasks.Go([] { throw std::runtime_error("job failed"); },
                           [&](const base::Error& e) {
                             std::lock_guard lock(mu);
                             seen.push_back(e.message());
                           }));
    }
    ASSERT_TRUE(tasks.Go([] { throw std::bad_alloc(); }));  // no listener: dropped
  }
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& s : seen) EXPECT_EQ(s, "task: job failed");
}

}  // namespace
