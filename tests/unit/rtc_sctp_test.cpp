// SCTP between two in-process associations on one network loop (each
// packet one side writes is fed to the other later): whole messages with
// stream and PPID, large ones, back-pressure, stream resets, abort.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/errors.h"
#include "rtc/loop.h"
#include "rtc/sctp.h"

namespace {

struct Received {
  uint16_t stream;
  uint32_t ppid;
  std::string data;
};

struct Side {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Received> messages;
  std::vector<uint16_t> resets;
  int ended = -1;  // -1 not yet, 0 closed, 1 failed

  template <typename Pred>
  bool wait(Pred p, int seconds = 10) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return p(*this); });
  }
  rtc::SctpTransport::Events events() {
    rtc::SctpTransport::Events ev;
    ev.message = [this](uint16_t s, uint32_t ppid, std::string d) {
      std::lock_guard lock(mu);
      messages.push_back({s, ppid, std::move(d)});
      cv.notify_all();
    };
    ev.streamReset = [this](uint16_t s) {
      std::lock_guard lock(mu);
      resets.push_back(s);
      cv.notify_all();
    };
    ev.ended = [this](bool failed) {
      std::lock_guard lock(mu);
      ended = failed ? 1 : 0;
      cv.notify_all();
    };
    return ev;
  }
};

std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) & 255);
  return s;
}

struct Association {
  rtc::SctpRuntime runtime{&rtc::SctpTransport::Output};
  rtc::Loop loop;
  Side a, b;
  std::shared_ptr<rtc::SctpTransport> ta, tb;
  std::atomic<bool> cut{false};  // what a sends is lost

  Association() {
    auto log = base::Logger::Discard();
    ta = rtc::SctpTransport::New(loop, log, a.events(), [this](std::string_view p) {
      if (cut) return;
      loop.Post([this, p = std::string(p)] { tb->Input(p); });
    });
    tb = rtc::SctpTransport::New(loop, log, b.events(), [this](std::string_view p) {
      loop.Post([this, p = std::string(p)] { ta->Input(p); });
    });
    loop.Invoke([this] {
      EXPECT_TRUE(ta->Start(5000, 5000));
      EXPECT_TRUE(tb->Start(5000, 5000));
    });
  }
  ~Association() {
    loop.Invoke([this] {
      ta->Close();
      tb->Close();
    });
    loop.Quit();
    loop.Join();
  }
  // The association is up once a first message gets through.
  void waitUp() {
    for (int i = 0; i < 200; ++i) {
      if (ta->Send(0, 51, "up")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(b.wait([](Side& s) { return !s.messages.empty(); }));
    std::lock_guard lock(b.mu);
    b.messages.clear();
  }
};

TEST(RtcSctp, WholeMessagesWithStreamAndPPID) {
  Association as;
  as.waitUp();
  struct Case {
    uint16_t stream;
    uint32_t ppid;
    size_t size;
  };
  // Sizes around the packet and chunk boundaries, the 256 KiB limit, one
  // over it (dropped by the receiver) and one after it (still arrives).
  const Case cases[] = {
      {1, 51, 1}, {3, 53, 1199}, {3, 53, 1200}, {5, 53, 64 * 1024 + 1}, {1, 53, 200 * 1024},
      {7, 53, 262144}, {1, 53, 262145}, {9, 51, 5},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(as.ta->Send(cases[i].stream, cases[i].ppid, pattern(cases[i].size, int(i))));
  }
  ASSERT_TRUE(as.b.wait([&](Side& s) { return s.messages.size() == std::size(cases) - 1; }));
  std::lock_guard lock(as.b.mu);
  size_t got = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].size > 262144) continue;
    const Received& r = as.b.messages[got++];
    EXPECT_EQ(r.stream, cases[i].stream) << i;
    EXPECT_EQ(r.ppid, cases[i].ppid) << i;
    EXPECT_EQ(r.data.size(), cases[i].size) << i;
    EXPECT_TRUE(r.data == pattern(cases[i].size, int(i))) << i;
  }
}

TEST(RtcSctp, BackPressure) {
  Association as;
  as.waitUp();
  // A reader that stops reading lets the sender's queue fill up ...
  as.loop.Invoke([&] { as.tb->SetReadPaused(true); });
  const std::string chunk = pattern(256 * 1024, 1);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(as.ta->Send(2, 53, chunk));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_GT(as.ta->Buffered(2), 0u);
  EXPECT_EQ(as.ta->Buffered(4), 0u);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::milliseconds(100));
  auto st = as.ta->WaitBuffered(ctx, 2, 0, [] { return false; });
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::Is(st.error(), base::ErrDeadlineExceeded));
  cancel();

  // ... and drains once it reads again, every message whole and in order.
  as.loop.Invoke([&] { as.tb->SetReadPaused(false); });
  auto [ctx2, cancel2] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(10));
  EXPECT_TRUE(as.ta->WaitBuffered(ctx2, 2, 0, [] { return false; }));
  cancel2();
  EXPECT_EQ(as.ta->Buffered(2), 0u);
  ASSERT_TRUE(as.b.wait([](Side& s) { return s.messages.size() == 16; }));
  std::lock_guard lock(as.b.mu);
  for (const auto& m : as.b.messages) EXPECT_TRUE(m.data == chunk);
}

TEST(RtcSctp, BufferedCountsWhatTheStackHoldsUntilAcknowledged) {
  Association as;
  as.waitUp();
  // Nothing reaches the peer, so nothing is acknowledged: every byte sent
  // is still buffered, whether it sits in our queue or in usrsctp's.
  as.cut = true;
  const std::string chunk = pattern(100 * 1024, 3);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(as.ta->Send(2, 53, chunk));
  EXPECT_GE(as.ta->Buffered(2), 4 * chunk.size());
  EXPECT_EQ(as.ta->Buffered(4), 0u);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::milliseconds(200));
  EXPECT_FALSE(as.ta->WaitBuffered(ctx, 2, 256 * 1024, [] { return false; }));
  cancel();

  // Once the path works again, the retransmissions are acknowledged.
  as.cut = false;
  auto [ctx2, cancel2] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(20));
  EXPECT_TRUE(as.ta->WaitBuffered(ctx2, 2, 0, [] { return false; }));
  cancel2();
  ASSERT_TRUE(as.b.wait([](Side& s) { return s.messages.size() == 4; }, 20));
}

TEST(RtcSctp, StreamResetAndAbort) {
  Association as;
  as.waitUp();
  as.ta->ResetStream(3);
  ASSERT_TRUE(as.b.wait([](Side& s) { return !s.resets.empty(); }));
  {
    std::lock_guard lock(as.b.mu);
    EXPECT_EQ(as.b.resets, std::vector<uint16_t>{3});
  }
  // Closing one end aborts: the other hears it from its peer, so "closed".
  as.loop.Invoke([&] { as.ta->Close(); });
  ASSERT_TRUE(as.b.wait([](Side& s) { return s.ended >= 0; }));
  EXPECT_EQ(as.b.ended, 0);
  EXPECT_TRUE(base::Is(as.ta->Send(1, 51, "x").error(), rtc::ErrClosed));
  EXPECT_TRUE(base::Is(as.tb->Send(1, 51, "x").error(), rtc::ErrClosed));
}

}  // namespace
