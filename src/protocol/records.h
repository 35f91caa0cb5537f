// Records shared by the control channel, the session protocol and the desktop layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace protocol {

// A STUN or TURN server.
struct ICEServer {
  std::vector<std::string> URLs;  // "urls", always written
  std::string Username;           // "username", omitted when empty
  std::string Credential;         // "credential" (a secret), omitted when empty
  bool operator==(const ICEServer&) const = default;
};

struct Monitor {
  int64_t Index = 0;   // "i", always written
  int64_t X = 0;       // "x", always written
  int64_t Y = 0;       // "y", always written
  int64_t Width = 0;   // "w", always written
  int64_t Height = 0;  // "h", always written
  bool Primary = false;  // "primary", omitted when false
  std::string Name;      // "name", omitted when empty
  bool operator==(const Monitor&) const = default;
};

// One item of a directory listing.
struct Entry {
  std::string Name;  // "name", always written
  bool Dir = false;  // "dir", omitted when false
  int64_t Size = 0;  // "size", omitted when 0
  int64_t MTime = 0;  // "mtime", omitted when 0
  bool operator==(const Entry&) const = default;
};

// A file the viewer may fetch.
struct FileOffer {
  uint32_t ID = 0;   // "id", always written
  std::string Name;  // "name", always written
  int64_t Size = 0;  // "size", always written
  std::string Path;  // "path", omitted when empty
  bool operator==(const FileOffer&) const = default;
};

}  // namespace protocol
