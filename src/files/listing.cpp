// Folder listings and reading files for downloads.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <queue>

#include "base/text.h"
#include "files/files.h"

namespace files {

namespace {

int64_t unixSeconds(std::filesystem::file_time_type t) {
  auto sys = std::filesystem::file_time_type::clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

bool byName(const protocol::Entry& a, const protocol::Entry& b) { return a.Name < b.Name; }

}  // namespace

base::Result<std::vector<protocol::Entry>> List(const std::string& path) {
  if (!ValidPath(path)) return base::Fail("ungültiger Pfad");
  std::error_code ec;
  std::filesystem::directory_iterator it(base::PathOf(path), ec);
  if (ec) return base::Fail(base::Error("open " + path + ": " + ec.message()));
  // The first kListLimit names only: a heap whose top is the largest name
  // kept, so a huge folder costs no more memory than the answer.
  std::priority_queue<protocol::Entry, std::vector<protocol::Entry>, decltype(&byName)> kept(byName);
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return base::Fail(base::Error("read " + path + ": " + ec.message()));
    const auto& de = *it;
    protocol::Entry e;
    e.Name = base::PathText(de.path().filename());
    if (static_cast<int64_t>(kept.size()) == kListLimit && !byName(e, kept.top())) continue;
    std::error_code dec;
    auto st = de.symlink_status(dec);
    if (dec) continue;
    e.Dir = std::filesystem::is_directory(st);
    if (std::filesystem::is_regular_file(st)) {
      auto size = de.file_size(dec);
      if (dec) continue;
      e.Size = static_cast<int64_t>(size);
    }
    auto mtime = de.last_write_time(dec);
    if (!dec) e.MTime = unixSeconds(mtime);
    kept.push(std::move(e));
    if (static_cast<int64_t>(kept.size()) > kListLimit) kept.pop();
  }
  std::vector<protocol::Entry> out;
  out.reserve(kept.size());
  while (!kept.empty()) {
    out.push_back(kept.top());
    kept.pop();
  }
  std::sort(out.begin(), out.end(), [](const protocol::Entry& a, const protocol::Entry& b) {
    if (a.Dir != b.Dir) return a.Dir;
    return a.Name < b.Name;
  });
  return out;
}

base::Result<OpenFile> OpenForRead(const std::string& path) {
  if (!ValidPath(path)) return base::Fail("ungültiger Pfad");
  OpenFile out;
  auto f = File::OpenRead(path, out.size);
  if (!f) return base::Fail(f.error());
  out.file = std::move(*f);
  return out;
}

base::Result<size_t> ReadChunk(File& f, std::span<char> buf, bool& eof) {
  size_t have = 0;
  eof = false;
  while (have < buf.size()) {
    auto n = f.Read(buf.subspan(have));
    if (!n) return base::Fail(n.error());
    if (*n == 0) {
      eof = true;
      break;
    }
    have += *n;
  }
  return have;
}

}  // namespace files
