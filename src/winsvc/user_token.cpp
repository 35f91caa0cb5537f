#include "winsvc/user_token.h"

namespace winsvc {

base::Result<SysHandle> startInteractiveAgent(UserTokens& calls, const std::string& exe, const std::string& args) {
  auto session = calls.OwnSession();
  if (!session) return base::Fail(session.error());
  auto user = calls.SessionUser(*session);
  if (!user) return base::Fail(user.error());
  auto type = calls.ElevationOf(*user);
  if (!type) return base::Fail(type.error());
  SysHandle token = *user;
  if (*type == Elevation::Full) {
    auto limited = calls.Linked(*user);
    if (!limited) return base::Fail(limited.error());
    token = *limited;
  }
  // The environment is the user's either way; only the rights differ.
  return calls.Start(exe, args, token, *user);
}

}  // namespace winsvc
