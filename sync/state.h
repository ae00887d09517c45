// What this program folder knows about the sync, kept in SetDir +
// "SyncState.json" (UTF-8 JSON, written atomically): per book file its own
// latest place (with the fields the position list has no room for: the place
// in the page, the chapter's title, the time) and the place it last agreed on
// with the folder (the base). A book whose own place differs from its base has
// a change waiting to go out; a failed sync leaves it so, and the next one
// sends it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "sync/place.h"

namespace qb::sync {

struct PlaceState {
  std::optional<BookPlace> local;
  std::optional<BookPlace> base;
  bool Pending() const { return local && (!base || !local->SamePlace(*base)); }
};

struct LastSync {
  std::string time;    // UTC
  std::string result;  // "ok", or what failed
  int sent = 0;
  int taken = 0;
};

struct SyncState {
  // By file name in the folder (PlaceFileName).
  std::map<std::string, PlaceState> places;
  LastSync last;
  int PendingCount() const;
};

std::string SyncStateFile(std::string_view setDir);  // SetDir + "SyncState.json"
// The state of the folder; an empty one when there is none. A file that is
// not a state (damaged by hand) gives an empty state and *error: its books'
// places are still in the position list and are sent again.
SyncState LoadSyncState(std::string_view setDir, std::string* error = nullptr);
[[nodiscard]] bool SaveSyncState(std::string_view setDir, const SyncState& state);

}  // namespace qb::sync
