// The crash guard of the video encoder. An encoder runs inside this process;
// should it crash it, the run marker stays behind, and the next process of
// the same version turns video off instead of crashing again.
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/text.h"
#include "client/video.h"

namespace client {

namespace {

std::mutex armMu;
int armed = 0;  // armed encoders in this process, under armMu

const char kOffText[] = "native video encoder crashed\n";

void writeFile(const std::filesystem::path& p, std::string_view text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;  // failures are ignored: the guard then protects less
  std::error_code ec;
  std::filesystem::permissions(p, std::filesystem::perms(0644), ec);
}

}  // namespace

std::string videoGuard::marker() const {
  return base::PathText(base::PathOf(dir_) /
                        base::PathOf("ambervolta-h264-" + version_ + "-" + std::to_string(currentProcessID()) + ".run"));
}

std::string videoGuard::offFile() const {
  return base::PathText(base::PathOf(dir_) / base::PathOf("ambervolta-h264-" + version_ + ".off"));
}

bool videoGuard::usable() const {
  if (dir_.empty()) return true;
  std::error_code ec;
  if (std::filesystem::exists(base::PathOf(offFile()), ec)) return false;
  const std::string prefix = "ambervolta-h264-" + version_ + "-";
  const int64_t self = currentProcessID();
  for (std::filesystem::directory_iterator it(base::PathOf(dir_), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = base::PathText(it->path().filename());
    if (name.size() <= prefix.size() + 4 || !name.starts_with(prefix) || !name.ends_with(".run")) continue;
    // The process id: between the last "-" and ".run".
    const std::string stem = name.substr(0, name.size() - 4);
    const std::string id = stem.substr(stem.rfind('-') + 1);
    if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos) continue;
    const int64_t pid = std::stoll(id);
    if (pid == self || processAlive(pid)) continue;
    writeFile(base::PathOf(offFile()), kOffText);
    std::error_code rm;
    std::filesystem::remove(it->path(), rm);
    return false;
  }
  return true;
}

std::function<void()> videoGuard::arm() const {
  const std::string path = marker();
  {
    std::lock_guard lock(armMu);
    if (armed++ == 0) writeFile(base::PathOf(path), "");
  }
  auto once = std::make_shared<std::once_flag>();
  return [once, path] {
    std::call_once(*once, [&] {
      std::lock_guard lock(armMu);
      if (--armed == 0) {
        std::error_code ec;
        std::filesystem::remove(base::PathOf(path), ec);
      }
    });
  };
}

}  // namespace client
