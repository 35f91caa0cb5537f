// Storing a host password typed by an administrator: the entry rules with
// their German answers, and the Argon2id hash written in place of the old one.
#include <sodium.h>

#include "client/config.h"
#include "password/password.h"

namespace password {

namespace {

// Unicode code points of UTF-8 text: every byte that does not continue a sequence.
size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string base64(const unsigned char* p, size_t n) {
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), p, n, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

}  // namespace

std::string CheckHostPasswordEntry(std::string_view password) {
  if (password.empty()) return "Bitte ein neues Host-Kennwort eingeben.";
  if (codePoints(password) < 12) return "Das Host-Kennwort muss mindestens 12 Zeichen lang sein.";
  if (password.size() > 1024) return "Das Host-Kennwort ist zu lang (höchstens 1024 Bytes).";
  return "";
}

base::Status SaveHostPassword(const std::string& path, std::string_view password) {
  if (codePoints(password) < 12 || password.size() > 1024)
    return base::Fail("das Host-Kennwort muss mindestens 12 Zeichen und höchstens 1024 Bytes lang sein");
  if (sodium_init() < 0) return base::Fail("libsodium could not be initialised");
  unsigned char salt[16], key[32];
  randombytes_buf(salt, sizeof salt);
  if (crypto_pwhash(key, sizeof key, password.data(), password.size(), salt, 2, 19456 * 1024,
                    crypto_pwhash_ALG_ARGON2ID13) != 0)
    return base::Fail("argon2id: out of memory");
  std::string hash = "$argon2id$v=19$m=19456,t=2,p=1$" + base64(salt, sizeof salt) + "$" + base64(key, sizeof key);
  sodium_memzero(key, sizeof key);
  return client::savePrivateFile(path, hash);
}

}  // namespace password
