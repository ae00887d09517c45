// The link check of an exported book: every local address of every page of
// the folder (href= and src=, quoted or not) must name a file there, and the
// pages index.htm lists, in its order.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace qb::test {

// Every local address the page refers to; addresses with a scheme point at the web.
inline std::vector<std::string> LocalLinks(const std::string& page) {
  std::vector<std::string> links;
  for (const std::string attr : {"href=", "src="}) {
    for (size_t at = page.find(attr); at != std::string::npos; at = page.find(attr, at + 1)) {
      const size_t start = at + attr.size();
      std::string value;
      if (start < page.size() && (page[start] == '"' || page[start] == '\'')) {
        const size_t end = page.find(page[start], start + 1);
        value = page.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
      } else {
        const size_t end = page.find_first_of(" >", start);
        value = page.substr(start, end == std::string::npos ? std::string::npos : end - start);
      }
      if (value.find("://") == std::string::npos) links.push_back(value);
    }
  }
  return links;
}

// "page -> address" for every local address of the folder's .htm pages that
// names no file; empty when the book passes. `links` counts the addresses seen.
inline std::vector<std::string> DeadLinks(const std::filesystem::path& folder, int* links = nullptr) {
  std::vector<std::string> dead;
  if (links) *links = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".htm") continue;
    for (const std::string& link : LocalLinks(ReadFile(entry.path()))) {
      if (links) ++*links;
      if (!std::filesystem::is_regular_file(folder / link))
        dead.push_back(entry.path().filename().string() + " -> " + link);
    }
  }
  return dead;
}

// The pages index.htm links to, in its order ("0.htm", "1.htm", …).
inline std::vector<std::string> IndexedPages(const std::filesystem::path& folder) {
  std::vector<std::string> pages;
  for (const std::string& link : LocalLinks(ReadFile(folder / "index.htm"))) pages.push_back(link);
  return pages;
}

}  // namespace qb::test
