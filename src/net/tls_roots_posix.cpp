#include "net/tls_roots.h"

namespace net {

// OpenSSL's default locations are the distribution's CA bundle and folder.
base::Status loadSystemRoots(SSL_CTX* ctx) {
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    return base::Fail("load system root certificates: SSL_CTX_set_default_verify_paths failed");
  }
  return {};
}

}  // namespace net
