#include "base/log.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "base/text.h"

namespace base {

Logger::Logger(std::FILE* f, bool own, std::string prefix)
    : f_(f), own_(own), prefix_(std::move(prefix)) {}

Logger::~Logger() {
  if (own_ && f_) std::fclose(f_);
}

void Logger::Log(std::string_view message) {
  if (!f_) return;
  std::string line = LocalTimestamp() + " " + prefix_;
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(mu_);
  std::fwrite(line.data(), 1, line.size(), f_);
  std::fflush(f_);
}

LoggerPtr Logger::Discard() { return std::make_shared<Logger>(nullptr, false); }

LoggerPtr Logger::Stderr() {
  static LoggerPtr l = std::make_shared<Logger>(stderr, false);
  return l;
}

std::string LocalTime(std::time_t t, const char* format) {
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

std::string LocalTimestamp() { return LocalTime(std::time(nullptr), "%Y/%m/%d %H:%M:%S"); }

LoggerPtr openLog(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = PathOf(path);
  auto size = fs::file_size(p, ec);
  if (!ec && size > kLogRotateBytes) {
    fs::path old = PathOf(path + ".1");
    fs::remove(old, ec);
    fs::rename(p, old, ec);
  }
#ifdef _WIN32
  std::FILE* f = _wfopen(p.c_str(), L"ab");
#else
  std::FILE* f = std::fopen(p.c_str(), "ab");
#endif
  if (!f) return Logger::Discard();
  return std::make_shared<Logger>(f, true);
}

}  // namespace base
