#include "cmd/install.h"

#include <cstdio>
#include <filesystem>

#include "base/context.h"
#include "base/text.h"
#include "client/config.h"
#include "cmd/flags.h"
#include "cmd/install_start.h"
#include "cmd/settings.h"
#include "password/password.h"
#include "platform/sys.h"
#include "provision/provision.h"
#include "provision/register.h"
#include "winsvc/winsvc.h"

namespace cmd {

namespace {

using namespace std::chrono_literals;

std::string inConfigDir(const char* name) { return base::PathText(base::PathOf(winsvc::ConfigDir()) / name); }

std::string trimSpace(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Deletes a file; a missing one is fine.
base::Status removeFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(base::PathOf(path), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return base::Fail("remove " + path + ": " + ec.message());
  return {};
}

}  // namespace

std::string configPath() { return inConfigDir("agent.json"); }
std::string hostPasswordPath() { return inConfigDir("host-password.hash"); }

base::Status install(const std::vector<std::string>& args) {
  std::string key, provisionPath, server;
  bool enroll = false;
  FlagSet flags("install");
  flags.String(&key, "key", "", "Registrierungsschlüssel aus der Admin-Oberfläche");
  flags.Bool(&enroll, "enroll", false, "Registrierung im Browser bestätigen");
  flags.String(&provisionPath, "provision", "", "Installer mit hinterlegtem Mandanten (liest Server und Schlüssel daraus)");
  flags.String(&server, "server", kDefaultServer, "Server-URL");
  std::string usage;
  if (auto st = flags.Parse(args, usage); !st) {
    std::fputs(usage.c_str(), stderr);
    return st;
  }
  auto exe = platform::ExecutablePath();
  if (!exe) return base::Fail(exe.error());
  if (auto st = winsvc::ProtectDir(winsvc::ConfigDir()); !st)
    return base::Fail(base::WrapText("Konfigurationsverzeichnis: " + st.error().message(), st.error()));

  auto existing = client::LoadConfig(configPath());
  if (!existing) {
    if (!base::Is(existing.error(), client::ErrNotExist))
      return base::Fail(base::WrapText("vorhandene Geräteregistrierung: " + existing.error().message(), existing.error()));
    std::string passwordHash;
    if (!provisionPath.empty() && key.empty() && !enroll) {
      auto p = provision::Read(provisionPath);
      if (!p) return base::Fail(p.error());
      key = p->Key;
      server = p->Server;
      passwordHash = p->PasswordHash;
    }
    if (key.empty() && !enroll) return base::Fail("Registrierungsschlüssel fehlt (--key)");
    auto [ctx, cancel] = base::WithDeadline(base::Context::Background(), installStart() + (enroll ? 600s : 60s));
    std::string host = platform::Hostname();
    auto cfg = enroll ? provision::Enroll(ctx, server, host, platform::OpenBrowser)
                      : provision::Register(ctx, server, trimSpace(key), host);
    if (!cfg) return base::Fail(cfg.error());
    if (auto st = client::SaveConfig(configPath(), *cfg); !st) return st;
    if (!passwordHash.empty()) {
      if (auto st = password::SaveInitialHostPasswordHash(hostPasswordPath(), passwordHash); !st)
        return base::Fail(base::WrapText("Host-Kennwort aus dem Installer: " + st.error().message(), st.error()));
    }
  }
  return winsvc::Install(*exe);
}

base::Status uninstall() {
  auto cfg = client::LoadConfig(configPath());
  if (!cfg && !base::Is(cfg.error(), client::ErrNotExist))
    return base::Fail(base::WrapText("Geräteregistrierung: " + cfg.error().message(), cfg.error()));
  if (cfg) {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 30s);
    if (auto st = provision::Unregister(ctx, cfg->Server, cfg->DeviceID, cfg->Token); !st) return st;
  }
  if (auto st = winsvc::Uninstall(); !st) return st;
  if (auto st = removeFile(hostPasswordPath()); !st)
    return base::Fail(base::WrapText("Host-Kennwort entfernen: " + st.error().message(), st.error()));
  if (auto st = removeFile(configPath()); !st)
    return base::Fail(base::WrapText("Geräteregistrierung entfernen: " + st.error().message(), st.error()));
  (void)removeFile(winsvc::UpdateStatusPath());
  return {};
}

}  // namespace cmd
