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

#include "hostile_http_server.h"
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
  std::string scheme, method, target, host, authorization, cookie, body;
};

// One connection at a time, one request per connection (the client sends
// "Connection: close").
//   /hop/N         302 to /hop/N-1; /hop/0 answers "arrived"
//   /to/SCHEME/HOST/CODE  CODE (a redirect status) to SCHEME://HOST:PORT/echo
//   /location      302 to the text set by setLocation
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
  // What "/location" redirects to, as it stands.
  void setLocation(const std::string& text) {
    std::lock_guard lock(mu_);
    location_ = text;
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

  // TLS when the client's first byte starts a TLS handshake record, plain
  // HTTP otherwise: one port serves both schemes, so a redirect can change
  // the scheme alone.
  void serve(tcp::socket s) {
    char first = 0;
    boost::system::error_code ec;
    s.receive(asio::buffer(&first, 1), tcp::socket::message_peek, ec);
    if (ec) return;
    if (first != 0x16) return answer(s, "http");
    asio::ssl::stream<tcp::socket> st(std::move(s), tls_);
    st.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    answer(st, "https");
    st.shutdown(ec);
  }

  template <class Stream>
  void answer(Stream& st, const std::string& scheme) {
    boost::system::error_code ec;
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    http::read(st, buf, req, ec);
    if (ec) return;
    Seen r{scheme, std::string(req.method_string()), std::string(req.target()), std::string(req[http::field::host]),
           std::string(req[http::field::authorization]), std::string(req[http::field::cookie]), req.body()};
    {
      std::lock_guard lock(mu_);
      seen_.push_back(r);
    }
    http::response<http::string_body> res{http::status::ok, 11};
    std::string t = r.target;
    if (t.starts_with("/hop/")) {
      int n = std::stoi(t.substr(5, t.find('?')));
      if (n > 0) {
        res.result(http::status::found);
        res.set(http::field::location, "/hop/" + std::to_string(n - 1));
      } else {
        res.body() = "arrived";
      }
    } else if (t.starts_with("/to/")) {
      size_t a = t.find('/', 4), b = t.find('/', a + 1);
      std::string toScheme = t.substr(4, a - 4), toHost = t.substr(a + 1, b - a - 1);
      res.result(static_cast<http::status>(std::stoi(t.substr(b + 1))));
      res.set(http::field::location, toScheme + "://" + toHost + ":" + std::to_string(port()) + "/echo");
    } else if (t == "/location") {
      res.result(http::status::found);
      std::lock_guard lock(mu_);
      res.set(http::field::location, location_);
    } else if (t == "/echo") {
      res.body() = r.method + " auth=" + r.authorization + " cookie=" + r.cookie + " body=" + r.body;
    } else if (t == "/big") {
      res.body() = bigBody();
    } else {
      res.result(http::status::not_found);
    }
    res.keep_alive(false);
    res.prepare_payload();
    http::write(st, res, ec);  // fails when the client stopped reading: fine
  }

  asio::io_context ioc_;
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::string location_;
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

// Credentials go along only to the scheme, host and port they were given
// for, and never from https to plain http, where they would travel in clear.
TEST_F(HTTPClient, RedirectsKeepCredentialsWithTheirOrigin) {
  const std::string kept = "auth=Bearer secret-token cookie=sid=1";
  const std::string dropped = "auth= cookie=";
  struct Case {
    const char* name;
    std::string from, to, host;  // schemes of the first request and of the redirect, where it points
    int code;
    std::string want;   // the echo of the second request, or an error's part when refused
    bool refused = false;
  } cases[] = {
      {"same origin, 307", "https", "https", "127.0.0.1", 307, "POST " + kept + " body={\"a\":1}"},
      {"same origin, 303", "https", "https", "127.0.0.1", 303, "GET " + kept + " body="},
      {"same origin over http", "http", "http", "127.0.0.1", 307, "POST " + kept + " body={\"a\":1}"},
      {"other host, 307", "https", "https", "localhost", 307, "POST " + dropped + " body={\"a\":1}"},
      {"other host, 308", "https", "https", "localhost", 308, "POST " + dropped + " body={\"a\":1}"},
      {"http to https, same host and port", "http", "https", "127.0.0.1", 307, "POST " + dropped + " body={\"a\":1}"},
      {"https to http, same host and port", "https", "http", "127.0.0.1", 307, "refused", true},
      {"https to http, 302", "https", "http", "127.0.0.1", 302, "refused", true},
      {"https to http, other host", "https", "http", "localhost", 301, "refused", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = server.seen().size();
    std::string start = c.from + "://127.0.0.1:" + std::to_string(server.port()) + "/to/" + c.to + "/" + c.host + "/" +
                        std::to_string(c.code);
    auto res = get(start, net::HTTPOptions{},
                   {{"Authorization", "Bearer secret-token"}, {"Cookie", "sid=1"}, {"Content-Type", "application/json"}},
                   "POST", "{\"a\":1}");
    auto seen = server.seen();
    ASSERT_GT(seen.size(), before);
    EXPECT_EQ(seen[before].authorization, "Bearer secret-token") << "the first request carries it";
    if (c.refused) {
      ASSERT_FALSE(res) << "followed to " << res->body;
      EXPECT_THAT(res.error().message(), HasSubstr(c.want));
      EXPECT_EQ(seen.size(), before + 1) << "a request went out in clear text";
      continue;
    }
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, c.want);
    ASSERT_EQ(seen.size(), before + 2);
    EXPECT_EQ(seen.back().scheme, c.to);
    EXPECT_EQ(seen.back().host, c.host + ":" + std::to_string(server.port()));
  }
}

TEST_F(HTTPClient, RedirectsToAnotherPortDropCredentials) {
  HTTPSServer other;
  server.setLocation(other.url("127.0.0.1", "/echo"));
  auto res = get(server.url("127.0.0.1", "/location"), net::HTTPOptions{}, {{"Authorization", "Bearer secret-token"}});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->body, "GET auth= cookie= body=");
}

// A Location is outside input like any URL text: texts the URL library
// cannot take, or that lead nowhere a request can go, end the request with an
// error (and no request to them).
TEST_F(HTTPClient, HostileRedirectLocationsAreErrors) {
  const char* cases[] = {"x:#", "http:[/", "wss:\\", "https://[::1", "https://h]/", "/a b", "/\x01",
                         "https://127.0.0.1:99999/", "ftp://127.0.0.1/", "wss://127.0.0.1/", "https:///path", "//[fe80::1%25eth0]:x/"};
  for (const char* loc : cases) {
    SCOPED_TRACE(loc);
    server.setLocation(loc);
    size_t before = server.seen().size();
    auto res = get(server.url("127.0.0.1", "/location"), net::HTTPOptions{});
    ASSERT_FALSE(res) << "status " << res->status;
    EXPECT_EQ(server.seen().size(), before + 1);
  }
  // The screening refuses nothing a server sends in earnest.
  server.setLocation("/hop/0?x=%20y#part");
  auto res = get(server.url("127.0.0.1", "/location"), net::HTTPOptions{});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->body, "arrived");
  EXPECT_EQ(server.seen().back().target, "/hop/0?x=%20y");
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

// Answers that never end a line: the request fails at the client's bound
// (header limit, read buffer) instead of growing the buffer for as long as
// the server sends. What the server got rid of stays near the size of the
// socket buffers, far below what it offers.
TEST(HTTPHostileAnswer, EndlessLinesFailAtTheirBound) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string start;
    char filler;
    const char* error;
  } cases[] = {
      {"status line", "HTTP/1.1 200 ", 'a', "header limit exceeded"},
      {"header line", "HTTP/1.1 200 OK\r\nX-Pad: ", 'a', "header limit exceeded"},
      {"chunk extension", chunked + "1;", 'a', "buffer overflow"},
      {"chunk extension after a chunk", chunked + "4\r\nabcd\r\n1;ext=", 'a', "buffer overflow"},
      {"chunk size digits", chunked, '0', "buffer overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostileHTTPServer server(c.start, c.filler);
    net::HTTPRequest r;
    r.method = "GET";
    r.url = server.origin() + "/";
    net::HTTPOptions opts;
    opts.maxBody = 1 << 30;
    auto res = net::Do(base::Context::Background(), r, opts);
    ASSERT_FALSE(res) << "status " << res->status;
    EXPECT_THAT(res.error().message(), HasSubstr(c.error));
    EXPECT_LT(server.sent(), 32u << 20) << "read on";
  }
}

// A caller that wants the body of some answers only gets the others' header
// alone, and the body is not read from the connection at all.
TEST(HTTPHostileAnswer, AnUnwantedBodyIsNotRead) {
  struct Case {
    const char* name;
    bool only200;
    size_t maxBody, want;
  } cases[] = {
      {"body of a 404 unwanted", true, 1 << 30, 0},
      {"body of a 404 wanted", false, 1 << 20, 1 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostileHTTPServer server("HTTP/1.1 404 Not Found\r\nContent-Length: 100000000000\r\n\r\n", 'x');
    net::HTTPRequest r;
    r.method = "GET";
    r.url = server.origin() + "/release";
    net::HTTPOptions opts;
    opts.maxBody = c.maxBody;
    if (c.only200) opts.readBody = [](int status) { return status == 200; };
    auto res = net::Do(base::Context::Background(), r, opts);
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, std::string(c.want, 'x'));
    if (c.only200) {
      EXPECT_LT(server.sent(), 32u << 20) << "read on";
    }
  }
}

}  // namespace
