// `quillbay-cli sync`: the reading places of this program folder against the
// WebDAV folder of sync.url, as the window's 立即同步 does.
#pragma once

#include <string>
#include <vector>

namespace qb::cli {

class Context;

// --now (also without options) syncs, --status prints the state, and
// --store-password puts the password read from standard input into the
// desktop's secret store. Throws std::runtime_error on failure (status 1).
void SyncCommand(Context& ctx, std::vector<std::string>& args);

}  // namespace qb::cli
