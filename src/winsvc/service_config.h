// What the service runtime is given at start; read-only afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "winsvc/winsvc_settings.h"

namespace winsvc {

struct ServiceConfig {
  std::string ExePath;
  std::string Version;
  std::string Server;              // from "agent.json"
  std::vector<uint8_t> UpdateKey;  // Ed25519 public key: 32 bytes, or empty (updates disabled)
  std::string LogPath;
};

// The update verification key from its 44-character Base64 text; empty when
// it does not decode to exactly 32 bytes.
std::vector<uint8_t> decodeUpdateKey(std::string_view base64);

// Runs the service "Ambervolta" until it is stopped (Windows only).
base::Status RunService(const ServiceConfig& cfg);

}  // namespace winsvc
