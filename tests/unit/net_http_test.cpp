// The HTTPS client's limits against a real HTTPS server on 127.0.0.1 with the
// test certificates: redirects followed up to ten and no further, switched
// off on request, credentials kept from another host, the method of a 303,
// and the body read no further than its limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <mutex>
#include <thread>

#include "net/http.h"
#include "net/websocket.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using ::testing::HasSubstr;

const std::string kCerts = AV_TEST_CERTS;

struct Seen {
  std::string method, target, host, authorization, body;
};

// One connection at a time, one request per connection (the client sends
// "Connection: close").
//   /hop/N         302 to /hop/N-1; /hop/0 answers "arrived"
//   /to/HOST/CODE  CODE (a redirect status) to https://HOST:PORT/echo
//   /echo          200, what the request carried
//   /big           200 with kBig bytes
class HTTPSServer {
 public:
  static constexpr size_t kBig = 100000;

  HTTPSServer() : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    tls_.use_certificate_chain_file(kCerts + "/server.pem");
    tls_.use_private_key_file(kCerts + "/server.key", asio::ssl::context::pem);
    thread_ = std::jthread([this] { loop(); });
  }
  ~HTTPSServer() {
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket wake(ioc_);
    wake.connect(acceptor_.local_endpoint(), ec);  // ends the blocking accept
    thread_.join();
  }

  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string url(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(port()) + path;
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  static std::string bigBody() {
    std::string b(kBig, '\0');
    for (size_t i = 0; i < b.size(); i++) b[i] = static_cast<char>('a' + i % 23);
    return b;
  }

 private:
  void loop() {
    for (;;) {
      tcp::socket s(ioc_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stopping_) return;
      timeval tv{5, 0};  // a stuck client cannot hold the test forever
      setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      serve(std::move(s));
    }
  }

  void serve(tcp::socket s) {
    asio::ssl::stream<tcp::socket> st(std::move(s), tls_);
    boost::system::error_code ec;
    st.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    http::read(st, buf, req, ec);
    if (ec) return;
    Seen r{std::string(req.method_string()), std::string(req.target()), std::string(req[http::field::host]),
           std::string(req[http::field::authorization]), req.body()};
    {
      std::lock_guard lock(mu_);
      seen_.push_back(r);
    }
    http::response<http::string_body> res{http::status::ok, 11};
    std::string t = r.target;
    if (t.starts_with("/hop/")) {
      int n = std::stoi(t.substr(5));
      if (n > 0) {
        res.result(http::status::found);
        res.set(http::field::location, "/hop/" + std::to_string(n - 1));
      } else {
        res.body() = "arrived";
      }
    } else if (t.starts_with("/to/")) {
      size_t slash = t.find('/', 4);
      res.result(static_cast<http::status>(std::stoi(t.substr(slash + 1))));
      res.set(http::field::location, url(t.substr(4, slash - 4), "/echo"));
    } else if (t == "/echo") {
      res.body() = r.method + " auth=" + r.authorization + " body=" + r.body;
    } else if (t == "/big") {
      res.body() = bigBody();
    } else {
      res.result(http::status::not_found);
    }
    res.keep_alive(false);
    res.prepare_payload();
    http::write(st, res, ec);  // fails when the client stopped reading: fine
    st.shutdown(ec);
  }

  asio::io_context ioc_;
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::jthread thread_;  // last: joined before what it uses goes
};

class HTTPClient : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(net::TrustExtraRoots(kCerts + "/ca.pem")); }
  void TearDown() override { (void)net::TrustExtraRoots(""); }

  base::Result<net::HTTPResponse> get(const std::string& url, const net::HTTPOptions& opts,
                                      std::vector<std::pair<std::string, std::string>> headers = {},
                                      const std::string& method = "GET", const std::string& body = "") {
    net::HTTPRequest r;
    r.method = method;
    r.url = url;
    r.headers = std::move(headers);
    r.body = body;
    return net::Do(base::Context::Background(), r, opts);
  }

  HTTPSServer server;
};

TEST_F(HTTPClient, FollowsTenRedirectsAndNoMore) {
  struct Case {
    int hops;
    bool ok;
  } cases[] = {{1, true}, {10, true}, {11, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hops);
    size_t before = server.seen().size();
    auto res = get(server.url("127.0.0.1", "/hop/" + std::to_string(c.hops)), net::HTTPOptions{});
    if (c.ok) {
      ASSERT_TRUE(res) << res.error().message();
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->body, "arrived");
      EXPECT_EQ(server.seen().size() - before, static_cast<size_t>(c.hops) + 1);
    } else {
      ASSERT_FALSE(res);
      EXPECT_THAT(res.error().message(), HasSubstr("stopped after 10 redirects"));
      EXPECT_EQ(server.seen().size() - before, 11u) << "the eleventh redirect is not followed";
    }
  }
}

TEST_F(HTTPClient, RedirectsSwitchedOffComeBackAsTheyAre) {
  net::HTTPOptions opts;
  opts.followRedirects = false;
  auto res = get(server.url("127.0.0.1", "/hop/3"), opts);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, 302);
  EXPECT_THAT(res->headers, ::testing::Contains(std::pair<std::string, std::string>("Location", "/hop/2")));
  EXPECT_EQ(server.seen().size(), 1u);
}

TEST_F(HTTPClient, RedirectsKeepCredentialsWithTheirHost) {
  struct Case {
    const char* name;
    std::string host;  // where the redirect points
    int code;
    std::string method, want;
  } cases[] = {
      {"same host, 307", "127.0.0.1", 307, "POST", "POST auth=Bearer secret-token body={\"a\":1}"},
      {"other host, 307", "localhost", 307, "POST", "POST auth= body={\"a\":1}"},
      {"other host, 308", "localhost", 308, "POST", "POST auth= body={\"a\":1}"},
      {"same host, 303", "127.0.0.1", 303, "GET", "GET auth=Bearer secret-token body="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = get(server.url("127.0.0.1", "/to/" + c.host + "/" + std::to_string(c.code)), net::HTTPOptions{},
                   {{"Authorization", "Bearer secret-token"}, {"Content-Type", "application/json"}}, "POST",
                   "{\"a\":1}");
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, c.want);
    auto seen = server.seen();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2].authorization, "Bearer secret-token") << "the first host gets it";
    EXPECT_EQ(seen.back().host, c.host + ":" + std::to_string(server.port()));
  }
}

TEST_F(HTTPClient, ReadsTheBodyUpToItsLimit) {
  const std::string big = HTTPSServer::bigBody();
  struct Case {
    size_t limit, want;
  } cases[] = {{4096, 4096}, {1, 1}, {HTTPSServer::kBig - 1, HTTPSServer::kBig - 1}, {HTTPSServer::kBig, HTTPSServer::kBig},
               {1 << 20, HTTPSServer::kBig}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    net::HTTPOptions opts;
    opts.maxBody = c.limit;
    auto res = get(server.url("127.0.0.1", "/big"), opts);
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status, 200);
    ASSERT_EQ(res->body.size(), c.want);
    EXPECT_EQ(res->body, big.substr(0, c.want));
  }
}

}  // namespace
