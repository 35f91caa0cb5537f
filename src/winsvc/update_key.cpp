#include <sodium.h>

#include "winsvc/service_config.h"

namespace winsvc {

std::vector<uint8_t> decodeUpdateKey(std::string_view text) {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  if (text.size() != 44) return {};
  std::vector<uint8_t> key(33);
  size_t n = 0;
  const char* end = nullptr;
  if (sodium_base642bin(key.data(), key.size(), text.data(), text.size(), nullptr, &n, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || n != 32)
    return {};
  key.resize(32);
  return key;
}

}  // namespace winsvc
