#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "files/file.h"
#include "files/files.h"

namespace files {

const base::Error ErrTaken = base::Sentinel("file exists");

namespace {
base::Error sysErr(const std::string& op, const std::string& path, int err) {
  return base::Error(op + " " + path + ": " + std::strerror(err));
}
}  // namespace

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    (void)Close();
    h_ = o.h_;
    o.h_ = kNone;
  }
  return *this;
}

base::Result<File> File::CreateNew(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(sysErr("open", path, errno));
  return File(fd);
}

base::Result<File> File::OpenRead(const std::string& path, int64_t& size) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; the check below
  // refuses it anyway.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::Fail(sysErr("open", path, errno));
  File f(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::Fail(sysErr("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return base::Fail("keine reguläre Datei");
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  size = st.st_size;
  return f;
}

base::Status File::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(h_), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::Error(std::string("write: ") + std::strerror(errno)));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Result<size_t> File::Read(std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(h_), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::Error(std::string("read: ") + std::strerror(errno)));
    return static_cast<size_t>(n);
  }
}

base::Status File::Close() {
  if (h_ == kNone) return {};
  int fd = static_cast<int>(h_);
  h_ = kNone;
  if (::close(fd) != 0) return base::Fail(base::Error(std::string("close: ") + std::strerror(errno)));
  return {};
}

base::Status RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) return base::Fail(ErrTaken);
  return base::Fail(sysErr("rename", from, errno));
}

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

base::Result<bool> IsFree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return false;
  if (errno == ENOENT) return true;
  return base::Fail(sysErr("lstat", path, errno));
}

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

base::Status MakePrivateDirs(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return base::Fail(base::Error("mkdir " + folder + ": " + ec.message()));
  ::chmod(folder.c_str(), 0700);
  return {};
}

bool ValidPath(std::string_view path) { return ValidPathPosix(path); }

}  // namespace files
