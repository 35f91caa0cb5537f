#include "net/tls.h"

#include <boost/asio/ssl/context.hpp>
#include <mutex>

#include "net/tls_roots.h"
#include "net/websocket.h"

namespace net {

namespace {

struct TLSState {
  std::mutex mu;
  std::shared_ptr<boost::asio::ssl::context> ctx;  // built on first use
  std::string extraRoots;                          // PEM file, empty for none
};

TLSState& state() {
  static TLSState s;
  return s;
}

base::Result<std::shared_ptr<boost::asio::ssl::context>> build(const std::string& extraRoots) {
  namespace ssl = boost::asio::ssl;
  std::shared_ptr<ssl::context> ctx;
  try {
    ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  } catch (const std::exception& e) {
    return base::Fail(std::string("create tls context: ") + e.what());
  }
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
  if (auto st = loadSystemRoots(native); !st) return base::Fail(st.error());
  if (!extraRoots.empty()) {
    boost::system::error_code ec;
    ctx->load_verify_file(extraRoots, ec);
    if (ec) return base::Fail("load extra root certificates " + extraRoots + ": " + ec.message());
  }
  return ctx;
}

}  // namespace

base::Result<std::shared_ptr<boost::asio::ssl::context>> clientTLS() {
  auto& s = state();
  std::lock_guard lock(s.mu);
  if (!s.ctx) {
    auto ctx = build(s.extraRoots);
    if (!ctx) return ctx;
    s.ctx = *ctx;
  }
  return s.ctx;
}

base::Status TrustExtraRoots(const std::string& pemPath) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  if (pemPath.empty()) {
    s.extraRoots.clear();
    s.ctx.reset();  // rebuilt from the system roots alone at the next dial
    return {};
  }
  auto ctx = build(pemPath);
  if (!ctx) return base::Fail(ctx.error());
  s.extraRoots = pemPath;
  s.ctx = *ctx;
  return {};
}

}  // namespace net
