// Hiding the wallpaper while sessions run: hidden while at least one session
// is registered and none asks for it, restored when that ends. The platform
// gives the few operations; the bookkeeping is the same everywhere.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "base/error.h"
#include "platform/desktop.h"

namespace platform {

class wallpaperState {
 public:
  struct Ops {
    std::function<base::Status(std::function<base::Status()>)> runAsUser;
    std::function<std::string()> current;             // the wallpaper path; empty for a plain colour
    std::function<bool(const std::string&)> set;      // sets the wallpaper without touching the profile
  };
  explicit wallpaperState(Ops ops) : ops_(std::move(ops)) {}

  void setSession(const std::string& session, DisplayOptions opts);
  void endSession(const std::string& session);
  void closeAll();
  bool hidden() const;

 private:
  void apply();  // under mu_
  Ops ops_;
  mutable std::mutex mu_;
  std::map<std::string, DisplayOptions> sessions_;
  bool hidden_ = false;
  std::string saved_;
};

}  // namespace platform
