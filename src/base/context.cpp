#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

const Error ErrCanceled = Sentinel("context canceled");
const Error ErrDeadlineExceeded = Sentinel("context deadline exceeded");

struct Context::State : std::enable_shared_from_this<State> {
  std::mutex mu;
  std::condition_variable cv;
  Error err;
  bool done = false;
  std::optional<TimePoint> deadline;
  uint64_t nextID = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  // The callback being run by end() and its thread: removing its registration
  // waits for it, so that nothing it captured is used after the removal.
  uint64_t running = 0;
  std::thread::id runner;
  Registration fromParent;  // our entry in the parent's callbacks

  void end(const Error& why) {
    {
      std::lock_guard lock(mu);
      if (done) return;
      done = true;
      err = why;
    }
    cv.notify_all();
    // One at a time, each taken out under the lock: a registration removed
    // before its turn never runs, one removed during its turn waits for it.
    for (;;) {
      std::function<void()> f;
      {
        std::lock_guard lock(mu);
        if (callbacks.empty()) break;
        auto first = callbacks.begin();
        running = first->first;
        runner = std::this_thread::get_id();
        f = std::move(first->second);
        callbacks.erase(first);
      }
      f();
      f = nullptr;  // what it captured goes before its removal may return
      {
        std::lock_guard lock(mu);
        running = 0;
      }
      cv.notify_all();
    }
  }

  void remove(uint64_t id) {
    std::unique_lock lock(mu);
    if (callbacks.erase(id) != 0) return;
    // From inside the callback itself there is nothing to wait for.
    if (runner == std::this_thread::get_id()) return;
    cv.wait(lock, [&] { return running != id; });
  }
};

namespace {

// One process-wide thread ends contexts whose deadline has passed.
class DeadlineWatcher {
 public:
  static DeadlineWatcher& get() {
    static DeadlineWatcher w;
    return w;
  }
  void add(TimePoint t, std::weak_ptr<Context::State> s) {
    {
      std::lock_guard lock(mu_);
      queue_.emplace(t, std::move(s));
    }
    cv_.notify_one();
  }
  ~DeadlineWatcher() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
  }

 private:
  DeadlineWatcher() : thread_([this] { loop(); }) {}
  void loop() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      if (Clock::now() < first->first) {
        cv_.wait_until(lock, first->first);
        continue;
      }
      auto s = first->second.lock();
      queue_.erase(first);
      lock.unlock();
      if (s) s->end(ErrDeadlineExceeded);
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<TimePoint, std::weak_ptr<Context::State>> queue_;
  bool stop_ = false;
  std::jthread thread_;  // last member: starts after the others exist
};

}  // namespace

Registration::Registration(std::weak_ptr<void> state, uint64_t id)
    : state_(std::move(state)), id_(id) {}
Registration::Registration(Registration&& o) noexcept
    : state_(std::move(o.state_)), id_(std::exchange(o.id_, 0)) {}
Registration& Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    reset();
    state_ = std::move(o.state_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}
Registration::~Registration() { reset(); }
void Registration::reset() {
  if (id_ == 0) return;
  if (auto s = std::static_pointer_cast<Context::State>(state_.lock())) s->remove(id_);
  id_ = 0;
  state_.reset();
}

Context Context::Background() {
  static auto s = std::make_shared<State>();
  return Context(s);
}

bool Context::Done() const {
  std::lock_guard lock(s_->mu);
  return s_->done;
}

Error Context::Err() const {
  std::lock_guard lock(s_->mu);
  return s_->err;
}

std::optional<TimePoint> Context::Deadline() const {
  std::lock_guard lock(s_->mu);
  return s_->deadline;
}

void Context::Wait() const {
  std::unique_lock lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->done; });
}

bool Context::WaitFor(Duration d) const { return WaitUntil(Clock::now() + d); }

bool Context::WaitUntil(TimePoint t) const {
  std::unique_lock lock(s_->mu);
  return s_->cv.wait_until(lock, t, [&] { return s_->done; });
}

Registration Context::OnDone(std::function<void()> f) const {
  uint64_t id;
  {
    std::lock_guard lock(s_->mu);
    if (!s_->done) {
      id = s_->nextID++;
      s_->callbacks.emplace(id, std::move(f));
      return Registration(std::weak_ptr<void>(std::static_pointer_cast<void>(s_)), id);
    }
  }
  f();
  return {};
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto s = std::make_shared<Context::State>();
  {
    std::lock_guard lock(parent.s_->mu);
    s->deadline = parent.s_->deadline;
  }
  std::weak_ptr<Context::State> weak = s;
  // The callback runs inside the parent's end(), so the parent is alive then.
  Context::State* p = parent.s_.get();
  auto reg = parent.OnDone([weak, p] {
    if (auto c = weak.lock()) c->end(p->err);
  });
  {
    std::lock_guard lock(s->mu);
    s->fromParent = std::move(reg);
  }
  CancelFunc cancel = [weak] {
    if (auto c = weak.lock()) c->end(ErrCanceled);
  };
  return {Context(s), cancel};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, TimePoint deadline) {
  auto [ctx, cancel] = WithCancel(parent);
  auto& s = ctx.s_;
  bool sooner;
  {
    std::lock_guard lock(s->mu);
    sooner = !s->deadline || deadline < *s->deadline;
    if (sooner) s->deadline = deadline;
  }
  if (sooner) {
    if (deadline <= Clock::now())
      s->end(ErrDeadlineExceeded);
    else
      DeadlineWatcher::get().add(deadline, s);
  }
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

}  // namespace base
