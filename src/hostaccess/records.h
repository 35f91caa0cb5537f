// The host access rules as the server keeps them, and a change of them. Plain
// records: the dialogs use them without the network code.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace hostaccess {

struct HostAccess {
  std::vector<std::string> Tenants;  // other tenants that may reach this host
  bool Direct = false;               // direct access by host identifier
  bool operator==(const HostAccess&) const = default;
};

struct HostAccessChange {
  std::optional<bool> Direct;  // absent: unchanged
  std::string RemoveTenant;    // empty: none removed
  bool operator==(const HostAccessChange&) const = default;
};

// {"tenants":[...],"direct":b}. Decoding fails with "incomplete" unless both
// members are there and "tenants" is a list (null does not count).
std::string EncodeHostAccess(const HostAccess& a);
base::Result<HostAccess> DecodeHostAccess(std::string_view json);
extern const base::Error ErrIncomplete;

// "direct" only when set, "remove_tenant" only when not empty.
std::string EncodeHostAccessChange(const HostAccessChange& c);
base::Result<HostAccessChange> DecodeHostAccessChange(std::string_view json);

}  // namespace hostaccess
