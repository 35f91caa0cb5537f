#include "winsvc/supervisor.h"

#include <algorithm>

#include "base/guard.h"
#include "base/text.h"

namespace winsvc {

supervisor::Woke supervisor::wait(const base::Context& ctx, base::Duration d, const bool* exited) {
  auto reg = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  auto until = base::Clock::now() + d;
  std::unique_lock lock(mu_);
  for (;;) {
    if (ctx.Done()) return Woke::Canceled;
    if (exited && *exited) return Woke::Exited;
    if (restart_) {
      restart_ = false;
      return Woke::Restart;
    }
    if (cv_.wait_until(lock, until) == std::cv_status::timeout && base::Clock::now() >= until) {
      if (ctx.Done()) return Woke::Canceled;
      if (exited && *exited) return Woke::Exited;
      return Woke::Timer;
    }
  }
}

bool supervisor::pause(const base::Context& ctx, base::Duration d) { return wait(ctx, d, nullptr) == Woke::Timer; }

void supervisor::requestRestart() {
  std::lock_guard lock(mu_);
  restart_ = true;
  cv_.notify_all();
}

void supervisor::stop() {
  base::CancelFunc cancel;
  {
    std::unique_lock lock(mu_);
    stopped_ = true;
    cancel = cancel_;
  }
  if (!cancel) return;
  cancel();
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !running_; });
}

void supervisor::run(const base::Context& parent) {
  auto [ctx, cancel] = base::WithCancel(parent);
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    cancel_ = cancel;
    running_ = true;
  }
  struct Done {
    supervisor* s;
    ~Done() {
      std::lock_guard lock(s->mu_);
      s->running_ = false;
      s->cv_.notify_all();
    }
  } done{this};

  auto next = [&](base::Duration d) { return std::min<base::Duration>(2 * d, timing_.maxDelay); };
  base::Duration delay = timing_.firstDelay;
  while (!ctx.Done()) {
    uint32_t session = launcher_->ConsoleSession();
    if (session == kNoConsoleSession) {
      pause(ctx, timing_.consolePoll);
      continue;
    }
    auto helper = launcher_->Launch(session);
    if (!helper) {
      log_->Log("start helper in session " + std::to_string(session) + ": " + helper.error().message() +
                " (retry in " + base::DurationText(delay) + ")");
      delay = pause(ctx, delay) ? next(delay) : timing_.firstDelay;
      continue;
    }
    log_->Log("helper started in session " + std::to_string(session));
    auto started = base::Clock::now();

    // The watcher blocks on the process; the handle stays open until it is done.
    bool exited = false;
    uint32_t code = 0;
    auto watcher = base::StartThread("helper watcher", [this, h = helper->get(), &exited, &code] {
      uint32_t c = h->WaitExit();
      std::lock_guard lock(mu_);
      code = c;
      exited = true;
      cv_.notify_all();
    });
    if (!watcher) {
      log_->Log("watch helper: " + watcher.error().message());
      (*helper)->Terminate();
      (void)(*helper)->WaitExit();
      pause(ctx, delay);
      continue;
    }
    auto waitExited = [&] {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return exited; });
    };
    switch (wait(ctx, base::Duration::max() / 4, &exited)) {
      case Woke::Canceled:
        (*helper)->Terminate();
        waitExited();
        log_->Log("helper stopped");
        break;
      case Woke::Restart:
        (*helper)->Terminate();
        waitExited();
        delay = timing_.firstDelay;
        break;
      case Woke::Exited:
      case Woke::Timer: {
        waitExited();
        uint32_t exitCode;
        {
          std::lock_guard lock(mu_);
          exitCode = code;
        }
        base::Duration p = base::Clock::now() - started <= timing_.longRun ? delay : timing_.firstDelay;
        log_->Log("helper exited with code " + std::to_string(exitCode) + ", restarting in " + base::DurationText(p));
        delay = pause(ctx, p) ? next(p) : timing_.firstDelay;
        break;
      }
    }
    watcher->join();
  }
}

void onSessionChange(supervisor& sup, ServiceLog& log, uint32_t eventType, uint32_t session) {
  if (eventType != kConsoleConnect && eventType != kConsoleDisconnect && eventType != kSessionLogon &&
      eventType != kSessionLogoff)
    return;
  log.Log("session change " + std::to_string(eventType) + " (session " + std::to_string(session) +
          "): restarting helper");
  sup.requestRestart();
}

}  // namespace winsvc
