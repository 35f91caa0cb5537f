/*
 * Wraps libsodium's key, hash, Base64 and signature calls in functions on std::string, and builds
 * the JSON manifest from them. A stored key passes through FromBase64 and FromSeed to become a key
 * pair, whose secret half Manifest hands to Sign. Functions that call libsodium go through ready
 * first, so callers need no setup step.
 */
#include "sign-release/sign.h"

#include <sodium.h>

#include <boost/json.hpp>
#include <cctype>

namespace release {

namespace {

// The local static runs sodium_init once, on the first call. It returns 1 if the library was
// already initialised, hence the test for >= 0.
void ready() {
  static const bool ok = sodium_init() >= 0;
  (void)ok;
}

}  // namespace

KeyPair NewKeyPair() {
  ready();
  KeyPair k{std::string(crypto_sign_PUBLICKEYBYTES, '\0'), std::string(crypto_sign_SECRETKEYBYTES, '\0')};
  crypto_sign_keypair(reinterpret_cast<unsigned char*>(k.publicKey.data()),
                      reinterpret_cast<unsigned char*>(k.secretKey.data()));
  return k;
}

base::Result<KeyPair> FromSeed(std::string_view seed) {
  ready();
  // crypto_sign_seed_keypair takes no length and reads 32 bytes, so the size must be checked
  // before the call.
  if (seed.size() != crypto_sign_SEEDBYTES) return base::Fail("private key: not 32 bytes");
  KeyPair k{std::string(crypto_sign_PUBLICKEYBYTES, '\0'), std::string(crypto_sign_SECRETKEYBYTES, '\0')};
  crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(k.publicKey.data()),
                           reinterpret_cast<unsigned char*>(k.secretKey.data()),
                           reinterpret_cast<const unsigned char*>(seed.data()));
  return k;
}

std::string Base64(std::string_view bytes) {
  ready();
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The length macro counts that zero: 32 bytes need 45 characters, and 44 remain.
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

base::Result<std::string> FromBase64(std::string_view text) {
  ready();
  std::string out(text.size(), '\0');
  size_t n = 0;
  const char* end = nullptr;
  // Line breaks in the text are skipped. Given an end pointer, the decoder stops at a foreign
  // character without failing, so "AAAA!" is caught only by comparing end with the end of the
  // text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                        &n, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return base::Fail("not standard Base64");
  out.resize(n);
  return out;
}

std::string SHA256Hex(std::string_view bytes) {
  ready();
  unsigned char h[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[2 * sizeof h + 1];
  sodium_bin2hex(hex, sizeof hex, h, sizeof h);
  // The hash's 32 bytes give 64 lower-case digits, and the zero that sodium_bin2hex adds ends the
  // conversion to std::string.
  return hex;
}

std::string Sign(const std::string& product, const std::string& version, const std::string& sha256,
                 const std::string& secretKey) {
  ready();
  // A key of another length yields an empty string, as crypto_sign_detached reads a fixed 64
  // bytes.
  if (secretKey.size() != crypto_sign_SECRETKEYBYTES) return "";
  std::string lower = sha256;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The line feeds keep product "a1" with version "2" distinct from "a" with "12". A verifier must
  // rebuild exactly these bytes.
  std::string msg = product + "\n" + version + "\n" + lower;
  std::string sig(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(msg.data()), msg.size(),
                       reinterpret_cast<const unsigned char*>(secretKey.data()));
  return Base64(sig);
}

std::string Manifest(const std::string& product, const std::string& version, const std::string& sha256,
                     const std::string& url, const std::string& secretKey) {
  boost::json::object o;
  o["version"] = version;
  o["sha256"] = sha256;
  // The product is signed but not written to the JSON, so whoever verifies must already know it.
  o["signature"] = Sign(product, version, sha256, secretKey);
  o["url"] = url;
  return boost::json::serialize(o);
}

}  // namespace release
