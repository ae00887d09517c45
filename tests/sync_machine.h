// Two program folders standing for two machines that share one WebDAV folder:
// what the reader and a sync do to a machine's files, as the programs do it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/positions.h"
#include "sync/engine.h"
#include "sync/state.h"
#include "temp_dir.h"

namespace qb::test {

inline const std::string kBook = "雪中悍刀行";
inline const std::string kSite = "多玩";

class Machine final {
 public:
  // `settingsFile`: also a settings.ini with the folder, the user and the device, for quillbay-cli.
  Machine(std::string device, std::string folderUrl, std::string user, std::string password,
          bool settingsFile = false)
      : device_(std::move(device)) {
    dav_.folder = std::move(folderUrl);
    dav_.user = std::move(user);
    dav_.password = std::move(password);
    EnsureFolder(setDir());
    if (settingsFile)
      std::ofstream(RealPath(setDir() + "settings.ini"))
          << "sync.url=" << dav_.folder << "\nsync.user=" << dav_.user << "\nsync.device=" << device_ << "\n";
  }
  std::string setDir() const { return dir_.gbk() + "set\\"; }
  const TempDir& dir() const { return dir_; }
  sync::DavOptions& dav() { return dav_; }
  const std::string& device() const { return device_; }

  // The reader shows chapter `chapter` of a book, scrolled to `offset`, and closes.
  void Read(int chapter, double offset = 0, const std::string& book = kBook, const std::string& site = kSite) {
    Lines list = LoadPositions(setDir());
    sync::BookPlace p;
    p.name = book;
    p.site = site;
    p.address = "http://book.example/" + std::to_string(book.size());
    p.chapter = chapter;
    p.chapterTitle = "第" + std::to_string(chapter + 1) + "章";
    p.offset = offset;
    static_cast<void>(sync::ApplyPlace(list, p));  // a new entry or a changed one: both are written below
    sync::SyncState state = sync::LoadSyncState(setDir());
    sync::RecordPlace(state, p, device_);
    EXPECT_EQ(SavePositions(setDir(), list), "");
    EXPECT_TRUE(sync::SaveSyncState(setDir(), state));
  }

  // One sync as the command line makes it: the list and the state saved after.
  sync::SyncResult Sync(sync::MoveBackDecider decider = {}, std::vector<sync::SyncedDocument*> documents = {}) {
    Lines list = LoadPositions(setDir());
    sync::SyncState state = sync::LoadSyncState(setDir());
    sync::SyncRequest request;
    request.dav = dav_;
    request.device = device_;
    request.decider = std::move(decider);
    request.documents = std::move(documents);
    sync::SyncResult r = sync::Synchronise(list, state, request);
    if (r.ok || r.failure != sync::DavError::Kind::Auth) {
      if (r.listChanged) EXPECT_EQ(SavePositions(setDir(), list), "");
      EXPECT_TRUE(sync::SaveSyncState(setDir(), state));
    }
    return r;
  }

  // The chapter the position list holds for the book; -1 when it has none.
  int Chapter(const std::string& book = kBook, const std::string& site = kSite) const {
    for (const std::string& entry : LoadPositions(setDir())) {
      Reading r;
      Mark m;
      ParseEntry(entry, r, m);
      if (GbkToUtf8(r.BookName) == book && GbkToUtf8(r.SiteName) == site) return ChapterOf(r);
    }
    return -1;
  }
  // The state's own place of the book.
  std::optional<sync::BookPlace> Local(const std::string& book = kBook) const {
    const sync::SyncState s = sync::LoadSyncState(setDir());
    const auto it = s.places.find(sync::PlaceFileName(kSite, book));
    if (it == s.places.end()) return std::nullopt;
    return it->second.local;
  }

 private:
  TempDir dir_;
  std::string device_;
  sync::DavOptions dav_;
};

// The place the folder holds for a book, read straight from the server's disk.
inline std::optional<sync::BookPlace> FolderPlace(const std::filesystem::path& folder, const std::string& book = kBook,
                                                  const std::string& site = kSite) {
  std::ifstream in(folder / "places" / sync::PlaceFileName(site, book), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return sync::FromJson(text);
}

}  // namespace qb::test
