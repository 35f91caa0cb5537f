// Windows: ICMP echo through IP Helper, the neighbour table as "arp -a"
// prints it, the adapters' own addresses, and neighbour resolution through
// IP Helper (ResolveIpNetEntry2, or SendARP where that is missing).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>
#include <netioapi.h>

#include "netscan/parallel.h"

#include "base/text.h"
#include "netscan/platform.h"
#include "netscan/records.h"
#include "win/child_process.h"

namespace netscan {

namespace {

struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

constexpr size_t kMaxArpOutput = 1 << 20;

}  // namespace

bool icmpPing(const base::Context& ctx, const std::string& ip) {
  std::string v4 = ip.rfind("::ffff:", 0) == 0 ? ip.substr(7) : ip;
  auto addr = ParseIPv4(v4);
  if (!addr || ctx.Done()) return false;
  HANDLE icmp = IcmpCreateFile();
  if (icmp == INVALID_HANDLE_VALUE || icmp == nullptr) return false;
  char payload[sizeof kPingPayload];
  std::memcpy(payload, kPingPayload, sizeof payload);
  unsigned char reply[256];
  DWORD n = IcmpSendEcho(icmp, htonl(*addr), payload, sizeof payload, nullptr, reply, sizeof reply, 800);
  IcmpCloseHandle(icmp);
  if (n == 0) return false;
  return reinterpret_cast<ICMP_ECHO_REPLY*>(reply)->Status == IP_SUCCESS;
}

std::string readNeighbors(const base::Context& ctx) {
  Handle readEnd, writeEnd;
  if (!CreatePipe(&readEnd.h, &writeEnd.h, nullptr, 0)) return "";
  // The system's own arp.exe by its full path, not whatever the search path finds first.
  wchar_t system[MAX_PATH];
  UINT len = GetSystemDirectoryW(system, MAX_PATH);
  if (len == 0 || len >= MAX_PATH) return "";
  win::ChildStart start;
  start.application = std::wstring(system, len) + L"\\arp.exe";
  start.commandLine = L"\"" + start.application + L"\" -a";
  // Its output and nothing else of ours.
  start.stdOut = writeEnd.h;
  start.stdErr = writeEnd.h;
  auto child = win::StartChild(start);
  if (!child) return "";
  HANDLE process = child->process.get();  // closed with child
  CloseHandle(writeEnd.h);
  writeEnd.h = nullptr;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string out;
  for (;;) {
    DWORD avail = 0;
    if (!PeekNamedPipe(readEnd.h, nullptr, 0, nullptr, &avail, nullptr)) break;  // closed: arp has ended
    if (avail > 0) {
      char buf[4096];
      DWORD got = 0;
      if (!ReadFile(readEnd.h, buf, std::min<DWORD>(avail, sizeof buf), &got, nullptr) || got == 0) break;
      if (out.size() < kMaxArpOutput) out.append(buf, std::min<size_t>(got, kMaxArpOutput - out.size()));
      continue;
    }
    if (ctx.Done() || std::chrono::steady_clock::now() > deadline) {
      TerminateProcess(process, 1);
      WaitForSingleObject(process, 2000);
      return "";
    }
    Sleep(20);
  }
  WaitForSingleObject(process, 2000);
  return out;
}

namespace {

// The IPv4 adapters with their addresses, as GetAdaptersAddresses lists
// them; empty when that fails.
std::vector<unsigned char> adapterAddresses() {
  ULONG size = 16384;
  std::vector<unsigned char> buf;
  ULONG r = ERROR_BUFFER_OVERFLOW;
  for (int tries = 0; tries < 3 && r == ERROR_BUFFER_OVERFLOW; tries++) {
    buf.resize(size);
    r = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER, nullptr,
                             reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (r != NO_ERROR) buf.clear();
  return buf;
}

}  // namespace

Neighbors localAddresses() {
  Neighbors out;
  std::vector<unsigned char> buf = adapterAddresses();
  if (buf.empty()) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    if (a->PhysicalAddressLength != 6) continue;
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", a->PhysicalAddress[0], a->PhysicalAddress[1],
                  a->PhysicalAddress[2], a->PhysicalAddress[3], a->PhysicalAddress[4], a->PhysicalAddress[5]);
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
      auto* in = reinterpret_cast<sockaddr_in*>(u->Address.lpSockaddr);
      out[IPv4Text(ntohl(in->sin_addr.s_addr))] = mac;
    }
  }
  return out;
}

}  // namespace netscan

namespace netscan {

namespace {

// Found by name in the system's iphlpapi.dll: ResolveIpNetEntry2 came with
// Vista, and an older or a stand-in system may lack it.
using ResolveIpNetEntry2Fn = DWORD(WINAPI*)(MIB_IPNET_ROW2*, const SOCKADDR_INET*);
using SendARPFn = DWORD(WINAPI*)(IPAddr, IPAddr, void*, ULONG*);

struct Resolvers {
  ResolveIpNetEntry2Fn resolve = nullptr;
  SendARPFn sendARP = nullptr;
};

const Resolvers& resolvers() {
  static const Resolvers r = [] {
    Resolvers out;
    HMODULE dll = LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dll) return out;  // kept loaded for the life of the process
    out.resolve = reinterpret_cast<ResolveIpNetEntry2Fn>(reinterpret_cast<void*>(GetProcAddress(dll, "ResolveIpNetEntry2")));
    out.sendARP = reinterpret_cast<SendARPFn>(reinterpret_cast<void*>(GetProcAddress(dll, "SendARP")));
    return out;
  }();
  return r;
}

std::string macText(const unsigned char* b) {
  char mac[18];
  std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  return mac;
}

// The neighbour's MAC; empty with known false when the system cannot tell.
std::string resolveOne(uint32_t addr, bool& known) {
  const Resolvers& r = resolvers();
  known = true;
  if (r.resolve) {
    MIB_IPNET_ROW2 row{};
    row.Address.si_family = AF_INET;
    row.Address.Ipv4.sin_family = AF_INET;
    row.Address.Ipv4.sin_addr.s_addr = htonl(addr);
    // The interface must be named: the one the system would send on.
    DWORD index = 0;
    if (GetBestInterface(htonl(addr), &index) == NO_ERROR) row.InterfaceIndex = index;
    DWORD e = r.resolve(&row, nullptr);
    if (e == NO_ERROR && row.PhysicalAddressLength == 6 && row.State >= NlnsReachable) return macText(row.PhysicalAddress);
    if (e == NO_ERROR || e == ERROR_BAD_NET_NAME || e == ERROR_NOT_FOUND || e == ERROR_HOST_UNREACHABLE) return "";
  } else if (r.sendARP) {
    ULONG mac[2] = {0, 0};
    ULONG len = 6;
    DWORD e = r.sendARP(htonl(addr), 0, mac, &len);
    if (e == NO_ERROR && len == 6) return macText(reinterpret_cast<unsigned char*>(mac));
    if (e == NO_ERROR || e == ERROR_BAD_NET_NAME || e == ERROR_GEN_FAILURE) return "";
  }
  known = false;
  return "";
}

// Resolutions at once; each blocks until the system has its answer (for an
// absent address after its own retries, about three seconds).
constexpr size_t kParallelResolves = 256;

}  // namespace

bool attachedNetwork(const Prefix& p) {
  const Resolvers& r = resolvers();
  if (!r.resolve && !r.sendARP) return false;
  std::vector<unsigned char> buf = adapterAddresses();
  if (buf.empty()) return false;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
      int bits = u->OnLinkPrefixLength;
      if (bits <= 0 || bits > 32 || bits > p.bits) continue;
      uint32_t mask = bits == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
      uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(u->Address.lpSockaddr)->sin_addr.s_addr);
      if ((ip & mask) == (p.addr & mask)) return true;
    }
  }
  return false;
}

void resolveNeighbors(const base::Context& ctx, const std::vector<uint32_t>& addrs, const answerFunc& answered) {
  Neighbors local = localAddresses();
  parallelFor(addrs.size(), kParallelResolves, [&](size_t i) {
    if (ctx.Done()) return;
    std::string ip = IPv4Text(addrs[i]);
    if (auto it = local.find(ip); it != local.end()) return answered(addrs[i], it->second);
    bool known = false;
    std::string mac = resolveOne(addrs[i], known);
    if (!known || !mac.empty()) answered(addrs[i], mac);
  });
}

int usableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
  int n = 0;
  for (; process; process &= process - 1) n++;
  return n;
}

}  // namespace netscan
