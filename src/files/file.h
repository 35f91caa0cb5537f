// The few file operations transfers need, with the platform's own handles:
// exclusive creation, renaming that never replaces, and the check that a
// name is free.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace files {

// An open file; closed when destroyed.
class File {
 public:
  File() = default;
  File(File&& o) noexcept : h_(o.h_) { o.h_ = kNone; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { (void)Close(); }

  // A new file; fails when anything exists at path.
  static base::Result<File> CreateNew(const std::string& path);
  // An existing regular file for reading, and its size; "keine reguläre
  // Datei" for folders, devices and the like.
  static base::Result<File> OpenRead(const std::string& path, int64_t& size);

  base::Status Write(std::string_view data);
  // Up to buf.size() bytes; 0 at the end of the file.
  base::Result<size_t> Read(std::span<char> buf);
  base::Status Close();
  bool IsOpen() const { return h_ != kNone; }

 private:
  static constexpr intptr_t kNone = -1;
  explicit File(intptr_t h) : h_(h) {}
  intptr_t h_ = kNone;
};

// Fails with ErrTaken when something exists at to.
extern const base::Error ErrTaken;
base::Status RenameNoReplace(const std::string& from, const std::string& to);
void RemoveFile(const std::string& path);

// Whether nothing exists at path; an error when the file system cannot tell.
base::Result<bool> IsFree(const std::string& path);

// path joined with name by the platform's separator.
std::string Join(const std::string& folder, const std::string& name);

// Creates folder and its parents (permissions 0700 where they apply).
base::Status MakePrivateDirs(const std::string& folder);

}  // namespace files
