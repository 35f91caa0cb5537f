/*
 * Runs a private GLib main context on its own thread, where functions from Post and timers from
 * After are called. The destructor quits, joins and only then releases the context, which the
 * thread uses to the end.
 */
#include "rtc/loop.h"

#include <condition_variable>

namespace rtc {

Loop::Loop() : ctx_(g_main_context_new()), loop_(g_main_loop_new(ctx_, FALSE)) {
  thread_ = std::jthread([this] {
    // Makes asynchronous GLib calls started on this thread deliver their callbacks here too.
    g_main_context_push_thread_default(ctx_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(ctx_);
  });
}

Loop::~Loop() {
  Quit();
  Join();
  // Sources still attached (posted work, timers) go with the context.
  g_main_loop_unref(loop_);
  g_main_context_unref(ctx_);
}

void Loop::Post(std::function<void()> f) {
  std::lock_guard lock(mu_);
  posted_.push_back(std::move(f));
  // One source serves a whole batch. runPosted clears the flag under the same lock as it takes the
  // queue, so a later post schedules a new source.
  if (scheduled_) return;
  scheduled_ = true;
  GSource* s = g_idle_source_new();
  g_source_set_priority(s, G_PRIORITY_DEFAULT);
  g_source_set_callback(s, &Loop::runPosted, this, nullptr);
  g_source_attach(s, ctx_);
  g_source_unref(s);
}

gboolean Loop::runPosted(gpointer self) {
  auto* l = static_cast<Loop*>(self);
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(l->mu_);
    work.swap(l->posted_);
    l->scheduled_ = false;
  }
  // Runs without mu_, so a function may Post again; that work waits for the next batch.
  for (auto& f : work) f();
  return G_SOURCE_REMOVE;
}

// Must not be called on the loop thread, which would then wait for itself.
void Loop::Invoke(const std::function<void()>& f) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Post([&] {
    f();
    // Notifying under the lock keeps the waiter from returning and destroying cv while it is still
    // in use.
    std::lock_guard lock(mu);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
}

namespace {
struct Timer {
  std::function<void()> f;
};
gboolean fireTimer(gpointer p) {
  static_cast<Timer*>(p)->f();
  return G_SOURCE_REMOVE;
}
void freeTimer(gpointer p) { delete static_cast<Timer*>(p); }
}  // namespace

guint Loop::After(unsigned milliseconds, std::function<void()> f) {
  GSource* s = g_timeout_source_new(milliseconds);
  // GLib calls freeTimer when the source is destroyed, so the Timer is freed whether it fired or
  // was cancelled.
  g_source_set_callback(s, fireTimer, new Timer{std::move(f)}, freeTimer);
  guint id = g_source_attach(s, ctx_);
  g_source_unref(s);
  return id;
}

void Loop::Cancel(guint id) {
  if (id == 0) return;
  // The id is looked up in ctx_, as g_source_remove would search the default context.
  if (GSource* s = g_main_context_find_source_by_id(ctx_, id)) g_source_destroy(s);
}

void Loop::Quit() {
  // From another thread the loop may not have started running yet; a quit
  // before g_main_loop_run would be lost, a posted one is not.
  if (OnLoopThread()) {
    g_main_loop_quit(loop_);
  } else {
    Post([this] { g_main_loop_quit(loop_); });
  }
}

void Loop::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace rtc
