// The service's own log, "service.log": each line "YYYY/MM/DD HH:MM:SS
// service: <message>", at most 5 MiB per file with one older generation
// ("service.log.1").
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace winsvc {

inline constexpr uint64_t kServiceLogLimit = 5242880;

// A log file that moves itself to "<path>.1" before a write would take it
// over the limit; one line is never split across the two files.
class rotatingFile {
 public:
  explicit rotatingFile(std::string path) : path_(std::move(path)) {}
  ~rotatingFile();
  rotatingFile(const rotatingFile&) = delete;
  rotatingFile& operator=(const rotatingFile&) = delete;

  base::Status open();
  base::Result<size_t> Write(std::string_view bytes);
  base::Status Close();

 private:
  base::Status openLocked();

  std::mutex mu_;
  std::string path_;
  std::FILE* f_ = nullptr;
  uint64_t size_ = 0;
};

// Formats each message as one line and appends it; discards everything when
// it has no file.
class ServiceLog {
 public:
  explicit ServiceLog(std::shared_ptr<rotatingFile> file) : file_(std::move(file)) {}
  void Log(std::string_view message);

 private:
  std::shared_ptr<rotatingFile> file_;
};

using ServiceLogPtr = std::shared_ptr<ServiceLog>;

// Never fails: an empty path, or a file that cannot be opened, gives a log that
// discards everything and a close operation that does nothing.
std::pair<ServiceLogPtr, std::function<void()>> openLog(const std::string& path);

}  // namespace winsvc
