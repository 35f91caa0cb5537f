/*
 * Answers the HTTP requests about devices' access rules and about linking tenants, with its state
 * in memory behind one mutex. Handle first sorts requests by path and leaves foreign ones to its
 * caller. A link passes through three requests: start creates a secret and a challenge, confirm
 * marks the link found by its challenge, and finish trades the secret for a tenant in the device's
 * rules. The remaining public methods let a test preset rules or answers and inspect what arrived.
 */
#include "devserver/hostaccess.h"

#include <boost/json.hpp>

#include <algorithm>

#include "base/text.h"

namespace devserver {

namespace {

namespace json = boost::json;

constexpr std::string_view kAccess = "/api/agent/access/";
constexpr size_t kMaxLinks = 64;

HttpAnswer answer(int status, const json::object& o) { return HttpAnswer{status, "application/json", json::serialize(o)}; }
HttpAnswer error(int status, const std::string& text) { return answer(status, json::object{{"error", text}}); }

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char can hold for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Pass name in lower case, since the received name alone is converted. The first match wins.
std::string header(const HttpRequest& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (lower(k) == name) return v;
  }
  return "";
}

std::string bearer(const HttpRequest& r) {
  std::string auth = header(r, "authorization");
  // Another scheme, or none, gives an empty token, which the device check then gets to judge.
  return auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : "";
}

std::optional<json::object> requestObject(const std::string& body) {
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return v.get_object();
}

// Matches names in any letter case, so name must be lower case. A match that is not a string is
// passed over, and a missing one reads as empty.
std::string text(const json::object& o, const std::string& name) {
  for (const auto& m : o) {
    if (lower(std::string(m.key())) == name && m.value().is_string()) return std::string(m.value().get_string());
  }
  return "";
}

// "%41" and the like back to bytes; nothing for a broken escape.
std::optional<std::string> unescape(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Two digits must follow the percent sign: "%4" ends too early, while "%41" gives 4 * 16 + 1 =
    // 65, the letter A.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Turns three bytes into four characters and adds no padding: 32 bytes are ten full groups and two
// bytes left over, so 40 + 3 = 43 characters.
std::string base64url(const unsigned char* p, size_t n) {
  static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    // Missing bytes count as zero, and the checks below leave out the characters that would hold
    // nothing else. The single byte 0xFF becomes "_w".
    uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
    out += abc[v >> 18 & 63];
    out += abc[v >> 12 & 63];
    if (i + 1 < n) out += abc[v >> 6 & 63];
    if (i + 2 < n) out += abc[v & 63];
  }
  return out;
}

}  // namespace

HostAccessServer::HostAccessServer(base::LoggerPtr log, KnownDevice known)
    : log_(std::move(log)), known_(std::move(known)), rng_(std::random_device{}()) {}

// Draws from rng_, whose state changes with each number, so Handle calls it with mu_ held.
std::string HostAccessServer::random32() {
  unsigned char b[32];
  for (auto& c : b) c = static_cast<unsigned char>(rng_());
  return base64url(b, sizeof b);
}

std::optional<HttpAnswer> HostAccessServer::Handle(const HttpRequest& r) {
  const bool access = r.path.starts_with(kAccess);
  const bool link = r.path == "/api/agent/link/start" || r.path == "/api/agent/link/finish";
  const bool confirm = r.path == "/host-enrollment/confirm";
  if (!access && !link && !confirm) return std::nullopt;
  // Held until the answer is ready, so known_ and log_ are called under it too.
  std::lock_guard lock(mu_);
  if (!confirm) {
    // A forced answer comes before the checks of device and method, and such a request shows up in
    // neither reads_ nor changes_. Confirmations are exempt.
    for (const auto& [prefix, o] : overrides_) {
      if (r.path.starts_with(prefix)) return HttpAnswer{o.first, "application/json", o.second};
    }
  }

  if (confirm) {
    auto body = requestObject(r.body);
    std::string challenge = body ? text(*body, "challenge") : "";
    for (auto& l : links_) {
      // Without the check for empty, a body lacking a challenge could be compared as if it had
      // one. Confirming twice gives the same answer.
      if (!challenge.empty() && l.challenge == challenge) {
        l.confirmed = true;
        log_->Log("tenant link confirmed for device " + l.device);
        return answer(200, json::object{{"confirmed", true}});
      }
    }
    return std::nullopt;  // an enrollment's challenge: the registry's
  }

  if (access) {
    // Unescaped after the prefix is cut off, so an id may contain an escaped slash. A broken
    // escape gets the same 401 as an unknown device.
    auto id = unescape(std::string_view(r.path).substr(kAccess.size()));
    if (!id || id->empty() || !known_(*id, bearer(r))) return error(401, "Gerät nicht angemeldet");
    if (r.method == "GET") {
      // Creates a default entry for a device without rules, so a known device gets an answer and
      // not an error.
      auto& rules = rules_[*id];
      reads_++;
      json::array tenants;
      for (const auto& t : rules.Tenants) tenants.emplace_back(t);
      return answer(200, json::object{{"tenants", tenants}, {"direct", rules.Direct}});
    }
    if (r.method != "PATCH") return error(405, "method not allowed");
    auto change = hostaccess::DecodeHostAccessChange(r.body);
    if (!change) return error(400, "ungültige Änderung");
    // Recorded before it is applied, so Changes also lists a revocation that then ends in 404.
    changes_.push_back(r.body);
    auto& rules = rules_[*id];
    if (!change->RemoveTenant.empty()) {
      auto it = std::ranges::find(rules.Tenants, change->RemoveTenant);
      // Returns before the direct setting is touched: a change that carries both parts has no
      // effect when the share does not exist.
      if (it == rules.Tenants.end()) return error(404, "Freigabe nicht gefunden");
      rules.Tenants.erase(it);
      log_->Log("device " + *id + ": share with " + base::Quote(change->RemoveTenant) + " revoked");
    }
    // Asks whether the change names the setting at all; switching it off is a change as well.
    if (change->Direct) {
      rules.Direct = *change->Direct;
      log_->Log("device " + *id + ": direct access " + (rules.Direct ? "on" : "off"));
    }
    return HttpAnswer{204, "application/json", ""};
  }

  if (r.method != "POST") return error(405, "method not allowed");
  auto body = requestObject(r.body);
  if (!body) return error(400, "request is not a JSON object");
  std::string device = text(*body, "device_id");
  if (!known_(device, bearer(r))) return error(401, "Gerät nicht angemeldet");
  if (r.path == "/api/agent/link/start") {
    // New links go to the end, so the first is the oldest. Dropping it keeps the list at 64 at
    // most.
    if (links_.size() >= kMaxLinks) links_.erase(links_.begin());
    Link l{device, random32(), random32()};
    links_.push_back(l);
    log_->Log("tenant link started for device " + device);
    return answer(200, json::object{{"secret", l.secret}, {"challenge", l.challenge}});
  }
  std::string secret = text(*body, "secret");
  for (auto it = links_.begin(); it != links_.end(); ++it) {
    // Secret and device must both fit, so a link can be finished only by the device that started
    // it.
    if (secret.empty() || it->secret != secret || it->device != device) continue;
    // Checked before the confirmation: a link that was confirmed and then expired still answers
    // 410. The 202 below leaves the link in place, so the device can ask again.
    if (it->expired) return error(410, "abgelaufen");
    if (!it->confirmed) return answer(202, json::object{});
    // A secret works once; a second finish finds nothing and gets 404. The iterator is invalid
    // from here on, and the function returns without using it again.
    links_.erase(it);
    auto& rules = rules_[device];
    // Keeps each name single, because a revocation erases just one entry. The tenant is the one
    // set at this moment, not at the start of the link.
    if (std::ranges::find(rules.Tenants, linkTenant_) == rules.Tenants.end()) rules.Tenants.push_back(linkTenant_);
    return answer(200, json::object{{"tenant", linkTenant_}});
  }
  return error(404, "unbekannte Verbindungsanfrage");
}

void HostAccessServer::SetAccess(const std::string& deviceID, const hostaccess::HostAccess& rules) {
  std::lock_guard lock(mu_);
  rules_[deviceID] = rules;
}

hostaccess::HostAccess HostAccessServer::Access(const std::string& deviceID) const {
  std::lock_guard lock(mu_);
  // Looks up without creating an entry, unlike the GET branch of Handle.
  auto it = rules_.find(deviceID);
  return it == rules_.end() ? hostaccess::HostAccess{} : it->second;
}

int HostAccessServer::Reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

std::vector<std::string> HostAccessServer::Changes() const {
  std::lock_guard lock(mu_);
  return changes_;
}

void HostAccessServer::Override(const std::string& prefix, int status, const std::string& body) {
  std::lock_guard lock(mu_);
  // Status 0 lifts the override stored under exactly this prefix; shorter or longer ones stay.
  if (status == 0) overrides_.erase(prefix);
  else overrides_[prefix] = {status, body};
}

void HostAccessServer::SetLinkTenant(const std::string& name) {
  std::lock_guard lock(mu_);
  linkTenant_ = name;
}

std::vector<std::string> HostAccessServer::PendingLinks() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& l : links_) {
    if (!l.confirmed && !l.expired) out.push_back(l.challenge);
  }
  return out;
}

void HostAccessServer::ExpireLinks() {
  std::lock_guard lock(mu_);
  // Marked and not erased, so that finish can answer 410 instead of 404. Links started later are
  // not affected.
  for (auto& l : links_) l.expired = true;
}

}  // namespace devserver
