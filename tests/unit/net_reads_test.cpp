// How the HTTP and WebSocket clients read from their sockets: a large body
// comes in reads of many kilobytes, not in pieces of a few hundred bytes, and
// a message in many small frames takes a few reads, not two per frame. Every
// read is a system call, and on systems where those are dear (Windows under
// Wine: a round trip to the wine server each) small reads bound the update
// download and the file uploads. This program puts its own recv and recvmsg
// in front of the C library's to see each read asked for.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "hostile_http_server.h"
#include "net/http.h"
#include "net/websocket.h"

namespace {

std::atomic<size_t> largestRead{0};
std::atomic<size_t> reads{0};

void note(size_t want) {
  reads++;
  size_t seen = largestRead.load();
  while (want > seen && !largestRead.compare_exchange_weak(seen, want)) {
  }
}

}  // namespace

extern "C" ssize_t recv(int fd, void* buf, size_t len, int flags) {
  using Fn = ssize_t (*)(int, void*, size_t, int);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "recv"));
  note(len);
  return real(fd, buf, len, flags);
}

extern "C" ssize_t recvmsg(int fd, msghdr* msg, int flags) {
  using Fn = ssize_t (*)(int, msghdr*, int);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "recvmsg"));
  size_t want = 0;
  for (size_t i = 0; i < msg->msg_iovlen; ++i) want += msg->msg_iov[i].iov_len;
  note(want);
  return real(fd, msg, flags);
}

namespace {

TEST(HTTPReads, ALargeBodyComesInLargeReads) {
  constexpr size_t kBody = 8u << 20;
  struct Case {
    const char* name;
    bool sink;
  } cases[] = {{"into the answer", false}, {"through a sink", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The test server reads only the request, in small pieces of its own.
    HostileHTTPServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n", 'x');
    net::HTTPRequest r;
    r.method = "GET";
    r.url = server.origin() + "/release";
    net::HTTPOptions opts;
    opts.maxBody = kBody + 1;
    size_t sunk = 0;
    if (c.sink) {
      opts.sink = [&sunk](int, std::string_view bytes) -> base::Status {
        sunk += std::count(bytes.begin(), bytes.end(), 'x');
        return {};
      };
    }
    largestRead = 0;
    auto res = net::Do(base::Context::Background(), r, opts);
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(c.sink ? sunk : res->body.size(), kBody);
    EXPECT_GE(largestRead.load(), size_t{16384}) << "the largest read asked for";
  }
}

// A server that takes the upgrade, waits for the go, and then sends one
// binary message as frames of 4 KiB each, all in one write (as a relay that
// fragments would).
class FragmentingServer {
 public:
  explicit FragmentingServer(std::string message)
      : message_(std::move(message)), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::jthread([this] { serve(); });
  }
  ~FragmentingServer() {
    go();
    // A test that never connected leaves the server in accept: a connection
    // that closes at once ends it.
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ec);
    wake.close(ec);
    thread_.join();
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }
  void go() {
    std::call_once(once_, [this] { start_.set_value(); });
  }

 private:
  void serve() {
    try {
      boost::asio::ip::tcp::socket sock(io_);
      acceptor_.accept(sock);
      boost::beast::websocket::stream<boost::asio::ip::tcp::socket&> ws(sock);
      ws.accept();
      started_.wait();
      std::string wire;
      constexpr size_t kFrame = 4096;
      for (size_t at = 0; at < message_.size(); at += kFrame) {
        size_t n = std::min(kFrame, message_.size() - at);
        bool first = at == 0, last = at + n == message_.size();
        wire += static_cast<char>((last ? 0x80 : 0) | (first ? 0x2 : 0x0));
        if (n < 126) {
          wire += static_cast<char>(n);
        } else {
          wire += static_cast<char>(126);
          wire += static_cast<char>(n >> 8);
          wire += static_cast<char>(n & 0xff);
        }
        wire.append(message_, at, n);
      }
      boost::asio::write(sock, boost::asio::buffer(wire));
      // Held open until the client has read the message and closes.
      char c;
      boost::system::error_code ec;
      sock.read_some(boost::asio::buffer(&c, 1), ec);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "fragmenting server: %s\n", e.what());
    }
  }

  std::string message_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::promise<void> start_;
  std::shared_future<void> started_ = start_.get_future().share();
  std::once_flag once_;
  std::jthread thread_;
};

TEST(WebSocketReads, AMessageInSmallFramesTakesFewReads) {
  std::string msg(49157, '\0');
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<char>(i * 7 + i / 300);
  FragmentingServer server(msg);
  auto ws = net::Dial(base::Context::Background(), server.url(), {});
  ASSERT_TRUE(ws) << ws.error().message();
  reads = 0;
  server.go();
  auto got = (*ws)->Read(base::Context::Background());
  size_t n = reads.load();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->binary);
  EXPECT_TRUE(got->data == msg) << "the message arrived changed";
  // 13 frames: two reads each when every frame header is read on its own.
  EXPECT_LE(n, 8u) << "reads of the connection for one message";
  (void)(*ws)->Close(1000, "");
}

}  // namespace
