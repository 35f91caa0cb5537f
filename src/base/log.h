// The logger: each line begins with the local date and time
// ("YYYY/MM/DD HH:MM:SS ") and an optional fixed prefix. No levels.
#pragma once

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace base {

class Logger {
 public:
  // Writes to f (not owned when own is false). A null f discards.
  Logger(std::FILE* f, bool own, std::string prefix = "");
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Writes one line; a missing line break is added.
  void Log(std::string_view message);

  static std::shared_ptr<Logger> Discard();
  // The process-wide logger on standard error.
  static std::shared_ptr<Logger> Stderr();

 private:
  std::mutex mu_;
  std::FILE* f_;
  bool own_;
  std::string prefix_;
};

using LoggerPtr = std::shared_ptr<Logger>;

// The local time as "YYYY/MM/DD HH:MM:SS".
std::string LocalTimestamp();
// A moment in local time, formatted with strftime's format.
std::string LocalTime(std::time_t t, const char* format);

// Rotates a log file over 5,242,880 bytes to "<path>.1", then opens it for
// appending. Never fails: a file that cannot be opened gives a discarding logger.
LoggerPtr openLog(const std::string& path);

inline constexpr std::uintmax_t kLogRotateBytes = 5242880;

}  // namespace base
