#include "ratelimit/ratelimit.h"

namespace ratelimit {

Limiter Limiter::New(int max, std::chrono::nanoseconds window) { return Limiter(max, window); }

Limiter::Limiter(int max, std::chrono::nanoseconds window)
    : max_(max), window_(window), now_([] { return std::chrono::system_clock::now(); }) {}

bool Limiter::Locked(const std::string& key) {
  std::lock_guard lock(mu_);
  prune(now_());
  auto it = hits_.find(key);
  return it != hits_.end() && static_cast<int>(it->second.size()) >= max_;
}

void Limiter::Fail(const std::string& key) {
  std::lock_guard lock(mu_);
  auto& list = hits_[key];
  list.push_back(now_());
  // Only the newest max failures can still lock the key: the older ones leave
  // the window first. Keeping no more bounds a list that callers grow
  // without asking Locked in between.
  while (static_cast<int>(list.size()) > max_ && max_ > 0) list.pop_front();
}

void Limiter::Reset(const std::string& key) {
  std::lock_guard lock(mu_);
  hits_.erase(key);
}

void Limiter::SetClock(Clock now) {
  std::lock_guard lock(mu_);
  now_ = std::move(now);
}

void Limiter::prune(Time now) {
  for (auto it = hits_.begin(); it != hits_.end();) {
    std::erase_if(it->second, [&](Time t) { return !(now - t < window_); });
    it = it->second.empty() ? hits_.erase(it) : std::next(it);
  }
}

}  // namespace ratelimit
