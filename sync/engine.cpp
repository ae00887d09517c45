#include "sync/engine.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <set>

#include "base/gbk.h"
#include "base/positions.h"
#include "base/sites.h"
#include "base/utc_time.h"

namespace qb::sync {
namespace {

constexpr const char* kPlaces = "places/";

struct Book {
  int entry = -1;
  Reading reading;
};

bool IsBookEntry(const Reading& r) {
  return !r.BookName.empty() && r.BookName != LastReadName() && r.BookName != SavedFileName();
}

Reading ReadingOf(const std::string& entry) {
  Reading r;
  Mark m;
  ParseEntry(entry, r, m);
  return r;
}

// The temporary name a file goes up under: beside the file, named after it,
// the device and this process, so that two senders never share one.
std::string TemporaryName(const std::string& file, const std::string& device) {
  return ".tmp-" + Sha256Hex(device).substr(0, 8) + "-" + std::to_string(::getpid()) + "-" + file;
}

void Send(DavClient& dav, const std::string& file, const std::string& text, const std::string& device) {
  const std::string temporary = std::string(kPlaces) + TemporaryName(file, device);
  dav.Put(temporary, text);
  dav.Move(temporary, kPlaces + file);
}

std::string Describe(const BookPlace& p) {
  std::string s = "chapter " + std::to_string(p.chapter + 1);
  if (!p.chapterTitle.empty()) s += " (" + p.chapterTitle + ")";
  if (!p.device.empty()) s += " on " + p.device;
  if (!p.time.empty()) s += " at " + p.time;
  return s;
}

}  // namespace

std::string DeviceName(const std::string& setting) {
  if (!setting.empty()) return setting;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0]) return host;
  return "quillbay";
}

void RefreshLocalPlaces(const Lines& positions, SyncState& state, const std::string& device) {
  for (const std::string& entry : positions) {
    const Reading r = ReadingOf(entry);
    if (!IsBookEntry(r)) continue;
    BookPlace p;
    p.name = GbkToUtf8(r.BookName);
    p.site = GbkToUtf8(r.SiteName);
    p.address = GbkToUtf8(r.BookAddress);
    p.chapter = std::max(0, ChapterOf(r));
    PlaceState& s = state.places[PlaceFileName(p.site, p.name)];
    if (s.local && s.local->chapter == p.chapter) {
      if (s.local->address.empty()) s.local->address = p.address;
      continue;
    }
    // The base's page place stays when only the record is missing (a state written before).
    if (s.base && s.base->chapter == p.chapter) {
      s.local = s.base;
      continue;
    }
    p.time = UtcNow();
    p.device = device;
    s.local = std::move(p);
  }
}

void RecordPlace(SyncState& state, BookPlace place, const std::string& device) {
  place.time = UtcNow();
  place.device = device;
  PlaceState& s = state.places[PlaceFileName(place.site, place.name)];
  if (s.local && s.local->SamePlace(place)) return;
  if (place.author.empty() && s.local) place.author = s.local->author;
  s.local = std::move(place);
}

namespace {

// "2027-01-02T19:43:59Z" as Unix seconds in decimal text, as a position entry
// records when it was read; empty for a text that is no such time.
std::string EntrySeconds(const std::string& utc) {
  std::tm t{};
  if (utc.size() != 20 || std::sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ", &t.tm_year, &t.tm_mon, &t.tm_mday,
                                      &t.tm_hour, &t.tm_min, &t.tm_sec) != 6)
    return {};
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  const std::time_t seconds = ::timegm(&t);
  return seconds < 0 ? std::string() : std::to_string(static_cast<long long>(seconds));
}

}  // namespace

bool ApplyPlace(Lines& positions, const BookPlace& place) {
  const std::string name = Utf8ToGbk(place.name);
  const std::string site = Utf8ToGbk(place.site);
  // The entry carries the place's chapter title and time, so that the reader
  // tells it from an entry of the same book on another site by when it was read.
  Reading taken{name, site, Utf8ToGbk(place.address), std::to_string(place.chapter), Utf8ToGbk(place.chapterTitle),
                EntrySeconds(place.time), Utf8ToGbk(place.author)};
  for (std::string& entry : positions) {
    const Reading r = ReadingOf(entry);
    if (!IsBookEntry(r) || r.BookName != name || !SameSite(r.SiteName, site)) continue;
    const std::string address = r.BookAddress.empty() ? Utf8ToGbk(place.address) : r.BookAddress;
    if (MakeEntry(name, site, address, taken.ChapterIndex) ==
        MakeEntry(r.BookName, r.SiteName, r.BookAddress, r.ChapterIndex))
      return false;
    taken.BookAddress = address;
    if (taken.Author.empty()) taken.Author = r.Author;
    entry = MakeEntry(taken);
    return true;
  }
  positions.push_back(MakeEntry(taken));
  NormaliseEntries(positions);
  return true;
}

SyncResult Synchronise(Lines& positions, SyncState& state, const SyncRequest& request) {
  SyncResult result;
  RefreshLocalPlaces(positions, state, request.device);
  try {
    DavClient dav(request.dav);
    // The listing comes first: it proves the login before anything is written.
    std::set<std::string> files;
    std::vector<std::string> listed = dav.List(kPlaces);
    if (listed.empty()) {
      // A new folder: it and its places/ are made (a folder that is there already is fine).
      dav.MakeFolder("");
      dav.MakeFolder(kPlaces);
    }
    const std::string ownTemporary = ".tmp-" + Sha256Hex(request.device).substr(0, 8) + "-";
    for (const std::string& name : listed) {
      // What a killed sync of this device left behind goes; another device's may still be on its way.
      if (name.starts_with(ownTemporary)) {
        dav.Delete(kPlaces + name);
        continue;
      }
      if (name.starts_with("b-") && name.ends_with(".json")) files.insert(name);
    }
    for (const auto& [file, s] : state.places)
      if (s.local) files.insert(file);
    if (!request.onlyFile.empty()) files = {request.onlyFile};

    for (const std::string& file : files) {
      PlaceState& s = state.places[file];
      std::optional<BookPlace> remote;
      if (std::string body; dav.Get(kPlaces + file, body)) {
        std::string why;
        remote = FromJson(body, &why);
        if (!remote) result.notes.push_back(file + ": the folder's file is no place (" + why + "); ours replaces it");
      }
      const auto take = [&](const BookPlace& r) {
        if (ApplyPlace(positions, r)) result.listChanged = true;
        s.local = r;
        s.base = r;
        ++result.taken;
        result.takenFiles.push_back(file);
      };
      const auto send = [&]() {
        Send(dav, file, ToJson(*s.local), request.device);
        s.base = s.local;
        ++result.sent;
      };
      if (!s.local) {
        if (remote) take(*remote);
        continue;
      }
      if (!remote) {
        send();
        continue;
      }
      const int order = ComparePlaces(*remote, *s.local);
      if (order == 0) {
        s.base = *remote;
        continue;
      }
      // Unchanged there since we last agreed (or this device's own earlier
      // send, whose agreement a kill kept from being recorded): ours moved,
      // forwards or back, and goes out.
      if ((s.base && s.base->SamePlace(*remote)) || remote->device == request.device) {
        send();
        continue;
      }
      // Changed there: a place further in the book is taken at once.
      if (order > 0) {
        take(*remote);
        continue;
      }
      // Changed there, to a place before ours (another machine went back).
      if (request.decider) {
        if (request.decider(*s.local, *remote)) take(*remote);
        else send();
      } else {
        result.notes.push_back(s.local->name + ": kept the place here, " + Describe(*s.local) + "; the folder holds " +
                               Describe(*remote) + ", before it (the window asks whether to go back)");
      }
    }
    if (!request.documents.empty())
      for (const std::string& name : dav.List(""))
        if (name.starts_with(ownTemporary)) dav.Delete(name);
    for (SyncedDocument* doc : request.documents) {
      std::optional<std::string> remote;
      if (std::string body; dav.Get(doc->RemotePath(), body)) remote = std::move(body);
      const std::string merged = doc->Merge(remote);
      if (!remote || merged != *remote) {
        const std::string temporary = TemporaryName(doc->RemotePath(), request.device);
        dav.Put(temporary, merged);
        dav.Move(temporary, doc->RemotePath());
      }
      doc->Agreed(merged);
    }
  } catch (const DavError& e) {
    result.ok = false;
    result.failure = e.kind;
    result.error = e.what();
    result.fingerprint = e.fingerprint;
  }
  state.last.time = UtcNow();
  state.last.result = result.ok ? "ok" : result.error;
  state.last.sent = result.sent;
  state.last.taken = result.taken;
  return result;
}

}  // namespace qb::sync
