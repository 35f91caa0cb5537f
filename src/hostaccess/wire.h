// What the two halves of this component share on the wire.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace net {
struct HTTPOptions;
}

namespace hostaccess {

// The client for the host portal: 15 seconds per request, no redirects.
net::HTTPOptions hostPortalClient();

// The "error" text of an error answer (an object with "error").
base::Result<std::string> decodeErrorAnswer(std::string_view body);

}  // namespace hostaccess
