// The sync's settings (sync.url, sync.user, sync.device, sync.fingerprint,
// sync.interval-min) as a request, the password's sources, and the writing of
// a setting back into settings.ini (the window's 同步 menu does that).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sync/webdav.h"

namespace qb {
struct Settings;
}

namespace qb::sync {

// The environment variable a script hands the password in.
inline constexpr const char* kPasswordVariable = "QUILLBAY_SYNC_PASSWORD";

// The folder, user and accepted fingerprint of the settings (UTF-8), with the
// time-outs of the fetch settings (fetch.deadline-s) and a cap fit for small files.
DavOptions DavOptionsFrom(const Settings& s);
// True when sync.url is set.
bool SyncConfigured(const Settings& s);
// Minutes between two sends while reading (sync.interval-min; 0: none).
int SyncIntervalMinutes(const Settings& s);

// The name the password goes under in the secret store: user@folder.
std::string PasswordKey(std::string_view user, std::string_view folder);
inline constexpr const char* kPasswordService = "quillbay-sync";

// QUILLBAY_SYNC_PASSWORD when set, else the secret store's entry; nullopt
// (and *error) when neither has one.
std::optional<std::string> FindPassword(const DavOptions& o, std::string* error);

// Sets key=value (UTF-8) in SetDir + "settings.ini": the key's line, or its
// commented default, is replaced, else the line is appended. The file is
// replaced atomically. False when it could not be written.
[[nodiscard]] bool WriteSetting(std::string_view setDir, std::string_view key, std::string_view value);

}  // namespace qb::sync
