// Children get their handles through PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
// which limits inheritance to the listed handles; a child without any gets
// no inheritance at all.
#include "win/child_process.h"

#include <algorithm>
#include <vector>

#include "win/errors.h"

namespace win {

namespace {

// The attribute list of one start, freed with it.
class handleList {
 public:
  handleList() = default;
  handleList(const handleList&) = delete;
  handleList& operator=(const handleList&) = delete;
  ~handleList() {
    if (ready_) DeleteProcThreadAttributeList(list());
  }

  base::Status init(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) return base::Fail(errnoErr("InitializeProcThreadAttributeList", GetLastError()));
    buf_.resize(size);
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size))
      return base::Fail(errnoErr("InitializeProcThreadAttributeList", GetLastError()));
    ready_ = true;
    // The list keeps a pointer to handles: it must outlive the start.
    if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   handles.size() * sizeof(HANDLE), nullptr, nullptr))
      return base::Fail(errnoErr("UpdateProcThreadAttribute", GetLastError()));
    return {};
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data()); }

 private:
  std::vector<char> buf_;
  bool ready_ = false;
};

// The handles a child is given: the standard handles without nulls and
// repeats, in that order.
std::vector<HANDLE> childHandles(const ChildStart& c) {
  std::vector<HANDLE> out;
  for (HANDLE h : {c.stdIn, c.stdOut, c.stdErr})
    if (h && h != INVALID_HANDLE_VALUE && std::find(out.begin(), out.end(), h) == out.end()) out.push_back(h);
  return out;
}

}  // namespace

base::Result<Child> StartChild(const ChildStart& c) {
  // Inheritable copies, made here and closed right after the start, so that
  // none of our own handles ever needs to be inheritable.
  std::vector<HANDLE> given = childHandles(c);
  std::vector<OwnedHandle> copies;
  std::vector<HANDLE> inherited;
  for (HANDLE h : given) {
    HANDLE dup = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS))
      return base::Fail(errnoErr("DuplicateHandle", GetLastError()));
    copies.emplace_back(dup);
    inherited.push_back(dup);
  }
  auto copyOf = [&](HANDLE h) -> HANDLE {
    auto at = std::find(given.begin(), given.end(), h);
    return at == given.end() ? nullptr : inherited[static_cast<size_t>(at - given.begin())];
  };

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  if (!given.empty()) {
    si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = copyOf(c.stdIn);
    si.StartupInfo.hStdOutput = copyOf(c.stdOut);
    si.StartupInfo.hStdError = copyOf(c.stdErr);
  }
  if (c.hidden) {
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
  }
  std::wstring desktop = c.desktop;
  if (!desktop.empty()) si.StartupInfo.lpDesktop = desktop.data();

  handleList list;
  DWORD flags = c.flags;
  if (!inherited.empty()) {
    if (auto st = list.init(inherited); !st) return base::Fail(st.error());
    si.lpAttributeList = list.list();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  const BOOL inherit = inherited.empty() ? FALSE : TRUE;
  std::wstring line = c.commandLine;
  PROCESS_INFORMATION pi{};
  BOOL ok = c.token ? CreateProcessAsUserW(c.token, c.application.c_str(), line.data(), nullptr, nullptr, inherit,
                                           flags, c.environment, nullptr, &si.StartupInfo, &pi)
                    : CreateProcessW(c.application.c_str(), line.data(), nullptr, nullptr, inherit, flags,
                                     c.environment, nullptr, &si.StartupInfo, &pi);
  if (!ok) return base::Fail(errnoErr(c.token ? "CreateProcessAsUser" : "CreateProcess", GetLastError()));
  return Child{OwnedHandle(pi.hProcess), OwnedHandle(pi.hThread), pi.dwProcessId};
}

}  // namespace win
