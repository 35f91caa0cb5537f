// What the elevated host settings commands need from the system: the
// process's rights, a raised start of this executable, an error box, and the
// password and host access dialogs.
#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "hostaccess/records.h"

namespace platform {

// The Windows error ERROR_CANCELLED: the person closed a dialog or declined
// the elevation prompt.
extern const base::Error ErrCancelled;

// Whether the process token is elevated (administrator rights).
bool ProcessElevated();

// Asks the shell to start the executable with administrator rights ("runas")
// and the given parameter text, in a normal window. A declined prompt gives
// an error matching ErrCancelled.
base::Status RunElevated(const std::string& executable, const std::string& parameters);

// A message box without owner, with the error icon, brought to the front.
void ShowErrorBox(const std::string& text, const std::string& title);

// Asks for a new host password twice and hands both entries to Submit, which
// checks and stores them; its error text is shown, and the entries may be
// corrected. At most one per process.
struct HostPasswordDialog {
  std::string Title;
  std::string Heading;
  std::string Text;
  std::string Success;
  std::function<base::Status(const std::string& first, const std::string& second)> Submit;

  // Blocks until the dialog is closed; true when Submit succeeded before.
  base::Result<bool> Show() const;
};

// Shows the host access rules that Load returns, asks before each change,
// sends it through Change and loads again. At most one per process.
struct HostAccessDialog {
  std::function<base::Result<hostaccess::HostAccess>(const base::Context&)> Load;
  std::function<base::Status(const base::Context&, const hostaccess::HostAccessChange&)> Change;

  // Blocks until the window is closed.
  base::Status Show() const;
};

}  // namespace platform
