// What the agent does with each control message of the server.
#include <sodium.h>

#include <chrono>

#include "client/agent.h"
#include "client/hostauth.h"
#include "client/reports.h"

namespace client {

namespace {

using SysClock = std::chrono::system_clock;

protocol::Control replyTo(const protocol::Control& req, const char* type) {
  protocol::Control r;
  r.Type = type;
  r.RequestID = req.RequestID;
  return r;
}

// Overwrites a password before its memory goes back to the heap.
void forget(std::string& secret) {
  sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

base::Status agent::handleMessage(const base::Context& runCtx, const std::shared_ptr<conn>& c,
                                  protocol::Control m) {
  const std::string& t = m.Type;
  // "supported": host mode, the option present, and a request id.
  auto supported = [&](bool option) { return hostMode() && option && !m.RequestID.empty(); };

  if (t == "code") {
    SysClock::time_point expiry{};
    if (!m.Code.empty()) expiry = protocol::ExpiryTime(m.Expires);
    if (opts.UI) opts.UI->ShowCode(m.Code, expiry);
    if (hostMode()) {
      c->consentWindow = m.Code.empty() ? std::nullopt : std::optional(expiry);
    } else {
      c->codeExpires = m.Code.empty() ? 0 : m.Expires;
      status("Bereit. Nennen Sie die Nummer Ihrem Supporter.");
    }
    return {};
  }

  if (t == "error") {
    status(m.Message);
    if (m.Message.find("unauthorized") != std::string::npos) return base::Fail(ErrRejected);
    return {};
  }

  if (t == "cancel") {
    c->grants.erase(m.SessionID);
    std::lock_guard lock(c->sessMu);
    if (auto it = c->sessions.find(m.SessionID); it != c->sessions.end()) it->second();
    return {};
  }

  if (t == "session") {
    if (hostMode()) {
      hostGrant grant;
      if (auto it = c->grants.find(m.SessionID); it != c->grants.end()) {
        grant = it->second;
        c->grants.erase(it);  // used up whatever follows
      }
      bool windowOpen = c->consentWindow && SysClock::now() <= *c->consentWindow;
      if (!(m.Consent && windowOpen) && !validHostGrant(*this, grant, m.SessionID)) {
        protocol::Control r;
        r.Type = "session_reply";
        r.SessionID = m.SessionID;
        r.Message = "host_auth_invalid";
        return reply(runCtx, c, r);
      }
    }
    std::lock_guard lock(c->sessMu);
    if (c->sessions.contains(m.SessionID)) return {};
    auto [sessCtx, cancelSess] = base::WithCancel(c->ctx);
    c->sessions.emplace(m.SessionID, cancelSess);
    tasks.Go([this, c, runCtx, sessCtx, cancelSess, req = std::move(m)] {
      handleRequest(runCtx, sessCtx, c->ws, req);
      cancelSess();
      std::lock_guard lock(c->sessMu);
      c->sessions.erase(req.SessionID);
    });
    return {};
  }

  if (t == "host_auth") {
    if (!hostMode()) return {};
    auto at = now();
    std::erase_if(c->grants, [&](const auto& kv) { return at > kv.second.expires; });
    auto outcome = authorizeHost(*this, m);
    forget(m.Password);
    protocol::Control r;
    r.Type = "host_auth_reply";
    r.SessionID = m.SessionID;
    if (outcome.reason.empty()) {
      c->grants[m.SessionID] = outcome.grant;
      r.Accept = true;
    } else {
      r.Message = outcome.reason;
    }
    return reply(runCtx, c, r);
  }

  // The reply goes out before the task starts, so the server always sees the
  // reply first and the data after it.
  if (t == "host_log") {
    auto r = replyTo(m, "log_reply");
    const bool ok = supported(!opts.LogPath.empty());
    if (ok)
      r.Accept = true;
    else
      r.Message = "Dieser Agent kann sein Protokoll nicht senden";
    auto st = reply(runCtx, c, r);
    if (ok) tasks.Go([this, c] { sendLogTail(*this, c->ctx); });
    return st;
  }

  // "host_update" and "host_restart" call their option right away.
  auto callNow = [&](const char* replyType, const std::function<base::Status()>& fn, const char* what,
                     const std::string& done, const char* unsupported) {
    auto r = replyTo(m, replyType);
    if (supported(static_cast<bool>(fn))) {
      if (auto st = fn(); !st) {
        logf(std::string(what) + ": " + st.error().message());
        r.Message = st.error().message();
      } else {
        r.Accept = true;
        logf(done);
      }
    } else {
      r.Message = unsupported;
    }
    return reply(runCtx, c, r);
  };
  if (t == "host_update")
    return callNow("update_reply", opts.Update, "host update", "update check requested by " + m.Technician,
                   "Dieser Agent unterstützt kein Fernupdate");
  if (t == "host_restart")
    return callNow("restart_reply", opts.Restart, "host restart", "Windows restart scheduled by " + m.Technician,
                   "Dieser Agent unterstützt keinen Host-Neustart");

  if (t == "host_password") {
    auto r = replyTo(m, "password_reply");
    std::string password = std::move(m.Password);
    forget(m.Password);
    if (supported(!opts.HostPasswordPath.empty())) {
      r.Message = changeHostPassword(*this, password, m.Technician);
      r.Accept = r.Message.empty();
    } else {
      r.Message = "Dieser Agent unterstützt kein Host-Kennwort aus der Ferne";
    }
    forget(password);
    return reply(runCtx, c, r);
  }

  if (t == "host_inventory") {
    auto r = replyTo(m, "inventory_reply");
    const bool ok = supported(opts.Inventory != nullptr);
    if (ok)
      r.Accept = true;
    else
      r.Message = "Dieser Agent unterstützt kein Geräte-Inventar";
    auto st = reply(runCtx, c, r);
    if (ok) tasks.Go([this, c] { collectInventory(*this, c->ctx); });
    return st;
  }

  if (t == "host_winupdate") {
    auto r = replyTo(m, "winupdate_reply");
    if (hostMode() && !m.RequestID.empty()) {
      if (auto st = startWindowsUpdate(*this, runCtx, m.Action, m.Technician); !st) {
        r.Message = st.error().message();
      } else {
        r.Accept = true;
        logf("windows update (" + m.Action + ") requested by " + m.Technician);
      }
    } else {
      r.Message = "Dieser Agent unterstützt keine Windows-Updates";
    }
    return reply(runCtx, c, r);
  }

  if (t == "host_netscan" || t == "host_netdeploy") {
    bool scan = t == "host_netscan";
    auto r = replyTo(m, scan ? "netscan_reply" : "netdeploy_reply");
    if (m.RequestID.empty()) {
      r.Message = "Ungültige Anforderung";
    } else {
      std::string data = std::move(m.Data);
      m.Data.clear();  // a deployment request carries credentials
      auto st = scan ? startNetScan(*this, runCtx, data, m.Technician)
                     : startNetDeploy(*this, runCtx, data, m.Technician);
      forget(data);  // gone before the reply is written
      if (!st) {
        r.Message = st.error().message();
      } else {
        r.Accept = true;
        logf(scan ? "network scan requested by " + m.Technician : "distribution requested by " + m.Technician);
      }
    }
    return reply(runCtx, c, r);
  }

  return {};  // unknown types are skipped
}

}  // namespace client
