#include "client/hostauth.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/text.h"
#include "password/password.h"

namespace client {

namespace {

// One key for every check: the lock covers all senders together.
const std::string kHostKey = "host";
constexpr auto kGrantLifetime = std::chrono::seconds(65);

struct hashFile {
  bool missing = false;
  std::string content;
};

// Reads the hash file afresh: another process may replace it at any time.
base::Result<hashFile> readHashFile(const std::string& path) {
  std::error_code ec;
  auto p = base::PathOf(path);
  auto type = std::filesystem::status(p, ec).type();
  if (type == std::filesystem::file_type::not_found) return hashFile{true, ""};
  if (ec) return base::Fail("stat " + path + ": " + ec.message());
  // A stream reads a folder as an empty file; it must not pass for one.
  if (type != std::filesystem::file_type::regular) return base::Fail("read " + path + ": not a regular file");
  std::ifstream in(p, std::ios::binary);
  if (!in) return base::Fail("open " + path + ": cannot read");
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return base::Fail("read " + path + ": read error");
  return hashFile{false, s.str()};
}

}  // namespace

authOutcome authorizeHost(agent& a, const protocol::Control& req) {
  if (a.opts.HostPasswordPath.empty() || req.SessionID.empty()) return {{}, "host_auth_unavailable"};
  if (a.hostAttempts.Locked(kHostKey)) return {{}, "host_auth_limited"};
  auto file = readHashFile(a.opts.HostPasswordPath);
  if (!file) {
    a.logf("read host password hash: " + file.error().message());
    return {{}, "host_auth_unavailable"};
  }
  if (file->missing) return {{}, "host_auth_not_configured"};
  auto match = password::Verify(req.Password, file->content);
  if (!match) {
    a.logf("verify host password hash: " + match.error().message());
    return {{}, "host_auth_unavailable"};
  }
  if (!*match) {
    a.hostAttempts.Fail(kHostKey);
    return {{}, "host_auth_invalid"};
  }
  a.hostAttempts.Reset(kHostKey);
  return {hostGrant{req.SessionID, std::move(file->content), a.now() + kGrantLifetime}, ""};
}

bool validHostGrant(agent& a, const hostGrant& g, const std::string& sessionID) {
  if (sessionID.empty() || g.sid != sessionID) return false;
  if (a.now() > g.expires) return false;
  auto file = readHashFile(a.opts.HostPasswordPath);
  if (file && file->missing) file = base::Fail("open " + a.opts.HostPasswordPath + ": no such file");
  if (!file) {
    a.logf("read host password hash at session start: " + file.error().message());
    return false;
  }
  return file->content == g.hash;
}

std::string changeHostPassword(agent& a, std::string_view password, const std::string& technician) {
  if (auto why = password::CheckHostPasswordEntry(password); !why.empty()) return why;
  if (auto st = password::SaveHostPassword(a.opts.HostPasswordPath, password); !st) {
    a.logf("host password: " + st.error().message());
    return "Das Host-Kennwort konnte nicht gespeichert werden";
  }
  a.hostAttempts.Reset(kHostKey);
  a.logf("host password changed by " + technician);
  return "";
}

}  // namespace client
