// The sync password in the desktop's secret store, through QtKeychain (for the
// window; the command line reads the same entry through sync/secret_store.h).
#pragma once

#include <optional>
#include <string>

namespace qb::sync {

// Both wait for the store's answer (a local event loop); *error says why one failed.
std::optional<std::string> ReadKeychainPassword(const std::string& key, std::string* error);
bool WriteKeychainPassword(const std::string& key, const std::string& password, std::string* error);

}  // namespace qb::sync
