// Host password checks of an installed host and the grants they yield.
#pragma once

#include <string>

#include "client/agent.h"

namespace client {

struct authOutcome {
  hostGrant grant;
  std::string reason;  // empty on success, else the reply's "message"
};

// Checks the password of a "host_auth" request against the stored hash, under
// the agent's attempt limiter.
authOutcome authorizeHost(agent& a, const protocol::Control& req);
// Whether a grant admits the session with this id now: same id, not expired,
// and the hash file unchanged since the check.
bool validHostGrant(agent& a, const hostGrant& g, const std::string& sessionID);

// Checks and stores a new host password sent by a technician; returns the
// reply's "message" (empty on success).
std::string changeHostPassword(agent& a, std::string_view password, const std::string& technician);

}  // namespace client
