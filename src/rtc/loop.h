// The network thread of one peer connection: a GLib main context with its own
// loop, run by a thread that the Loop owns and joins. libnice, the DTLS state
// and the SCTP input all live on this thread.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace rtc {

class Loop {
 public:
  Loop();
  ~Loop();  // stops the loop and joins its thread
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  GMainContext* Context() const { return ctx_; }
  bool OnLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Runs f on the loop thread, later, in the order of Post calls (also when
  // called from the loop thread itself: never inline).
  void Post(std::function<void()> f);

  // Runs f on the loop thread and waits for it. Must not be called from the
  // loop thread, nor after Quit.
  void Invoke(const std::function<void()>& f);

  // A one-shot timer on the loop thread; the returned id cancels it.
  guint After(unsigned milliseconds, std::function<void()> f);
  void Cancel(guint id);

  // Ends the loop: at once on the loop thread, otherwise after the work
  // posted so far. Work posted later never runs. Join or the destructor
  // joins the thread.
  void Quit();
  void Join();

 private:
  static gboolean runPosted(gpointer self);
  GMainContext* ctx_;
  GMainLoop* loop_;
  std::mutex mu_;
  std::deque<std::function<void()>> posted_;
  bool scheduled_ = false;
  std::jthread thread_;
};

}  // namespace rtc
