// The callback thread of one peer connection. Every callback of the public
// API runs here, one at a time and in the order the stack produced them, so
// that a callback that blocks (a send waiting for buffer room, a slow
// consumer) never stalls the network thread that would drain it.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>

#include "base/chan.h"

namespace rtc {

class EventQueue {
 public:
  EventQueue();
  ~EventQueue();  // Stop and Join
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  void Post(std::function<void()> f);
  bool OnCallbackThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // No event starts after Stop; the one running (if any) finishes.
  void Stop();
  // Waits for the thread; must not be called from the callback thread.
  void Join();

 private:
  base::Chan<std::function<void()>> q_;
  std::atomic<bool> stopped_{false};
  std::jthread thread_;
};

}  // namespace rtc
