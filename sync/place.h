// One book's reading place as the sync keeps it: the record behind one small
// JSON file per book in the WebDAV folder, and the order of two places.
//
// Texts are UTF-8 here (the files are JSON); the position list (AutoMark)
// keeps GBK, and sync/engine.cpp converts between them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb::sync {

struct BookPlace {
  std::string name;
  std::string author;
  std::string site;     // the site's display name, as the position list records it
  std::string address;  // the book's address on that site
  int chapter = 0;      // the index in the book's contents, from 0
  std::string chapterTitle;
  double offset = 0;    // the place in the chapter's page: 0 top .. 1 bottom
  std::string time;     // when the place was reached, UTC, "2027-01-02T19:43:59Z"
  std::string device;   // the machine that reached it (sync.device)

  // Same book, same place: what the files compare by, not who or when.
  bool SamePlace(const BookPlace& o) const;
  // Same place and the same stamp (time and device): the very same record.
  bool SameRecord(const BookPlace& o) const { return SamePlace(o) && time == o.time && device == o.device; }
};

// Which of two places of one book lies further in it (chapter, then the
// place in the page); 0 for the same place.
int ComparePlaces(const BookPlace& a, const BookPlace& b);

// The book a place belongs to: its site and name, as the position list tells books apart.
std::string BookKey(std::string_view site, std::string_view name);
// The name of the book's file in the folder: a hash of the key, so that any
// name makes a plain, short file name ("b-<32 hex digits>.json").
std::string PlaceFileName(std::string_view site, std::string_view name);

std::string ToJson(const BookPlace& p);
// The record of a file; nullopt (and *error) for anything that is not one.
std::optional<BookPlace> FromJson(std::string_view text, std::string* error = nullptr);

// The lower-case hex SHA-256 of some bytes.
std::string Sha256Hex(std::string_view bytes);

}  // namespace qb::sync
