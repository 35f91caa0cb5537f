// Uploads as a hostile viewer drives them: "fput", chunks, "fend" and
// "fcancel" in any order with any names and sizes, into a fresh folder.
// Afterwards nothing may exist outside the incoming and clipboard folders,
// and the files there are exactly the uploads that ended, under the names
// they ended with: no temporary file is left, and an upload may well be
// named like one (a viewer may send "a.part").
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "check.h"
#include "files/files.h"
#include "protocol/frames.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path root = fs::temp_directory_path() / ("av-fuzz-files-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "in");
  const std::string in = (root / "in").string();
  const std::string clip = (root / "in" / "clip").string();
  std::set<fs::path> stored;
  {
    files::Receiver r;
    r.Exec = [](files::Receiver::Action fn) { return fn(); };
    r.Dir = [&]() -> base::Result<std::string> { return in; };
    r.ClipDir = [&]() -> base::Result<std::string> { return clip; };
    r.MaxSize = 1 << 16;
    // Records: an operation byte, an id byte, a length byte, then that many
    // bytes (a name for Start, a chunk frame's payload for Write).
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (rest.size() >= 3) {
      uint8_t op = rest[0], id = rest[1] % 8, n = rest[2];
      rest.remove_prefix(3);
      std::string_view body = rest.substr(0, n);
      rest.remove_prefix(body.size());
      switch (op % 4) {
        case 0:
          (void)r.Start(id, std::string(body), static_cast<int64_t>(op) * 3, op & 0x80);
          break;
        case 1: {
          // Through the chunk decoder, as the session does.
          std::string frame(1, '\x03');
          for (int i = 3; i >= 0; i--) frame.push_back(static_cast<char>((id >> (8 * i)) & 0xFF));
          frame += body;
          if (auto c = protocol::DecodeChunk(frame)) (void)r.Write(c->ID, c->Data);
          break;
        }
        case 2:
          if (auto done = r.End(id)) FUZZ_CHECK(stored.insert(fs::path(done->path)).second);
          break;
        case 3:
          r.Cancel(id);
          break;
      }
    }
  }  // the receiver's end cancels what is unfinished
  std::set<fs::path> found;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    auto parent = e.path().parent_path();
    if (e.is_directory()) {
      FUZZ_CHECK(e.path() == root / "in" || e.path() == root / "in" / "clip");
      continue;
    }
    FUZZ_CHECK(parent == root / "in" || parent == root / "in" / "clip");
    found.insert(e.path());
  }
  FUZZ_CHECK(found == stored);
  fs::remove_all(root);
  return 0;
}
