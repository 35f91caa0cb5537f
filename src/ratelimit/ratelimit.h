// A failure-rate limiter keyed by text: a key is locked while it has at least
// max failures younger than the window.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace ratelimit {

using Time = std::chrono::system_clock::time_point;
using Clock = std::function<Time()>;

class Limiter {
 public:
  // A limiter on the system clock.
  static Limiter New(int max, std::chrono::nanoseconds window);
  Limiter(const Limiter&) = delete;
  Limiter& operator=(const Limiter&) = delete;

  // Whether key has at least max failures within the window (old ones are
  // forgotten first).
  bool Locked(const std::string& key);
  // Records a failure of key at the current time.
  void Fail(const std::string& key);
  // Forgets every failure of key.
  void Reset(const std::string& key);

  // Replaces the clock; for tests.
  void SetClock(Clock now);

 private:
  Limiter(int max, std::chrono::nanoseconds window);
  // Keeps only failures with now - time < window; drops keys left empty.
  // Called with mu_ held.
  void prune(Time now);

  std::mutex mu_;
  const int max_;
  const std::chrono::nanoseconds window_;
  std::map<std::string, std::deque<Time>> hits_;
  Clock now_;
};

}  // namespace ratelimit
