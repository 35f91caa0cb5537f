// The parts of the host access dialog that need no window: its texts, which
// controls are enabled, and one load or change with the status it leaves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "hostaccess/records.h"
#include "platform/hostsettings.h"

namespace platform {

// Texts of the heading (control 0), the direct-access line (3) and its switch (4).
struct HostAccessLabels {
  std::string heading, direct, toggle;
  bool operator==(const HostAccessLabels&) const = default;
};
HostAccessLabels hostAccessLabels(const std::optional<hostaccess::HostAccess>& rules);

// Which controls may start something: refresh, the list, the direct switch, revoke.
struct HostAccessButtons {
  bool refresh = false, list = false, toggle = false, revoke = false;
  bool operator==(const HostAccessButtons&) const = default;
};
// selected: the list's current selection (LB_GETCURSEL; -1 for none).
HostAccessButtons hostAccessButtons(bool busy, const std::optional<hostaccess::HostAccess>& rules, int selected);

std::string revokeQuestion(std::string_view tenant);
inline constexpr std::string_view kDirectOnQuestion =
    "Direktzugriff auch ohne Mandantenfreigabe zulassen? Angemeldete Benutzer benötigen dafür weiterhin die Host-ID "
    "und das Host-Kennwort.";
inline constexpr std::string_view kConfirmCaption = "Host-Freigaben";

// The status shown while a request runs.
std::string busyStatus(bool change);

// What one refresh leaves on screen: the rules (none after a failure) and the status.
struct HostAccessResult {
  std::optional<hostaccess::HostAccess> access;
  std::string status;
};
// Sends the change (if any), then loads the rules again.
HostAccessResult refreshHostAccess(const base::Context& ctx, const HostAccessDialog& cfg,
                                   const std::optional<hostaccess::HostAccessChange>& change);

}  // namespace platform
