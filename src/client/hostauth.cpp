#include "client/hostauth.h"

#include <fstream>
#include <sstream>

#include "base/text.h"

namespace client {

namespace {

base::Result<std::string> readFile(const std::string& path) {
  std::ifstream in(base::PathOf(path), std::ios::binary);
  if (!in) return base::Fail("open " + path + ": cannot read");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// The password verification itself comes with the host password store; until
// then every check reports that it could not be made.
authOutcome authorizeHost(agent& a, const protocol::Control& req) {
  if (a.opts.HostPasswordPath.empty() || req.SessionID.empty()) return {{}, "host_auth_unavailable"};
  a.logf("verify host password hash: password verification is not available in this build");
  return {{}, "host_auth_unavailable"};
}

bool validHostGrant(agent& a, const hostGrant& g, const std::string& sessionID) {
  if (sessionID.empty() || g.sid != sessionID) return false;
  if (std::chrono::system_clock::now() > g.expires) return false;
  auto hash = readFile(a.opts.HostPasswordPath);
  if (!hash) {
    a.logf("read host password hash at session start: " + hash.error().message());
    return false;
  }
  return *hash == g.hash;
}

std::string CheckHostPasswordEntry(const std::string& password) {
  if (password.empty()) return "Bitte ein neues Host-Kennwort eingeben.";
  if (base::CodePoints(password) < 12) return "Das Host-Kennwort muss mindestens 12 Zeichen lang sein.";
  if (password.size() > 1024) return "Das Host-Kennwort ist zu lang (höchstens 1024 Bytes).";
  return "";
}

std::string changeHostPassword(agent& a, const std::string& password, const std::string& technician) {
  if (auto why = CheckHostPasswordEntry(password); !why.empty()) return why;
  a.logf("host password: storing a host password is not available in this build");
  return "Das Host-Kennwort konnte nicht gespeichert werden";
}

}  // namespace client
