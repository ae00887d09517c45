// A rule file: one site described as data, in JSON. The loader checks every
// field and compiles every selector once; a file that does not pass gives an
// error naming the file, the field and what is wrong, and no rule. The whole
// format is documented in docs/site-rules.md (and docs/site-rules.schema.json).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rules/charset.h"
#include "rules/regex.h"
#include "rules/selector.h"

namespace qb::rules {

inline constexpr int kRuleFormat = 1;

struct SiteStage {
  std::string name;  // shown in the site menu (UTF-8 as in the file)
  std::string base;  // scheme and host (and port), no closing "/"
  Charset charset = Charset::Auto;
  Charset fallbackCharset = Charset::Utf8;  // what "auto" falls back on
  std::vector<std::pair<std::string, std::string>> headers;
  int gapMs = 0;    // pause between two requests to the site
  int perHost = 2;  // requests to the site at the same time
  std::vector<std::string> blockPhrases;  // a page holding one of these is a block page
  std::vector<int> blockStatus;           // so is an answer with one of these statuses
};

// A list of named links: the categories.
struct CategoriesStage {
  bool present = false;
  std::string page;  // the category page, resolved against the base
  Selector list, name, address;
};

// How a list continues over pages: a next-page link, or addresses made from
// a template with {page} (and {1}…{9}: groups of pageFrom on the first
// page's address), up to the number lastPage gives.
struct Paging {
  Selector nextPage;
  std::string pageTemplate;
  std::shared_ptr<const Regex> pageFrom;
  Selector lastPage;
};

// A list of books: a category's book list or a search's answer.
struct BookListStage {
  bool present = false;
  Selector list, name, author, address, latest;
  Paging paging;
};

struct SearchStage {
  bool present = false;
  std::string page;  // the search address: a template with {key} and {page}
  bool post = false;
  std::string body;  // POST: template: {key}, {page}
  std::optional<Charset> keyCharset;  // {key} is encoded in this charset; default: the site's
  BookListStage results;
};

struct BookStage {
  bool present = false;
  Selector name, intro, author, cover, contents;
};

struct ContentsStage {
  Selector list, name, address, volume, nextPage;
  bool newestFirst = false;
};

struct ChapterStage {
  Selector content, title, nextPage;
  std::shared_ptr<const Regex> nextPageText;  // the link is followed only when its text matches
};

struct Replacement {
  std::shared_ptr<const Regex> regex;
  std::string with;
};

struct CleanSet {
  std::vector<Replacement> replace;
  std::vector<std::string> remove;  // phrases (UTF-8)
  std::vector<Selector> drop;       // elements left out (content only)
};

struct Rule {
  std::string file;  // the file (or import) it came from, for messages
  SiteStage site;
  CategoriesStage categories;
  BookListStage books;
  SearchStage search;
  BookStage book;
  ContentsStage contents;
  ChapterStage chapter;
  CleanSet cleanContent, cleanTitle;
};

// A rule file that did not pass: "file: field: what is wrong".
struct RuleError {
  std::string file;
  std::string field;  // e.g. "chapter.content", "site.headers.Referer", "[2].site.name"
  std::string message;
  std::string Text() const;
};

struct LoadResult {
  std::vector<Rule> rules;
  std::vector<RuleError> errors;
};

// One site per file. `fileName` names the source in messages.
LoadResult ParseRuleFile(std::string_view text, std::string_view fileName);
LoadResult LoadRuleFile(const std::filesystem::path& path);
// An imported text: one site, or an array of sites; each element that does
// not pass gives its error ("[i]." before the field) and the others load.
LoadResult ParseRuleImport(std::string_view text, std::string_view fileName);

}  // namespace qb::rules
