#include "devserver/registry.h"

#include <boost/json.hpp>

#include "base/text.h"

namespace devserver {

namespace {

namespace json = boost::json;

HttpAnswer reply(int status, std::string contentType, std::string body) {
  HttpAnswer a;
  a.status = status;
  a.contentType = std::move(contentType);
  a.body = std::move(body);
  return a;
}
HttpAnswer answer(int status, const json::object& o) { return reply(status, "application/json", json::serialize(o)); }
HttpAnswer error(int status, const std::string& text) { return answer(status, json::object{{"error", text}}); }

// Text members of a JSON object request, names matched in any letter case.
std::optional<json::object> requestObject(const std::string& body) {
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return v.get_object();
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string text(const json::object& o, const std::string& name) {
  for (const auto& m : o) {
    if (lower(std::string(m.key())) == name && m.value().is_string()) return std::string(m.value().get_string());
  }
  return "";
}

std::string header(const HttpRequest& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (lower(k) == name) return v;
  }
  return "";
}

std::string base64url(const unsigned char* p, size_t n) {
  static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
    out += abc[v >> 18 & 63];
    out += abc[v >> 12 & 63];
    if (i + 1 < n) out += abc[v >> 6 & 63];
    if (i + 2 < n) out += abc[v & 63];
  }
  return out;
}

// The confirmation page: a signed-in user confirms the enrollment named in
// the address's fragment.
const char* const kPage = R"(<!doctype html>
<html lang="de"><head><meta charset="utf-8"><title>Host-Registrierung</title></head>
<body><h1>Host-Registrierung bestätigen</h1>
<button id="confirm">Bestätigen</button><p id="status"></p>
<script>
const challenge = new URLSearchParams(location.hash.slice(1)).get("enroll") || "";
document.getElementById("confirm").onclick = async () => {
  const r = await fetch("/host-enrollment/confirm", {method: "POST", headers: {"Content-Type": "application/json"},
                                                     body: JSON.stringify({challenge})});
  document.getElementById("status").textContent = r.ok ? "Bestätigt." : "Fehler " + r.status;
};
</script></body></html>
)";

}  // namespace

Registry::Registry(base::LoggerPtr log, std::function<void(const std::string& deviceID)> onRemoved)
    : log_(std::move(log)), onRemoved_(std::move(onRemoved)), rng_(std::random_device{}()) {}

std::string Registry::random32() {
  unsigned char b[32];
  for (auto& c : b) c = static_cast<unsigned char>(rng_());
  return base64url(b, sizeof b);
}

HttpAnswer Registry::issue(const std::string& hostname) {
  std::string id = "dev-" + std::to_string(next_++);
  std::string token = random32();
  devices_[id] = token;
  log_->Log("registered device " + id + " for host " + base::Quote(hostname));
  return answer(200, json::object{{"device_id", id}, {"token", token}});
}

std::optional<HttpAnswer> Registry::Handle(const HttpRequest& r) {
  static const std::set<std::string> paths = {"/api/agent/register", "/api/agent/enrollment/start",
                                              "/api/agent/enrollment/finish", "/api/agent/unregister",
                                              "/host-enrollment", "/host-enrollment/confirm"};
  if (!paths.contains(r.path)) return std::nullopt;
  std::unique_lock lock(mu_);
  requests_[r.path]++;
  if (r.path == "/host-enrollment") {
    if (r.method != "GET") return error(405, "method not allowed");
    return reply(200, "text/html; charset=utf-8", kPage);
  }
  if (r.method != "POST") return error(405, "method not allowed");
  auto body = requestObject(r.body);
  if (!body) return error(400, "request is not a JSON object");

  if (r.path == "/api/agent/register") {
    std::string host = text(*body, "hostname"), key = text(*body, "key");
    hostnames_.push_back(host);
    if (!keys_.contains(key)) {
      log_->Log("registration refused: unknown key");
      return error(403, "unknown registration key");
    }
    return issue(host);
  }
  if (r.path == "/api/agent/enrollment/start") {
    if (startOverride_.first != 0) {
      auto o = std::exchange(startOverride_, {0, ""});
      return reply(o.first, "application/json", o.second);
    }
    Enrollment e{random32(), random32(), text(*body, "hostname")};
    hostnames_.push_back(e.hostname);
    enrollments_.push_back(e);
    log_->Log("enrollment started for host " + base::Quote(e.hostname));
    return answer(200, json::object{{"secret", e.secret}, {"challenge", e.challenge}});
  }
  if (r.path == "/host-enrollment/confirm") {
    std::string challenge = text(*body, "challenge");
    for (auto& e : enrollments_) {
      if (!challenge.empty() && e.challenge == challenge) {
        e.confirmed = true;
        log_->Log("enrollment confirmed for host " + base::Quote(e.hostname));
        return answer(200, json::object{{"confirmed", true}});
      }
    }
    return error(404, "unbekannte Registrierung");
  }
  if (r.path == "/api/agent/enrollment/finish") {
    if (finishOverride_.first != 0) return reply(finishOverride_.first, "application/json", finishOverride_.second);
    std::string secret = text(*body, "secret");
    for (auto it = enrollments_.begin(); it != enrollments_.end(); ++it) {
      if (secret.empty() || it->secret != secret) continue;
      if (!it->confirmed) return answer(202, json::object{});
      std::string host = it->hostname;
      enrollments_.erase(it);
      return issue(host);
    }
    return error(404, "unbekannte Registrierung");
  }
  // "/api/agent/unregister"
  std::string auth = header(r, "authorization");
  std::string token = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : "";
  unregisterTokens_.push_back(token);
  std::string id = text(*body, "device_id");
  auto it = devices_.find(id);
  if (it == devices_.end() || token.empty() || it->second != token) {
    log_->Log("unregister refused for device " + base::Quote(id));
    return error(401, "unknown device");
  }
  devices_.erase(it);
  log_->Log("unregistered device " + id);
  lock.unlock();
  if (onRemoved_) onRemoved_(id);
  return reply(204, "application/json", "");
}

bool Registry::Known(const std::string& id, const std::string& token) const {
  std::lock_guard lock(mu_);
  auto it = devices_.find(id);
  return it != devices_.end() && !token.empty() && it->second == token;
}

void Registry::AddKey(const std::string& key) {
  std::lock_guard lock(mu_);
  keys_.insert(key);
}

void Registry::OverrideStart(int status, const std::string& body) {
  std::lock_guard lock(mu_);
  startOverride_ = {status, body};
}

void Registry::OverrideFinish(int status, const std::string& body) {
  std::lock_guard lock(mu_);
  finishOverride_ = {status, body};
}

std::vector<std::string> Registry::PendingChallenges() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& e : enrollments_) {
    if (!e.confirmed) out.push_back(e.challenge);
  }
  return out;
}

int Registry::Requests(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = requests_.find(path);
  return it == requests_.end() ? 0 : it->second;
}

std::vector<std::string> Registry::UnregisterTokens() const {
  std::lock_guard lock(mu_);
  return unregisterTokens_;
}

std::vector<std::string> Registry::Hostnames() const {
  std::lock_guard lock(mu_);
  return hostnames_;
}

std::vector<std::string> Registry::DeviceIDs() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> ids;
  for (const auto& [id, token] : devices_) ids.push_back(id);
  return ids;
}

size_t Registry::DeviceCount() const {
  std::lock_guard lock(mu_);
  return devices_.size();
}

}  // namespace devserver
