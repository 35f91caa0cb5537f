// Service installation against Wine's service control manager and registry:
// creation, upgrade in place, stopping, removal, the Ctrl+Alt+Del policy value
// and the configuration folder's access rule.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <fstream>
#include <thread>

#include "base/text.h"
#include "winsvc/service_win.h"
#include "winsvc/winsvc.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using winsvc::OwnedService;

// The fixture program is looked for beside the running test executable, so both must sit in one
// folder. The string is built from the returned length, which leaves out the terminator.
fs::path ownFolder() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return fs::path(std::wstring(buf, n)).parent_path();
}

// Readers rely on the defaults: when the service cannot be opened, readBack returns this struct
// with zeros and empty strings, and the comparisons in the test then fail without a crash.
struct ServiceSettings {
  DWORD type = 0, start = 0, errorControl = 0;
  std::string binaryPath, account, displayName, description;
};

// The manager's handle is closed on return, while the service handle stays usable without it. The
// result is empty when the service does not exist, and the caller can then read the reason with
// GetLastError. A handle kept open delays the deletion of the service, so callers must let go of
// it before Uninstall.
OwnedService openService() {
  OwnedService scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  return OwnedService(OpenServiceW(scm.get(), winsvc::kServiceName, SERVICE_ALL_ACCESS));
}

// What the service manager holds for the service, read back the way an
// administrator's tools read it.
ServiceSettings readBack() {
  ServiceSettings s;
  OwnedService svc = openService();
  if (!svc) return s;
  // Windows puts the fixed structure at the start of this buffer and the strings behind it, with
  // pointers into the same memory. The strings therefore have to be copied out before the buffer
  // is used again for the description.
  std::vector<BYTE> buf(16384);
  DWORD need = 0;
  if (QueryServiceConfigW(svc.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data()), buf.size(), &need)) {
    auto* q = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    s.type = q->dwServiceType;
    s.start = q->dwStartType;
    s.errorControl = q->dwErrorControl;
    s.binaryPath = base::Narrow(q->lpBinaryPathName);
    s.account = base::Narrow(q->lpServiceStartName);
    s.displayName = base::Narrow(q->lpDisplayName);
  }
  if (QueryServiceConfig2W(svc.get(), SERVICE_CONFIG_DESCRIPTION, buf.data(), buf.size(), &need)) {
    auto* d = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buf.data());
    // A service without a description gives a null pointer here, and the field then stays empty.
    if (d->lpDescription) s.description = base::Narrow(d->lpDescription);
  }
  return s;
}

// Zero is not one of the SERVICE_ states, which begin at 1, so it can stand for "no service" or
// "no answer". The handle is opened and closed within the call, so polling leaves none behind that
// would hold up a deletion.
DWORD state() {
  OwnedService svc = openService();
  SERVICE_STATUS st{};
  if (!svc || !QueryServiceStatus(svc.get(), &st)) return 0;
  return st.dwCurrentState;
}

// Looks up to 100 times with 100 ms between, about 10 s in all. Pending states are simply waited
// through, but a state that comes and goes between two looks is missed.
bool waitState(DWORD want) {
  for (int i = 0; i < 100; i++) {
    if (state() == want) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Opened in text mode, so a CR LF pair arrives as a single newline and the result compares with
// "stop\n". A missing file gives an empty string, the same as no stop at all.
std::string linesIn(const std::wstring& name) {
  fs::path p(name);
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The tests work on the one real service named by winsvc::kServiceName, so they cannot run side by
// side, and each begins and ends with it uninstalled. Source and target both come in two forms,
// with and without a blank in the path, because the registered command line must be quoted for one
// and not for the other.
class ServiceInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // A run that broke off may have left the service behind. Uninstall also succeeds when there is
    // none.
    ASSERT_TRUE(winsvc::Uninstall());
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    // The process id keeps the folders of two test runs apart.
    root = fs::path(tmp) / ("av-service-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(root / "plain");
    fs::create_directories(root / "with blank");
    plain = root / "plain" / "agent.exe";
    blank = root / "with blank" / "ambervolta agent.exe";
    fs::copy_file(ownFolder() / "win_service_fixture.exe", plain, fs::copy_options::overwrite_existing);
    fs::copy_file(ownFolder() / "win_service_fixture.exe", blank, fs::copy_options::overwrite_existing);
    // Bytes after the end of the program image do not keep Windows from loading it, so this copy
    // still runs while its content differs from plain. Comparing bytes then tells which of the two
    // was installed.
    std::ofstream(blank, std::ios::app | std::ios::binary) << "another build";  // told apart from plain
    // Where the service's copy goes (the program folder, which install
    // protects before).
    fs::create_directories(root / "program");
    fs::create_directories(root / "program files");
    progPlain = root / "program" / "agent.exe";
    progBlank = root / "program files" / "ambervolta agent.exe";
  }
  void TearDown() override {
    std::error_code ec;
    // The markers have to go before Uninstall: while one exists the fixture stays in its pending
    // stop, and the removal would wait for it in vain. The error code is there because usually no
    // marker exists.
    fs::remove(fs::path(progBlank.wstring() + L".stubborn"), ec);
    fs::remove(fs::path(progPlain.wstring() + L".stubborn"), ec);
    EXPECT_TRUE(winsvc::Uninstall());
    // Tries for about 5 s, 50 times 100 ms. Files still held after that are left in place without
    // failing the test.
    for (int i = 0; i < 50 && fs::exists(root); i++) {  // the stopped service program lets go of its file
      fs::remove_all(root, ec);
      if (ec) std::this_thread::sleep_for(100ms);
    }
  }
  std::string text(const fs::path& p) { return base::Narrow(p.wstring()); }

  // Binary mode, unlike linesIn, since programs are compared byte for byte and no line end may be
  // translated.
  static std::string bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  fs::path root, plain, blank, progPlain, progBlank;
};

TEST_F(ServiceInstall, CreatesUpgradesInPlaceAndRemoves) {
  auto st = winsvc::Install(text(plain), text(progPlain));
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_TRUE(waitState(SERVICE_RUNNING));
  ServiceSettings s = readBack();
  EXPECT_EQ(s.type, 0x10u);
  EXPECT_EQ(s.start, 2u);
  EXPECT_EQ(s.errorControl, 1u);
  // No quotes are expected here, which assumes that the path of the temp folder itself has no
  // blank.
  EXPECT_EQ(s.binaryPath, text(progPlain) + " --mode=host") << "the copy runs, not the file installed from";
  EXPECT_EQ(bytes(progPlain), bytes(plain));
  EXPECT_EQ(s.account, "LocalSystem");
  EXPECT_EQ(s.displayName, "Ambervolta Fernwartung");
  EXPECT_EQ(s.description,
            "Ambervolta Fernwartung: ermöglicht autorisierten Technikern den Fernzugriff auf diesen Computer.");

  // Upgrade while running: stopped, path rewritten (quoted), started again.
  st = winsvc::Install(text(blank), text(progBlank));
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_TRUE(waitState(SERVICE_RUNNING));
  // The fixture's record lies beside the program that was running, so the old copy's file is the
  // one to read. One line means that the upgrade sent a single stop control.
  EXPECT_EQ(linesIn(progPlain.wstring() + L".stops"), "stop\n");
  s = readBack();
  EXPECT_EQ(s.binaryPath, "\"" + text(progBlank) + "\" --mode=host");
  EXPECT_EQ(s.displayName, "Ambervolta Fernwartung");
  EXPECT_EQ(s.account, "LocalSystem");

  // Reinstall over the running copy: stopped first, then replaced.
  st = winsvc::Install(text(plain), text(progBlank));
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_TRUE(waitState(SERVICE_RUNNING));
  EXPECT_EQ(linesIn(progBlank.wstring() + L".stops"), "stop\n");
  EXPECT_EQ(bytes(progBlank), bytes(plain));
  EXPECT_FALSE(fs::exists(progBlank.wstring() + L".install")) << "no copy is left behind";

  // Upgrade of a stopped service: no stop control, straight to the update.
  OwnedService svc = openService();
  ASSERT_TRUE(winsvc::stopService(svc.get(), 10s));
  EXPECT_EQ(state(), static_cast<DWORD>(SERVICE_STOPPED));
  // The second line comes from the direct stopService call above. The install that follows finds
  // the service stopped and must leave the count at two.
  EXPECT_EQ(linesIn(progBlank.wstring() + L".stops"), "stop\nstop\n");
  st = winsvc::Install(text(blank), text(progPlain));
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_TRUE(waitState(SERVICE_RUNNING));
  EXPECT_EQ(linesIn(progBlank.wstring() + L".stops"), "stop\nstop\n");
  EXPECT_EQ(readBack().binaryPath, text(progPlain) + " --mode=host");
  // The file is named after the plain build but now holds the other one, which shows that the
  // content was replaced as well as the registered path.
  EXPECT_EQ(bytes(progPlain), bytes(blank));

  // Installed from the program folder's copy itself: nothing to copy.
  st = winsvc::Install(text(progPlain), text(progPlain));
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_TRUE(waitState(SERVICE_RUNNING));
  // With source and target the same path, a copy could destroy its own source, so the content is
  // compared again.
  EXPECT_EQ(bytes(progPlain), bytes(blank));

  svc.reset();  // a service is deleted once its last handle is closed
  ASSERT_TRUE(winsvc::Uninstall());
  // The failed open leaves its error code for the check below. A Windows call put in between could
  // overwrite it.
  OwnedService gone = openService();
  EXPECT_FALSE(gone);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_TRUE(winsvc::Uninstall()) << "removing an absent service succeeds";
}

// Three calls share one stop. The first sends the control and runs out of time, the second meets
// the pending stop and runs out of time again, and the third sees it finish once the marker is
// gone. The record must hold one line throughout.
TEST_F(ServiceInstall, StopWaitsOnlyAsLongAsAllowed) {
  ASSERT_TRUE(winsvc::Install(text(blank), text(progBlank)));
  ASSERT_TRUE(waitState(SERVICE_RUNNING));
  // The fixture does not finish stopping while this file exists. Deleting it later lets the stop
  // that is already pending complete, with no new control.
  std::ofstream(fs::path(progBlank.wstring() + L".stubborn")) << "x";
  OwnedService svc = openService();
  auto st = winsvc::stopService(svc.get(), 1s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "service did not stop within 1s");
  EXPECT_EQ(state(), static_cast<DWORD>(SERVICE_STOP_PENDING));
  // Pending: polled again, no second stop control.
  st = winsvc::stopService(svc.get(), 1s);
  ASSERT_FALSE(st);
  EXPECT_EQ(linesIn(progBlank.wstring() + L".stops"), "stop\n");
  fs::remove(progBlank.wstring() + L".stubborn");
  st = winsvc::stopService(svc.get(), 10s);
  EXPECT_TRUE(st) << st.error().message();
  EXPECT_EQ(linesIn(progBlank.wstring() + L".stops"), "stop\n");
  EXPECT_EQ(state(), static_cast<DWORD>(SERVICE_STOPPED));
}

// Wanted results: 2 becomes 3, because 2 | 1 = 3, and 3 stays 3. 7 has that bit too but lies
// outside 0 to 3, so it is replaced by 1, like an absent value or a text.
TEST(SoftwareSAS, SetsBitOneAndKeepsBitTwo) {
  struct Case {
    const char* name;
    DWORD type;  // 0: value absent
    DWORD value;
    DWORD want;
  } cases[] = {
      {"absent", 0, 0, 1}, {"0", REG_DWORD, 0, 1}, {"1", REG_DWORD, 1, 1}, {"2", REG_DWORD, 2, 3},
      {"3", REG_DWORD, 3, 3}, {"7", REG_DWORD, 7, 1}, {"text", REG_SZ, 0, 1}, {"quad 2", REG_QWORD, 2, 3},
  };
  HKEY key = nullptr;
  // Opens the key or creates it if it is absent. The 64-bit view is asked for explicitly, since a
  // 32-bit process would otherwise be redirected to a separate copy of the key.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, winsvc::kPolicyKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, which is what makes the "absent" case absent. The result
    // is ignored because there may be nothing to delete.
    RegDeleteValueW(key, L"SoftwareSASGeneration");
    if (c.type == REG_DWORD) {
      RegSetValueExW(key, L"SoftwareSASGeneration", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.value), 4);
    } else if (c.type == REG_QWORD) {
      // Registry data of this type is 8 bytes long, so the 32-bit case value is widened before its
      // address is passed.
      uint64_t v = c.value;
      RegSetValueExW(key, L"SoftwareSASGeneration", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&v), 8);
    } else if (c.type == REG_SZ) {
      // Four bytes: the digit and the terminator, two each. The text says 3 but the wanted result
      // is 1, so a number written as text must not be read as one.
      RegSetValueExW(key, L"SoftwareSASGeneration", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"3"), 4);
    }
    ASSERT_TRUE(winsvc::enableSoftwareSAS());
    DWORD type = 0, value = 0, size = 8;
    ASSERT_EQ(RegQueryValueExW(key, L"SoftwareSASGeneration", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    if (c.type == REG_QWORD && c.want == c.value) continue;  // left as it was
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(value, c.want);
  }
  RegCloseKey(key);
}

// The DACL as SDDL text, with the protected flag when protect is set.
std::string sddlOf(PACL dacl, bool protect) {
  SECURITY_DESCRIPTOR sd;
  InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&sd, TRUE, dacl, FALSE);
  if (protect) SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(&sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                            nullptr))
    return "";
  std::string out = base::Narrow(text);
  LocalFree(text);
  return out;
}

// Wine's ntdll exports this function and the Windows one does not. The library is loaded in every
// process, so asking for its handle is enough.
bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// A null or invalid SID gives an empty string, so a missing owner shows up as a difference in the
// recorded line.
std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!sid || !ConvertSidToStringSidW(sid, &text)) return "";
  std::string out = base::Narrow(text);
  LocalFree(text);
  return out;
}

// ProtectDir's system calls, recorded: the real file attributes (links are
// those the test names), every SetSecurity and RemoveLink as a line.
class RecordedCalls final : public winsvc::SecurityCalls {
 public:
  // One call makes one line, so owner and list set together would appear joined and fail the
  // comparison. Setting the owner of the top folder gives ".: owner S-1-5-32-544". The line is
  // recorded before the failure is returned, so a refused call appears too.
  DWORD SetSecurity(const std::wstring& path, SECURITY_INFORMATION info, PSID owner, PACL dacl) override {
    std::string line = name(path) + ":";
    if (info & OWNER_SECURITY_INFORMATION) line += " owner " + sidText(owner);
    if (info & DACL_SECURITY_INFORMATION) {
      bool prot = (info & PROTECTED_DACL_SECURITY_INFORMATION) != 0;
      line += std::string(prot ? " protected " : "") + ((info & UNPROTECTED_DACL_SECURITY_INFORMATION) ? " inherit " : "") +
              sddlOf(dacl, prot);
    }
    calls.push_back(line);
    return failOn == path ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
  }
  DWORD Attributes(const std::wstring& path) override {
    DWORD a = GetFileAttributesW(path.c_str());
    // A named link keeps its real folder bit, which decides between "folder link" and "file link".
    // A name with nothing on disk counts as a folder.
    if (links.count(path)) a = (a == INVALID_FILE_ATTRIBUTES ? FILE_ATTRIBUTE_DIRECTORY : a) | FILE_ATTRIBUTE_REPARSE_POINT;
    return a;
  }
  DWORD RemoveLink(const std::wstring& path, bool directory) override {
    calls.push_back(name(path) + ": remove " + (directory ? "folder link" : "file link"));
    // Forgetting the link makes the next Attributes call report an ordinary file or folder. The
    // entry on disk stays, so the code under test can go on as if a real folder had taken the
    // link's place.
    links.erase(path);
    return ERROR_SUCCESS;
  }
  // The path below the test's folder, "." for the folder itself.
  std::string name(const std::wstring& path) const {
    // Works on the text of the two paths alone, without asking the disk or resolving links.
    auto rel = fs::path(path).lexically_relative(root);
    return base::Narrow(rel.wstring());
  }
  fs::path root;
  // Full paths, compared as text: they must be spelled exactly as the code under test passes them.
  // The same goes for failOn, whose empty default matches no path.
  std::set<std::wstring> links;
  std::wstring failOn;
  std::vector<std::string> calls;
};

TEST(ConfigFolder, ProtectedForSystemAndAdministratorsOnly) {
  EXPECT_EQ(winsvc::ConfigDir(), "C:\\ProgramData\\Ambervolta");
  EXPECT_EQ(winsvc::UpdateStatusPath(), "C:\\ProgramData\\Ambervolta\\update-status.json");
  EXPECT_EQ(winsvc::ProgramDir(), "C:\\Program Files\\Ambervolta");
  EXPECT_EQ(winsvc::InstalledExePath(), "C:\\Program Files\\Ambervolta\\ambervolta-agent.exe");
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  // The extra level named after the process does not exist yet either, so the creation of parents
  // is tested too, and removing that level clears up everything.
  fs::path dir = fs::path(tmp) / ("av-protect-" + std::to_string(GetCurrentProcessId())) / "Ambervolta";
  const std::string kOwner = "S-1-5-32-544";  // Administrators
  // In SDDL: P blocks entries inherited from above, OICI passes an entry on to files and folders
  // inside, FA is full access, SY the system account and BA the Administrators group.
  const std::string kDacl = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

  // A new folder: created with its parents, then owner and access list.
  {
    RecordedCalls calls;
    calls.root = dir;
    auto st = winsvc::protectDirWith(base::Narrow(dir.wstring()), calls);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_THAT(calls.calls, ::testing::ElementsAre(".: owner " + kOwner, ".: protected " + kDacl));
  }

  // A folder that an ordinary user made first, with files and a folder of
  // theirs inside and links to elsewhere: all is taken over, the links go.
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "agent.json") << "{}";
  std::ofstream(dir / "sub" / "inventory.ps1") << "# swapped";
  fs::create_directories(dir / "to-windows");
  std::ofstream(dir / "to-hosts") << "";
  {
    RecordedCalls calls;
    calls.root = dir;
    calls.links = {(dir / "to-windows").wstring(), (dir / "to-hosts").wstring()};
    auto st = winsvc::protectDirWith(base::Narrow(dir.wstring()), calls);
    ASSERT_TRUE(st) << st.error().message();
    const std::string inherit = " inherit D:";  // an empty list: only the inherited entries apply
    // The order in which a folder lists its entries is not fixed, so the lines are compared as a
    // set and the orders that matter are checked below. The set is exact: an owner or list set on
    // one of the two links would be an extra line and fail.
    EXPECT_THAT(calls.calls, ::testing::UnorderedElementsAre(
                                 ".: owner " + kOwner, ".: protected " + kDacl, "agent.json: owner " + kOwner,
                                 "agent.json:" + inherit, "sub: owner " + kOwner, "sub:" + inherit,
                                 "sub\\inventory.ps1: owner " + kOwner, "sub\\inventory.ps1:" + inherit,
                                 "to-windows: remove folder link", "to-hosts: remove file link"));
    // The folder itself first, its owner before its list; a folder before
    // what is inside it.
    ASSERT_GE(calls.calls.size(), 2u);
    EXPECT_EQ(calls.calls[0], ".: owner " + kOwner);
    EXPECT_EQ(calls.calls[1], ".: protected " + kDacl);
    // Gives the position of a line in the record, or the record's length if it is absent.
    auto at = [&](const std::string& c) { return std::find(calls.calls.begin(), calls.calls.end(), c) - calls.calls.begin(); };
    EXPECT_LT(at("sub:" + inherit), at("sub\\inventory.ps1: owner " + kOwner));
  }

  // A link in the folder's own place is removed, not followed.
  {
    RecordedCalls calls;
    calls.root = dir;
    // The folder from the earlier blocks is still on disk and is merely reported as a link until
    // RemoveLink is called for it.
    calls.links = {dir.wstring()};
    ASSERT_TRUE(winsvc::protectDirWith(base::Narrow(dir.wstring()), calls));
    ASSERT_FALSE(calls.calls.empty());
    EXPECT_EQ(calls.calls[0], ".: remove folder link");
  }

  // A failure names the path and stops there.
  {
    RecordedCalls calls;
    calls.root = dir;
    calls.failOn = (dir / "sub").wstring();
    auto failed = winsvc::protectDirWith(base::Narrow(dir.wstring()), calls);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().message(), HasSubstr("SetNamedSecurityInfo(" + base::Narrow((dir / "sub").wstring()) + "): "));
  }
  fs::remove_all(dir.parent_path());
}

TEST(ConfigFolder, KeepsTheDaclOnTheFolder) {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  fs::path dir = fs::path(tmp) / ("av-protect2-" + std::to_string(GetCurrentProcessId())) / "Ambervolta";
  // The real system calls this time, where the test above used recorded ones, so the list is read
  // back from the disk.
  auto st = winsvc::ProtectDir(base::Narrow(dir.wstring()));
  ASSERT_TRUE(st) << st.error().message();
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  // The list returned here points into the descriptor, so freeing the descriptor releases both.
  ASSERT_EQ(GetNamedSecurityInfoW(dir.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  wchar_t* text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                   &text, nullptr));
  std::string got = base::Narrow(text);
  LocalFree(text);
  LocalFree(sd);
  // Cleared away before the skip, because GTEST_SKIP leaves the test at once.
  fs::remove_all(dir.parent_path());
  if (underWine()) GTEST_SKIP() << "Wine keeps no DACL on files; it reads back " << got;
  // Windows may add the auto-inherited flag and print "D:PAI" for "D:P". The whole text has to
  // match, so a third entry would fail.
  EXPECT_THAT(got, ::testing::MatchesRegex(R"(D:PA?I?\(A;OICI;FA;;;SY\)\(A;OICI;FA;;;BA\))"));
}

}  // namespace
