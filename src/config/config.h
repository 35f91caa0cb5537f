// The stored device registration ("agent.json") and the way files holding
// secrets are replaced on disk.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace config {

struct Config {
  std::string Server;
  std::string DeviceID;
  std::string Token;  // secret: never logged
};

// Matched by Is() when a file to read does not exist.
extern const base::Error ErrNotExist;

// Reads and checks a registration file; a legacy server origin is migrated
// and written back (a failed write-back is ignored).
base::Result<Config> LoadConfig(const std::string& path);

// Decodes and checks the text of a registration file (no migration).
base::Result<Config> decodeConfig(std::string_view text);

// Writes a registration file: three members, two-space indentation, no line
// break after the closing brace.
base::Status SaveConfig(const std::string& path, const Config& c);

// Maps a legacy server origin to the current one; other texts come back
// unchanged with the flag clear.
std::pair<std::string, bool> migrateServer(const std::string& server);

// Replaces a file's content through an exclusive temporary file (".agent-"
// plus a random part) in the same folder and a rename: readers see the old or
// the new content, never a part, and no temporary file stays after a failure.
base::Status savePrivateFile(const std::string& path, std::string_view bytes);

// The whole content of a file; a missing file gives an error matching ErrNotExist.
base::Result<std::string> readWholeFile(const std::string& path);

}  // namespace config
