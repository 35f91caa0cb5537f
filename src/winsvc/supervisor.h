// The supervisor keeps one helper process alive in the console session:
// starts it, watches it, restarts it with a growing pause while it keeps
// dying, restarts it at once on request (session changes), and ends it when
// the service stops. The processes themselves are behind Launcher, so the
// loop is the same for Windows and for the tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "base/error.h"
#include "winsvc/log.h"

namespace winsvc {

inline constexpr uint32_t kNoConsoleSession = 0xFFFFFFFF;

// One running helper process.
class Helper {
 public:
  virtual ~Helper() = default;
  // Blocks until the process has ended and returns its exit code (unsigned,
  // as Windows reports it: 0xC0000005 is 3221225477). Called once, on a
  // thread of its own, while the supervisor may call Terminate.
  virtual uint32_t WaitExit() = 0;
  // Asks the helper to end (its stop event), gives it a second, then ends it.
  virtual void Terminate() = 0;
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  // The session attached to the console, kNoConsoleSession when there is none.
  virtual uint32_t ConsoleSession() = 0;
  virtual base::Result<std::unique_ptr<Helper>> Launch(uint32_t session) = 0;
};

struct SupervisorTiming {
  base::Duration firstDelay = std::chrono::seconds(2);
  base::Duration maxDelay = std::chrono::seconds(30);
  base::Duration longRun = std::chrono::seconds(60);  // a helper that ran longer is restarted after firstDelay
  base::Duration consolePoll = std::chrono::seconds(1);
};

class supervisor {
 public:
  supervisor(std::shared_ptr<Launcher> launcher, ServiceLogPtr log, SupervisorTiming timing = {})
      : launcher_(std::move(launcher)), log_(std::move(log)), timing_(timing) {}

  // Runs until ctx ends or stop is called; the helper is ended before it returns.
  void run(const base::Context& ctx);
  // Ends run and waits for it; before run has begun, a later run returns at once.
  void stop();
  // Ends the running helper and starts a new one (or cuts a pause short).
  // Never blocks; a second request while one is pending is dropped.
  void requestRestart();

 private:
  enum class Woke { Canceled, Restart, Timer, Exited };
  // Waits for cancellation, a restart request (consumed), the timer or, when
  // exited is given, the helper's end.
  Woke wait(const base::Context& ctx, base::Duration d, const bool* exited);
  bool pause(const base::Context& ctx, base::Duration d);  // true when the time ran out

  const std::shared_ptr<Launcher> launcher_;
  const ServiceLogPtr log_;
  const SupervisorTiming timing_;

  std::mutex mu_;  // guards everything below; never held while waiting for a process
  std::condition_variable cv_;
  bool restart_ = false;
  bool stopped_ = false;
  base::CancelFunc cancel_;
  bool running_ = false;  // run has stored cancel_ and not yet returned
};

// The session-change events (WTS_CONSOLE_CONNECT and the others) after which
// somebody else may be at the console.
inline constexpr uint32_t kConsoleConnect = 1, kConsoleDisconnect = 2, kSessionLogon = 5, kSessionLogoff = 6;

// A session change reported by the service manager: after the four events
// above the helper is restarted into the then active console session; every
// other event (remote sessions, lock, unlock, ...) leaves it alone.
void onSessionChange(supervisor& sup, ServiceLog& log, uint32_t eventType, uint32_t session);

}  // namespace winsvc
