#include "rtc/ssl_error.h"

#include <openssl/err.h>

namespace rtc {

std::string sslError(std::string_view what) {
  std::string text(what);
  if (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return text;
}

}  // namespace rtc
