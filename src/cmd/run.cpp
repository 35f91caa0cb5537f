#include <cstdio>
#include <string_view>

#include "base/text.h"
#include "cmd/commands.h"
#include "cmd/flags.h"
#include "cmd/hostsettings.h"
#include "cmd/install.h"
#include "cmd/settings.h"
#include "platform/file_drag.h"
#include "platform/sys.h"

namespace cmd {

namespace {

base::Status subcommand(const std::string& name, const std::vector<std::string>& rest) {
  if (name == "install") return install(rest);
  if (name == "uninstall") return uninstall(rest);
  if (name == "set-host-password") return setHostPassword(realHostSettingsSystem(), rest);
  if (name == "configure-host-access") return configureHostAccess(realHostSettingsSystem(), rest);
  if (name == "open-website") {
    if (rest.empty()) return platform::OpenBrowser(std::string(kDefaultServer) + "/");
    if (rest.size() == 1 && isConfirmationAddress(rest[0])) return platform::OpenBrowser(rest[0]);
    return base::Fail("open-website erwartet keine Argumente oder eine Bestätigungsadresse");
  }
  if (name == "collect-file-drag") {
    if (!rest.empty()) return base::Fail("collect-file-drag erwartet keine Argumente");
    auto paths = platform::CollectFileDrag();
    if (!paths) return base::Fail(paths.error());
    std::string line = platform::FileDragOutput(*paths) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return {};
  }
  return base::Fail("unbekannter Befehl " + base::Quote(name));
}

}  // namespace

// Written out by hand: a regular expression engine that recurses per
// character overflows the stack on a long address.
bool isConfirmationAddress(const std::string& address) {
  std::string_view s = address;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // Consumes the longest run of characters that pass the test, returns its length.
  auto take = [&s](auto&& pass) {
    size_t n = 0;
    while (n < s.size() && pass(s[n])) n++;
    s.remove_prefix(n);
    return n;
  };
  auto literal = [&s](std::string_view text) {
    if (!s.starts_with(text)) return false;
    s.remove_prefix(text.size());
    return true;
  };
  if (!literal("https://")) return false;
  if (take([&](char c) { return alnum(c) || c == '.' || c == '-'; }) == 0) return false;
  if (literal(":")) {
    size_t port = take(digit);
    if (port < 1 || port > 5) return false;
  }
  if (!literal("/host-enrollment#enroll=")) return false;
  return take([&](char c) { return alnum(c) || c == '_' || c == '-'; }) == 43 && s.empty();
}

base::Status run(const std::vector<std::string>& args) {
  if (!args.empty() && (args[0].empty() || args[0][0] != '-'))
    return subcommand(args[0], std::vector<std::string>(args.begin() + 1, args.end()));

  std::string mode, server, stopEvent;
  bool version = false;
  FlagSet flags("ambervolta-agent");
  flags.String(&mode, "mode", "quicksupport", "quicksupport | host | helper | manage");
  flags.String(&server, "server", kDefaultServer, "server URL (quicksupport)");
  flags.String(&stopEvent, "helper-stop-event", "", "shutdown event (internal)");
  flags.Bool(&version, "version", false, "print version");
  std::string usage;
  if (auto st = flags.Parse(args, usage); !st) {
    std::fputs(usage.c_str(), stderr);
    return st;
  }
  if (version) {
    std::printf("%s\n", kVersion);
    std::fflush(stdout);
    return {};
  }
  auto exe = platform::ExecutablePath();
  if (!exe) return base::Fail(exe.error());
  if (mode == "helper") return helper(*exe, stopEvent);
  if (mode == "manage") return base::Fail("--mode=manage gibt es nur unter macOS");
  if (mode == "quicksupport") return quickSupport(server);
  if (mode == "host") return runHost(*exe);
  return base::Fail("unbekannter Modus " + base::Quote(mode));
}

}  // namespace cmd
