// Files between the technician and this computer: safe names for incoming
// files, the receiver of uploads, folder listings and the sending of
// downloads. The file-system work runs in the caller's identity; sessions
// wrap it in the desktop's RunAsUser.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <span>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "files/file.h"
#include "protocol/msg.h"

namespace files {

// Upload limits.
inline constexpr int kMaxUploads = 4;
// Download window and chunk size.
inline constexpr int64_t kWindow = 1 << 20;
inline constexpr size_t kChunk = 49152;
inline constexpr int kAckQueue = 16;
inline constexpr int64_t kListLimit = 5000;

// A file name that is safe to create in a folder: no folder part, no
// forbidden or control characters, no trailing dots or spaces, no device
// name, at most 200 bytes.
std::string SafeName(std::string_view name);

// A path in folder at which nothing exists yet: name, then "stem (2).ext",
// "stem (3).ext", ... The search ends with the file system's error when it
// fails for another reason than "does not exist".
base::Result<std::string> UniquePath(const std::string& folder, const std::string& name);

// The path rule of listings and downloads: absolute and equal to its own
// cleaned form (no "." or ".." elements, no doubled or trailing separators).
// Device paths ("\\?\", "\\.\") are refused too.
bool ValidPath(std::string_view path);
bool ValidPathPosix(std::string_view path);
bool ValidPathWindows(std::string_view path);

// The last element of a valid path.
std::string BaseName(std::string_view path);

// The file for a download: "ungültiger Pfad", "keine reguläre Datei" or the
// file system's error.
struct OpenFile {
  File file;
  int64_t size = 0;
};
base::Result<OpenFile> OpenForRead(const std::string& path);
// Fills buf unless the end of the file comes first; then returns the short
// rest (possibly 0 bytes) and sets eof.
base::Result<size_t> ReadChunk(File& f, std::span<char> buf, bool& eof);

// A folder's entries: the first 5000 by name (entries whose details cannot be
// read are skipped), then folders first, each group in byte order.
base::Result<std::vector<protocol::Entry>> List(const std::string& path);

// Receives uploads into temporary files and moves each complete one to a
// free name in its target folder.
class Receiver {
 public:
  using Action = std::function<base::Status()>;
  std::function<base::Status(Action)> Exec;        // runs an action in the user's context
  std::function<base::Result<std::string>()> Dir;  // folder of ordinary uploads
  std::function<base::Result<std::string>()> ClipDir;  // folder of clipboard uploads; may be empty
  int64_t MaxSize = 0;                             // 0 or less: no limit

  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { CancelAll(); }

  base::Status Start(uint32_t id, const std::string& name, int64_t size, bool clip);
  // Total bytes written for the upload.
  base::Result<int64_t> Write(uint32_t id, std::string_view data);
  struct Stored {
    std::string path;
    bool clip = false;
  };
  base::Result<Stored> End(uint32_t id);
  void Cancel(uint32_t id);  // unknown ids are ignored
  void CancelAll();

 private:
  struct incoming {
    std::mutex mu;  // the file: one writer at a time, and no write after Cancel
    File f;
    std::string part;
    std::string name;
    std::string dir;
    int64_t size = 0;
    int64_t received = 0;
    bool clip = false;
  };
  void discard(incoming& up);
  // Deletes a temporary file in the user's context, as it was created.
  void removeAsUser(const std::string& part);
  base::Status exec(const Action& fn);
  std::mutex mu;
  std::map<uint32_t, std::shared_ptr<incoming>> in;
};

// The viewer's acknowledgements of one download.
struct AckQueue {
  base::Chan<int64_t> acks{kAckQueue};
  std::atomic<bool> cancelled{false};
  void Close() {
    cancelled = true;
    acks.Close();
  }
};

// Where a download sends its messages.
struct Outbox {
  std::function<base::Status(const protocol::Msg&)> json;
  std::function<base::Status(std::string_view)> binary;
};

// A context that ends after d (or with its parent): the stall timer of a
// download. Tests give one that lets the time pass at once.
using Timer = std::function<std::pair<base::Context, base::CancelFunc>(const base::Context&, base::Duration)>;
inline constexpr base::Duration kStall = std::chrono::seconds(60);

// Sends an open file as download id: "fput", chunks within the window,
// "fend"; "ferr" on a read error or a stall of 60 seconds. Ends silently
// when ctx ends, the queue is closed or a send fails.
void SendFile(const base::Context& ctx, uint32_t id, OpenFile& file, const std::string& name, AckQueue& q,
              const Outbox& out, const Timer& after);

}  // namespace files
