// Host password hashes: the stored format and the installer's initial hash.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace password {

// Checks the layout of a hash text: "$argon2id$v=19$m=19456,t=2,p=1$" followed
// by a 16-byte salt and a 32-byte key, both standard Base64 without padding.
// The errors name what is wrong ("invalid password hash", "unsupported
// password hash parameters", "invalid password salt", "invalid password key").
base::Status checkHashFormat(std::string_view hash);

// Whether a text is a well-formed hash text (its format, not any password).
bool ValidHash(std::string_view hash);

// Stores hash at path unless a hash file exists already: an existing host
// password is never replaced by the installer's.
base::Status SaveInitialHostPasswordHash(const std::string& path, const std::string& hash);

// The entry rules of a new host password; the German answer, empty when the
// password may be stored.
std::string CheckHostPasswordEntry(std::string_view password);

// Checks the rules, hashes the password and replaces the hash file at path.
base::Status SaveHostPassword(const std::string& path, std::string_view password);

}  // namespace password
