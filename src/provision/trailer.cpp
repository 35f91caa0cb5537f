#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "password/password.h"
#include "protocol/json.h"
#include "provision/provision.h"

namespace provision {

template <class V>
void jsonMembers(V& v, Payload& p) {
  v.Member("server", p.Server, protocol::json::Always);
  v.Member("key", p.Key, protocol::json::Always);
  v.Member("password_hash", p.PasswordHash);
  v.Member("silent", p.Silent);
}

namespace {

const char* const kNone = "keine Mandantenzuordnung im Installer";
const char* const kInvalid = "ungültige Mandantenzuordnung im Installer";

class FileReader : public ReaderAt {
 public:
  explicit FileReader(std::ifstream& f) : f_(f) {}
  base::Status ReadAt(uint64_t off, char* buf, size_t n) override {
    f_.clear();
    f_.seekg(static_cast<std::streamoff>(off));
    f_.read(buf, static_cast<std::streamsize>(n));
    if (!f_ || static_cast<size_t>(f_.gcount()) != n) return base::Fail("read installer: unexpected end of file");
    return {};
  }

 private:
  std::ifstream& f_;
};

}  // namespace

bool Has(ReaderAt& r, uint64_t size) {
  if (size < kMagic.size()) return false;
  char tail[16];
  if (!r.ReadAt(size - kMagic.size(), tail, sizeof tail)) return false;
  return std::string_view(tail, sizeof tail) == kMagic;
}

base::Result<Payload> ReadFrom(ReaderAt& r, uint64_t size) {
  if (!Has(r, size) || size < 20) return base::Fail(kNone);
  unsigned char len[4];
  if (auto st = r.ReadAt(size - 20, reinterpret_cast<char*>(len), 4); !st) return base::Fail(st.error());
  uint32_t n = uint32_t(len[0]) << 24 | uint32_t(len[1]) << 16 | uint32_t(len[2]) << 8 | uint32_t(len[3]);
  if (n == 0 || n > kMaxPayload || n > size - 20) return base::Fail(kInvalid);
  std::string body(n, '\0');
  if (auto st = r.ReadAt(size - 20 - n, body.data(), n); !st) return base::Fail(st.error());
  auto p = protocol::json::Decode<Payload>(body);
  if (!p) return base::Fail(kInvalid);
  auto origin = HTTPSOrigin(p->Server);
  if (!origin || p->Key.empty()) return base::Fail(kInvalid);
  if (!p->PasswordHash.empty() && !password::ValidHash(p->PasswordHash)) return base::Fail(kInvalid);
  p->Server = *origin;
  return p;
}

base::Result<Payload> Read(const std::string& path) {
  std::error_code ec;
  auto fsPath = base::PathOf(path);
  uint64_t size = std::filesystem::file_size(fsPath, ec);
  if (ec) return base::Fail("open " + path + ": " + ec.message());
  std::ifstream f(fsPath, std::ios::binary);
  if (!f) return base::Fail("open " + path + ": cannot be opened");
  FileReader r(f);
  return ReadFrom(r, size);
}

std::string Trailer(const Payload& p) {
  std::string body = protocol::json::Encode(p);
  uint32_t n = static_cast<uint32_t>(body.size());
  body += static_cast<char>(n >> 24);
  body += static_cast<char>(n >> 16);
  body += static_cast<char>(n >> 8);
  body += static_cast<char>(n);
  body += kMagic;
  return body;
}

}  // namespace provision
