// The desktop's secret store (Secret Service over D-Bus, through libsecret),
// without Qt, for the command line. Entries are those the window writes
// through QtKeychain: its schema with the attributes user (the key), server
// (the service) and type, so either side finds what the other stored.
#pragma once

#include <optional>
#include <string>

namespace qb::sync {

// The password stored under service and key; nullopt when there is none or
// the store cannot be reached (*error then says why).
std::optional<std::string> LookupSecret(const std::string& service, const std::string& key, std::string* error);
// Stores a password; false (and *error) when the store refused or is not there.
bool StoreSecret(const std::string& service, const std::string& key, const std::string& password, std::string* error);

}  // namespace qb::sync
