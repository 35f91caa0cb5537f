// Every launcher gives its child exactly the handles the child needs. The
// parent holds an inheritable pipe and an inheritable event, as another
// launcher's pipe or a library's handle might be at the moment of a start;
// a probe child tries to write into the pipe and to reset the event by
// their handle values. A start in the old way, with inheritance and no
// list, shows that the probe finds such handles. The desktop's drag export
// starts this test program itself as its helper, which then probes too.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/text.h"
#include "child_probe.h"
#include "inventory/process.h"
#include "netscan/engine.h"
#include "netscan/platform.h"
#include "netscan/sock.h"
#include "net/http.h"
#include "net/websocket.h"
#include "platform/desktop.h"
#include "win/child_process.h"
#include "win/handle.h"
#include "winsvc/launch_win.h"
#include "winsvc/winsvc.h"

namespace {

namespace fs = std::filesystem;
using win::OwnedHandle;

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
         win::ChildStart c;
         c.application = base::Widen(probe());
         c.commandLine = L"\"" + c.application + L"\"";
         c.stdOut = in.get();
         c.stdErr = in.get();
         auto child = win::StartChild(c);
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

// A loopback server socket of the test's own, kept from every child.
struct Server {
  SOCKET s = INVALID_SOCKET;
  uint16_t port = 0;
  explicit Server(int type) {
    s = socket(AF_INET, type, 0);
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (type == SOCK_STREAM) listen(s, 8);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Server() { closesocket(s); }
  // The next connection, kept from children too.
  SOCKET accept() {
    SOCKET c = ::accept(s, nullptr, nullptr);
    SetHandleInformation(reinterpret_cast<HANDLE>(c), HANDLE_FLAG_INHERIT, 0);
    return c;
  }
};

// Whether the socket of this process that is connected to port would go to
// a child started with inheritance on. Wine hands inherited sockets over
// but its child cannot use them as sockets, so this looks at the flag in
// the parent: every handle value, the one whose peer is port.
std::optional<bool> inheritableSocketTo(uint16_t port) {
  for (uintptr_t v = 4; v < 65536; v += 4) {
    sockaddr_in peer{};
    int len = sizeof peer;
    if (getpeername(static_cast<SOCKET>(v), reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    if (peer.sin_family != AF_INET || ntohs(peer.sin_port) != port) continue;
    DWORD flags = 0;
    if (!GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags)) return std::nullopt;
    return (flags & HANDLE_FLAG_INHERIT) != 0;
  }
  return std::nullopt;
}

// The agent's sockets stay with the agent even where a child is started
// with inheritance on: the network clients' and the scanner's sockets are
// not inheritable. A plain socket is, which shows the check finds one.
TEST(ChildHandles, SocketsAreNotInherited) {
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  struct Case {
    const char* name;
    int type;
    bool leaks;
    // Connects to port, runs check while connected, then lets go.
    std::function<void(Server&, const std::function<void()>& check)> connect;
  };
  const Case cases[] = {
      {"plain socket", SOCK_STREAM, true,
       [](Server& srv, const std::function<void()>& check) {
         SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
         sockaddr_in a{};
         a.sin_family = AF_INET;
         a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         a.sin_port = htons(srv.port);
         ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
         check();
         closesocket(c);
       }},
      {"scanner TCP", SOCK_STREAM, false,
       [](Server& srv, const std::function<void()>& check) {
         auto ctx = base::Context::Background();
         auto c = netscan::TCPConn::Dial(ctx, "127.0.0.1", srv.port, netscan::deadlineWithin(ctx, std::chrono::seconds(10)));
         ASSERT_TRUE(c);
         check();
       }},
      {"scanner UDP", SOCK_DGRAM, false,
       [](Server& srv, const std::function<void()>& check) {
         auto c = netscan::UDPConn::Open(base::Context::Background(), "127.0.0.1", srv.port);
         ASSERT_TRUE(c);
         check();
       }},
      {"HTTP client", SOCK_STREAM, false,
       [](Server& srv, const std::function<void()>& check) {
         auto [ctx, cancel] = base::WithCancel(base::Context::Background());
         std::jthread request([ctx, port = srv.port] {
           net::HTTPRequest req;
           req.method = "GET";
           req.url = "http://127.0.0.1:" + std::to_string(port) + "/";
           (void)net::Do(ctx, req, net::HTTPOptions{});  // never answered: ends with the context
         });
         SOCKET peer = srv.accept();
         check();
         cancel();
         request.join();
         closesocket(peer);
       }},
      {"WebSocket client", SOCK_STREAM, false,
       [](Server& srv, const std::function<void()>& check) {
         auto [ctx, cancel] = base::WithCancel(base::Context::Background());
         std::jthread dial([ctx, port = srv.port] {
           (void)net::Dial(ctx, "ws://127.0.0.1:" + std::to_string(port) + "/ws", net::DialOptions{});
         });
         SOCKET peer = srv.accept();
         check();
         cancel();
         dial.join();
         closesocket(peer);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server srv(c.type);
    ASSERT_NE(srv.port, 0);
    c.connect(srv, [&] { EXPECT_EQ(inheritableSocketTo(srv.port), std::optional<bool>(c.leaks)); });
  }
  WSACleanup();
}

// The helper runs as LocalSystem with the user's environment, but its
// temporary folder is the service's own, not the user's.
TEST(HelperStart, TemporaryFolderIsTheServicesOwn) {
  DWORD session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  // As the installation leaves it.
  auto made = winsvc::ProtectDir(winsvc::ConfigDir());
  ASSERT_TRUE(made) << made.error().message();
  const fs::path temp = base::PathOf(winsvc::helperTempDir());
  std::error_code ec;
  fs::remove(temp / "av-probe-temp", ec);
  auto p = winsvc::launchHelper(probe(), session, "");
  ASSERT_TRUE(p) << p.error().message();
  waitFor(p->get());
  std::ifstream f(temp / "av-probe-temp");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), base::PathText(temp));
  EXPECT_EQ(base::PathText(temp), winsvc::ConfigDir() + "\\Temp");
  f.close();
  fs::remove(temp / "av-probe-temp", ec);
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "collect-file-drag") return probeHandles(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
