// Without Windows there is no elevation and there are no dialogs: the
// commands that need them fail plainly.
#include <unistd.h>

#include <cstdio>

#include "platform/hostsettings.h"

namespace platform {

const base::Error ErrCancelled = base::Sentinel("the operation was canceled by the user");

bool ProcessElevated() { return geteuid() == 0; }

base::Status RunElevated(const std::string&, const std::string&) {
  return base::Fail("elevation needs Windows");
}

void ShowErrorBox(const std::string& text, const std::string& title) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

base::Result<bool> HostPasswordDialog::Show() const { return base::Fail("password dialog needs Windows"); }

base::Status HostAccessDialog::Show() const { return base::Fail("host access dialog needs Windows"); }

}  // namespace platform
