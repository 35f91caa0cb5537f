#include "password/password.h"

#include <sodium.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <vector>

#include "base/text.h"
#include "config/config.h"

namespace password {

namespace {

constexpr unsigned long long kMemoryKiB = 19456;
constexpr unsigned long long kPasses = 2;
constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;
constexpr size_t kMinBytes = 12, kMaxBytes = 1024;
// The parameter section that hashes of this agent carry (lanes are always 1
// in libsodium's Argon2id).
constexpr std::string_view kParams = "m=19456,t=2,p=1";

static_assert(crypto_pwhash_SALTBYTES == kSaltBytes);

using Key = std::array<unsigned char, kKeyBytes>;

std::atomic<uint64_t> derivations{0};

bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t i = s.find(sep);
    parts.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return parts;
    s.remove_prefix(i + 1);
  }
}

// Decodes standard Base64 without padding into out; false unless it gives
// exactly out.size() bytes.
bool decodeInto(std::string_view b64, unsigned char* out, size_t want) {
  std::vector<unsigned char> buf(want + 3);
  size_t n = 0;
  const char* end = nullptr;
  bool ok = sodium_base642bin(buf.data(), buf.size(), b64.data(), b64.size(), nullptr, &n, &end,
                              sodium_base64_VARIANT_ORIGINAL_NO_PADDING) == 0 &&
            end == b64.data() + b64.size() && n == want;
  if (ok) std::copy_n(buf.begin(), want, out);
  return ok;
}

std::string encode(const unsigned char* bytes, size_t n) {
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

base::Status derive(std::string_view password, const unsigned char* salt, Key& key) {
  if (!sodiumReady()) return base::Fail("derive password key: libsodium did not start");
  derivations.fetch_add(1, std::memory_order_relaxed);
  if (crypto_pwhash(key.data(), key.size(), password.data(), password.size(), salt, kPasses, kMemoryKiB * 1024,
                    crypto_pwhash_ALG_ARGON2ID13) != 0)
    return base::Fail("derive password key: out of memory");
  return {};
}

bool entryAcceptable(std::string_view password) {
  return base::CodePoints(password) >= kMinBytes && password.size() <= kMaxBytes;
}

}  // namespace

base::Result<std::string> Hash(std::string_view password) {
  if (password.size() < kMinBytes || password.size() > kMaxBytes)
    return base::Fail("password must be 12 to 1024 bytes");
  if (!sodiumReady()) return base::Fail("generate password salt: libsodium did not start");
  std::array<unsigned char, kSaltBytes> salt;
  randombytes_buf(salt.data(), salt.size());
  Key key;
  if (auto st = derive(password, salt.data(), key); !st) return base::Fail(st.error());
  std::string text = "$argon2id$v=19$" + std::string(kParams) + "$" + encode(salt.data(), salt.size()) + "$" +
                     encode(key.data(), key.size());
  sodium_memzero(key.data(), key.size());
  return text;
}

base::Result<bool> Verify(std::string_view password, std::string_view hash) {
  if (password.size() > kMaxBytes) return false;
  auto parts = split(hash, '$');
  if (parts.size() != 6 || !parts[0].empty() || parts[1] != "argon2id" || parts[2] != "v=19")
    return base::Fail("invalid password hash");
  if (parts[3] != kParams) return base::Fail("unsupported password hash parameters");
  std::array<unsigned char, kSaltBytes> salt;
  Key stored, derived;
  if (!decodeInto(parts[4], salt.data(), salt.size())) return base::Fail("invalid password salt");
  if (!decodeInto(parts[5], stored.data(), stored.size())) return base::Fail("invalid password key");
  if (auto st = derive(password, salt.data(), derived); !st) return base::Fail(st.error());
  // sodium_memcmp compares every byte and combines the differences.
  bool match = sodium_memcmp(derived.data(), stored.data(), derived.size()) == 0;
  sodium_memzero(derived.data(), derived.size());
  return match;
}

std::string CheckHostPasswordEntry(std::string_view password) {
  if (password.empty()) return "Bitte ein neues Host-Kennwort eingeben.";
  if (base::CodePoints(password) < kMinBytes) return "Das Host-Kennwort muss mindestens 12 Zeichen lang sein.";
  if (password.size() > kMaxBytes) return "Das Host-Kennwort ist zu lang (höchstens 1024 Bytes).";
  return "";
}

bool ValidHash(std::string_view hash) { return Verify("", hash).has_value(); }

base::Status SaveHostPassword(const std::string& path, std::string_view password) {
  if (!entryAcceptable(password))
    return base::Fail("das Host-Kennwort muss mindestens 12 Zeichen und höchstens 1024 Bytes lang sein");
  auto hash = Hash(password);
  if (!hash) return base::Fail(hash.error());
  return config::savePrivateFile(path, *hash);
}

base::Status SaveInitialHostPasswordHash(const std::string& path, const std::string& hash) {
  if (!ValidHash(hash)) return base::Fail("ungültiger Hash des Host-Kennworts");
  std::error_code ec;
  auto st = std::filesystem::status(base::PathOf(path), ec);
  if (st.type() != std::filesystem::file_type::not_found) {
    if (ec) return base::Fail("stat " + path + ": " + ec.message());
    return {};
  }
  return config::savePrivateFile(path, hash);
}

uint64_t Derivations() { return derivations.load(std::memory_order_relaxed); }

}  // namespace password
