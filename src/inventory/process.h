// The script runner: writes a script into a folder and starts the scripting
// host on it, with standard output on a pipe and the end of standard error
// kept. The process and everything it started are killed when the context
// ends (a job object on Windows, a process group elsewhere).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "inventory/script_file.h"

namespace inventory {

// Keeps the last 4096 bytes written to it.
class capped {
 public:
  void write(std::string_view b);
  std::string text() const;

 private:
  mutable std::mutex mu_;
  std::string buf_;
};
inline constexpr size_t kCappedBytes = 4096;

// A started scripting host.
class Process {
 public:
  virtual ~Process() = default;  // kills what still runs and waits for it
  // Reads standard output; 0 at its end.
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
  // Waits for the end; "exit status N", or "killed" when the context ended it.
  virtual std::string Wait() = 0;
  // The end of standard error; complete once Wait has returned.
  virtual std::string ErrorOutput() const = 0;
};

// Starts program with args (platform file: process_win.cpp, process_posix.cpp).
base::Result<std::unique_ptr<Process>> startProcess(const base::Context& ctx, const std::string& program,
                                                    const std::vector<std::string>& args);
// Windows PowerShell in the system folder; empty where there is none.
std::string powerShellPath();

// A prepared run: the program and its arguments, the script written under a
// name of its own ("<stem>-<suffix>.ps1"), which is removed with this.
struct prepared {
  std::string program;
  std::vector<std::string> args;
  std::unique_ptr<scriptFile> script;
};
base::Result<prepared> command(const std::string& folder, const std::string& program, std::string_view stem,
                               std::string_view script, const std::vector<std::string>& extra,
                               const suffixFunc& suffix = randomSuffix);

}  // namespace inventory
