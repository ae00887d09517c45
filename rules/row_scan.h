// A contents page cut in one pass over its markup, without building its tree:
// the rows a list selector finds, each row's name, address and volume heading,
// and the next-page links, for CSS selectors without pseudo-classes (the list
// and next-page selectors chains of compounds, the row's selectors single
// compounds) on a UTF-8 or GBK page. The scan follows libxml2's HTML parser where
// pages are ordinary (its element names, attributes, character references,
// the elements a start tag closes, void and raw-text elements, the document's
// html, head and body); wherever a page or a rule goes beyond what the scan
// follows, it gives up and the caller cuts the page through the tree, so the
// two always agree.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/page.h"
#include "rules/rule.h"

namespace qb::rules {

// One row as the tree's selectors would find it: the values are as the page
// holds them (UTF-8; a name's text gathered as Page::TextOf does).
// A value of a row as the scan leaves it: its text; or, not copied, an
// attribute's value as the page holds it (no character reference in it), or
// the one text of an element that holds nothing else, still to be gathered as
// a name is (Page::TextOf). The views are into the scanned text.
struct RowValue {
  enum class Kind { Text, Verbatim, Gather };
  Kind kind = Kind::Text;
  std::string text;
  std::string_view inPage;
  // The value: `text`, `inPage`, or `inPage` gathered into `keep`.
  std::string_view Get(std::string& keep) const;
};

struct ScannedRow {
  bool volume = false;  // the volume selector found something in the row
  RowValue volumeText;  // what it found first
  RowValue name;        // the name selector's first value, "" when none
  RowValue address;     // the address selector's first value, "" when none
};

struct ScannedContents {
  std::vector<ScannedRow> rows;      // in document order, at most kMaxItems
  std::vector<std::string> next;     // the next-page selector's values, in document order
  std::optional<std::string> baseHref;  // the head's first <base href>, as written
};

// A chapter page as the tree's walk would find it: the content's lines as
// Page::AppendParagraphs gathers them (before cleaning), the title's text
// and the next-page selector's values (with each link's text where the rule
// has nextPageText).
struct ScannedChapter {
  std::string title;
  std::vector<Paragraph> raw;
  std::vector<std::pair<std::string, std::string>> next;
  std::optional<std::string> baseHref;
};

// Whether the scan can take the rule's chapter selectors (CSS without
// pseudo-classes, the content's paragraphs, drop selectors of one compound).
bool ScansChapter(const Rule& rule);
// The chapter in `page` (its ScanText());
// nullopt where the scan gives up. Pictures' addresses are made absolute
// by `page`, which is told the page's base.
std::optional<ScannedChapter> ScanChapter(const Rule& rule, Page& page);

// Whether the scan can take the stage's selectors at all.
bool ScansContents(const ContentsStage& stage);

// The rows of `utf8` (a page's ScanText()), their views into `utf8`; nullopt
// where the scan gives up.
std::optional<ScannedContents> ScanContents(const ContentsStage& stage, std::string_view utf8);

}  // namespace qb::rules
