// The console stands in for the window in builds without a real one.
#include <cstdlib>

#include "base/text.h"
#include "platform/sim/console_ui.h"

namespace platform {

// AMBERVOLTA_CONSOLE_CONSENT=allow lets the console accept prompts (demo);
// otherwise every prompt is declined, as nobody can answer it.
base::Result<UIPtr> NewUI(const std::string& mode, base::LoggerPtr, HostActions) {
  if (mode != "quicksupport" && mode != "host") return base::Fail("ui: unknown mode " + base::Quote(mode));
  const char* consent = std::getenv("AMBERVOLTA_CONSOLE_CONSENT");
  bool allow = consent && std::string(consent) == "allow";
  return std::make_shared<ConsoleUI>([allow](const std::string&, std::chrono::milliseconds) { return allow; });
}

}  // namespace platform
