#include "devserver/relay_flags.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace devserver {

bool ParseRelayFlag(const std::string& flag, const std::string& value, Options& opts) {
  if (flag == "--ice") {
    protocol::ICEServer s;
    size_t a = value.find(',');
    s.URLs.push_back(value.substr(0, a));
    if (a != std::string::npos) {
      size_t b = value.find(',', a + 1);
      if (b == std::string::npos) {
        std::fprintf(stderr, "devserver: --ice wants URL or URL,USER,CREDENTIAL\n");
        return false;
      }
      s.Username = value.substr(a + 1, b - a - 1);
      s.Credential = value.substr(b + 1);
    }
    if (s.URLs[0].empty()) {
      std::fprintf(stderr, "devserver: --ice needs a URL\n");
      return false;
    }
    opts.ice.push_back(std::move(s));
    return true;
  }
  if (flag == "--max-file") {
    char* end = nullptr;
    long long n = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || n < 0) {
      std::fprintf(stderr, "devserver: bad --max-file %s\n", value.c_str());
      return false;
    }
    opts.maxFile = n;
    return true;
  }
  if (flag == "--relay-log") {
    std::FILE* f = std::fopen(value.c_str(), "a");
    if (!f) {
      std::fprintf(stderr, "devserver: cannot open %s\n", value.c_str());
      return false;
    }
    opts.relayLog = std::make_shared<base::Logger>(f, true);
    return true;
  }
  std::fprintf(stderr, "devserver: unknown flag %s\n", flag.c_str());
  return false;
}

}  // namespace devserver
