// The DTLS identity of one peer connection and certificate fingerprints as
// SDP writes them ("sha-256 AB:CD:...").
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace rtc {

// A hash algorithm name from SDP ("sha-256") and the certificate's digest.
struct Fingerprint {
  std::string algorithm;  // lower case
  std::vector<uint8_t> digest;
  bool operator==(const Fingerprint&) const = default;
};

// "sha-256 AB:CD:..." → Fingerprint. The algorithm must be one OpenSSL knows
// (sha-1, sha-224, sha-256, sha-384, sha-512) and the digest must have its length.
base::Result<Fingerprint> ParseFingerprint(std::string_view text);
// Upper-case hex pairs joined by colons, the form of a=fingerprint.
std::string FormatDigest(const std::vector<uint8_t>& digest);
// The digest of a DER certificate with the fingerprint's algorithm.
base::Result<std::vector<uint8_t>> DigestCertificate(X509* cert, std::string_view algorithm);

// A fresh ECDSA P-256 key with a self-signed certificate.
class Certificate {
 public:
  static base::Result<std::shared_ptr<Certificate>> Generate();
  ~Certificate();
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  X509* Cert() const { return cert_; }
  EVP_PKEY* Key() const { return key_; }
  // The SHA-256 fingerprint for the answer.
  const Fingerprint& SHA256() const { return sha256_; }

 private:
  Certificate() = default;
  X509* cert_ = nullptr;
  EVP_PKEY* key_ = nullptr;
  Fingerprint sha256_;
};

}  // namespace rtc
