// update_fetch: one update check and release download through the agent's
// own update code, timed. Built for Linux and for Windows (run under Wine),
// so the two can be compared against the same server in the same run.
//   update_fetch ORIGIN PUBLIC-KEY-BASE64 TARGET
// Prints "update download: N bytes in S s = R MB/s" and exits 0 when the
// release arrived verified.
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/context.h"
#include "update/update.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: update_fetch ORIGIN PUBLIC-KEY-BASE64 TARGET\n", stderr);
    return 2;
  }
  if (sodium_init() < 0) return 1;
  std::string origin = argv[1], keyText = argv[2], target = argv[3];
  std::vector<uint8_t> key(crypto_sign_PUBLICKEYBYTES);
  size_t keyLen = 0;
  if (sodium_base642bin(key.data(), key.size(), keyText.data(), keyText.size(), nullptr, &keyLen, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      keyLen != key.size()) {
    std::fputs("update_fetch: the public key is not 32 bytes of Base64\n", stderr);
    return 2;
  }
  auto ctx = base::Context::Background();
  auto info = update::Fetch(update::kAgent, ctx, origin);
  if (!info) {
    std::fprintf(stderr, "update_fetch: %s\n", info.error().message().c_str());
    return 1;
  }
  auto t0 = std::chrono::steady_clock::now();
  auto st = update::Download(update::kAgent, ctx, origin, key, *info, target);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!st) {
    std::fprintf(stderr, "update_fetch: %s\n", st.error().message().c_str());
    return 1;
  }
  std::FILE* f = std::fopen(target.c_str(), "rb");
  long size = 0;
  if (f) {
    std::fseek(f, 0, SEEK_END);
    size = std::ftell(f);
    std::fclose(f);
  }
  std::printf("update download: %ld bytes in %.3f s = %.1f MB/s\n", size, secs, size / secs / 1e6);
  return 0;
}
