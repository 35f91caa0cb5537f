// TLS settings of the network runtime (internal to this component, except
// TrustExtraRoots, which websocket.h offers too).
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace boost::asio::ssl {
class context;
}

namespace net {

// The client TLS context: TLS 1.2 or newer, peer verification against the
// system's roots plus any extra roots. Built on first use.
base::Result<std::shared_ptr<boost::asio::ssl::context>> clientTLS();

}  // namespace net
