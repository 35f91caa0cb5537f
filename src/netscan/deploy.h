// The result lines of a deployment: the deployment script prints one JSON
// event per finished target, and these turn them into the run's results.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "netscan/records.h"

namespace netscan {

inline constexpr size_t kMaxDeployOutput = 4 << 20;  // bytes of standard output read
inline constexpr size_t kMaxDeployLine = 1 << 20;    // a longer line ends the reading

// The next bytes of the script's standard output; nothing once it is closed.
using readFunc = std::function<std::optional<std::string>()>;
using DeployProgressFunc = std::function<void(DeployRun)>;

// Reads the script's output to its end and returns the final run: every
// result without an event becomes "failed" with the standard-error tail.
DeployRun consumeDeploy(const readFunc& out, const std::function<int64_t()>& clock,
                        const DeployProgressFunc& progress, const std::function<std::string()>& stderrTail,
                        DeployRun run);
// What a target's remote output means. An installer run reports
// "Exitcode: N" (any letter case, blanks allowed after the colon); the last
// such report counts, since a command may log its prerequisites' codes
// first. Non-zero: "failed" with "Der Installer meldete <that report>.";
// zero at the very end: "Erfolgreich installiert!"; otherwise "done" with
// the output itself.
struct judged {
  std::string state, message;
};
judged judgeOutput(std::string_view output);

// The last at most n bytes of a text without blanks at its ends, without a
// character cut at the front.
std::string tail(std::string_view text, size_t n);

// A deployment that could not be carried out: every open result and the run fail.
DeployRun failDeploy(DeployRun run, const base::Error& err, const DeployProgressFunc& progress);

// While a run has added its targets to WinRM's trusted hosts, the list as it
// was stands in this file of the deployment folder: the script writes it
// before it changes the list and deletes it once it has set the list back.
// A file left behind means the run was ended before that (the time limit, a
// service stop, a crash), and restoreTrustedHosts sets the list back from it.
inline constexpr const char* kTrustedHostsSaved = "trustedhosts.saved";
inline constexpr const char* kRestoreScriptName = "deploy-restore";  // the stem of its file
// The restore runs after the run's own context may have ended; it has a limit
// of its own.
inline constexpr std::chrono::seconds kRestoreLimit{60};

// Nothing when dir holds no saved list. Otherwise writes the restore script
// into dir and runs it with program (Windows PowerShell); an error when the
// saved list is still there afterwards.
base::Status restoreTrustedHosts(const base::Context& ctx, const std::string& dir, const std::string& program);

}  // namespace netscan
