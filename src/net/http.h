// The HTTP(S) client: one blocking request that takes a Context, with an
// overall time limit, switchable redirect following and a limit on how much
// of the answer's body is read. "https" verifies the server like the
// WebSocket client does. Whatever the server sends, an answer holds a
// bounded amount of memory: the header and each chunk line have limits.
// Redirects never lead from https to http, and credentials (Authorization,
// Cookie) are dropped when one leads to another scheme, host or port.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace net {

struct HTTPRequest {
  std::string method = "POST";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HTTPOptions {
  std::chrono::milliseconds timeout{30000};  // the whole exchange, redirects included
  bool followRedirects = true;               // 301, 302, 303, 307, 308; at most 10
  size_t maxBody = 4096;                     // bytes of the body read; the rest is left unread
  // When set, the body of an answer is read only if this says yes for its
  // status; otherwise the answer comes back with its header and no body, and
  // not a byte more is read (a refused download's error page can be endless).
  std::function<bool(int status)> readBody;
  // When set, the body goes here piece by piece (with the response's status)
  // instead of into HTTPResponse::body, so large bodies need no memory; an
  // error from it ends the request with that error.
  std::function<base::Status(int status, std::string_view bytes)> sink;
};

struct HTTPResponse {
  int status = 0;
  std::string body;  // at most maxBody bytes
  std::vector<std::pair<std::string, std::string>> headers;
};

base::Result<HTTPResponse> Do(const base::Context& ctx, const HTTPRequest& req, const HTTPOptions& opts);

// The absolute URL that a redirect's Location leads to from url, or the
// error that ends the request: a location that is no URL text, one that does
// not lead to an http(s) URL with a host, or one from https to http (which
// would send the request, and whatever it carries, in clear text).
base::Result<std::string> redirectTarget(const std::string& url, const std::string& location);

}  // namespace net
