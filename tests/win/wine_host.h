// The steps that the tests of the installed exe under Wine share (run by
// tests/win/run-under-wine, which owns the prefix and the X display): the
// prefix's files and processes, commands with their output in files, the dev
// server with the test certificates, and the prefix made ready for an
// installation.
//
// Output goes into files, never pipes: the service manager and the services
// that a Wine command starts inherit its descriptors and keep them for as long
// as they run, so a pipe's reader would wait for them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "devserver/devserver.h"

namespace winehost {

// The variable's value, empty when unset.
std::string env(const char* name);

// The file's bytes, empty when it cannot be read.
std::string slurp(const std::filesystem::path& p);

// Runs a command line with sh; its standard output and error together. The
// exit status goes to status when given (-1 after a signal).
std::string shell(const std::string& cmd, int* status = nullptr);

// Starts argv (searched in PATH) with standard input from /dev/null, standard
// output into the file out and standard error into err, or into out as well
// when err is empty. ownGroup puts it into a process group of its own, which
// a kill of the negative pid ends as a whole. The pid, or -1.
pid_t spawnToFiles(std::vector<std::string> argv, const std::filesystem::path& out, const std::filesystem::path& err, bool ownGroup);

// Waits for the process to end: its exit status, or -1 after a signal.
int waitStatus(pid_t pid);

// spawnToFiles and waitStatus in one, without a group of its own.
int runToFiles(std::vector<std::string> argv, const std::filesystem::path& out, const std::filesystem::path& err = {});

// Polls cond every 200 ms until it holds or the bound passes (a bound, not a
// measurement); whether it held.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds bound = std::chrono::seconds(30));

// The processes of this test's Wine prefix (not those of other prefixes on
// the machine) whose command line holds every one of words.
std::vector<pid_t> prefixPids(const std::vector<std::string>& words);
std::vector<pid_t> servicePids();  // the installed agent's service process
std::vector<pid_t> helperPids();   // and its helpers

// The agent's configuration folder in the prefix.
std::filesystem::path configDir();

// The X window of the first top-level window whose title matches, waiting up
// to 30 seconds; empty when none came.
std::string waitWindow(const std::string& pattern);

// Where screenshots go: $AV_UI_SHOTS, or the temporary folder.
std::string shotsDir();

// The dev server over HTTPS with the test certificates, its log into the file
// log when given; null (and a test failure) when it does not start.
std::unique_ptr<devserver::Server> startServer(devserver::Options o = {}, const std::filesystem::path& log = {});

// Puts the test authority into the prefix's root store with the Windows
// build's win_trust_root.exe; false (and a test failure with its output) when
// that fails.
bool trustTestAuthority(const std::filesystem::path& winBuild);

// Installs exe as a host against the dev server with the tests' registration
// key "key-1" and waits up to 60 s for the hello of its helper; the hello, or
// an error with the installer's output and the service and helper logs.
base::Result<std::string> installHost(const std::filesystem::path& exe, devserver::Server& server);

// Makes the prefix ready for an installation: a lasting wineserver and
// service manager that hold none of the test's descriptors, the user's shell
// folders real folders in the prefix (private-folders.sh: not links into the
// home folder), the test authority trusted, and a harmless page opener
// (Wine's browser hand-off runs "true"). False when a step failed.
bool preparePrefix(const std::filesystem::path& winBuild);

}  // namespace winehost
