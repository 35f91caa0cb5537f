#include "platform/wallpaper.h"

namespace platform {

void wallpaperState::setSession(const std::string& session, DisplayOptions opts) {
  std::lock_guard lock(mu_);
  sessions_[session] = opts;
  apply();
}

void wallpaperState::endSession(const std::string& session) {
  std::lock_guard lock(mu_);
  sessions_.erase(session);
  apply();
}

void wallpaperState::closeAll() {
  std::lock_guard lock(mu_);
  sessions_.clear();
  apply();
}

bool wallpaperState::hidden() const {
  std::lock_guard lock(mu_);
  return hidden_;
}

// Held under mu_ across the change, so that changes never overlap. A failed
// change leaves hidden_ as it was: the next apply tries again.
void wallpaperState::apply() {
  bool hide = !sessions_.empty();
  for (const auto& [id, opts] : sessions_)
    if (opts.Wallpaper) hide = false;
  if (hide == hidden_) return;
  (void)ops_.runAsUser([&]() -> base::Status {
    if (hide) {
      std::string path = ops_.current();
      if (!path.empty() && ops_.set("")) {
        saved_ = path;
        hidden_ = true;
      }
    } else if (ops_.set(saved_)) {
      hidden_ = false;
    }
    return {};
  });
}

}  // namespace platform
