// Sockets no child process receives: the network clients' and the
// scanner's sockets are close-on-exec, and connecting tries the resolved
// endpoints in turn, each on a socket opened for it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "base/context.h"
#include "net/http.h"
#include "net/private_socket.h"
#include "net/websocket.h"
#include "netscan/sock.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A loopback server socket of the test's own.
struct Server {
  int fd = -1;
  uint16_t port = 0;
  explicit Server(int type) {
    fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (type == SOCK_STREAM) ::listen(fd, 8);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Server() { ::close(fd); }
  int accept() { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

// Whether this process's socket connected to port would stay open across
// an exec: nothing when there is no such socket.
std::optional<bool> inheritedSocketTo(uint16_t port) {
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(e.path().filename().string());
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    if (peer.sin_family != AF_INET || ntohs(peer.sin_port) != port) continue;
    return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0;
  }
  return std::nullopt;
}

TEST(PrivateSocket, ClientAndScannerSocketsCloseOnExec) {
  struct Case {
    const char* name;
    int type;
    bool inherited;
    // Connects to the server, runs check while connected, then lets go.
    std::function<void(Server&, const std::function<void()>& check)> connect;
  };
  const Case cases[] = {
      {"plain socket", SOCK_STREAM, true,
       [](Server& srv, const std::function<void()>& check) {
         int c = ::socket(AF_INET, SOCK_STREAM, 0);
         sockaddr_in a{};
         a.sin_family = AF_INET;
         a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         a.sin_port = htons(srv.port);
         ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
         check();
         ::close(c);
       }},
      {"scanner TCP", SOCK_STREAM, false,
       [](Server& srv, const std::function<void()>& check) {
         auto ctx = base::Context::Background();
         auto c = netscan::TCPConn::Dial(ctx, "127.0.0.1", srv.port, netscan::deadlineWithin(ctx, 10s));
         ASSERT_TRUE(c);
         check();
       }},
      {"scanner UDP", SOCK_DGRAM, false,
       [](Server& srv, const std::function<void()>& check) {
         auto c = netscan::UDPConn::Open(base::Context::Background(), "127.0.0.1", srv.port);
         ASSERT_TRUE(c);
         check();
       }},
      {"HTTP client", SOCK_STREAM, false,
       [](Server& srv, const std::function<void()>& check) {
         auto [ctx, cancel] = base::WithCancel(base::Context::Background());
         std::jthread request([ctx, port = srv.port] {
           net::HTTPRequest req;
           req.method = "GET";
           req.url = "http://127.0.0.1:" + std::to_string(port) + "/";
           (void)net::Do(ctx, req, net::HTTPOptions{});  // never answered: ends with the context
         });
         int peer = srv.accept();
         check();
         cancel();
         request.join();
         ::close(peer);
       }},
      {"WebSocket client", SOCK_STREAM, false,
       [](Server& srv, const std::function<void()>& check) {
         auto [ctx, cancel] = base::WithCancel(base::Context::Background());
         std::jthread dial([ctx, port = srv.port] {
           (void)net::Dial(ctx, "ws://127.0.0.1:" + std::to_string(port) + "/ws", net::DialOptions{});
         });
         int peer = srv.accept();
         check();
         cancel();
         dial.join();
         ::close(peer);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server srv(c.type);
    ASSERT_NE(srv.port, 0);
    c.connect(srv, [&] { EXPECT_EQ(inheritedSocketTo(srv.port), std::optional<bool>(c.inherited)); });
  }
}

TEST(PrivateSocket, EndpointsAreTriedInTurn) {
  namespace asio = boost::asio;
  using boost::system::error_code;
  struct Case {
    const char* name;
    std::vector<error_code> results;  // of the attempts, in endpoint order
    size_t attempts;
    error_code want;
  };
  const error_code refused = asio::error::connection_refused, aborted = asio::error::operation_aborted;
  const Case cases[] = {
      {"first answers", {{}, refused}, 1, {}},
      {"second answers", {refused, {}}, 2, {}},
      {"none answers: the last error", {refused, asio::error::timed_out}, 2, asio::error::timed_out},
      {"aborted: no further attempt", {aborted, {}}, 1, aborted},
      {"no endpoints", {}, 0, asio::error::not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<asio::ip::tcp::endpoint> eps;
    for (size_t i = 0; i < c.results.size(); i++)
      eps.emplace_back(asio::ip::make_address("127.0.0." + std::to_string(i + 1)), 80);
    // The shape of resolver results: entries with an endpoint().
    struct entry {
      asio::ip::tcp::endpoint ep;
      asio::ip::tcp::endpoint endpoint() const { return ep; }
    };
    std::vector<entry> entries;
    for (const auto& e : eps) entries.push_back({e});
    size_t tried = 0;
    auto got = net::connectEach(entries, [&](const asio::ip::tcp::endpoint& ep) {
      EXPECT_EQ(ep, eps[tried]);
      return c.results[tried++];
    });
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(tried, c.attempts);
  }
}

}  // namespace
