// Cancellation and deadlines that travel with every blocking operation.
// A Context is a cheap handle; copies share the same state. Children end
// when their parent ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace base {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;
using TimePoint = Clock::time_point;

extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

class Context;

// Unregisters a done-callback when destroyed or reset. If the callback is
// running on another thread just then, the removal waits for it to return, so
// the callback never runs after its removal; removing it from inside the
// callback itself does not wait.
class Registration {
 public:
  Registration() = default;
  Registration(Registration&&) noexcept;
  Registration& operator=(Registration&&) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration();
  void reset();

 private:
  friend class Context;
  struct State;
  Registration(std::weak_ptr<void> state, uint64_t id);
  std::weak_ptr<void> state_;
  uint64_t id_ = 0;
};

// Ends the context it belongs to; calling it again does nothing.
using CancelFunc = std::function<void()>;

class Context {
 public:
  // A context that never ends.
  static Context Background();

  bool Done() const;
  // Why the context ended: ErrCanceled or ErrDeadlineExceeded; empty while live.
  Error Err() const;
  std::optional<TimePoint> Deadline() const;

  void Wait() const;
  // Waits until the context ends or the time passes; true if the context ended.
  bool WaitFor(Duration d) const;
  bool WaitUntil(TimePoint t) const;

  // Calls f once when the context ends, on the thread that ends it (at once, on
  // this thread, if it has already ended). f must not block for long, nor take
  // a lock that a thread holds while it removes f's registration.
  [[nodiscard]] Registration OnDone(std::function<void()> f) const;

  struct State;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context&);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context&, TimePoint);
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, TimePoint deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);

}  // namespace base
