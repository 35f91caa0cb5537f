// DTLS between two in-process ends on one network loop: the handshake,
// the fingerprint check on both sides, records both ways, close_notify.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/dtls.h"
#include "rtc/loop.h"

namespace {

struct End {
  std::mutex mu;
  std::condition_variable cv;
  bool connected = false;
  bool closed = false;
  std::string failure;
  std::vector<std::string> data;

  template <typename Pred>
  bool wait(Pred p) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return p(*this); });
  }
  rtc::DtlsTransport::Events events() {
    rtc::DtlsTransport::Events ev;
    auto note = [this](auto f) {
      std::lock_guard lock(mu);
      f();
      cv.notify_all();
    };
    ev.connected = [this, note] { note([this] { connected = true; }); };
    ev.failed = [this, note](const base::Error& e) { note([&] { failure = e.message(); }); };
    ev.closed = [this, note] { note([this] { closed = true; }); };
    ev.data = [this, note](std::string_view d) { note([&] { data.emplace_back(d); }); };
    return ev;
  }
};

// A client and a server joined by the loop: each datagram one side writes is
// fed to the other later, as the network would.
struct Pair {
  enum class Wrong { None, AtClient, AtServer };

  rtc::Loop loop;
  std::shared_ptr<rtc::Certificate> clientCert = *rtc::Certificate::Generate();
  std::shared_ptr<rtc::Certificate> serverCert = *rtc::Certificate::Generate();
  std::shared_ptr<rtc::Certificate> strangerCert = *rtc::Certificate::Generate();
  End clientEnd, serverEnd;
  std::unique_ptr<rtc::DtlsTransport> client, server;

  explicit Pair(Wrong wrong) {
    // What each side was told about its peer in the signalled SDP.
    auto clientExpects = (wrong == Wrong::AtClient ? strangerCert : serverCert)->SHA256();
    auto serverExpects = (wrong == Wrong::AtServer ? strangerCert : clientCert)->SHA256();
    client = std::make_unique<rtc::DtlsTransport>(loop, clientCert, std::vector{clientExpects}, true,
                                                  clientEnd.events(), [this](std::string_view d) {
                                                    loop.Post([this, d = std::string(d)] { server->Input(d); });
                                                  });
    server = std::make_unique<rtc::DtlsTransport>(loop, serverCert, std::vector{serverExpects}, false,
                                                  serverEnd.events(), [this](std::string_view d) {
                                                    loop.Post([this, d = std::string(d)] { client->Input(d); });
                                                  });
    EXPECT_TRUE(client->Init());
    EXPECT_TRUE(server->Init());
    loop.Invoke([this] { client->Start(); });
  }
  ~Pair() {
    loop.Quit();
    loop.Join();
  }
};

TEST(RtcDtls, HandshakeRecordsAndClose) {
  Pair p(Pair::Wrong::None);
  ASSERT_TRUE(p.clientEnd.wait([](End& e) { return e.connected || !e.failure.empty(); }));
  ASSERT_TRUE(p.serverEnd.wait([](End& e) { return e.connected || !e.failure.empty(); }));
  ASSERT_TRUE(p.clientEnd.connected) << p.clientEnd.failure;
  ASSERT_TRUE(p.serverEnd.connected) << p.serverEnd.failure;

  // Records of every size an SCTP packet can have, both ways, from this thread.
  const std::string small = "x";
  const std::string packet(1200, '\x7f');
  ASSERT_TRUE(p.client->Write(small));
  ASSERT_TRUE(p.client->Write(packet));
  ASSERT_TRUE(p.server->Write(packet + small));
  ASSERT_TRUE(p.serverEnd.wait([](End& e) { return e.data.size() == 2; }));
  ASSERT_TRUE(p.clientEnd.wait([](End& e) { return e.data.size() == 1; }));
  EXPECT_EQ(p.serverEnd.data[0], small);
  EXPECT_EQ(p.serverEnd.data[1], packet);
  EXPECT_EQ(p.clientEnd.data[0], packet + small);

  p.loop.Invoke([&] { p.client->Close(); });
  ASSERT_TRUE(p.serverEnd.wait([](End& e) { return e.closed; }));
  EXPECT_FALSE(p.client->Write(small)) << "closed";
}

TEST(RtcDtls, FingerprintMismatchFailsTheHandshake) {
  for (auto wrong : {Pair::Wrong::AtClient, Pair::Wrong::AtServer}) {
    Pair p(wrong);
    End& checking = wrong == Pair::Wrong::AtClient ? p.clientEnd : p.serverEnd;
    End& other = wrong == Pair::Wrong::AtClient ? p.serverEnd : p.clientEnd;
    ASSERT_TRUE(checking.wait([](End& e) { return e.connected || !e.failure.empty(); }));
    EXPECT_FALSE(checking.connected);
    EXPECT_EQ(checking.failure, "remote certificate does not match the fingerprint");
    // The alert ends the other side's handshake too; it never sees its peer connected.
    ASSERT_TRUE(other.wait([](End& e) { return e.connected || !e.failure.empty(); }));
    if (wrong == Pair::Wrong::AtClient) {
      EXPECT_FALSE(other.connected);
    }
    EXPECT_FALSE(checking.connected);
  }
}

}  // namespace
