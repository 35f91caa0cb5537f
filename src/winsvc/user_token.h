// Choosing the token a program started for the logged-on user runs with:
// never with administrator rights, so an elevated administrator's program
// gets the limited half of the split token. The Windows calls are behind
// UserTokens; the choice is the same code for Windows and the tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"

namespace winsvc {

// A token or process handle, closed with its last copy.
using SysHandle = std::shared_ptr<void>;

// TOKEN_ELEVATION_TYPE: TokenElevationTypeFull is the elevated half of a split token.
enum class Elevation { Default = 1, Full = 2, Limited = 3 };

// The calls the choice needs. Errors carry their whole wording.
class UserTokens {
 public:
  virtual ~UserTokens() = default;
  // The session of this process.
  virtual base::Result<uint32_t> OwnSession() = 0;
  // The token of the user logged on in session; fails when nobody is.
  virtual base::Result<SysHandle> SessionUser(uint32_t session) = 0;
  virtual base::Result<Elevation> ElevationOf(const SysHandle& token) = 0;
  // The other half of a split token.
  virtual base::Result<SysHandle> Linked(const SysHandle& token) = 0;
  // Starts exe with args on the user's desktop under token, with the
  // environment of envToken's user; returns the process.
  virtual base::Result<SysHandle> Start(const std::string& exe, const std::string& args, const SysHandle& token,
                                        const SysHandle& envToken) = 0;
};

// Starts exe with args as the user logged on in this process's session. The
// tokens are closed before it returns; the caller owns the process.
base::Result<SysHandle> startInteractiveAgent(UserTokens& calls, const std::string& exe, const std::string& args);

}  // namespace winsvc
