// Scripts that the agent runs as SYSTEM are written fresh for every run,
// under a name of their own, into a folder that only SYSTEM and the
// administrators may write: an exclusive create, so a file that is already
// there (planted, or left from an earlier run) is never written into or run.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace inventory {

// One written script; removed when this goes.
class scriptFile {
 public:
  explicit scriptFile(std::string path) : path_(std::move(path)) {}
  scriptFile(const scriptFile&) = delete;
  scriptFile& operator=(const scriptFile&) = delete;
  ~scriptFile();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// 16 random hexadecimal digits.
std::string randomSuffix();
using suffixFunc = std::function<std::string()>;

// Writes the UTF-8 byte-order mark and text to "<folder>/<stem>-<suffix>.ps1",
// a file that did not exist before; a name that is taken is passed over for
// the next suffix (a few tries). The folder is created with its parents.
base::Result<std::unique_ptr<scriptFile>> writeScript(const std::string& folder, std::string_view stem,
                                                      std::string_view text, const suffixFunc& suffix = randomSuffix);

// ---- per platform (script_file_posix.cpp, script_file_win.cpp) ----

// Matched by Is() when createScript finds the name taken.
extern const base::Error ErrScriptExists;
// Creates path, which must not exist (not even as a link), with the bytes;
// owner-only rights where the system has them. A half-written file is removed.
base::Status createScript(const std::string& path, std::string_view bytes);
// Deletes a file; errors are ignored.
void removeScript(const std::string& path);

}  // namespace inventory
