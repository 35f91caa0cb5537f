#include <cstdio>
#include <regex>

#include "base/text.h"
#include "cmd/commands.h"
#include "cmd/flags.h"
#include "cmd/settings.h"
#include "platform/sys.h"

namespace cmd {

namespace {

base::Error notYet(const std::string& what) {
  return base::Error(what + " ist in dieser Version noch nicht verfügbar");
}

base::Status subcommand(const std::string& name, const std::vector<std::string>& rest) {
  if (name == "install" || name == "uninstall" || name == "set-host-password" ||
      name == "configure-host-access")
    return base::Fail(notYet(name));
  if (name == "open-website") {
    if (rest.empty()) return platform::OpenBrowser(std::string(kDefaultServer) + "/");
    if (rest.size() == 1 && isConfirmationAddress(rest[0])) return platform::OpenBrowser(rest[0]);
    return base::Fail("open-website erwartet keine Argumente oder eine Bestätigungsadresse");
  }
  if (name == "collect-file-drag") {
    if (!rest.empty()) return base::Fail("collect-file-drag erwartet keine Argumente");
    return base::Fail(notYet(name));
  }
  return base::Fail("unbekannter Befehl " + base::Quote(name));
}

}  // namespace

bool isConfirmationAddress(const std::string& address) {
  static const std::regex pattern(
      "^https://[A-Za-z0-9.-]+(:[0-9]{1,5})?/host-enrollment#enroll=[A-Za-z0-9_-]{43}$");
  return std::regex_match(address, pattern);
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
