// Every launcher gives its child exactly the handles the child needs. The
// parent holds an inheritable pipe and an inheritable event, as another
// launcher's pipe or a library's handle might be at the moment of a start;
// a probe child tries to write into the pipe and to reset the event by
// their handle values. A start in the old way, with inheritance and no
// list, shows that the probe finds such handles. The desktop's drag export
// starts this test program itself as its helper, which then probes too.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/text.h"
#include "child_probe.h"
#include "inventory/process.h"
#include "netscan/engine.h"
#include "netscan/platform.h"
#include "platform/desktop.h"
#include "platform/win/child_process.h"
#include "platform/win/handle.h"
#include "winsvc/launch_win.h"

namespace {

namespace fs = std::filesystem;
using platform::OwnedHandle;

fs::path here() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(std::wstring(path, n)).parent_path();
}

std::string probe() { return base::PathText(here() / "child_handle_probe.exe"); }

// The parent's handles that no child may get.
struct Bait {
  OwnedHandle pipeRead, pipeWrite, event;
  fs::path ran = fs::temp_directory_path() / ("av-child-ran-" + std::to_string(GetCurrentProcessId()));

  Bait() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (CreatePipe(&r, &w, &inherit, 0)) {
      pipeRead.reset(r);
      pipeWrite.reset(w);
    }
    event.reset(CreateEventW(&inherit, TRUE, TRUE, nullptr));
    SetEnvironmentVariableW(L"AV_PROBE_HANDLES", base::Widen(handles()).c_str());
    SetEnvironmentVariableW(L"AV_PROBE_RAN", ran.wstring().c_str());
  }
  ~Bait() {
    SetEnvironmentVariableW(L"AV_PROBE_HANDLES", nullptr);
    SetEnvironmentVariableW(L"AV_PROBE_RAN", nullptr);
  }
  std::string handles() const {
    return std::to_string(reinterpret_cast<uintptr_t>(pipeWrite.get())) + "," +
           std::to_string(reinterpret_cast<uintptr_t>(event.get()));
  }
  void reset() {
    SetEvent(event.get());
    std::error_code ec;
    fs::remove(ran, ec);
  }
  bool pipeTouched() const {
    DWORD avail = 0;
    return PeekNamedPipe(pipeRead.get(), nullptr, 0, nullptr, &avail, nullptr) && avail > 0;
  }
  bool eventTouched() const { return WaitForSingleObject(event.get(), 0) != WAIT_OBJECT_0; }
};

void waitFor(HANDLE process) { ASSERT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0); }

TEST(ChildHandles, EveryLauncherGivesOnlyTheChildsOwnHandles) {
  Bait bait;
  ASSERT_TRUE(bait.pipeWrite && bait.event);
  struct Case {
    const char* name;
    bool leaks;
    std::function<void()> start;  // returns once the child has ended
  };
  const Case cases[] = {
      {"inheritance without a list (the probe finds the handles)", true,
       [] {
         std::wstring line = L"\"" + base::Widen(probe()) + L"\"";
         STARTUPINFOW si{};
         si.cb = sizeof si;
         PROCESS_INFORMATION pi{};
         ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                    &si, &pi));
         OwnedHandle process(pi.hProcess), thread(pi.hThread);
         waitFor(process.get());
       }},
      {"StartChild with standard handles", false,
       [] {
         HANDLE r = nullptr, w = nullptr;
         ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
         OwnedHandle out(r), in(w);
         platform::ChildStart c;
         c.application = base::Widen(probe());
         c.commandLine = L"\"" + c.application + L"\"";
         c.stdOut = in.get();
         c.stdErr = in.get();
         auto child = platform::StartChild(c);
         ASSERT_TRUE(child) << child.error().message();
         waitFor(child->process.get());
       }},
      {"script runner", false,
       [] {
         auto p = inventory::startProcess(base::Context::Background(), probe(), {"-NoProfile"});
         ASSERT_TRUE(p) << p.error().message();
         char buf[256];
         while (true) {
           auto n = (*p)->Read(buf, sizeof buf);
           if (!n || *n == 0) break;
         }
         EXPECT_EQ((*p)->Wait(), "exit status 0");
       }},
      {"deployment", false,
       [] {
         netscan::Host host;
         host.Dir = base::PathText(fs::temp_directory_path() / ("av-child-deploy-" + std::to_string(GetCurrentProcessId())));
         host.PowerShell = probe();
         netscan::DeployRequest req;
         req.Targets = {"10.0.0.1"};
         req.Username = "techniker";
         req.Password = "Geheim!123";
         req.Command = "hostname";
         netscan::DeployRun run;
         run.State = "running";
         run.Results = {{"10.0.0.1", "running", ""}};
         (void)host.Deploy(base::Context::Background(), req, run, [](netscan::DeployRun) {});
         std::error_code ec;
         fs::remove_all(base::PathOf(host.Dir), ec);
       }},
      {"neighbour table", false,
       [] {
         // The system's arp.exe is the probe for this start.
         wchar_t sys[MAX_PATH];
         UINT n = GetSystemDirectoryW(sys, MAX_PATH);
         ASSERT_GT(n, 0u);
         fs::path arp = fs::path(std::wstring(sys, n)) / "arp.exe", saved = arp;
         saved += ".av-saved";
         std::error_code ec;
         fs::rename(arp, saved, ec);
         const bool had = !ec;
         ASSERT_TRUE(fs::copy_file(fs::path(base::Widen(probe())), arp, ec)) << ec.message();
         // Wine prefers its own arp.exe to a file of that name, unless told.
         HKEY key = nullptr;
         ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", 0, nullptr, 0, KEY_SET_VALUE,
                                   nullptr, &key, nullptr),
                   ERROR_SUCCESS);
         const wchar_t native[] = L"native";
         RegSetValueExW(key, L"arp.exe", 0, REG_SZ, reinterpret_cast<const BYTE*>(native), sizeof native);
         (void)netscan::readNeighbors(base::Context::Background());
         RegDeleteValueW(key, L"arp.exe");
         RegCloseKey(key);
         fs::remove(arp, ec);
         if (had) fs::rename(saved, arp, ec);
       }},
      {"drag helper", false,
       [] {
         auto desk = platform::NewDesktop(platform::Options{});
         ASSERT_TRUE(desk) << desk.error().message();
         auto* drag = dynamic_cast<platform::FileDragExporter*>(desk->get());
         ASSERT_NE(drag, nullptr);
         (void)drag->ExportFileDrag(base::Context::Background());  // the probe prints no list
         (*desk)->Close();
       }},
      {"program for the user", false,
       [&bait] {
         auto p = winsvc::startInteractiveAgent(
             probe(), "--handles=" + bait.handles() + " \"--ran=" + base::PathText(bait.ran) + "\"");
         ASSERT_TRUE(p) << p.error().message();
         waitFor(p->get());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bait.reset();
    c.start();
    ASSERT_TRUE(fs::exists(bait.ran)) << "the probe did not run";
    EXPECT_EQ(bait.pipeTouched(), c.leaks);
    EXPECT_EQ(bait.eventTouched(), c.leaks);
    // Empty the pipe for the next case.
    char buf[64];
    DWORD avail = 0, got = 0;
    while (PeekNamedPipe(bait.pipeRead.get(), nullptr, 0, nullptr, &avail, nullptr) && avail > 0)
      ReadFile(bait.pipeRead.get(), buf, sizeof buf, &got, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "collect-file-drag") return probeHandles(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
