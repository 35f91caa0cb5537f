#include "devserver/update.h"


namespace devserver {

std::optional<HttpAnswer> Updates::Handle(const HttpRequest& r) {
  std::lock_guard lock(mu_);
  auto it = answers_.find(r.path);
  if (it == answers_.end()) return std::nullopt;
  requests_[r.path]++;
  return it->second;
}

void Updates::set(const std::string& path, HttpAnswer a) {
  std::lock_guard lock(mu_);
  answers_[path] = std::move(a);
}

void Updates::SetManifest(int status, const std::string& body) {
  if (status == 0) {
    std::lock_guard lock(mu_);
    answers_.erase("/api/agent/latest");
    return;
  }
  HttpAnswer a;
  a.status = status;
  a.body = body;
  set("/api/agent/latest", std::move(a));
}

void Updates::SetFile(const std::string& path, const std::string& bytes) {
  HttpAnswer a;
  a.contentType = "application/octet-stream";
  a.body = bytes;
  set(path, std::move(a));
}

void Updates::SetZeros(const std::string& path, uint64_t n) {
  HttpAnswer a;
  a.contentType = "application/octet-stream";
  a.zeros = n;
  set(path, std::move(a));
}

void Updates::SetTruncated(const std::string& path, const std::string& bytes, uint64_t declared) {
  HttpAnswer a;
  a.contentType = "application/octet-stream";
  a.body = bytes;
  a.declaredLength = static_cast<int64_t>(declared);
  set(path, std::move(a));
}

void Updates::SetStalled(const std::string& path, const std::string& bytes, uint64_t declared) {
  HttpAnswer a;
  a.contentType = "application/octet-stream";
  a.body = bytes;
  a.declaredLength = static_cast<int64_t>(declared);
  a.stall = true;
  set(path, std::move(a));
}

void Updates::SetRedirect(const std::string& path, const std::string& location, int status) {
  HttpAnswer a;
  a.status = status;
  a.contentType = "text/plain";
  a.headers.emplace_back("Location", location);
  set(path, std::move(a));
}

int Updates::Requests(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = requests_.find(path);
  return it == requests_.end() ? 0 : it->second;
}

}  // namespace devserver
