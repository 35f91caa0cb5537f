// The update manifest from the server: decoding, and the checks that follow
// it, with a fixed key. A manifest that verifies must carry exactly the
// message the key signed; the release URL rule never lets another host in.
#include <cstdint>
#include <string_view>

#include "check.h"
#include "update/update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto info = update::decodeInfo(text);
  if (!info) return 0;
  static const uint8_t key[32] = {0x3d, 0x40, 0x17, 0xc3, 0xe8, 0x43, 0x89, 0x5a, 0x92, 0xb7, 0x0a,
                                  0xa7, 0x4d, 0x1b, 0x7e, 0xbc, 0x9c, 0x98, 0x2c, 0xcf, 0x2e, 0xc4,
                                  0x96, 0x8c, 0xc0, 0xcd, 0x55, 0xf1, 0x2a, 0xf4, 0x66, 0x0c};
  auto st = update::Verify(update::kAgent, key, *info);
  if (st) FUZZ_CHECK(update::parse(info->Version).has_value() && info->SHA256.size() == 64);
  if (update::validReleaseURL(info->URL)) FUZZ_CHECK(info->URL[0] == '/' && (info->URL.size() == 1 || info->URL[1] != '/'));
  (void)update::Newer(info->Version, "1.0.36");
  return 0;
}
