#include "platform/win/desktop_thread.h"

#include "base/text.h"
#include "platform/win/errors.h"

namespace platform {

base::Result<OwnedDesktop> openInputDesktop() {
  HDESK h = OpenInputDesktop(0, FALSE, GENERIC_ALL);
  if (!h) h = OpenInputDesktop(0, FALSE, MAXIMUM_ALLOWED);
  if (!h) return base::Fail(errnoErr("OpenInputDesktop", GetLastError()));
  return OwnedDesktop(h);
}

base::Result<std::string> desktopName(HDESK desk) {
  wchar_t buf[256] = {};
  DWORD needed = 0;
  if (!GetUserObjectInformationW(desk, UOI_NAME, buf, sizeof buf, &needed))
    return base::Fail(errnoErr("GetUserObjectInformation", GetLastError()));
  buf[255] = 0;
  return base::Narrow(buf);
}

deskThread::deskThread() {
  thread_ = std::jthread([this] { loop(); });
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
  if (HDESK start = GetThreadDesktop(GetCurrentThreadId())) {
    if (auto n = desktopName(start)) name_ = *n;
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
    base::Status result = job->fn();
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
  auto desk = openInputDesktop();
  if (!desk) return base::Fail(desk.error());
  auto name = desktopName(desk->get());
  if (!name) return base::Fail(name.error());  // desk closes on the way out
  if (*name == name_) return false;
  if (!SetThreadDesktop(desk->get()))
    return base::Fail(errnoErr("SetThreadDesktop(" + *name + ")", GetLastError()));
  owned_ = std::move(*desk);  // closes the desktop owned before
  name_ = *name;
  return true;
}

}  // namespace platform
