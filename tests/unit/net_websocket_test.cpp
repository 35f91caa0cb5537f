// The WebSocket client against the in-process dev server on 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <thread>

#include "base/context.h"
#include "devserver/devserver.h"
#include "net/websocket.h"

namespace {

using namespace std::chrono_literals;

const std::string kCerts = AV_TEST_CERTS;

std::string wsURL(const devserver::Server& s, const std::string& path) {
  std::string origin = s.Origin();
  if (origin.starts_with("https://")) return "wss://" + origin.substr(8) + path;
  return "ws://" + origin.substr(7) + path;
}

class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = devserver::Server::Start({});
    ASSERT_TRUE(s) << s.error().message();
    server = std::move(*s);
  }

  base::Result<net::WebSocketPtr> dial(const std::string& path, const net::DialOptions& opts = {},
                                       net::DialResponse* resp = nullptr) {
    return net::Dial(bg, wsURL(*server, path), opts, resp);
  }

  base::Context bg = base::Context::Background();
  std::unique_ptr<devserver::Server> server;
};

TEST_F(WebSocketTest, EchoKeepsMessagesWholeAndTyped) {
  std::string allBytes;
  for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<char>(i));
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  struct Case {
    bool binary;
    std::string data;
  } cases[] = {{false, "hello"}, {false, ""}, {false, "grüße ✓"}, {true, allBytes}, {true, big}, {true, ""}};

  auto ws = dial("/ws/echo");
  ASSERT_TRUE(ws) << ws.error().message();
  for (const auto& c : cases) {
    auto st = c.binary ? (*ws)->WriteBinary(bg, c.data) : (*ws)->WriteText(bg, c.data);
    ASSERT_TRUE(st) << st.error().message();
    auto msg = (*ws)->Read(bg);
    ASSERT_TRUE(msg) << msg.error().message();
    EXPECT_EQ(msg->binary, c.binary);
    EXPECT_TRUE(msg->data == c.data) << "message of " << c.data.size() << " bytes came back changed";
  }
}

TEST_F(WebSocketTest, ExtraHeadersReachTheServer) {
  net::DialOptions opts;
  opts.headers = {{"Authorization", "Bearer k3y-value"}, {"X-Ambervolta-Test", "yes"}};
  auto ws = dial("/ws/echo", opts);
  ASSERT_TRUE(ws) << ws.error().message();
  EXPECT_EQ(server->UpgradeHeader("authorization"), "Bearer k3y-value");
  EXPECT_EQ(server->UpgradeHeader("x-ambervolta-test"), "yes");
}

TEST_F(WebSocketTest, RefusedUpgradeTellsTheHTTPStatus) {
  struct Case {
    std::string path;
    int refuse;  // what the server answers upgrades on /ws/agent with
    int want;    // 0: the dial succeeds
  } cases[] = {{"/ws/agent", 401, 401}, {"/ws/agent", 503, 503}, {"/no/such/endpoint", 0, 404}, {"/ws/agent", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " refused with " + std::to_string(c.refuse));
    server->RefuseUpgrades(c.refuse);
    net::DialResponse resp{.status = -1};
    auto ws = dial(c.path, {}, &resp);
    EXPECT_EQ(resp.status, c.want);
    if (c.want == 0) {
      EXPECT_TRUE(ws) << ws.error().message();
    } else {
      ASSERT_FALSE(ws);
      EXPECT_NE(ws.error().message().find("HTTP " + std::to_string(c.want)), std::string::npos)
          << ws.error().message();
    }
  }
}

TEST_F(WebSocketTest, ReadLimitFailsALargerMessage) {
  auto ws = dial("/ws/agent");
  ASSERT_TRUE(ws) << ws.error().message();
  (*ws)->SetReadLimit(1000);

  ASSERT_TRUE(server->SendToAgent(std::string(1000, 'a')));
  auto atLimit = (*ws)->Read(bg);
  ASSERT_TRUE(atLimit) << atLimit.error().message();
  EXPECT_EQ(atLimit->data.size(), 1000u);

  ASSERT_TRUE(server->SendToAgent(std::string(1001, 'b')));
  EXPECT_FALSE((*ws)->Read(bg));
  EXPECT_FALSE((*ws)->Read(bg)) << "the connection must be over after an oversized message";
}

TEST_F(WebSocketTest, PeerCloseStatusAndReasonAreKept) {
  struct Case {
    std::string name;
    std::function<void(devserver::Server&)> end;
    int code;
    std::string reason;
  } cases[] = {
      {"policy violation", [](auto& s) { s.CloseAgents(1008, "unauthorized device"); }, 1008, "unauthorized device"},
      {"normal close", [](auto& s) { s.CloseAgents(1000, ""); }, 1000, ""},
      {"dropped without close frame", [](auto& s) { s.DropAgents(); }, 0, ""},
      {"dropped in the middle of a message",
       [](auto& s) {
         ASSERT_TRUE(s.SendToAgent(std::string(8 << 20, 'x')));
         s.DropAgents();
       },
       0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ws = dial("/ws/agent");
    ASSERT_TRUE(ws) << ws.error().message();
    c.end(*server);
    EXPECT_FALSE((*ws)->Read(bg));
    EXPECT_EQ((*ws)->CloseCode(), c.code);
    EXPECT_EQ((*ws)->CloseReason(), c.reason);
  }
}

TEST_F(WebSocketTest, WaitingReadEndsFromAnotherThread) {
  struct Case {
    std::string name;
    bool cancelContext;  // else CloseNow
  } cases[] = {{"CloseNow", false}, {"context canceled", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ws = dial("/ws/echo");
    ASSERT_TRUE(ws) << ws.error().message();
    auto [ctx, cancel] = base::WithCancel(bg);
    base::Result<net::Message> got;
    std::jthread reader([&, ctx = ctx] { got = (*ws)->Read(ctx); });
    std::this_thread::sleep_for(100ms);  // let the read start waiting
    if (c.cancelContext) {
      cancel();
    } else {
      (*ws)->CloseNow();
    }
    reader.join();
    ASSERT_FALSE(got);
    if (c.cancelContext) {
      EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled)) << got.error().message();
    }
    EXPECT_FALSE((*ws)->WriteText(bg, "after the end")) << "the connection must be closed";
  }
}

TEST_F(WebSocketTest, ConcurrentWritersSendWholeMessages) {
  constexpr int kWriters = 4, kEach = 200;
  auto ws = dial("/ws/echo");
  ASSERT_TRUE(ws) << ws.error().message();

  // Messages span several frames, so interleaved writes would mix them up.
  auto message = [](int writer, int i) {
    std::string m = std::to_string(writer) + ":" + std::to_string(i) + ":";
    m.append(1000 + (i * 997) % 30000, static_cast<char>('a' + writer));
    return m;
  };

  std::vector<net::Message> received;
  std::jthread reader([&] {
    for (int n = 0; n < kWriters * kEach; ++n) {
      auto msg = (*ws)->Read(bg);
      if (!msg) return;
      received.push_back(std::move(*msg));
    }
  });
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; i < kEach; ++i) {
          auto st = w % 2 ? (*ws)->WriteBinary(bg, message(w, i)) : (*ws)->WriteText(bg, message(w, i));
          ASSERT_TRUE(st) << st.error().message();
        }
      });
    }
  }
  reader.join();

  ASSERT_EQ(received.size(), size_t{kWriters * kEach});
  int next[kWriters] = {};
  for (const auto& msg : received) {
    int w = msg.data[0] - '0';
    ASSERT_TRUE(w >= 0 && w < kWriters) << msg.data.substr(0, 20);
    EXPECT_EQ(msg.binary, w % 2 == 1);
    EXPECT_TRUE(msg.data == message(w, next[w])) << "writer " << w << " message " << next[w] << " arrived changed";
    ++next[w];
  }
}

// A WebSocket server that takes the upgrade and then reads the client's
// frames raw: each frame's size, with the payload unmasked.
class FrameRecorder {
 public:
  FrameRecorder() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {}
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }

  // Accepts one client and reads frames until one has the final bit; an
  // empty list on any failure.
  void start() {
    thread_ = std::jthread([this] {
      try {
        boost::asio::ip::tcp::socket sock(io_);
        acceptor_.accept(sock);
        boost::beast::websocket::stream<boost::asio::ip::tcp::socket&> ws(sock);
        ws.accept();
        // The client sends nothing before the upgrade's answer, so nothing
        // of the message is buffered inside the stream yet.
        for (bool fin = false; !fin;) {
          uint8_t h[2];
          boost::asio::read(sock, boost::asio::buffer(h));
          fin = h[0] & 0x80;
          uint64_t len = h[1] & 0x7f;
          int extra = len == 126 ? 2 : len == 127 ? 8 : 0;
          if (extra) {
            uint8_t l[8];
            boost::asio::read(sock, boost::asio::buffer(l, extra));
            len = 0;
            for (int i = 0; i < extra; ++i) len = len << 8 | l[i];
          }
          uint8_t key[4] = {};
          if (h[1] & 0x80) boost::asio::read(sock, boost::asio::buffer(key));
          std::string payload(len, '\0');
          boost::asio::read(sock, boost::asio::buffer(payload));
          for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ key[i % 4]);
          frames.push_back(len);
          data += payload;
        }
      } catch (const std::exception&) {
        frames.clear();
      }
    });
  }
  void wait() { thread_.join(); }

  std::vector<uint64_t> frames;
  std::string data;

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::jthread thread_;
};

// A file chunk or a large frame is one write on the socket, not one per few
// kilobytes: every write costs a system call (and under TLS a record of its
// own), which is what bounds a transfer on slow systems.
TEST(WebSocketFrames, AMessageGoesOutInFewLargeFrames) {
  struct Case {
    size_t size;
    size_t maxFrames;
  } cases[] = {{100, 1}, {49157, 1}, {65536, 1}, {1 << 20, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes");
    FrameRecorder rec;
    rec.start();
    auto ws = net::Dial(base::Context::Background(), rec.url(), {});
    ASSERT_TRUE(ws) << ws.error().message();
    std::string msg(c.size, '\0');
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<char>(i * 13 + i / 1000);
    ASSERT_TRUE((*ws)->WriteBinary(base::Context::Background(), msg));
    rec.wait();
    ASSERT_FALSE(rec.frames.empty()) << "the recorder saw no complete message";
    EXPECT_LE(rec.frames.size(), c.maxFrames) << "first frame of " << rec.frames[0] << " bytes";
    EXPECT_TRUE(rec.data == msg) << "the message arrived changed";
  }
}

// A TCP listener that never accepts: the kernel completes the connect, and
// then nothing ever answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST(WebSocketDial, HandshakeDeadlineEndsASilentServer) {
  SilentListener silent;
  struct Case {
    std::string scheme;
    bool callerDeadline;  // else DialOptions::handshakeTimeout
  } cases[] = {{"ws", false}, {"wss", false}, {"ws", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme + (c.callerDeadline ? " with the caller's deadline" : " with handshakeTimeout"));
    net::DialOptions opts;
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), c.callerDeadline ? 300ms : 60s);
    if (!c.callerDeadline) opts.handshakeTimeout = 300ms;
    auto ws = net::Dial(ctx, c.scheme + "://" + silent.hostPort() + "/ws/agent", opts);
    ASSERT_FALSE(ws);
    EXPECT_TRUE(base::Is(ws.error(), base::ErrDeadlineExceeded)) << ws.error().message();
  }
}

TEST(WebSocketDial, RejectsURLsItCannotDial) {
  for (std::string url : {"http://127.0.0.1:1/ws", "ftp://127.0.0.1/", "ws://", "127.0.0.1:80/ws", ""}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(net::Dial(base::Context::Background(), url, {}));
  }
}

TEST(WebSocketTLS, VerifiesTheServerCertificate) {
  struct Case {
    std::string certName;
    bool trustTestCA;
    std::string host;
    std::string fault;  // empty: the dial succeeds
  } cases[] = {
      {"server", true, "127.0.0.1", ""},
      {"server", true, "localhost", ""},
      {"server", false, "127.0.0.1", "unable to get local issuer certificate"},
      {"wronghost", true, "127.0.0.1", "IP address mismatch"},
      {"wronghost", true, "localhost", "hostname mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.certName + " via " + c.host + (c.trustTestCA ? ", test CA trusted" : ""));
    devserver::Options opts;
    opts.certFile = kCerts + "/" + c.certName + ".pem";
    opts.keyFile = kCerts + "/" + c.certName + ".key";
    auto server = devserver::Server::Start(opts);
    ASSERT_TRUE(server) << server.error().message();
    ASSERT_TRUE(net::TrustExtraRoots(c.trustTestCA ? kCerts + "/ca.pem" : ""));

    std::string port = (*server)->Origin().substr((*server)->Origin().rfind(':'));
    auto ws = net::Dial(base::Context::Background(), "wss://" + c.host + port + "/ws/echo", {});
    if (!c.fault.empty()) {
      ASSERT_FALSE(ws);
      EXPECT_NE(ws.error().message().find("certificate verify failed"), std::string::npos) << ws.error().message();
      EXPECT_NE(ws.error().message().find(c.fault), std::string::npos) << ws.error().message();
      continue;
    }
    ASSERT_TRUE(ws) << ws.error().message();
    ASSERT_TRUE((*ws)->WriteText(base::Context::Background(), "over tls"));
    auto msg = (*ws)->Read(base::Context::Background());
    ASSERT_TRUE(msg) << msg.error().message();
    EXPECT_EQ(msg->data, "over tls");
  }
  ASSERT_TRUE(net::TrustExtraRoots(""));
}

}  // namespace
