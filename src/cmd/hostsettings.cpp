#include "cmd/hostsettings.h"

#include <filesystem>

#include "base/text.h"
#include "config/config.h"
#include "cmd/install.h"
#include "hostaccess/hostaccess.h"
#include "password/password.h"
#include "platform/desktop.h"
#include "platform/sys.h"

namespace cmd {

namespace {

// Arguments of a raised start: none from the settings window, "--elevated"
// from the start that asked for the rights.
enum class Start { plain, elevated, other };
Start startOf(const std::vector<std::string>& args) {
  if (args.empty()) return Start::plain;
  if (args.size() == 1 && args[0] == "--elevated") return Start::elevated;
  return Start::other;
}

base::Result<config::Config> registration(const HostSettingsSystem& sys) {
  auto cfg = config::LoadConfig(sys.configPath);
  if (!cfg)
    return base::Fail(base::WrapText(
        "zuerst muss der Ambervolta Host installiert und registriert sein: " + cfg.error().message(), cfg.error()));
  return cfg;
}

// A message box shows a sentence: its first letter is a capital, whatever
// the error text begins with (the same text follows "Fehler: " on a console).
std::string sentence(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  } else if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xC3) {
    // ä, ö, ü (U+00E4, U+00F6, U+00FC) to Ä, Ö, Ü: 0x20 lower in the second byte.
    unsigned char second = static_cast<unsigned char>(text[1]);
    if (second == 0xA4 || second == 0xB6 || second == 0xBC) text[1] = static_cast<char>(second - 0x20);
  }
  return text;
}

// What to do when the raised start came without rights (Windows without UAC,
// or Wine, whose "runas" keeps a limited token limited).
std::string adminPromptHint(const HostSettingsSystem& sys, const std::string& command) {
  std::string exe = sys.executable.empty() ? "ambervolta-agent.exe" : sys.executable;
  return "Bitte in einer Eingabeaufforderung, die mit „Als Administrator ausführen“ geöffnet wurde, \"" + exe +
         "\" " + command + " eingeben.";
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(base::PathOf(path), ec);
}

}  // namespace

HostSettingsSystem realHostSettingsSystem() {
  HostSettingsSystem s;
  s.elevated = platform::ProcessElevated;
  s.runElevated = [](const std::string& parameters) -> base::Status {
    auto exe = platform::ExecutablePath();
    if (!exe) return base::Fail(exe.error());
    return platform::RunElevated(*exe, parameters);
  };
  s.passwordDialog = [](const platform::HostPasswordDialog& d) { return d.Show(); };
  s.accessDialog = [](const platform::HostAccessDialog& d) { return d.Show(); };
  s.errorBox = platform::ShowErrorBox;
  s.configPath = configPath();
  s.hashPath = hostPasswordPath();
  if (auto exe = platform::ExecutablePath()) s.executable = *exe;
  return s;
}

base::Status elevateHostSettings(const HostSettingsSystem& sys, const std::string& command) {
  if (auto st = sys.runElevated(command + " --elevated"); !st)
    return base::Fail(base::WrapText("Windows-Administratorrechte anfordern: " + st.error().message(), st.error()));
  return {};
}

base::Status submitHostPassword(const std::string& hashPath, const std::string& first, const std::string& second) {
  if (std::string refusal = password::CheckHostPasswordEntry(first); !refusal.empty()) return base::Fail(refusal);
  if (first != second) return base::Fail("Die beiden Kennwörter stimmen nicht überein.");
  if (auto st = password::SaveHostPassword(hashPath, first); !st)
    return base::Fail(base::WrapText("Host-Kennwort konnte nicht gespeichert werden: " + st.error().message(), st.error()));
  return {};
}

base::Status configureHostPassword(const HostSettingsSystem& sys, const std::vector<std::string>& args) {
  Start start = startOf(args);
  if (start == Start::other) return base::Fail("das Host-Kennwort wird ausschließlich im Einrichtungsdialog eingegeben");
  if (!sys.elevated()) {
    if (start == Start::plain) return elevateHostSettings(sys, "set-host-password");
    return base::Fail("zum Setzen des Host-Kennworts sind Windows-Administratorrechte nötig. " +
                      adminPromptHint(sys, "set-host-password"));
  }
  if (auto cfg = registration(sys); !cfg) return base::Fail(cfg.error());
  platform::Init();
  platform::HostPasswordDialog d;
  d.Title = kHostPasswordTitle;
  d.Heading = fileExists(sys.hashPath) ? "Host-Kennwort ändern" : "Host-Kennwort festlegen";
  d.Text = kHostPasswordText;
  d.Success = "Host-Kennwort gespeichert. Es gilt ab der nächsten Fernwartungsverbindung.";
  d.Submit = [path = sys.hashPath](const std::string& first, const std::string& second) {
    return submitHostPassword(path, first, second);
  };
  auto stored = sys.passwordDialog(d);
  if (!stored) return base::Fail(stored.error());
  if (!*stored) return base::Fail(platform::ErrCancelled);
  return {};
}

base::Status setHostPassword(const HostSettingsSystem& sys, const std::vector<std::string>& args) {
  auto st = configureHostPassword(sys, args);
  if (st || base::Is(st.error(), platform::ErrCancelled)) return {};
  sys.errorBox(sentence(st.error().message()), kHostPasswordTitle);
  return st;
}

base::Status showHostAccess(const HostSettingsSystem& sys, const std::vector<std::string>& args) {
  Start start = startOf(args);
  if (start == Start::other) return base::Fail("Host-Freigaben werden ausschließlich im lokalen Einstellungsdialog verwaltet");
  if (!sys.elevated()) {
    if (start == Start::plain) return elevateHostSettings(sys, "configure-host-access");
    return base::Fail("zum Verwalten der Host-Freigaben sind Windows-Administratorrechte nötig. " +
                      adminPromptHint(sys, "configure-host-access"));
  }
  auto cfg = registration(sys);
  if (!cfg) return base::Fail(cfg.error());
  platform::Init();
  platform::HostAccessDialog d;
  d.Load = [c = *cfg](const base::Context& ctx) { return hostaccess::GetHostAccess(ctx, c.Server, c.DeviceID, c.Token); };
  d.Change = [c = *cfg](const base::Context& ctx, const hostaccess::HostAccessChange& change) {
    return hostaccess::ChangeHostAccess(ctx, c.Server, c.DeviceID, c.Token, change);
  };
  return sys.accessDialog(d);
}

base::Status configureHostAccess(const HostSettingsSystem& sys, const std::vector<std::string>& args) {
  auto st = showHostAccess(sys, args);
  if (st || base::Is(st.error(), platform::ErrCancelled)) return {};
  sys.errorBox(sentence(st.error().message()), kHostAccessTitle);
  return st;
}

}  // namespace cmd
