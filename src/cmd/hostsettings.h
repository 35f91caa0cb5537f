// The elevated sub-commands of the host settings window: set-host-password
// and configure-host-access.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/hostsettings.h"

namespace cmd {

// What the commands reach outside themselves; the real system by default,
// replaced in tests.
struct HostSettingsSystem {
  std::function<bool()> elevated;
  // Starts this executable again with administrator rights and parameters.
  std::function<base::Status(const std::string& parameters)> runElevated;
  std::function<base::Result<bool>(const platform::HostPasswordDialog&)> passwordDialog;
  std::function<base::Status(const platform::HostAccessDialog&)> accessDialog;
  std::function<void(const std::string& text, const std::string& title)> errorBox;
  std::string configPath, hashPath;
  std::string executable;  // this executable's path, named in the advice for a start without rights
};
HostSettingsSystem realHostSettingsSystem();

inline constexpr const char* kHostPasswordTitle = "Ambervolta Host-Kennwort";
inline constexpr const char* kHostAccessTitle = "Ambervolta Host – Freigaben";
// The password dialog's explanation below its heading.
inline constexpr const char* kHostPasswordText =
    "Techniker benötigen dieses Kennwort für den unbeaufsichtigten Zugriff auf diesen Computer. Mindestens 12 "
    "Zeichen. Verwenden Sie nicht Ihr Windows- oder Ambervolta-Anmeldekennwort.";

// The sub-commands: a cancellation is success, any other error is shown in a
// message box and returned.
base::Status setHostPassword(const HostSettingsSystem& sys, const std::vector<std::string>& args);
base::Status configureHostAccess(const HostSettingsSystem& sys, const std::vector<std::string>& args);

// Their work, without the final message box.
base::Status configureHostPassword(const HostSettingsSystem& sys, const std::vector<std::string>& args);
base::Status showHostAccess(const HostSettingsSystem& sys, const std::vector<std::string>& args);

// Starts this executable with administrator rights and command + " --elevated".
base::Status elevateHostSettings(const HostSettingsSystem& sys, const std::string& command);

// The submit action of the password dialog: the entry rules, the repetition,
// then the hash file. The returned error is the text the dialog shows.
base::Status submitHostPassword(const std::string& hashPath, const std::string& first, const std::string& second);

}  // namespace cmd
