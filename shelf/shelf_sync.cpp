/*
 * Turns the shelf into the folder's UTF-8 JSON and back, and merges three states of it: the local
 * rows, the copy last agreed on, and the folder's document. ShelfDocument::Merge parses the
 * folder's text and the agreed copy, merges them inside UpdateShelf and gives back the text to
 * send. Agreed then stores the accepted text, which is the base of the next merge. The two share
 * problem_: an error from Merge keeps Agreed from replacing the base.
 */
#include "shelf/shelf_sync.h"

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>

#include "base/paths.h"
#include "base/textfile.h"
#include "rules/charset.h"

namespace qb {

namespace {

using nlohmann::json;

std::string U(const std::string& gb) { return rules::Gb18030ToUtf8(gb); }
// A missing key or a value of another type reads as empty, since get on a non-string would throw.
std::string G(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? rules::Utf8ToGb18030(it->get<std::string>()) : std::string();
}
// A fraction or a number written as a string gives the fallback too, not a rounded value.
int64_t N(const json& j, const char* key, int64_t fallback) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

// The row of both sides: the later reading and the longer contents; names
// and the cover from whichever side has them.
ShelfBook Joined(const ShelfBook& a, const ShelfBook& b) {
  ShelfBook out = a;
  // Equal times keep `a`, the local row in MergeShelves.
  const ShelfBook& reader = b.readAt > a.readAt ? b : a;
  out.readEntry = reader.readEntry;
  out.readTitle = reader.readTitle;
  out.readAt = reader.readAt;
  // Taken apart from the reading, so news seen on either side stays seen: 120 entries with 100
  // seen, joined with 110 entries and 110 seen, give 120 and 110, ten of them new.
  out.seenEntries = std::max(a.seenEntries, b.seenEntries);
  const ShelfBook& longer = b.entries > a.entries ? b : a;
  out.entries = longer.entries;
  out.latestTitle = longer.latestTitle;
  out.foundAt = longer.foundAt;
  if (out.name.empty()) out.name = b.name;
  if (out.author.empty()) out.author = b.author;
  if (out.cover.empty()) out.cover = b.cover;
  return out;
}

}  // namespace

std::string ShelfToJson(const SyncedShelf& shelf) {
  json books = json::array();
  for (const ShelfBook& b : shelf.books)
    books.push_back({{"site", U(b.site)},
                     {"address", U(b.address)},
                     {"name", U(b.name)},
                     {"author", U(b.author)},
                     {"readEntry", b.readEntry},
                     {"readTitle", U(b.readTitle)},
                     {"entries", b.entries},
                     {"latestTitle", U(b.latestTitle)},
                     {"foundAt", b.foundAt},
                     {"readAt", b.readAt},
                     {"seenEntries", b.seenEntries},
                     {"cover", U(b.cover)}});
  json removed = json::array();
  for (const auto& [key, at] : shelf.removed) {
    // A key without a TAB goes out whole as the site, with an empty address.
    const size_t tab = key.find('\t');
    removed.push_back({{"site", U(key.substr(0, tab))},
                       {"address", U(tab == std::string::npos ? std::string() : key.substr(tab + 1))},
                       {"at", at}});
  }
  // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
  // would throw.
  return json{{"books", books}, {"removed", removed}}.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<SyncedShelf> ShelfFromJson(const std::string& text) {
  const json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("books") || !j["books"].is_array()) return std::nullopt;
  SyncedShelf out;
  std::set<std::string> keys;
  for (const json& b : j["books"]) {
    if (!b.is_object()) continue;
    ShelfBook book;
    book.site = G(b, "site");
    book.address = G(b, "address");
    book.name = G(b, "name");
    // The key is inserted last, so a row dropped for an empty field does not block a later
    // complete one. Of two rows with one key the first stays.
    if (book.site.empty() || book.address.empty() || book.name.empty() || !keys.insert(book.Key()).second) continue;
    book.author = G(b, "author");
    book.readEntry = static_cast<int>(N(b, "readEntry", -1));
    book.readTitle = G(b, "readTitle");
    book.entries = static_cast<int>(N(b, "entries", 0));
    book.latestTitle = G(b, "latestTitle");
    book.foundAt = N(b, "foundAt", 0);
    book.readAt = N(b, "readAt", 0);
    book.seenEntries = static_cast<int>(N(b, "seenEntries", 0));
    book.cover = G(b, "cover");
    out.books.push_back(std::move(book));
  }
  if (j.contains("removed") && j["removed"].is_array())
    for (const json& r : j["removed"])
      if (r.is_object()) out.removed[G(r, "site") + '\t' + G(r, "address")] = N(r, "at", 0);
  return out;
}

SyncedShelf MergeShelves(const Shelf& local, const std::optional<SyncedShelf>& base,
                         const std::optional<SyncedShelf>& remote, int64_t now) {
  SyncedShelf out;
  std::set<std::string> inBase;
  if (base) {
    for (const ShelfBook& b : base->books) inBase.insert(b.Key());
    out.removed = base->removed;
  }
  std::map<std::string, const ShelfBook*> here, there;
  for (const ShelfBook& b : local) here.emplace(b.Key(), &b);
  if (remote) {
    for (const ShelfBook& b : remote->books) there.emplace(b.Key(), &b);
    // A key not yet in the map starts at 0, so the later of the two removal times wins.
    for (const auto& [key, at] : remote->removed) out.removed[key] = std::max(out.removed[key], at);
  }
  // Removed here since the last agreement: agreed before, gone now.
  for (const std::string& key : inBase)
    if (!here.count(key)) out.removed[key] = std::max(out.removed[key], now);
  // A tie counts as removed: with a removal at 1000, a row last touched at 1000 goes and one
  // touched at 1001 stays.
  const auto removedAfter = [&](const std::string& key, int64_t at) {
    const auto it = out.removed.find(key);
    return it != out.removed.end() && it->second >= at;
  };
  std::set<std::string> kept;
  // The local rows in their order, then the folder's new ones in theirs.
  for (const ShelfBook& b : local) {
    const std::string key = b.Key();
    const auto other = there.find(key);
    // A row on both sides is joined whatever the removal records say. The next case needs a folder
    // document: without one, a row missing there proves nothing, and agreed rows stay unless a
    // removal record is as late as their last touch.
    if (other != there.end()) {
      out.books.push_back(Joined(b, *other->second));
    } else if (inBase.count(key) && remote) {
      // Agreed before and gone from the folder: removed on another machine.
      continue;
    } else if (removedAfter(key, std::max(b.readAt, b.foundAt))) {
      // Removed elsewhere after this row was last touched here.
      continue;
    } else {
      out.books.push_back(b);
    }
    kept.insert(key);
  }
  if (remote)
    for (const ShelfBook& b : remote->books) {
      const std::string key = b.Key();
      if (kept.count(key)) continue;
      // Not kept means the local shelf lacks it or the loop above dropped it; having been agreed
      // before, it does not come back, whatever its times.
      if (inBase.count(key)) continue;  // removed here
      if (removedAfter(key, std::max(b.readAt, b.foundAt))) continue;
      out.books.push_back(b);
      kept.insert(key);
    }
  // A book that is on the shelf again is no removal any more.
  for (const std::string& key : kept) out.removed.erase(key);
  return out;
}

std::string ShelfSyncBaseFile(std::string_view setDir) { return std::string(setDir) + "shelf.synced.json"; }

std::string ShelfDocument::Merge(const std::optional<std::string>& remoteText) {
  // An error left from an earlier round would make Agreed skip this one.
  problem_.clear();
  std::optional<SyncedShelf> remote;
  if (remoteText) remote = ShelfFromJson(*remoteText);  // a damaged file counts as none; the merge replaces it
  std::optional<SyncedShelf> base;
  // Without a readable base no row counts as removed here, so the rows of both sides join unless a
  // removal record holds them back.
  if (const auto text = ReadFileBytes(RealPath(ShelfSyncBaseFile(setDir_)))) base = ShelfFromJson(*text);
  SyncedShelf merged;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // The merge runs inside the callback so that it sees the rows as they are under the lock; a
  // change by another program cannot fall between reading and writing.
  problem_ = UpdateShelf(setDir_, [&](Shelf& shelf) {
    merged = MergeShelves(shelf, base, remote, now);
    shelf = merged.books;
    return true;
  });
  if (!problem_.empty()) {
    // The local shelf could not be read or written: the folder keeps what it has.
    return remoteText.value_or(ShelfToJson(SyncedShelf{}));
  }
  return ShelfToJson(merged);
}

void ShelfDocument::Agreed(const std::string& text) {
  // After a failed Merge the text is not what the local shelf holds. Kept as the base, it would
  // make the folder's rows that are missing here look removed here, and the next merge would drop
  // them.
  if (!problem_.empty()) return;
  if (!WriteFileAtomic(RealPath(ShelfSyncBaseFile(setDir_)), text)) problem_ = ShelfSyncBaseFile(setDir_);
}

}  // namespace qb
