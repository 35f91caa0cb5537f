// Signing releases for the self-update: key pairs and the signed manifest
// that "/api/agent/latest" serves.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace release {

struct KeyPair {
  std::string publicKey;  // 32 bytes
  std::string secretKey;  // 64 bytes (libsodium's form: seed and public key)
};

KeyPair NewKeyPair();
// The pair of a 32-byte seed.
base::Result<KeyPair> FromSeed(std::string_view seed);

std::string Base64(std::string_view bytes);
base::Result<std::string> FromBase64(std::string_view text);
std::string SHA256Hex(std::string_view bytes);

// The Ed25519 signature (standard Base64) over product, line feed, version,
// line feed and the hash in lower case.
std::string Sign(const std::string& product, const std::string& version, const std::string& sha256,
                 const std::string& secretKey);
// The manifest: one JSON object with "version", "sha256", "signature", "url".
std::string Manifest(const std::string& product, const std::string& version, const std::string& sha256,
                     const std::string& url, const std::string& secretKey);

}  // namespace release
