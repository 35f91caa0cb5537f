#include "winsvc/updater.h"

#include "config/private_file.h"
#include "update/update.h"

namespace winsvc {

updater::updater(ServiceConfig cfg, ServiceLogPtr log, std::string statusPath, UpdaterTiming timing)
    : cfg_(std::move(cfg)),
      log_(std::move(log)),
      statusPath_(std::move(statusPath)),
      timing_(timing),
      rename_(config::renameReplace) {}

bool updater::enabled() const { return !cfg_.UpdateKey.empty() && !cfg_.Server.empty(); }

bool updater::checkNow() {
  if (!enabled()) return false;
  trigger_.TrySend(true);  // full: a request is already pending
  return true;
}

bool updater::wait(const base::Context& ctx, base::Duration d) {
  auto [tctx, cancel] = base::WithTimeout(ctx, d);
  trigger_.Recv(tctx);
  cancel();
  return !ctx.Done();
}

void updater::writeStatus(const update::Status& s) {
  if (auto st = update::WriteStatus(statusPath_, s); !st) log_->Log("update: write status: " + st.error().message());
}

update::Status updater::readStatus() {
  auto s = update::ReadStatus(statusPath_);
  return s ? *s : update::Status{};
}

void updater::run(const base::Context& ctx, const std::function<void()>& installed) {
  update::Status s = update::Resume(cfg_.Version, readStatus());
  if (!enabled()) {
    log_->Log("update: disabled (no update key or server)");
    writeStatus({cfg_.Version, "disabled", s.Latest, s.CheckedAt, ""});
    return;
  }
  writeStatus(s);
  if (!wait(ctx, timing_.firstDelay)) return;
  for (;;) {
    log_->Log("update: checking for newer version (running " + cfg_.Version + ")");
    update::Status prev = readStatus();
    writeStatus({cfg_.Version, "checking", prev.Latest, prev.CheckedAt, ""});
    auto r = checkUpdate(ctx);
    base::Duration next = timing_.interval;
    if (!r) {
      if (ctx.Done()) return;
      log_->Log("update: " + r.error().message());
      prev = readStatus();
      writeStatus({cfg_.Version, "failed", prev.Latest, std::chrono::system_clock::now(), r.error().message()});
      next = timing_.retry;
    } else if (*r) {
      log_->Log("update: installed, restarting service");
      installed();
      return;
    }
    if (!wait(ctx, next)) return;
  }
}

base::Result<bool> updater::checkUpdate(const base::Context& parent) {
  auto [ctx, cancel] = base::WithTimeout(parent, timing_.checkLimit);
  struct cancelAtEnd {
    base::CancelFunc f;
    ~cancelAtEnd() { f(); }
  } end{cancel};
  auto info = update::Fetch(update::kAgent, ctx, cfg_.Server);
  if (!info) return base::Fail(base::Wrap("fetch", info.error()));
  auto now = std::chrono::system_clock::now();
  if (!update::Newer(info->Version, cfg_.Version)) {
    log_->Log("update: already up to date");
    writeStatus({cfg_.Version, "current", cfg_.Version, now, ""});
    return false;
  }
  log_->Log("update: downloading version " + info->Version + " (running " + cfg_.Version + ")");
  writeStatus({cfg_.Version, "installing", info->Version, now, ""});

  const std::string exe = cfg_.ExePath, fresh = exe + ".new", old = exe + ".old";
  config::removeQuietly(fresh);
  if (auto st = update::Download(update::kAgent, ctx, cfg_.Server, cfg_.UpdateKey, *info, fresh); !st) {
    config::removeQuietly(fresh);
    return base::Fail(base::Wrap("download", st.error()));
  }
  if (ctx.Done()) {
    config::removeQuietly(fresh);
    return base::Fail(ctx.Err());
  }
  config::removeQuietly(old);
  if (auto st = rename_(exe, old); !st) {
    config::removeQuietly(fresh);
    return base::Fail(base::Wrap("rename running executable", st.error()));
  }
  auto st = rename_(fresh, exe);
  if (st) return true;
  if (auto back = rename_(old, exe); !back) log_->Log("update: rollback failed: " + back.error().message());
  return base::Fail(base::Wrap("install new executable", st.error()));
}

}  // namespace winsvc
