// One HTTP exchange per connection on a strand of the network runtime; the
// blocking call posts each step there and waits. The end of the caller's
// context (or of the time limit) closes the connection, which completes the
// pending step at once.
#include "net/http.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>

#include "base/text.h"
#include "net/any_stream.h"
#include "net/keepalive.h"
#include "net/private_socket.h"
#include "net/runtime.h"
#include "net/tls.h"
#include "net/url.h"
#include "net/waiter.h"

namespace net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Strand = asio::strand<asio::io_context::executor_type>;

bool isRedirect(int s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// What one answer may hold in memory at a time: the header, and bytes not
// yet parsed (a chunk-size line with its extensions must end within them).
constexpr uint32_t kHeaderLimit = 16384;
constexpr size_t kReadBuffer = 65536;

class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(std::shared_ptr<asio::ssl::context> tls)
      : strand_(asio::make_strand(IoContext())),
        resolver_(strand_),
        tls_(std::move(tls)),
        stream_(tls_ ? AnyStream(beast::tcp_stream(strand_), *tls_) : AnyStream(beast::tcp_stream(strand_))) {
    // The argument of buf_ is its limit; Beast reads no more than the free
    // capacity at a time (at least 512 bytes), so without room from the
    // start every read of the body would be 512 bytes.
    buf_.reserve(kReadBuffer);
  }

  base::Result<HTTPResponse> run(const base::Context& ctx, const URL& u, const HTTPRequest& req, const HTTPOptions& opts) {
    auto self = shared_from_this();
    auto reg = ctx.OnDone([self] { self->kill(); });

    tcp::resolver::results_type endpoints;
    error_code ec = step([&](auto done) {
      resolver_.async_resolve(u.host, std::to_string(u.port),
                              [&endpoints, done](error_code ec, tcp::resolver::results_type r) mutable {
                                endpoints = std::move(r);
                                done(ec);
                              });
    });
    if (ec) return base::Fail(failure(ctx, "resolve " + u.host, ec));
    ec = connectEach(endpoints, [&](const tcp::endpoint& ep) {
      return step([&](auto done) {
        if (error_code opened = openPrivate(stream_.tcp().socket(), ep.protocol())) return done(opened);
        stream_.tcp().async_connect(ep, [done](error_code ec) mutable { done(ec); });
      });
    });
    if (ec) return base::Fail(failure(ctx, "connect", ec));
    keepAlive(stream_.tcp().socket());  // a dead path ends the request, not the wait

    if (AnyStream::TLSStream* tls = stream_.tls()) {
      SSL* ssl = tls->native_handle();
      bool hostSet = IsIPLiteral(u.host)
                         ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), u.host.c_str()) == 1
                         : SSL_set_tlsext_host_name(ssl, u.host.c_str()) == 1 && SSL_set1_host(ssl, u.host.c_str()) == 1;
      if (!hostSet) return base::Fail("tls: cannot set the expected server name " + base::Quote(u.host));
      ec = step([&](auto done) { stream_.asyncHandshake(asio::ssl::stream_base::client, done); });
      if (ec) {
        base::Error err = failure(ctx, "tls handshake", ec);
        long verify = SSL_get_verify_result(ssl);
        if (!ctx.Done() && verify != X509_V_OK)
          return base::Fail(err.message() + ": " + X509_verify_cert_error_string(verify));
        return base::Fail(err);
      }
    }

    http::request<http::string_body> r;
    r.method(http::string_to_verb(req.method));
    r.target(u.target);
    r.version(11);
    r.set(http::field::host, hostHeader(u));
    r.set(http::field::user_agent, "ambervolta-agent");
    for (const auto& [name, value] : req.headers) r.set(name, value);
    r.body() = req.body;
    r.keep_alive(false);
    r.prepare_payload();
    ec = step([&](auto done) {
      http::async_write(stream_, r, [done](error_code ec, size_t) mutable { done(ec); });
    });
    if (ec) return base::Fail(failure(ctx, "write request", ec));

    // The header within the parser's header limit, and no line of a chunked
    // body (size and extensions) longer than the read buffer holds: an answer
    // that never ends a line fails instead of growing the buffer.
    http::response_parser<http::buffer_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // the body is read no further than maxBody below
    ec = step([&](auto done) {
      http::async_read_header(stream_, buf_, parser, [done](error_code ec, size_t) mutable { done(ec); });
    });
    if (ec) return base::Fail(failure(ctx, "read response", ec));
    HTTPResponse out;
    out.status = static_cast<int>(parser.get().result_int());
    for (const auto& f : parser.get()) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    if (opts.followRedirects && isRedirect(out.status) && !parser.get()[http::field::location].empty()) {
      kill();  // the body of a redirect that is followed is never read
      return out;
    }
    if (opts.readBody && !opts.readBody(out.status)) {
      kill();  // a body the caller does not want is never read
      return out;
    }
    // The body up to maxBody bytes; the rest is never read.
    std::vector<char> chunk(65536);
    size_t total = 0;
    while (!parser.is_done() && total < opts.maxBody) {
      parser.get().body().data = chunk.data();
      parser.get().body().size = chunk.size();
      ec = step([&](auto done) {
        http::async_read(stream_, buf_, parser, [done](error_code ec, size_t) mutable { done(ec); });
      });
      size_t got = std::min(chunk.size() - parser.get().body().size, opts.maxBody - total);
      total += got;
      if (opts.sink) {
        if (auto st = opts.sink(out.status, std::string_view(chunk.data(), got)); !st) {
          kill();
          return base::Fail(st.error());
        }
      } else {
        out.body.append(chunk.data(), got);
      }
      if (ec == http::error::need_buffer) continue;
      if (ec) return base::Fail(failure(ctx, "read response body", ec));
    }
    kill();
    return out;
  }

 private:
  static std::string hostHeader(const URL& u) {
    std::string host = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
    bool defaultPort = (u.scheme == "http" && u.port == 80) || (u.scheme == "https" && u.port == 443);
    return defaultPort ? host : host + ":" + std::to_string(u.port);
  }

  template <class Start>
  error_code step(Start&& start) {
    auto self = shared_from_this();
    auto w = std::make_shared<Waiter>();
    asio::post(strand_, [self, w, &start] {
      if (self->dead_) return w->finish(asio::error::operation_aborted);
      start([w](error_code ec) { w->finish(ec); });
    });
    return w->wait();
  }

  void kill() {
    asio::post(strand_, [self = shared_from_this()] {
      self->dead_ = true;
      self->resolver_.cancel();
      self->stream_.close();
    });
  }

  static base::Error failure(const base::Context& ctx, const std::string& what, error_code ec) {
    if (ctx.Done()) return base::Wrap(what, ctx.Err());
    return base::Error(what + ": " + ec.message());
  }

  Strand strand_;
  tcp::resolver resolver_;
  std::shared_ptr<asio::ssl::context> tls_;  // outlives the stream
  AnyStream stream_;
  beast::flat_buffer buf_{kReadBuffer};
  bool dead_ = false;  // strand only
};

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string headerOf(const HTTPResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (sameName(k, name)) return v;
  }
  return "";
}

void dropHeader(std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return sameName(h.first, name); });
}

// Same scheme, host (letter case aside) and port, the default port counted
// as given.
bool sameOrigin(const std::string& a, const std::string& b) {
  auto x = ParseURL(a);
  auto y = ParseURL(b);
  return x && y && x->scheme == y->scheme && sameName(x->host, y->host) && x->port == y->port;
}

base::Result<HTTPResponse> once(const base::Context& ctx, const HTTPRequest& req, const HTTPOptions& opts) {
  auto u = ParseURL(req.url);
  if (!u) return base::Fail(u.error());
  if (u->scheme != "http" && u->scheme != "https") return base::Fail("unsupported scheme " + base::Quote(u->scheme));
  std::shared_ptr<asio::ssl::context> tls;
  if (u->scheme == "https") {
    auto t = clientTLS();
    if (!t) return base::Fail(t.error());
    tls = *t;
  }
  try {
    auto x = std::make_shared<Exchange>(tls);
    return x->run(ctx, *u, req, opts);
  } catch (const std::exception& e) {
    return base::Fail(std::string(e.what()));
  }
}

}  // namespace

// The location is outside input and is screened like every other URL text
// before it reaches the URL library (which trips internal assertions on some
// texts).
base::Result<std::string> redirectTarget(const std::string& url, const std::string& location) {
  auto invalid = [&] { return base::Fail("invalid redirect location " + base::Quote(location)); };
  if (!SafeURLText(location)) return invalid();
  auto from = boost::urls::parse_uri(url);
  auto ref = boost::urls::parse_uri_reference(location);
  if (!from || !ref) return invalid();
  boost::urls::url next;
  if (!boost::urls::resolve(*from, *ref, next)) return invalid();
  next.remove_fragment();
  std::string text(next.buffer());
  auto a = ParseURL(url);
  auto b = ParseURL(text);
  if (!a || !b || (b->scheme != "http" && b->scheme != "https")) return invalid();
  if (a->scheme == "https" && b->scheme != "https") return base::Fail("redirect from https to " + base::Quote(text) + " refused");
  return text;
}

base::Result<HTTPResponse> Do(const base::Context& ctx, const HTTPRequest& request, const HTTPOptions& opts) {
  auto [tctx, cancel] = base::WithTimeout(ctx, opts.timeout);
  HTTPRequest req = request;
  for (int redirects = 0;; redirects++) {
    auto res = once(tctx, req, opts);
    if (!res) {
      cancel();
      return base::Fail(base::Wrap(req.method + " " + base::Quote(req.url), res.error()));
    }
    int s = res->status;
    bool redirect = isRedirect(s);
    std::string location = headerOf(*res, "Location");
    if (!opts.followRedirects || !redirect || location.empty()) {
      cancel();
      return res;
    }
    if (redirects == 10) {
      cancel();
      return base::Fail(req.method + " " + base::Quote(req.url) + ": stopped after 10 redirects");
    }
    auto next = redirectTarget(req.url, location);
    if (!next) {
      cancel();
      return base::Fail(base::Wrap(req.method + " " + base::Quote(req.url), next.error()));
    }
    if (!sameOrigin(req.url, *next)) {
      // Credentials stay with the scheme, host and port they were meant for.
      for (std::string_view h : {"Authorization", "Proxy-Authorization", "Cookie"}) dropHeader(req.headers, h);
    }
    if (s == 301 || s == 302 || s == 303) {
      if (req.method != "GET" && req.method != "HEAD") req.method = "GET";
      req.body.clear();
      dropHeader(req.headers, "Content-Type");
    }
    req.url = *next;
  }
}

}  // namespace net
