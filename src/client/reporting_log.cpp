// The tail of the helper's log, sent on request.
#include <fstream>

#include "base/text.h"
#include "client/reports.h"

namespace client {

base::Result<std::string> readLogTail(const std::string& path) {
  std::ifstream f(base::PathOf(path), std::ios::binary);
  if (!f) return base::Fail("open " + path + ": the file cannot be opened");
  f.seekg(0, std::ios::end);
  auto size = static_cast<std::streamoff>(f.tellg());
  if (size < 0) return base::Fail("read " + path + ": cannot read its size");
  bool longer = static_cast<uint64_t>(size) > kLogTail;
  f.seekg(longer ? size - static_cast<std::streamoff>(kLogTail) : 0, std::ios::beg);
  std::string raw(longer ? kLogTail : static_cast<size_t>(size), '\0');
  f.read(raw.data(), static_cast<std::streamsize>(raw.size()));
  raw.resize(static_cast<size_t>(f.gcount()));
  if (f.bad()) return base::Fail("read " + path + ": read error");
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    size_t n = base::UTF8Length(raw, i);
    if (n == 0) {
      i++;
      continue;
    }
    text.append(raw, i, n);
    i += n;
  }
  if (longer) {
    if (auto nl = text.find('\n'); nl != std::string::npos) text.erase(0, nl + 1);
  }
  return text;
}

void sendLogTail(agent& a, const base::Context& ctx) {
  protocol::Control m;
  m.Type = "log_data";
  auto text = readLogTail(a.opts.LogPath);
  m.Message = text ? *text : "Das Protokoll konnte nicht gelesen werden: " + text.error().message();
  if (auto st = sendControl(a, ctx, m); !st) a.logf("send log: " + st.error().message());
}

}  // namespace client
