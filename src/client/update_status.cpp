#include "client/update_status.h"

#include "update/status.h"

namespace client {

void showUpdateStatus(const base::Context& ctx, platform::UpdateDisplay& display, const std::string& path,
                      const std::string& version, base::Duration period) {
  do {
    auto s = update::ReadStatus(path);
    update::Status shown = s ? *s : update::Status{version, "", "", std::nullopt, ""};
    auto [first, second] = update::Lines(shown, update::LocalZone);
    display.ShowUpdate(first, second);
  } while (!ctx.WaitFor(period));
}

}  // namespace client
