// Loads the operating system's trusted root certificates into an OpenSSL
// context. One implementation per platform.
#pragma once

#include <openssl/ssl.h>

#include "base/error.h"

namespace net {

base::Status loadSystemRoots(SSL_CTX* ctx);

}  // namespace net
