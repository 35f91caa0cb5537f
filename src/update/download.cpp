// The two requests of an update: the manifest and the release file. The file
// is written and hashed as it arrives, so neither memory nor disk holds more
// than the largest release allowed (and one byte).
#include <sodium.h>

#include <cctype>

#include "base/text.h"
#include "config/private_file.h"
#include "net/http.h"
#include "update/update.h"

namespace update {

namespace {

base::Result<net::HTTPResponse> get(const base::Context& ctx, const std::string& origin, const std::string& path,
                                    net::HTTPOptions opts) {
  std::string base = origin;
  while (!base.empty() && base.back() == '/') base.pop_back();
  net::HTTPRequest req;
  req.method = "GET";
  req.url = base + path;
  opts.timeout = kRequestLimit;
  opts.followRedirects = true;
  return net::Do(ctx, req, opts);
}

// The release body on its way into the target file and the hash.
class verifiedCopy {
 public:
  explicit verifiedCopy(config::NewFile& out) : out_(out) { crypto_hash_sha256_init(&hash_); }

  base::Status add(std::string_view bytes) {
    copied_ += bytes.size();
    crypto_hash_sha256_update(&hash_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return out_.Write(bytes);
  }

  base::Status finish(const std::string& expected) {
    if (copied_ > kMaxRelease) return base::Fail("update too large");
    uint8_t h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&hash_, h);
    char hex[2 * sizeof h + 1];
    sodium_bin2hex(hex, sizeof hex, h, sizeof h);
    if (!sameHex(hex, expected)) return base::Fail("update checksum mismatch");
    return {};
  }

 private:
  static bool sameHex(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
  }

  config::NewFile& out_;
  crypto_hash_sha256_state hash_;
  uint64_t copied_ = 0;
};

}  // namespace

base::Result<Info> Fetch(const Product& product, const base::Context& ctx, const std::string& origin) {
  std::string path = manifestPath(product);
  if (path.empty()) return base::Fail("unknown product " + base::Quote(product));
  net::HTTPOptions opts;
  opts.maxBody = kMaxManifest;  // an object cut off there fails to decode
  auto res = get(ctx, origin, path, opts);
  if (!res) return base::Fail(res.error());
  if (res->status != 200) return base::Fail("update check: HTTP " + std::to_string(res->status));
  auto info = decodeInfo(res->body);
  // Refused before anyone writes or logs it; the error does not quote it.
  if (info && !plausibleVersion(info->Version)) return base::Fail("update check: invalid version in manifest");
  return info;
}

base::Status Download(const Product& product, const base::Context& ctx, const std::string& origin,
                      std::span<const uint8_t> key, const Info& info, const std::string& target) {
  if (auto st = Verify(product, key, info); !st) return st;
  if (!validReleaseURL(info.URL)) return base::Fail("invalid update url");

  // The target is created before the request, as the body is written while
  // it arrives; every failure below deletes it.
  config::removeQuietly(target);
  auto file = config::createNew(target);
  if (!file) return base::Fail(file.error());
  verifiedCopy copy(*file);
  net::HTTPOptions opts;
  opts.maxBody = kMaxRelease + 1;
  opts.readBody = [](int status) { return status == 200; };  // an error page is not the release
  opts.sink = [&copy](int, std::string_view bytes) { return copy.add(bytes); };
  base::Status st;
  auto res = get(ctx, origin, info.URL, opts);
  if (!res) st = base::Fail(res.error());
  else if (res->status != 200) st = base::Fail("update download: HTTP " + std::to_string(res->status));
  else st = copy.finish(info.SHA256);
  auto closed = file->Close();
  if (st && !closed) st = closed;
  if (!st) config::removeQuietly(target);
  return st;
}

}  // namespace update
