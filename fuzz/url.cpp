// Server and WebSocket URLs: the server flag, the stored registration's
// server, and the URLs built from them; the input as a redirect's Location
// after an https and an http request.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "client/wsurl.h"
#include "net/http.h"
#include "net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto u = net::ParseURL(text);
  if (u) {
    FUZZ_CHECK(net::SafeURLText(text));
    FUZZ_CHECK(!u->host.empty() && u->port != 0);
    FUZZ_CHECK(!u->target.empty() && u->target[0] == '/');
    FUZZ_CHECK(u->scheme == "ws" || u->scheme == "wss" || u->scheme == "http" || u->scheme == "https");
  }
  auto ws = client::WSURL(text, "/ws/agent/session?sid=" + client::queryEscape(text.substr(0, 16)));
  if (ws) {
    auto back = net::ParseURL(*ws);
    FUZZ_CHECK(back);
    FUZZ_CHECK(back->scheme == "ws" || back->scheme == "wss");
  }
  if (client::hostTransportAllowed(text)) FUZZ_CHECK(net::SafeURLText(text));
  for (const char* from : {"https://agent.example:8443/api/agent/latest?x=1", "http://10.0.0.1/a/b"}) {
    auto next = net::redirectTarget(from, text);
    if (!next) continue;
    auto to = net::ParseURL(*next);
    FUZZ_CHECK(to);
    FUZZ_CHECK(to->scheme == "https" || (to->scheme == "http" && std::string_view(from).starts_with("http:")));
  }
  return 0;
}
