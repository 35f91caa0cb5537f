// A worker thread that follows the desktop receiving input. Windows lets a
// thread capture and inject only on the desktop it is attached to, and that
// desktop changes (the user's "Default", the secure "Winlogon"), so each job
// may first re-attach the thread with sync().
#pragma once

#include <windows.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/error.h"
#include "platform/win/desktop_calls.h"

namespace platform {

// A desktop handle closed through the calls that opened it.
class deskHandle {
 public:
  deskHandle() = default;
  deskHandle(deskCalls& calls, HDESK h) : calls_(&calls), h_(h) {}
  deskHandle(deskHandle&& o) noexcept : calls_(o.calls_), h_(std::exchange(o.h_, nullptr)) {}
  deskHandle& operator=(deskHandle&& o) noexcept {
    if (this != &o) {
      reset();
      calls_ = o.calls_;
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  deskHandle(const deskHandle&) = delete;
  deskHandle& operator=(const deskHandle&) = delete;
  ~deskHandle() { reset(); }

  HDESK get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_) calls_->CloseDesktop(std::exchange(h_, nullptr));
  }

 private:
  deskCalls* calls_ = nullptr;
  HDESK h_ = nullptr;
};

// The desktop that currently receives input, opened with the most access
// granted; "OpenInputDesktop: <cause>" when it cannot be opened.
base::Result<deskHandle> openInputDesktop(deskCalls& calls = windowsDeskCalls());
// The desktop of that name in the process's window station, opened as
// openInputDesktop does; "OpenDesktop(<name>): <cause>".
base::Result<deskHandle> openDesktop(const std::string& name, deskCalls& calls = windowsDeskCalls());
// The desktop's name ("Default", "Winlogon", ...).
base::Result<std::string> desktopName(HDESK desk, deskCalls& calls = windowsDeskCalls());
// The name of the process's window station, after moving the process to the
// interactive one ("WinSta0") if it was on another: OpenInputDesktop looks
// only in the process's station, and a process that a service started can
// be left on the service's invisible one, where input reaches no window.
base::Result<std::string> interactiveStation(deskCalls& calls = windowsDeskCalls());

class deskThread {
 public:
  // Returns once the thread runs, or failed to start (see started()).
  explicit deskThread(deskCalls& calls = windowsDeskCalls());
  // Stops the thread if stop() has not, waits for it, then closes the
  // desktop it owned.
  ~deskThread();
  deskThread(const deskThread&) = delete;
  deskThread& operator=(const deskThread&) = delete;

  // Why the thread is not running when it could not be started; every job
  // is then refused.
  base::Status started() const { return started_; }

  // Runs fn on the thread and returns its result; what fn throws becomes its
  // error. Blocks until the thread takes the job (jobs run one at a time) and
  // then until the job is done. "desktop closed", without running fn, once
  // stop() was called.
  base::Status doJob(const std::function<base::Status()>& fn);

  // Ends the thread after its current job; later jobs are refused.
  void stop();

  // Only on the thread itself, i.e. inside a job: attaches the thread to the
  // current input desktop of the interactive window station. True when it
  // moved to another desktop. The first call always attaches: the desktop a
  // thread starts on may carry the input desktop's name in another window
  // station (a service's "Default").
  base::Result<bool> sync();

  // Only inside a job: the desktop the thread is attached to; empty if
  // unknown.
  const std::string& name() const { return name_; }
  // Only inside a job: its window station, empty until sync() attached.
  const std::string& station() const { return station_; }

 private:
  // A job lives on its sender's stack; the thread touches it only until it
  // marks it done under mu_.
  struct Job {
    const std::function<base::Status()>& fn;
    base::Status result;
    bool done = false;
  };

  void loop();

  deskCalls& calls_;
  std::mutex mu_;
  std::condition_variable cv_;
  Job* job_ = nullptr;  // offered, not yet taken
  bool quit_ = false;
  bool ready_ = false;
  base::Status started_;

  // Touched only by the thread itself.
  std::string name_;
  std::string station_;
  deskHandle owned_;  // the desktop sync() attached to; never the start one

  std::jthread thread_;  // last: joined before the members above go
};

}  // namespace platform
