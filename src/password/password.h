// Host password hashes: Argon2id with fixed parameters, the stored hash text,
// the entry rules of a new host password, and storing it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace password {

// Hashes a password of 12 to 1024 bytes with a fresh 16-byte salt:
// "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<key>", both standard Base64 without
// padding.
base::Result<std::string> Hash(std::string_view password);

// Whether password matches the hash text. The error reports a malformed hash
// text ("invalid password hash", "unsupported password hash parameters",
// "invalid password salt", "invalid password key"), never a wrong password.
// A password longer than 1024 bytes does not match.
base::Result<bool> Verify(std::string_view password, std::string_view hash);

// The entry rules of a new host password with their German messages; empty
// when the password is acceptable.
std::string CheckHostPasswordEntry(std::string_view password);

// Whether a text is a well-formed hash text (its format, not any password).
bool ValidHash(std::string_view hash);

// Checks the password rules, hashes the password and stores the hash text.
base::Status SaveHostPassword(const std::string& path, std::string_view password);

// Stores hash at path unless a hash file exists already: an existing host
// password is never replaced by the installer's.
base::Status SaveInitialHostPasswordHash(const std::string& path, const std::string& hash);

// How many Argon2id derivations this process has run: the cost that outside
// requests can cause, counted for tests and measurements.
uint64_t Derivations();

}  // namespace password
