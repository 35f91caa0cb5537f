/*
 * Runs posted functions one by one on a private thread until Stop, after which new posts are
 * dropped.
 */
#include "rtc/events.h"

#include <limits>

namespace rtc {

EventQueue::EventQueue() : q_(std::numeric_limits<size_t>::max()) {
  thread_ = std::jthread([this] {
    auto ctx = base::Context::Background();
    while (auto f = q_.Recv(ctx)) {
      // Should Recv still hand out a function that was queued before Stop, this check keeps it
      // from running.
      if (stopped_.load()) break;
      (*f)();
    }
  });
}

EventQueue::~EventQueue() {
  Stop();
  Join();
}

void EventQueue::Post(std::function<void()> f) {
  if (!stopped_.load()) q_.TrySend(std::move(f));
}

void EventQueue::Stop() {
  stopped_.store(true);
  q_.Close();
}

void EventQueue::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace rtc
