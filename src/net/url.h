// The parts of a URL that a connection needs. This library also carries the
// compiled part of Boost.URL, so code that links av_net may use Boost.URL's
// headers directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace net {

struct URL {
  std::string scheme;  // lower case
  std::string host;    // IPv6 literals without brackets
  uint16_t port = 0;   // the scheme's default port when the URL has none
  std::string target;  // encoded path and query, "/" when the path is empty
};

// Accepts absolute "ws", "wss", "http" and "https" URLs with a host.
base::Result<URL> ParseURL(std::string_view text);

// True for a text that may be handed to Boost.URL: only bytes a URL may
// hold (letters, digits and "-._~:/?#[]@!$&'()*+,;=%"), brackets only as one
// pair around the host ("scheme://[::1]"), and a scheme only with "//" after
// it. Boost.URL 1.81 trips an internal assertion on some texts outside these
// ("wss:\", "http:[/", "x:#"), so every text is checked with this first.
bool SafeURLText(std::string_view text);

// True for "127.0.0.1"-style and IPv6 literals (not for names like localhost).
bool IsIPLiteral(std::string_view host);

}  // namespace net
