// Inventory collection and Windows Update runs of an installed host: the
// records, the parser of the inventory script's document, the reader of the
// Windows Update script's progress lines, and the collector that runs both
// scripts with Windows PowerShell.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "inventory/process.h"
#include "inventory/records.h"

namespace inventory {

// ---- inventory document ----

// The script's standard output as a record; single objects where lists belong
// become lists, missing lists empty lists. The software list is bounded (the
// first kMaxSoftware entries, texts cut to the byte counts below, control
// characters as blanks), as the script bounds it.
base::Result<Inventory> Parse(std::string_view output);
inline constexpr size_t kMaxSoftware = 2000;
inline constexpr size_t kMaxSoftwareName = 256;
inline constexpr size_t kMaxSoftwareVersion = 64;
inline constexpr size_t kMaxSoftwarePublisher = 128;
std::string Encode(const Inventory& inv);
std::string Encode(const UpdateRun& run);
// The last n bytes of a text without surrounding white space, for error messages.
std::string tail(std::string_view text, size_t n);

// ---- Windows Update runs ----

UpdateRun NewRun(const std::string& action, const std::string& technician, int64_t now);
bool Active(const UpdateRun& run);
bool terminal(const std::string& state);
UpdateRun apply(int64_t now, UpdateRun run, const event& e);
std::string doneMessage(const std::string& note, const UpdateRun& run);

using Progress = std::function<void(const UpdateRun&)>;
using ReadFunc = std::function<base::Result<size_t>(char* buf, size_t n)>;  // 0 at the end
// Reads the script's progress lines into the run; returns the final run.
UpdateRun consume(const ReadFunc& read, const std::function<int64_t()>& clock, const Progress& progress,
                  const std::function<std::string()>& errorTail, UpdateRun run);
// One line as an event; false for lines that are none.
bool parseEvent(std::string_view line, event& out);

inline constexpr size_t kMaxOutput = 16777216;  // standard output read from a script
inline constexpr size_t kMaxLine = 1048576;     // one progress line

// ---- the collector ----

// What the control client needs from the host's maintenance side.
class Provider {
 public:
  virtual ~Provider() = default;
  virtual base::Result<Inventory> Collect(const base::Context& ctx) = 0;
  virtual UpdateRun WindowsUpdate(const base::Context& ctx, UpdateRun run, const Progress& progress) = 0;
};

// Runs the scripts in Dir (the configuration folder) with the scripting host.
class Host final : public Provider {
 public:
  explicit Host(std::string dir);

  base::Result<Inventory> Collect(const base::Context& ctx) override;
  UpdateRun WindowsUpdate(const base::Context& ctx, UpdateRun run, const Progress& progress) override;

  std::string Dir;
  std::string Program;  // the scripting host; Windows PowerShell unless a test sets another
  suffixFunc ScriptSuffix = randomSuffix;  // of each script's file name; random unless a test sets another
  std::chrono::milliseconds InventoryLimit{std::chrono::seconds(180)};
  std::chrono::milliseconds UpdateLimit{std::chrono::seconds(10800)};
};

// The scripts that ship inside the agent.
extern const std::string_view kInventoryScript;
extern const std::string_view kWinUpdateScript;

}  // namespace inventory
