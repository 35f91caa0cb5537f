#include "platform/win/desktop_thread.h"

#include <mutex>

#include "base/guard.h"
#include "base/text.h"
#include "win/errors.h"

namespace platform {

base::Result<deskHandle> openInputDesktop(deskCalls& calls) {
  HDESK h = calls.OpenInputDesktop(0, FALSE, GENERIC_ALL);
  if (!h) h = calls.OpenInputDesktop(0, FALSE, MAXIMUM_ALLOWED);
  if (!h) return base::Fail(win::errnoErr("OpenInputDesktop", calls.GetLastError()));
  return deskHandle(calls, h);
}

namespace {

base::Result<std::string> objectName(HANDLE obj, deskCalls& calls) {
  wchar_t buf[256] = {};
  DWORD needed = 0;
  if (!calls.GetUserObjectInformationW(obj, UOI_NAME, buf, sizeof buf, &needed))
    return base::Fail(win::errnoErr("GetUserObjectInformation", calls.GetLastError()));
  buf[255] = 0;
  return base::Narrow(buf);
}

// Window station names are not case-sensitive ("winsta0" in a process's
// start-up desktop text).
bool isInteractive(const std::string& station) {
  return CompareStringOrdinal(base::Widen(station).c_str(), -1, L"WinSta0", -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

base::Result<std::string> desktopName(HDESK desk, deskCalls& calls) { return objectName(desk, calls); }

base::Result<deskHandle> openDesktop(const std::string& name, deskCalls& calls) {
  std::wstring w = base::Widen(name);
  HDESK h = calls.OpenDesktopW(w.c_str(), 0, FALSE, GENERIC_ALL);
  if (!h) h = calls.OpenDesktopW(w.c_str(), 0, FALSE, MAXIMUM_ALLOWED);
  if (!h) return base::Fail(win::errnoErr("OpenDesktop(" + name + ")", calls.GetLastError()));
  return deskHandle(calls, h);
}

base::Result<std::string> interactiveStation(deskCalls& calls) {
  // Both desktop threads come here; the process has one window station.
  static std::mutex mu;
  std::lock_guard lock(mu);
  HWINSTA current = calls.GetProcessWindowStation();  // not ours to close
  if (!current) return base::Fail(win::errnoErr("GetProcessWindowStation", calls.GetLastError()));
  auto name = objectName(current, calls);
  if (!name) return base::Fail(name.error());
  if (isInteractive(*name)) return name;
  HWINSTA interactive = calls.OpenWindowStationW(L"WinSta0", FALSE, MAXIMUM_ALLOWED);
  if (!interactive) return base::Fail(win::errnoErr("OpenWindowStation(WinSta0)", calls.GetLastError()));
  if (!calls.SetProcessWindowStation(interactive)) {
    auto err = win::errnoErr("SetProcessWindowStation(WinSta0)", calls.GetLastError());
    calls.CloseWindowStation(interactive);
    return base::Fail(err);
  }
  // Stays open: it is the process's window station from now on.
  return std::string("WinSta0");
}

deskThread::deskThread(deskCalls& calls) : calls_(calls) {
  auto th = base::StartThread("desktop thread", [this] { loop(); }, [this](const base::Error& err) {
    // Only the start-up outside any job can get here: the thread is gone,
    // so nothing may wait for it any more.
    std::lock_guard lock(mu_);
    quit_ = true;
    ready_ = true;
    cv_.notify_all();
  });
  if (!th) {
    started_ = base::Fail(th.error());
    quit_ = true;
    return;
  }
  thread_ = std::move(*th);
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return ready_; });
}

deskThread::~deskThread() { stop(); }

void deskThread::stop() {
  std::lock_guard lock(mu_);
  quit_ = true;
  cv_.notify_all();
}

void deskThread::loop() {
  // A std::thread is one operating-system thread for its whole life, which
  // SetThreadDesktop needs. The desktop it starts on is not ours to close.
  if (HDESK start = calls_.GetThreadDesktop(GetCurrentThreadId())) {
    if (auto n = desktopName(start, calls_)) name_ = *n;
  }
  std::unique_lock lock(mu_);
  ready_ = true;
  cv_.notify_all();
  for (;;) {
    cv_.wait(lock, [this] { return quit_ || job_; });
    if (quit_) break;  // a job offered at the same time is refused by its sender
    Job* job = std::exchange(job_, nullptr);
    cv_.notify_all();  // the sender learns its job was taken; the next may offer
    lock.unlock();
    // A failing job (out of memory in a picture, say) is its caller's error;
    // the thread serves the next one.
    base::Status result = base::Guard("desktop job", [job] { return job->fn(); });
    lock.lock();
    job->result = std::move(result);
    job->done = true;
    cv_.notify_all();
  }
  // owned_ stays open: a thread cannot close the desktop it is attached to.
  // It closes after the thread has ended, with this object.
}

base::Status deskThread::doJob(const std::function<base::Status()>& fn) {
  Job job{fn, {}};
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return quit_ || !job_; });
  if (quit_) return base::Fail("desktop closed");
  job_ = &job;
  cv_.notify_all();
  cv_.wait(lock, [&] { return quit_ || job_ != &job; });
  if (job_ == &job) {  // stopped before the thread took it
    job_ = nullptr;
    return base::Fail("desktop closed");
  }
  // Taken: wait for the result however long the job runs.
  cv_.wait(lock, [&] { return job.done; });
  return std::move(job.result);
}

base::Result<bool> deskThread::sync() {
  auto station = interactiveStation(calls_);
  if (!station) return base::Fail(station.error());
  auto desk = openInputDesktop(calls_);
  if (!desk) return base::Fail(desk.error());
  auto name = desktopName(desk->get(), calls_);
  if (!name) return base::Fail(name.error());  // desk closes on the way out
  // Names are only unique within a window station, and the start desktop's
  // station is unknown: only a desktop this thread attached to itself can be
  // the same one again.
  if (owned_ && *name == name_ && *station == station_) return false;
  if (!calls_.SetThreadDesktop(desk->get())) {
    DWORD code = calls_.GetLastError();
    // Wine hands a thread its own desktop for the input desktop, and a thread
    // of a process that a service started sits on the service's "Default",
    // in another window station: the desktop of that name in the process's
    // station is the one to take then.
    auto same = openDesktop(*name, calls_);
    if (!same || !calls_.SetThreadDesktop(same->get()))
      return base::Fail(win::errnoErr("SetThreadDesktop(" + *name + ")", code));
    desk = std::move(same);  // the one from OpenInputDesktop closes here
  }
  owned_ = std::move(*desk);  // closes the desktop owned before
  name_ = *name;
  station_ = *station;
  return true;
}

}  // namespace platform
