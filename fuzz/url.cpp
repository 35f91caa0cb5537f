// Server and WebSocket URLs: the server flag, the stored registration's
// server, and the URLs built from them.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "client/wsurl.h"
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
  return 0;
}
