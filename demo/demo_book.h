// A category and a book of the sample sites as plain values: a low header
// shared by the catalogue of the sample books (demo_catalog.h) and their
// chapter texts (demo_story.h).
#pragma once

#include <string>

namespace qb::demo {

struct Category {
  int id = 0;          // as the site numbers it in its links
  std::string name;    // UTF-8
  std::string group;   // 飞库 only: "网络原创", "经典文学" or "生活科教"
  std::string folder;  // 飞库 only: the path segment of its books
  int first = 0;       // index of its first book in the site's list
  int count = 0;       // books in it
};

struct Book {
  int site = 0;
  int index = 0;     // 0-based, in the site's list
  int number = 0;    // the book's number on the site
  int category = 0;  // index into Categories(site)
  std::string name;  // without 《》
  std::string author;
  std::string hero, companion, place;  // who and where the story is about
  int chapters = 0;
  bool serial = false;    // still being written
  bool pictures = false;  // some chapters carry pictures
  // The book whose titles and texts this one carries: itself, or for a book
  // two sample sites share, its copy on the other site.
  int storySite = 0, storyIndex = 0;
};

}  // namespace qb::demo
