// One fetched page as the selectors see it: parsed as HTML (libxml2's
// recovering parser, decoding the page's charset) when a CSS or XPath
// selector needs it, decoded to UTF-8 when a pattern needs it and parsed as
// JSON when a JSON path does, and the things selectors find in it. Everything a Page hands out lives as
// long as the Page. Errors (a regular expression over its limits, a page that
// is no JSON) are thrown as SelectError.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "rules/charset.h"
#include "rules/regex.h"
#include "rules/selector.h"
#include "rules/url.h"

namespace qb::rules {

class SelectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Something a list selector found: an element (or attribute or text node) of
// the page, a JSON value, or a piece of text (a regex group, an XPath string).
struct Item {
  enum class Kind { Node, Json, Text };
  Kind kind = Kind::Text;
  const void* ptr = nullptr;  // Node: xmlNode*; Json: const nlohmann::json*
  std::string text;           // Text
};

// A paragraph of chapter text, or a picture standing between paragraphs.
struct Paragraph {
  std::string text;     // UTF-8 here; GB18030 once a cutter hands it out
  std::string picture;  // the picture's absolute address; text is empty then
  bool operator==(const Paragraph&) const = default;
};

class Page final {
 public:
  // `bytes` must stay alive and unchanged as long as the Page.
  Page(std::string_view bytes, std::string_view address, std::string_view contentType, Charset ruleCharset,
       Charset fallback);
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // The page as UTF-8, every bad byte made U+FFFD.
  std::string_view Text();
  Charset charset() const { return charset_; }
  const std::string& address() const { return address_; }

  // What `sel` finds below `scope` (nullptr: the whole page), in document
  // order, at most kMaxItems.
  std::vector<Item> Select(const Selector& sel, const Item* scope);

  // The values `sel` picks below `scope` (UTF-8): for each thing found, its
  // text, inner HTML or attribute as the pick says; `fallback` stands for a
  // Default pick. Things without the attribute give nothing.
  std::vector<std::string> Values(const Selector& sel, const Item* scope, const Pick& fallback);
  // The value `sel` picks from one thing it found.
  std::string Value(const Selector& sel, const Item& item, const Pick& fallback) {
    return ValueOf(sel, item, sel.pick.kind == Pick::Kind::Default ? fallback : sel.pick);
  }
  // The first value, or "".
  std::string First(const Selector& sel, const Item* scope, const Pick& fallback);

  // The text of one item as a name shows it: script and style left out,
  // blanks collapsed.
  std::string TextOf(const Item& item);

  // A link of the page made absolute against the page's address (or its
  // <base href>); "" unless it is http or https.
  std::string Absolute(std::string_view link);
  // The page's <base href> as a scan of the page found it (nullopt: none),
  // for Absolute on a page whose tree is never built.
  void UseBaseHref(const std::optional<std::string>& href);
  // The page as the one-pass scans read it (row_scan.h): UTF-8 as it came
  // (valid, no byte order mark) or GBK decoded, which libxml2's parse reads
  // alike; nullopt for other pages.
  std::optional<std::string_view> ScanText();

  // Chapter text: the item's content as paragraphs (block elements and <br>
  // end a line; pictures become paragraphs of their own), leaving out the
  // elements in `dropped` and those matching one of `droppedBy`. Lines are
  // as found: cleaning comes after.
  void AppendParagraphs(const Item& item, const std::unordered_set<const void*>& dropped,
                        std::vector<Paragraph>& out, const std::vector<SimpleCompound>& droppedBy = {});

  RegexBudget& budget() { return budget_; }

 private:
  struct Html;
  struct JsonDoc;
  Html& Document();
  const void* JsonRoot();
  Html& Fragment(const std::string& text);
  const void* JsonOf(const std::string& text);
  std::vector<Item> RunXPath(const Selector& sel, const Item* scope);
  std::vector<Item> RunJson(const Selector& sel, const Item* scope);
  std::vector<Item> RunRegex(const Selector& sel, const Item* scope);
  std::string ValueOf(const Selector& sel, const Item& item, const Pick& pick);

  std::string_view bytes_;  // the page as fetched (the caller keeps it alive)
  // The page as UTF-8, made when first needed: bytes_ itself where they are
  // valid UTF-8 already, else owned_.
  std::string_view text_;
  std::string owned_;
  bool textReady_ = false;
  std::string address_;
  std::string baseAddress_;
  bool baseLooked_ = false;
  std::optional<WebAddressResolver> resolver_;  // against baseAddress_
  enum class ScanState { Unknown, Yes, No };
  ScanState gbkScan_ = ScanState::Unknown;
  std::string gbkText_;  // a GBK page decoded for ScanText()
  Charset charset_ = Charset::Utf8;
  RegexBudget budget_;
  std::unique_ptr<Html> html_;
  std::unique_ptr<JsonDoc> json_;
  std::map<std::string, std::unique_ptr<Html>> fragmentByText_;
  std::map<std::string, std::unique_ptr<JsonDoc>> jsonByText_;
};

}  // namespace qb::rules
