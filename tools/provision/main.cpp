// Makes a provisioned installer: copies an executable and appends the trailer
// with the server origin, the registration key and optionally an initial host
// password hash (given, or made from a password with --password).
//
//   provision-installer IN OUT --server URL --key KEY [--password-hash HASH | --password TEXT] [--silent]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "password/password.h"
#include "provision/provision.h"

namespace {

int usage() {
  std::fputs("usage: provision-installer IN OUT --server URL --key KEY [--password-hash HASH | --password TEXT] "
             "[--silent]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string in = argv[1], out = argv[2];
  provision::Payload p;
  for (int i = 3; i < argc; i++) {
    std::string_view a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "--server" && hasValue) p.Server = argv[++i];
    else if (a == "--key" && hasValue) p.Key = argv[++i];
    else if (a == "--password-hash" && hasValue) p.PasswordHash = argv[++i];
    else if (a == "--password" && hasValue) {
      auto hash = password::Hash(argv[++i]);
      if (!hash) {
        std::fprintf(stderr, "provision-installer: %s\n", hash.error().message().c_str());
        return 1;
      }
      p.PasswordHash = *hash;
    }
    else if (a == "--silent") p.Silent = true;
    else return usage();
  }
  std::string trailer = provision::Trailer(p);
  if (trailer.size() - 20 > provision::kMaxPayload) {
    std::fputs("provision-installer: payload larger than 4096 bytes\n", stderr);
    return 1;
  }
  std::error_code ec;
  std::filesystem::copy_file(in, out, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    std::fprintf(stderr, "provision-installer: copy %s: %s\n", in.c_str(), ec.message().c_str());
    return 1;
  }
  std::ofstream f(out, std::ios::binary | std::ios::app);
  f << trailer;
  f.close();
  if (!f) {
    std::fprintf(stderr, "provision-installer: write %s failed\n", out.c_str());
    return 1;
  }
  return 0;
}
