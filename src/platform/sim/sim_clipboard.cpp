// The stand-in's clipboard as other programs see it, and its file drag.
// With AMBERVOLTA_SIM_CLIPBOARD set, the clipboard is mirrored to that file
// ("text\n" and the text, or "files\n" and one path a line), and a change a
// test writes into the file is taken up as another program's copy. With
// AMBERVOLTA_SIM_DRAG set, its lines are the files a local drag carries.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/sim/sim_desktop.h"

namespace platform {

namespace {

const char* envPath(const char* name) {
  const char* p = std::getenv(name);
  return p && *p ? p : nullptr;
}

std::string readAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

}  // namespace

void SimDesktop::clipboardFromFile() {
  static const char* path = envPath("AMBERVOLTA_SIM_CLIPBOARD");
  if (!path) return;
  std::string now = readAll(path);
  if (now == clipFileSeen_ || now.empty()) return;
  clipFileSeen_ = now;
  if (now.starts_with("text\n")) {
    clipText_ = now.substr(5);
    clipFiles_.clear();
  } else if (now.starts_with("files\n")) {
    clipFiles_ = lines(now.substr(6));
    clipText_.clear();
  } else {
    return;
  }
  clipSeq_++;
}

void SimDesktop::clipboardToFile() {
  static const char* path = envPath("AMBERVOLTA_SIM_CLIPBOARD");
  if (!path) return;
  std::string out;
  if (!clipFiles_.empty()) {
    out = "files\n";
    for (const auto& f : clipFiles_) out += f + "\n";
  } else {
    out = "text\n" + clipText_;
  }
  // Written whole under a temporary name, so a reader never sees half.
  std::string tmp = std::string(path) + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << out;
  }
  std::rename(tmp.c_str(), path);
  clipFileSeen_ = out;
}

void SimDesktop::SetDragFiles(std::vector<std::string> paths) {
  std::lock_guard lock(mu_);
  dragFiles_ = std::move(paths);
}

base::Result<std::vector<std::string>> SimDesktop::ExportFileDrag(const base::Context&) {
  std::lock_guard lock(mu_);
  if (closed_) return base::Fail("desktop closed");
  if (!leftDown_) return std::vector<std::string>{};  // no drag in progress
  if (const char* path = envPath("AMBERVOLTA_SIM_DRAG")) return lines(readAll(path));
  return dragFiles_;
}

}  // namespace platform
