// The few file operations savePrivateFile needs, one implementation per
// platform (private_file_posix.cpp, private_file_win.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace config {

// Matched by Is() when createNew finds the name taken.
extern const base::Error ErrExist;

// A file opened for writing; closed (if still open) when destroyed.
class NewFile {
 public:
  NewFile() = default;
  explicit NewFile(intptr_t h) : h_(h) {}
  NewFile(NewFile&& o) noexcept : h_(o.h_) { o.h_ = -1; }
  NewFile& operator=(NewFile&&) = delete;
  NewFile(const NewFile&) = delete;
  ~NewFile();

  base::Status Write(std::string_view bytes);
  base::Status Close();

 private:
  intptr_t h_ = -1;
};

// Creates a file that did not exist before (owner-only rights where honoured).
base::Result<NewFile> createNew(const std::string& path);
// Renames from to to, replacing a file there.
base::Status renameReplace(const std::string& from, const std::string& to);
// Deletes a file; errors are ignored.
void removeQuietly(const std::string& path);

}  // namespace config
