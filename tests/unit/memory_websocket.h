// An in-memory WebSocket for driving one side of the agent in tests: what the
// test pushes is read by the agent, what the agent writes is kept in order.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "net/websocket.h"

// Stands in for a network connection with two queues under one mutex: Push fills in_, which Read
// empties in order, and writes append to out_, which the test looks at. Pushing, writing and
// closing notify the one condition variable on which both Read and WaitWritten sleep. Close or
// CloseNow ends writing at once, while Read still hands out what was pushed before.
class MemoryWebSocket : public net::WebSocket {
 public:
  void SetReadLimit(size_t) override {}
  base::Result<net::Message> Read(const base::Context& ctx) override {
    // The callback takes the mutex so that a cancellation cannot fall between the check in wait
    // and the sleep, where its wake-up would be lost.
    auto reg = ctx.OnDone([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !in_.empty() || closed_ || ctx.Done(); });
    // Cancellation wins over messages still queued; closing, checked after them, does not.
    if (ctx.Done()) return base::Fail(ctx.Err());
    if (in_.empty()) return base::Fail("connection closed");
    auto m = std::move(in_.front());
    in_.pop_front();
    return m;
  }
  base::Status WriteText(const base::Context&, std::string_view text) override { return write({false, std::string(text)}); }
  base::Status WriteBinary(const base::Context&, std::string_view data) override { return write({true, std::string(data)}); }
  base::Status Close(int code, std::string_view reason) override {
    std::lock_guard lock(mu_);
    closeCode_ = code;
    closeReason_ = reason;
    closed_ = true;
    cv_.notify_all();
    return {};
  }
  void CloseNow() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  int CloseCode() const override { return 0; }
  std::string CloseReason() const override { return ""; }

  // Test side.
  void Push(std::string text) {
    std::lock_guard lock(mu_);
    in_.push_back({false, std::move(text)});
    cv_.notify_all();
  }
  std::vector<net::Message> Written() {
    std::lock_guard lock(mu_);
    return out_;
  }
  std::vector<std::string> WrittenTexts() {
    std::vector<std::string> t;
    for (auto& m : Written())
      if (!m.binary) t.push_back(m.data);
    return t;
  }
  // Waits until pred holds for the written messages.
  template <class Pred>
  bool WaitWritten(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    // pred runs with mu_ held, so it must not call Written or another locking method of this
    // object. After a timeout the result is what pred says at that moment.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pred(out_); });
  }
  std::pair<int, std::string> ClosedWith() {
    std::lock_guard lock(mu_);
    return {closeCode_, closeReason_};
  }
  void FailWrites(bool fail) {
    std::lock_guard lock(mu_);
    failWrites_ = fail;
  }

 private:
  base::Status write(net::Message m) {
    std::lock_guard lock(mu_);
    if (closed_ || failWrites_) return base::Fail("write on closed connection");
    out_.push_back(std::move(m));
    cv_.notify_all();
    return {};
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<net::Message> in_;
  std::vector<net::Message> out_;
  bool closed_ = false, failWrites_ = false;
  int closeCode_ = 0;
  std::string closeReason_;
};
