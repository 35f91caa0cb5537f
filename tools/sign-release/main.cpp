// sign-release: publishes an update with the project's own tools.
//
//   sign-release keygen PRIVATE-KEY-FILE
//       writes a new private key (Base64 of a 32-byte seed, owner-only) and
//       prints the public key for the build setting AV_RELEASE_KEY
//   sign-release sign PRIVATE-KEY-FILE VERSION URL-PATH EXE
//       prints the manifest for "/api/agent/latest"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "sign-release/sign.h"

namespace {

// Returns 2 so that a script can tell a wrong command line from the 1 that keygen and sign return
// when they fail.
int usage() {
  std::fputs("usage: sign-release keygen PRIVATE-KEY-FILE\n"
             "       sign-release sign PRIVATE-KEY-FILE VERSION URL-PATH EXE\n",
             stderr);
  return 2;
}

// Holds the whole file in memory, unaltered, because sign hashes the executable byte for byte.
bool readFile(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::stringstream s;
  s << f.rdbuf();
  out = s.str();
  return static_cast<bool>(f) || f.eof();
}

int keygen(const std::string& path) {
  auto k = release::NewKeyPair();
  // O_EXCL refuses a path that already exists, so an earlier key is never overwritten. The mode
  // applies at creation, which leaves no moment when others could open the file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "sign-release: cannot create %s (it must not exist yet)\n", path.c_str());
    return 1;
  }
  // Only the seed is stored, because FromSeed derives both keys from it again. 32 bytes become 44
  // Base64 characters, 45 with the line feed.
  std::string text = release::Base64(k.secretKey.substr(0, 32)) + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close comes first in the condition so that it runs even after a failed or short write.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "sign-release: cannot write %s\n", path.c_str());
    return 1;
  }
  std::printf("%s\n", release::Base64(k.publicKey).c_str());
  return 0;
}

int sign(const std::string& keyPath, const std::string& version, const std::string& url, const std::string& exe) {
  std::string keyText, file;
  if (!readFile(keyPath, keyText)) {
    std::fprintf(stderr, "sign-release: cannot read %s\n", keyPath.c_str());
    return 1;
  }
  while (!keyText.empty() && (keyText.back() == '\n' || keyText.back() == '\r')) keyText.pop_back();
  auto seed = release::FromBase64(keyText);
  if (!seed) {
    std::fprintf(stderr, "sign-release: %s: %s\n", keyPath.c_str(), seed.error().message().c_str());
    return 1;
  }
  auto k = release::FromSeed(*seed);
  if (!k) {
    std::fprintf(stderr, "sign-release: %s: %s\n", keyPath.c_str(), k.error().message().c_str());
    return 1;
  }
  // "/files/agent" passes, but "//host/agent" is refused: as a URL reference it would name another
  // host.
  if (url.empty() || url[0] != '/' || url.starts_with("//")) {
    std::fputs("sign-release: the URL must be a path on the update server, beginning with one \"/\"\n", stderr);
    return 1;
  }
  if (!readFile(exe, file)) {
    std::fprintf(stderr, "sign-release: cannot read %s\n", exe.c_str());
    return 1;
  }
  // FromSeed has already fixed the secret key's length, so Sign does not take its empty-string
  // path here. Errors go to stderr, leaving stdout with the manifest alone.
  std::printf("%s\n", release::Manifest("ambervolta-agent", version, release::SHA256Hex(file), url, k->secretKey).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  // argc counts the program name, so keygen with its one argument makes 3 and sign with its four
  // makes 6.
  if (cmd == "keygen" && argc == 3) return keygen(argv[2]);
  if (cmd == "sign" && argc == 6) return sign(argv[2], argv[3], argv[4], argv[5]);
  return usage();
}
