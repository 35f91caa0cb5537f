// Releases on the dev server: the manifest "/api/agent/latest" and release
// files, each set by the test as it wants it served, attack cases included
// (wrong signatures are made by the test; the server serves what it is told).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "devserver/transport.h"

namespace devserver {

class Updates {
 public:
  // Answers the manifest path and the paths set below; nothing for others.
  std::optional<HttpAnswer> Handle(const HttpRequest& r);

  // ---- test API (any thread) ----
  // The manifest answer; status 0 (the start): the path is not served.
  void SetManifest(int status, const std::string& body);
  // path answers 200 with bytes.
  void SetFile(const std::string& path, const std::string& bytes);
  // path answers 200 with n zero bytes, streamed.
  void SetZeros(const std::string& path, uint64_t n);
  // path announces declared bytes but sends only bytes, then closes.
  void SetTruncated(const std::string& path, const std::string& bytes, uint64_t declared);
  // path announces declared bytes, sends bytes and then nothing more, with
  // the connection kept open.
  void SetStalled(const std::string& path, const std::string& bytes, uint64_t declared);
  // path answers status (301, 302, 307, ...) with "Location: location".
  void SetRedirect(const std::string& path, const std::string& location, int status = 302);
  // GET requests seen per path.
  int Requests(const std::string& path) const;

 private:
  void set(const std::string& path, HttpAnswer a);
  mutable std::mutex mu_;
  std::map<std::string, HttpAnswer> answers_;
  std::map<std::string, int> requests_;
};

}  // namespace devserver
