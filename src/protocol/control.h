// The control channel's one message record: one JSON object per WebSocket
// text message. "type" is always written; every other member is left out when
// empty. Reading ignores unknown members and matches names case-insensitively.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/records.h"

namespace protocol {

struct Control {
  std::string Type;        // "type"
  std::string Mode;        // "mode"
  std::string Version;     // "version"
  std::string Hostname;    // "hostname"
  std::string OS;          // "os"
  std::string User;        // "user"
  std::string DeviceID;    // "device_id"
  std::string Token;       // "token" (secret)
  bool HostAuth = false;        // "host_auth"
  bool MultiSession = false;    // "multi_session"
  bool CanRestart = false;      // "can_restart"
  bool CanUpdate = false;       // "can_update"
  bool CanInventory = false;    // "can_inventory"
  bool CanWinUpdate = false;    // "can_winupdate"
  bool CanSetPassword = false;  // "can_set_password"
  bool CanNetScan = false;      // "can_netscan"
  bool CanLog = false;          // "can_log"
  std::string Action;      // "action"
  // "data": raw JSON text, written as an embedded value (not a quoted text)
  // and read back as compact text. Text that is not valid JSON is left out.
  std::string Data;
  std::string RequestID;   // "request_id"
  std::string Password;    // "password" (secret)
  std::string Code;        // "code"
  int64_t Expires = 0;     // "expires", Unix seconds
  std::string SessionID;   // "sid"
  std::string SessionKey;  // "key" (secret)
  std::string Technician;  // "technician"
  bool Consent = false;    // "consent"
  bool Accept = false;     // "accept"
  std::vector<ICEServer> ICE;  // "ice"
  int64_t MaxFile = 0;     // "max_file"
  std::string Message;     // "message"

  bool operator==(const Control&) const = default;
};

std::string EncodeControl(const Control& c);
// Reads a message from the server: "type", then only the members the agent
// reads for that type (none for types it does not take); the others are
// skipped unread. An "ice" list is read up to kMaxICEServers servers of
// kMaxICEURLs URLs each. Fails on text that is not one JSON object and when a
// member that is read has the wrong type. The whole record, for tests and
// tools, is json::Decode<Control> (protocol/control_json.h).
base::Result<Control> DecodeControl(std::string_view json);

// The moment of an "expires" value (Unix seconds), kept within the clock's
// range: a far-future expiry stays far in the future.
std::chrono::system_clock::time_point ExpiryTime(int64_t unixSeconds);

}  // namespace protocol
