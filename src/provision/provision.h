// The provisioned installer: an installer file that carries, appended to its
// end, the server origin, a registration key and optionally an initial host
// password hash.
//
//   ... installer ... | payload (N bytes of JSON) | N (4 bytes, big-endian) | "AMBERVOLTA-PROV1"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace provision {

inline constexpr std::string_view kMagic = "AMBERVOLTA-PROV1";
inline constexpr uint32_t kMaxPayload = 4096;

struct Payload {
  std::string Server;
  std::string Key;
  std::string PasswordHash;  // empty when absent
  bool Silent = false;       // read with the payload, not used by the agent
};

// Random access to the bytes of a file (or of memory, for tests).
class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Reads exactly n bytes at off.
  virtual base::Status ReadAt(uint64_t off, char* buf, size_t n) = 0;
};

// Whether the last 16 bytes are the magic.
bool Has(ReaderAt& r, uint64_t size);

// Reads and checks the trailer of the file at path; the server comes back as
// "https://" plus host (and port).
base::Result<Payload> Read(const std::string& path);
// The same for any source of size bytes.
base::Result<Payload> ReadFrom(ReaderAt& r, uint64_t size);

// The trailer for a payload: its JSON, the length and the magic.
std::string Trailer(const Payload& p);

// "https://" plus the host (with port) when text is an HTTPS URL with a host
// and nothing else: no user information, a path that is empty or "/", no
// query (not even an empty one), no fragment.
std::optional<std::string> HTTPSOrigin(std::string_view text);

// Whether credentials may be sent to the server at text: over HTTPS, or over
// plain HTTP to this computer only (127.0.0.0/8, ::1, "localhost"), where the
// dev server of the tests listens.
bool PrivateTransport(std::string_view text);

}  // namespace provision
