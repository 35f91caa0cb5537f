// Host password checks of an installed host and the grants they yield.
#pragma once

#include <string>

#include "client/agent.h"

namespace client {

struct authOutcome {
  hostGrant grant;
  std::string reason;  // empty on success, else the reply's "message"
};

authOutcome authorizeHost(agent& a, const protocol::Control& req);
bool validHostGrant(agent& a, const hostGrant& g, const std::string& sessionID);

// The entry rules of a new host password; empty when acceptable.
std::string CheckHostPasswordEntry(const std::string& password);
// Checks and stores a new host password sent by a technician; returns the
// reply's "message" (empty on success).
std::string changeHostPassword(agent& a, const std::string& password, const std::string& technician);

}  // namespace client
