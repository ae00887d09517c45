// The shelf kept in the sync folder beside the reading places ("shelf.json"):
// two shelves edited apart merge book by book (by site and address). A book
// added on one side joins the other; a book removed on one side leaves the
// other too, and the removal is kept in the folder with its time, so that a
// third machine learns of it and an old copy does not bring the book back; a
// book added again after its removal stays. The shelf as last agreed with the
// folder is kept in SetDir + "shelf.synced.json" to tell a removal here from
// an addition there.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "shelf/shelf.h"
#include "sync/engine.h"

namespace qb {

// The shelf as the folder holds it: the books, and the removed keys with when.
struct SyncedShelf {
  Shelf books;
  std::map<std::string, int64_t> removed;  // ShelfBook::Key() → Unix seconds
};

// The folder's JSON (UTF-8) and back; nullopt for a text that is no such document.
std::string ShelfToJson(const SyncedShelf& shelf);
std::optional<SyncedShelf> ShelfFromJson(const std::string& json);

// The merge: `local` as it is now, `base` as last agreed (none: never
// synced), `remote` as the folder holds it (none: no file yet). Rows on both
// sides take the later reading and the longer contents.
SyncedShelf MergeShelves(const Shelf& local, const std::optional<SyncedShelf>& base,
                         const std::optional<SyncedShelf>& remote, int64_t now);

std::string ShelfSyncBaseFile(std::string_view setDir);  // SetDir + "shelf.synced.json"

// The shelf as a document of the sync: Merge reads and writes the local
// shelf under its lock (UpdateShelf) and keeps the agreed copy.
class ShelfDocument final : public sync::SyncedDocument {
 public:
  explicit ShelfDocument(std::string setDir) : setDir_(std::move(setDir)) {}
  std::string RemotePath() const override { return "shelf.json"; }
  std::string Merge(const std::optional<std::string>& remote) override;
  // Only a shelf the folder holds becomes the agreed copy: a send that
  // failed leaves the last agreement as it was.
  void Agreed(const std::string& text) override;
  // What went wrong with the local files in the last Merge ("" when nothing).
  const std::string& problem() const { return problem_; }

 private:
  std::string setDir_;
  std::string problem_;
};

}  // namespace qb
