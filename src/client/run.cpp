#include "base/text.h"
#include "client/agent.h"
#include "client/backoff.h"
#include "client/client.h"

namespace client {

const base::Error ErrRejected = base::Sentinel("device credentials rejected");
const base::Error ErrCodeExpired = base::Sentinel("session number expired");

namespace {
const char* kRejectedText = "Gerät wurde vom Server abgelehnt (entfernt oder gesperrt).";
const char* kRetryText = "Keine Verbindung zum Server – neuer Versuch …";
const char* kRenewText = "Die Sitzungsnummer ist abgelaufen – neue Nummer wird angefordert …";
}  // namespace

agent::agent(Options o) : opts(std::move(o)) {
  if (!opts.Logger) opts.Logger = base::Logger::Discard();
  if (opts.ConsentTimeout.count() == 0) opts.ConsentTimeout = std::chrono::seconds(60);
  if (opts.InventoryDelay.count() == 0) opts.InventoryDelay = std::chrono::seconds(20);
  if (opts.InventoryInterval.count() == 0) opts.InventoryInterval = std::chrono::hours(6);
  log = opts.Logger;
}

void agent::status(const std::string& text) {
  if (opts.UI) opts.UI->ShowStatus(text);
}

Duration Backoff::after(bool rejected, Duration lasted) {
  if (rejected) {
    delay_ = std::chrono::seconds(300);
  } else if (lasted > std::chrono::seconds(60)) {
    delay_ = std::chrono::seconds(1);
  }
  Duration wait = delay_;
  if (delay_ < std::chrono::seconds(30)) delay_ *= 2;
  return wait;
}

base::Status runWith(const base::Context& ctx, Options opts, WaitFunc wait, WallClock clock) {
  agent a(std::move(opts));
  a.wait = std::move(wait);
  if (clock) {
    a.now = clock;
    a.hostAttempts.SetClock(clock);
  }
  Backoff backoff;
  for (;;) {
    auto start = base::Clock::now();
    auto result = a.connect(ctx);
    if (ctx.Done()) return base::Fail(ctx.Err());
    base::Error err = result ? base::Error("connection ended") : result.error();
    a.logf("control connection: " + err.message());
    bool rejected = base::Is(err, ErrRejected);
    a.status(rejected ? kRejectedText : base::Is(err, ErrCodeExpired) ? kRenewText : kRetryText);
    if (!a.wait(ctx, backoff.after(rejected, base::Clock::now() - start))) return base::Fail(ctx.Err());
  }
}

base::Status Run(const base::Context& ctx, Options opts) {
  return runWith(ctx, std::move(opts), [](const base::Context& c, base::Duration d) { return !c.WaitFor(d); });
}

}  // namespace client
