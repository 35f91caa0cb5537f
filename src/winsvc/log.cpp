#include "winsvc/log.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/log.h"
#include "base/text.h"
#include "winsvc/file_open.h"

namespace winsvc {

rotatingFile::~rotatingFile() {
  if (f_) std::fclose(f_);
}

base::Status rotatingFile::open() {
  std::lock_guard lock(mu_);
  return openLocked();
}

base::Status rotatingFile::openLocked() {
  auto f = openForAppend(path_);
  if (!f) return base::Fail(f.error());
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(base::PathOf(path_), ec);
  if (ec) {
    std::fclose(*f);
    return base::Fail("stat " + path_ + ": " + ec.message());
  }
  f_ = *f;
  size_ = size;
  return {};
}

base::Result<size_t> rotatingFile::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (f_ && size_ + bytes.size() > kServiceLogLimit) {
    std::fclose(f_);
    f_ = nullptr;
    std::error_code ec;
    auto current = base::PathOf(path_);
    auto history = base::PathOf(path_ + ".1");
    std::filesystem::remove(history, ec);
    std::filesystem::rename(current, history, ec);
  }
  if (!f_) {
    if (auto st = openLocked(); !st) return base::Fail(st.error());
  }
  size_t n = std::fwrite(bytes.data(), 1, bytes.size(), f_);
  size_ += n;
  if (std::fflush(f_) != 0 || n != bytes.size()) return base::Fail("write " + path_ + ": " + std::strerror(errno));
  return n;
}

base::Status rotatingFile::Close() {
  std::lock_guard lock(mu_);
  if (!f_) return {};
  int rc = std::fclose(f_);
  f_ = nullptr;
  if (rc != 0) return base::Fail("close " + path_ + ": " + std::strerror(errno));
  return {};
}

void ServiceLog::Log(std::string_view message) {
  if (!file_) return;
  std::string line = base::LocalTimestamp() + " service: ";
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  (void)file_->Write(line);
}

std::pair<ServiceLogPtr, std::function<void()>> openLog(const std::string& path) {
  auto discard = std::make_pair(std::make_shared<ServiceLog>(nullptr), std::function<void()>([] {}));
  if (path.empty()) return discard;
  std::error_code ec;
  auto dir = base::PathOf(path).parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  auto file = std::make_shared<rotatingFile>(path);
  if (!file->open()) return discard;
  return {std::make_shared<ServiceLog>(file), [file] { (void)file->Close(); }};
}

}  // namespace winsvc
