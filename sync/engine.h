// One sync of the reading places with the WebDAV folder: the position list
// (AutoMark, GBK entries) and the sync state of this program folder on one
// side, the folder's "places/" files on the other.
//
// Rules, per book:
// - only here, or changed only here since the last agreement (forwards or
//   back): sent;
// - only there: taken into the position list;
// - changed there, to a place further in the book: taken at once;
// - the folder's place lies before ours and changed there since we last
//   agreed (another machine went back): the decider is asked; yes takes it,
//   no keeps ours and sends it. Without a decider (the command line) ours is
//   kept, nothing is sent, and a note says so;
// - the same place: nothing moves.
// A file is sent under a temporary name and moved into place, so the folder
// never holds half of one. Nothing is written locally here: the caller saves
// the list and the state, and does not when the login was refused.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/textfile.h"
#include "sync/place.h"
#include "sync/state.h"
#include "sync/webdav.h"

namespace qb::sync {

// A document kept in the folder beside the places, with a merge of its own
// (the shelf plugs in here): after the places, its file is fetched, merged
// with the local one, and sent back when the merge differs from it.
class SyncedDocument {
 public:
  virtual ~SyncedDocument() = default;
  // Its path in the folder, such as "shelf.json".
  virtual std::string RemotePath() const = 0;
  // Merges the folder's text (none when it has no file) into the local
  // document, keeps the result locally, and gives the text the folder is to hold.
  virtual std::string Merge(const std::optional<std::string>& remote) = 0;
  // The folder holds `text` now (sent, or it held it already): the merge's
  // result is agreed on both sides.
  virtual void Agreed(const std::string& text) { static_cast<void>(text); }
};

// Asked when the folder holds a place before the local one: true moves back.
using MoveBackDecider = std::function<bool(const BookPlace& local, const BookPlace& remote)>;

struct SyncRequest {
  DavOptions dav;
  std::string device;
  // Only this book's file (the reader's open and close); empty: every book
  // of the list and every file of the folder.
  std::string onlyFile;
  MoveBackDecider decider;  // empty: keep the local place and say so
  std::vector<SyncedDocument*> documents;
};

struct SyncResult {
  bool ok = true;
  DavError::Kind failure = DavError::Kind::Network;  // when !ok
  std::string error;                                 // when !ok (UTF-8)
  std::string fingerprint;                           // a refused certificate's
  int sent = 0;
  int taken = 0;
  bool listChanged = false;
  std::vector<std::string> notes;  // UTF-8 lines for the user
  std::vector<std::string> takenFiles;
};

// The books of the position list as places, merged into the state's local
// places: a book whose chapter there is what the state holds keeps the
// state's record (page place, title, time); one that moved without the
// reader's record gets a new one, stamped now by `device`.
void RefreshLocalPlaces(const Lines& positions, SyncState& state, const std::string& device);

// The reader's record of a place it shows (time and device are set here).
void RecordPlace(SyncState& state, BookPlace place, const std::string& device);

// Puts a place into the position list: the book's entry (same name and site)
// gets its chapter, or a new entry is appended. True when the list changed.
bool ApplyPlace(Lines& positions, const BookPlace& place);

SyncResult Synchronise(Lines& positions, SyncState& state, const SyncRequest& request);

// The device name to use: sync.device when set, else the host name.
std::string DeviceName(const std::string& setting);

}  // namespace qb::sync
