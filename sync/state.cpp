/*
 * Loads the sync state from JSON and writes it back, using the same place format as the files in
 * the folder. Loading is lenient piece by piece: a damaged place is dropped without losing the
 * others, and a file that cannot be used gives an empty state. Saving writes the whole state each
 * time, so whatever loading dropped is gone after the next save.
 */
#include "sync/state.h"

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "base/textfile.h"

namespace qb::sync {
namespace {

// Goes through ToJson so that its field list and its replacing of invalid UTF-8 hold here too.
nlohmann::json PlaceJson(const BookPlace& p) { return nlohmann::json::parse(ToJson(p)); }

// A missing record and one that FromJson refuses look alike to the caller: both give nullopt.
std::optional<BookPlace> PlaceOf(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_object()) return std::nullopt;
  return FromJson(it->dump());
}

constexpr size_t kStateMaxBytes = 64 * 1024 * 1024;

}  // namespace

int SyncState::PendingCount() const {
  int n = 0;
  for (const auto& [file, s] : places) n += s.Pending() ? 1 : 0;
  return n;
}

std::string SyncStateFile(std::string_view setDir) { return std::string(setDir) + "SyncState.json"; }

SyncState LoadSyncState(std::string_view setDir, std::string* error) {
  SyncState state;
  ReadProblem problem{};
  const auto bytes = ReadFileBytes(RealPath(SyncStateFile(setDir)), kStateMaxBytes, &problem);
  if (!bytes) {
    // A file that does not exist is the normal first run and no error; one that exists but gave no
    // bytes is reported.
    if (error && PathExists(SyncStateFile(setDir))) *error = "SyncState.json cannot be read";
    return state;
  }
  const nlohmann::json j = nlohmann::json::parse(*bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    if (error) *error = "SyncState.json is not a sync state";
    return state;
  }
  if (const auto places = j.find("places"); places != j.end() && places->is_object()) {
    for (const auto& [file, entry] : places->items()) {
      if (!entry.is_object()) continue;
      PlaceState s{PlaceOf(entry, "local"), PlaceOf(entry, "base")};
      // One half is enough to keep an entry: a base alone can still give RefreshLocalPlaces its
      // page place, and a local place alone counts as pending.
      if (s.local || s.base) state.places[file] = std::move(s);
    }
  }
  if (const auto last = j.find("last"); last != j.end() && last->is_object()) {
    state.last.time = last->value("time", "");
    state.last.result = last->value("result", "");
    state.last.sent = last->value("sent", 0);
    state.last.taken = last->value("taken", 0);
  }
  return state;
}

bool SaveSyncState(std::string_view setDir, const SyncState& state) {
  nlohmann::ordered_json j;
  j["format"] = 1;
  nlohmann::ordered_json places = nlohmann::ordered_json::object();
  for (const auto& [file, s] : state.places) {
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    // An absent half is left out, not written as null, and PlaceOf reads it back as nullopt.
    if (s.local) e["local"] = PlaceJson(*s.local);
    if (s.base) e["base"] = PlaceJson(*s.base);
    places[file] = std::move(e);
  }
  j["places"] = std::move(places);
  j["last"] = {{"time", state.last.time}, {"result", state.last.result}, {"sent", state.last.sent},
               {"taken", state.last.taken}};
  return WriteFileAtomic(RealPath(SyncStateFile(setDir)),
                         j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

}  // namespace qb::sync
