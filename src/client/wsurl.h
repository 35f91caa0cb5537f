// WebSocket addresses of the server.
#pragma once

#include <string>

#include "base/error.h"

namespace client {

// The WebSocket URL for a path (with optional query) below the server origin:
// http → ws, https → wss; the origin's own path stays in front.
base::Result<std::string> WSURL(const std::string& server, const std::string& path);

// Escapes a text for use as a query value: unreserved characters stay,
// space becomes "+", everything else %XX.
std::string queryEscape(const std::string& s);

// The transport rule of an installed host: "wss", or "ws" to a loopback IP literal.
bool hostTransportAllowed(const std::string& url);

}  // namespace client
