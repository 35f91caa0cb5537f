// OpenSSL's reason for the last failure, appended to what failed.
#pragma once

#include <string>
#include <string_view>

namespace rtc {

// "what: <OpenSSL error text>", or just what when OpenSSL has none; clears
// OpenSSL's error queue.
std::string sslError(std::string_view what);

}  // namespace rtc
