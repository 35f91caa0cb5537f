// The control client's state: one agent per Run, one connection at a time.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/semaphore.h"
#include "base/tasks.h"
#include "client/options.h"
#include "client/reporting.h"
#include "input/input.h"
#include "net/websocket.h"
#include "protocol/control.h"
#include "ratelimit/ratelimit.h"

namespace client {

// The one error for a server that refuses the device.
extern const base::Error ErrRejected;  // "device credentials rejected"
// A quick-support connection ended by the agent itself because its session
// number expired: the next hello brings a new one.
extern const base::Error ErrCodeExpired;  // "session number expired"

// A host password check that admits one session for a short while.
struct hostGrant {
  std::string sid;
  std::string hash;
  std::chrono::system_clock::time_point expires;
};

// What lives with one control connection.
struct conn {
  net::WebSocketPtr ws;
  base::Context ctx = base::Context::Background();  // replaced by the connection context
  // Touched only by the reading task.
  std::map<std::string, hostGrant> grants;
  std::optional<std::chrono::system_clock::time_point> consentWindow;
  // Quick support: the expiry of the number on show (Unix seconds, 0 for
  // none), written by the reading task, watched by the renewal task; set
  // when that task ended the connection for a new number.
  std::atomic<int64_t> codeExpires{0};
  std::atomic<bool> codeExpired{false};
  // Running sessions started on this connection: id → cancel.
  std::mutex sessMu;
  std::map<std::string, base::CancelFunc> sessions;
};

// Waits for a retry delay; false when the context ended first.
using WaitFunc = std::function<bool(const base::Context&, base::Duration)>;
// The wall clock of grants and host password attempts; tests replace it.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct agent {
  explicit agent(Options o);

  Options opts;
  base::LoggerPtr log;
  // Wrong host passwords: 5 within 60 seconds lock every check, across reconnects.
  ratelimit::Limiter hostAttempts = ratelimit::Limiter::New(5, std::chrono::seconds(60));
  base::Semaphore slots{5};    // one place per running session
  base::Semaphore consent{1};  // one consent prompt on screen at a time
  // Shared by all sessions of the agent.
  std::mutex captureMu;
  std::mutex inputMu;
  std::map<input::Scan, int> keys;  // how many sessions hold each key down
  std::array<int, 3> buttons{};

  reporting rep;          // Windows Update runs and the connection reports go out on
  netReporting net;       // network scans and deployments

  WaitFunc wait;          // the retry wait; tests replace it
  WallClock now = [] { return std::chrono::system_clock::now(); };
  base::Tasks tasks;      // sessions and other work that outlives a connection

  void status(const std::string& text);
  void logf(const std::string& line) { log->Log(line); }

  base::Status connect(const base::Context& ctx);
  base::Status handleMessage(const base::Context& runCtx, const std::shared_ptr<conn>& c,
                             protocol::Control m);
  void handleRequest(const base::Context& runCtx, const base::Context& sessCtx,
                     const net::WebSocketPtr& ws, const protocol::Control& req);
  // Serialises consent prompts and applies the consent timeout.
  bool ask(const base::Context& sessCtx, const std::function<bool(std::chrono::milliseconds)>& prompt);
  base::Status reply(const base::Context& runCtx, const std::shared_ptr<conn>& c,
                     const protocol::Control& m);
  bool hostMode() const { return opts.Mode == "host"; }
};

// Quick support, for the life of one connection: once the number on show has
// expired and no session of the connection runs, says so and closes the
// connection, so that the run loop dials again for a new number.
void renewExpiredCode(agent& a, const std::shared_ptr<conn>& c);

// The same loop as Run, with the retry wait (and, when given, the wall clock
// of grants and host password attempts) supplied by the caller.
base::Status runWith(const base::Context& ctx, Options opts, WaitFunc wait, WallClock clock = nullptr);

}  // namespace client
