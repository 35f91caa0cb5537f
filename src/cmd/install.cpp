#include "cmd/install.h"

#include <cstdio>
#include <filesystem>

#include "base/context.h"
#include "base/text.h"
#include "config/config.h"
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

  auto cfg = config::LoadConfig(configPath());
  if (!cfg) {
    if (!base::Is(cfg.error(), config::ErrNotExist))
      return base::Fail(base::WrapText("vorhandene Geräteregistrierung: " + cfg.error().message(), cfg.error()));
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
    cfg = enroll ? provision::Enroll(ctx, server, host, platform::OpenBrowser)
                 : provision::Register(ctx, server, std::string(base::TrimSpace(key)), host);
    if (!cfg) return base::Fail(cfg.error());
    if (auto st = config::SaveConfig(configPath(), *cfg); !st) return st;
    if (!passwordHash.empty()) {
      if (auto st = password::SaveInitialHostPasswordHash(hostPasswordPath(), passwordHash); !st)
        return base::Fail(base::WrapText("Host-Kennwort aus dem Installer: " + st.error().message(), st.error()));
    }
  }
  // The service runs a copy in a folder that only SYSTEM and administrators
  // may change, not the downloaded installer.
  if (auto st = winsvc::ProtectDir(winsvc::ProgramDir()); !st)
    return base::Fail(base::WrapText("Programmverzeichnis: " + st.error().message(), st.error()));
  if (auto st = winsvc::Install(*exe, winsvc::InstalledExePath()); !st) return st;
  std::printf("Installation abgeschlossen. Geräte-ID: %s\n", cfg->DeviceID.c_str());
  std::fflush(stdout);
  return {};
}

namespace {

const char* const kLocalHint =
    "; mit \"uninstall --local\" wird der Agent nur auf diesem Computer entfernt (das Gerät bleibt dann beim "
    "Server eingetragen und ist dort zu löschen)";

// The arguments of uninstall that it knows; anything else is ignored.
std::vector<std::string> uninstallFlags(const std::vector<std::string>& args) {
  std::vector<std::string> known;
  for (const auto& a : args) {
    if (a == "--local" || a == "-local" || a == "-h" || a == "-help" || a == "--help") known.push_back(a);
  }
  return known;
}

}  // namespace

base::Status uninstall(const std::vector<std::string>& args) {
  bool local = false;
  FlagSet flags("uninstall");
  flags.Bool(&local, "local", false,
             "nur auf diesem Computer entfernen, ohne Abmeldung beim Server (wenn der Server nicht erreichbar ist)");
  std::string usage;
  if (auto st = flags.Parse(uninstallFlags(args), usage); !st) {
    std::fputs(usage.c_str(), stderr);
    return st;
  }

  auto cfg = config::LoadConfig(configPath());
  if (!cfg && !base::Is(cfg.error(), config::ErrNotExist) && !local)
    return base::Fail(base::WrapText("Geräteregistrierung: " + cfg.error().message() + kLocalHint, cfg.error()));
  if (cfg && !local) {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 30s);
    if (auto st = provision::Unregister(ctx, cfg->Server, cfg->DeviceID, cfg->Token); !st) {
      if (!base::Is(st.error(), provision::ErrDeviceGone)) {
        std::string text = st.error().message();
        if (base::Is(st.error(), provision::ErrUnreachable))
          text += ". Der Server ist nicht erreichbar. Bitte Verbindung prüfen und Deinstallation erneut starten";
        return base::Fail(base::WrapText(text + kLocalHint, st.error()));
      }
      std::printf("Der Server kennt das Gerät %s nicht mehr; es wird auf diesem Computer entfernt.\n",
                  cfg->DeviceID.c_str());
    }
  } else if (cfg) {
    std::printf("Das Gerät %s bleibt beim Server eingetragen; bitte dort löschen.\n", cfg->DeviceID.c_str());
  }

  // From here on every step is tried, whatever failed before, so that the
  // removal always gets as far as it can; what is left is named at the end.
  std::vector<std::string> left;
  if (auto st = winsvc::Uninstall(); !st) left.push_back("Dienst Ambervolta: " + st.error().message());
  if (auto st = removeFile(hostPasswordPath()); !st) left.push_back("Host-Kennwort entfernen: " + st.error().message());
  if (auto st = removeFile(configPath()); !st) left.push_back("Geräteregistrierung entfernen: " + st.error().message());
  (void)removeFile(winsvc::UpdateStatusPath());
  auto later = winsvc::RemoveProgramDir();
  if (!later) left.push_back("Programmverzeichnis: " + later.error().message());
  if (later && !later->empty()) {
    std::string paths;
    for (const auto& p : *later) paths += (paths.empty() ? "" : ", ") + p;
    if (!left.empty()) left.push_back("beim nächsten Neustart entfernt: " + paths);
  }
  if (!left.empty()) {
    std::string text = "Deinstallation unvollständig: ";
    for (size_t i = 0; i < left.size(); i++) text += (i ? "; " : "") + left[i];
    return base::Fail(text);
  }
  if (!later->empty()) {
    std::printf("Beim nächsten Neustart werden entfernt:\n");
    for (const auto& p : *later) std::printf("  %s\n", p.c_str());
  }
  std::printf("Deinstallation abgeschlossen.\n");
  std::fflush(stdout);
  return {};
}

}  // namespace cmd
