// Self-update: the signed description of the newest release ("manifest"),
// its Ed25519 check against the key built into the agent, the download of
// the release file while hashing it, and version comparison. Nothing here
// keeps state or touches any file but the download target.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace update {

// A product name; it is part of the signed text, so a signature made for one
// product cannot be replayed for another.
using Product = std::string;
inline const Product kAgent = "ambervolta-agent";

inline constexpr size_t kMaxManifest = 65536;         // bytes of the manifest read
inline constexpr uint64_t kMaxRelease = 209715200;    // largest release file accepted
inline constexpr std::chrono::minutes kRequestLimit{10};  // one HTTP request, redirects included
// The longest version text a manifest may carry: the version goes into the
// status file (which has a size limit of its own) and into the log.
inline constexpr size_t kMaxVersion = 64;

// The manifest; missing members stay empty and the checks refuse them.
struct Info {
  std::string Version;
  std::string SHA256;     // 64 hexadecimal digits, either case
  std::string Signature;  // Ed25519, standard Base64 with padding
  std::string URL;        // path on the same server, beginning with "/"
};

// The manifest path of a product; empty for a product this agent does not know.
std::string manifestPath(const Product& product);

// The manifest from origin; "update check: HTTP %d" for a status other than
// 200, "update check: invalid version in manifest" for a version text that no
// version could be (see plausibleVersion).
base::Result<Info> Fetch(const Product& product, const base::Context& ctx, const std::string& origin);
// One manifest from its JSON text (at most kMaxManifest bytes are looked at).
base::Result<Info> decodeInfo(std::string_view json);

// The bytes that the release's signature covers: product, line feed, the
// version as received, line feed, the hash in lower case.
std::string signedMessage(const Product& product, const Info& info);

// Checks key length, version, hash and signature, each with its own error.
base::Status Verify(const Product& product, std::span<const uint8_t> key, const Info& info);

// Verifies info, then downloads its URL from origin into target while hashing
// it. On success target holds exactly the verified release; on any failure
// target does not exist.
base::Status Download(const Product& product, const base::Context& ctx, const std::string& origin,
                      std::span<const uint8_t> key, const Info& info, const std::string& target);

// Whether the release URL names a file on the configured server: non-empty,
// beginning with "/" but not with "//".
bool validReleaseURL(std::string_view url);

// At most kMaxVersion bytes of letters, digits, ".", "-" and "+" (empty
// included: a manifest without a version is then simply not newer). Texts
// like "1.0.37-beta" pass here and are refused by parse.
bool plausibleVersion(std::string_view version);

// Dot-separated unsigned decimal numbers (leading zeros allowed); nothing when
// any piece is not one.
std::optional<std::vector<uint64_t>> parse(std::string_view version);
// candidate > current, a missing position counting as 0; a candidate that
// does not parse is never newer, a current one that does not parse is older
// than any parsable candidate.
bool Newer(std::string_view candidate, std::string_view current);

// The hash of bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace update
