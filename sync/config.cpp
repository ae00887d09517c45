/*
 * Derives the sync's connection options, interval and password from the settings, and writes
 * single settings back to settings.ini. DavOptionsFrom comes first: FindPassword builds its lookup
 * key from the user and folder it prepared, so a password has to be stored under the same form of
 * both.
 */
#include "sync/config.h"

#include <cstdlib>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "net/http_client.h"
#include "sync/secret_store.h"

namespace qb::sync {

DavOptions DavOptionsFrom(const Settings& s) {
  DavOptions o;
  o.folder = GbkToUtf8(s.syncUrl);
  // The slash is part of the password key as well, so an address typed with or without it finds
  // the same entry.
  if (!o.folder.empty() && o.folder.back() != '/') o.folder += '/';
  o.user = GbkToUtf8(s.syncUser);
  o.acceptedFingerprint = GbkToUtf8(s.syncFingerprint);
  const HttpOptions http = WithFetchLimits(HttpOptions::Shared(), s);
  o.connectTimeoutMs = http.connectTimeoutMs;
  o.readTimeoutMs = http.readTimeoutMs;
  // Without a positive deadline in the settings, the DavOptions default stands.
  if (http.deadlineMs > 0) o.deadlineMs = http.deadlineMs;
  return o;
}

bool SyncConfigured(const Settings& s) { return !s.syncUrl.empty(); }

int SyncIntervalMinutes(const Settings& s) {
  // Text that is no number and negative values give 5; 0 passes through as 0, and 2000 is cut to
  // 1440, one day.
  const auto n = ParseDecimal(s.syncIntervalMin);
  if (!n || *n < 0) return 5;
  return std::min(*n, 24 * 60);
}

std::string PasswordKey(std::string_view user, std::string_view folder) {
  return std::string(user) + "@" + std::string(folder);
}

std::optional<std::string> FindPassword(const DavOptions& o, std::string* error) {
  // The variable wins over the secret store; set but empty, it counts as not set.
  if (const char* env = std::getenv(kPasswordVariable); env && *env) return std::string(env);
  std::string why;
  auto found = LookupSecret(kPasswordService, PasswordKey(o.user, o.folder), &why);
  if (!found && error)
    *error = "no password: set it in the window's 同步 menu (kept in the desktop's secret store) or hand it in " +
             std::string(kPasswordVariable) + " (" + why + ")";
  return found;
}

bool WriteSetting(std::string_view setDir, std::string_view key, std::string_view value) {
  const std::string path = std::string(setDir) + "settings.ini";
  std::string text;
  if (auto bytes = ReadFileBytes(RealPath(path))) text = std::move(*bytes);
  else text = DefaultSettingsText();
  const std::string line = std::string(key) + "=" + std::string(value);
  Lines lines = SplitLines(text);
  // The key's own line wins over its commented default, which the template lists.
  const auto find = [&](bool commented) -> std::string* {
    for (std::string& l : lines) {
      std::string_view v = l;
      if (v.starts_with("#") != commented) continue;
      if (commented) v.remove_prefix(1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      // The character after the key must be "=" or a space, so a longer key that begins with the
      // same letters does not match.
      if (v.starts_with(std::string(key) + "=") || v.starts_with(std::string(key) + " ")) return &l;
    }
    return nullptr;
  };
  bool done = false;
  // The whole line is replaced, so a commented default loses its "#" and takes effect in place.
  if (std::string* l = find(false); l) *l = line, done = true;
  else if (std::string* c = find(true); c) *c = line, done = true;
  if (!done) lines.push_back(line);
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return WriteFileAtomic(RealPath(path), out);
}

}  // namespace qb::sync
