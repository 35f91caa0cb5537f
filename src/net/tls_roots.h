// Makes an OpenSSL context verify servers against what the operating system
// trusts: its root certificates loaded into OpenSSL, or on Windows its own
// chain engine. One implementation per platform.
#pragma once

#include <openssl/ssl.h>

#include "base/error.h"

namespace net {

base::Status loadSystemRoots(SSL_CTX* ctx);

}  // namespace net
