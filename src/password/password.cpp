#include "password/password.h"

#include <sodium.h>

#include <filesystem>
#include <vector>

#include "base/text.h"
#include "client/config.h"

namespace password {

namespace {

// The parameter section that hashes of this agent carry: 19456 KiB, 2 passes, 1 lane.
constexpr std::string_view kParams = "m=19456,t=2,p=1";

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t i = s.find(sep);
    parts.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return parts;
    s.remove_prefix(i + 1);
  }
}

// Decodes standard Base64 without padding; false unless it gives exactly want bytes.
bool decodesTo(std::string_view b64, size_t want) {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  std::vector<unsigned char> out(want + 3);
  size_t n = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &n, &end,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0)
    return false;
  return end == b64.data() + b64.size() && n == want;
}

}  // namespace

base::Status checkHashFormat(std::string_view hash) {
  auto parts = split(hash, '$');
  if (parts.size() != 6 || !parts[0].empty() || parts[1] != "argon2id" || parts[2] != "v=19")
    return base::Fail("invalid password hash");
  if (parts[3] != kParams) return base::Fail("unsupported password hash parameters");
  if (!decodesTo(parts[4], 16)) return base::Fail("invalid password salt");
  if (!decodesTo(parts[5], 32)) return base::Fail("invalid password key");
  return {};
}

bool ValidHash(std::string_view hash) { return checkHashFormat(hash).has_value(); }

base::Status SaveInitialHostPasswordHash(const std::string& path, const std::string& hash) {
  if (!ValidHash(hash)) return base::Fail("ungültiger Hash des Host-Kennworts");
  std::error_code ec;
  auto st = std::filesystem::status(base::PathOf(path), ec);
  if (st.type() != std::filesystem::file_type::not_found) {
    if (ec) return base::Fail("stat " + path + ": " + ec.message());
    return {};
  }
  return client::savePrivateFile(path, hash);
}

}  // namespace password
