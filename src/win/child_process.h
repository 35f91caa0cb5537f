// Starting a child process with exactly the handles it needs. Every program
// this agent starts goes through StartChild: the child inherits its three
// standard handles and nothing else, whatever else of ours is open (or
// inheritable) at that moment, so a user-level child never receives a handle
// of the LocalSystem helper and no child keeps another child's pipe open.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "win/handle.h"

namespace win {

struct ChildStart {
  std::wstring application;  // the program's full path
  std::wstring commandLine;  // including the program as first element
  HANDLE token = nullptr;    // run as this primary token; null: as this process
  // The child's standard handles; null ones it does not get. They may be
  // non-inheritable: the child gets inheritable copies of them.
  HANDLE stdIn = nullptr, stdOut = nullptr, stdErr = nullptr;
  DWORD flags = CREATE_NO_WINDOW;  // creation flags
  void* environment = nullptr;     // a Unicode environment block; null: ours
  std::wstring desktop;            // empty: ours
  bool hidden = false;             // start its window hidden
};

struct Child {
  OwnedHandle process, thread;
  DWORD pid = 0;
};

// Starts the child. Its error names the failed call.
base::Result<Child> StartChild(const ChildStart& c);

}  // namespace win
