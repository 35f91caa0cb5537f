#include "platform/win/capture_com.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace platform {

const base::Error ErrDeviceLost = base::Sentinel("dxgi: device lost");

namespace {

std::string hresultText(uint32_t hr) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "HRESULT 0x%08X", static_cast<unsigned>(hr));
  return buf;
}

}  // namespace

const base::Error& hresultCode(uint32_t hr) {
  // Few distinct codes ever fail, so the table stays small.
  static std::mutex mu;
  static std::map<uint32_t, base::Error> codes;
  std::lock_guard lock(mu);
  auto it = codes.find(hr);
  if (it == codes.end()) it = codes.emplace(hr, base::Sentinel(hresultText(hr))).first;
  return it->second;  // map nodes stay where they are
}

base::Error hresultError(const std::string& op, uint32_t hr) {
  std::string text = op + ": " + hresultText(hr);
  if (hr == 0x887A0005 || hr == 0x887A0007) return base::WrapText(std::move(text), ErrDeviceLost);
  return base::WrapText(std::move(text), hresultCode(hr));
}

}  // namespace platform
