// Opening an address in the user's web browser (a new window each time).
#pragma once

#include <functional>
#include <string>

namespace qb {

// Opens `address` (ASCII, already percent-encoded) in the desktop's browser;
// false when no browser could be started.
bool OpenInBrowser(const std::string& address);

// Opens a local file or folder (UTF-8 path) with the desktop's program for
// it (a file manager for a folder); false when none could be started. Goes
// to the same test hook, as a file: address.
bool OpenLocalPath(const std::string& utf8Path);

// Test hook: replaces the browser; pass nullptr to restore it.
void SetBrowserOpenerForTests(std::function<bool(const std::string&)> opener);

}  // namespace qb
