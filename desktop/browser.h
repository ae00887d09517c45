// Opening an address in the user's web browser (a new window each time).
#pragma once

#include <functional>
#include <string>

namespace qb {

// Opens `address` (ASCII, already percent-encoded) in the desktop's browser;
// false when no browser could be started.
bool OpenInBrowser(const std::string& address);

// Test hook: replaces the browser; pass nullptr to restore it.
void SetBrowserOpenerForTests(std::function<bool(const std::string&)> opener);

}  // namespace qb
