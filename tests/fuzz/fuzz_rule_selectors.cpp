// Fuzzing the selector engine over hostile HTML: the input's first line is a
// selector (any kind), the rest a page in a charset picked by the first byte.
// The selector compiles or is refused; on the page it finds what it finds
// within the limits. The cutters of a fixed rule then run on the same page:
// every address they give is http or https, every paragraph starts with the
// two full-width spaces, and no name holds a control character. Where the
// contents and chapter cutters' one-pass scan takes the page, it cuts it as
// the tree does.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "rules/cut.h"
#include "rules/page.h"
#include "rules/rule.h"
#include "rules/selector.h"

namespace {

const qb::rules::Rule& FixedRule() {
  static const qb::rules::Rule rule = [] {
    const auto r = qb::rules::ParseRuleFile(R"json({
      "site": {"name": "fuzz", "base": "http://fuzz.test", "charset": "auto", "fallbackCharset": "gbk"},
      "categories": {"page": "/", "list": "ul li, div.sort > a", "name": "a", "address": "a"},
      "books": {"list": "tr:nth-child(odd)", "name": "td:first-child", "author": "td:last-child",
                "address": "a @href", "latest": "xpath:.//td[2]", "nextPage": "a[rel=next]"},
      "book": {"intro": "#intro", "cover": "img @src", "contents": "a.contents"},
      "contents": {"list": "dl > *", "volume": "dt", "name": "a", "address": "a", "nextPage": "a.next",
                   "newestFirst": true},
      "chapter": {"title": "h1", "content": "#content, div.text", "nextPage": "a.next"},
      "clean": {"content": {"replace": [{"regex": "(?m)^.*广告.*$", "with": ""}, {"regex": "(\\w+)@", "with": "$1"}],
                            "remove": ["本站"], "drop": ["script", "[class*=ad]"]},
                "title": {"replace": [{"regex": "\\s*\\(\\d+\\)$", "with": ""}]}}})json",
                                            "fixed.json");
    if (r.rules.empty()) std::abort();
    return r.rules.front();
  }();
  return rule;
}

// UTF-8 and GBK rules whose selectors the one-pass scans take (row_scan.h):
// where the scan takes a page, it must cut it as the tree does.
const std::vector<qb::rules::Rule>& ScanRules() {
  static const std::vector<qb::rules::Rule> rules = [] {
    std::vector<qb::rules::Rule> out;
    for (const char* charset : {"utf-8", "gbk"})
    for (const char* contents :
         {R"({"list": "dl > *", "volume": "dt", "name": "a", "address": "a", "nextPage": "a.next"})",
          R"({"list": "#list dd, ul.chapters > li", "name": "span, a.t @title", "address": "a, [data-href] @data-href",
              "nextPage": "div.pager a[rel~=next], a[href$='2.html']"})",
          R"({"list": "table tr > td", "name": "*", "address": "[href^=http], a", "volume": "b, h3"})"}) {
      const auto r = qb::rules::ParseRuleFile(
          std::string(R"({"site": {"name": "fuzz", "base": "http://fuzz.test", "charset": ")") + charset + R"("},
                          "chapter": {"title": "h1, div.t @title", "content": "#c, div.text", "nextPage": "div.b a",
                                      "nextPageText": "下|next"},
                          "clean": {"title": {"replace": [{"regex": "\\d+", "with": "#"}]},
                                    "content": {"drop": ["script", "div.ad", "[class*=tip]"], "remove": ["本站"]}},
                          "contents": )" + contents + "}",
          "scan.json");
      if (r.rules.empty()) std::abort();
      out.push_back(r.rules.front());
    }
    return out;
  }();
  return rules;
}

bool SameContents(const qb::rules::CutResult<qb::rules::ContentsPage>& a,
                  const qb::rules::CutResult<qb::rules::ContentsPage>& b) {
  return a.error == b.error && a.value.nextPage == b.value.nextPage && a.value.entries == b.value.entries;
}

bool HasControl(const std::string& gb) {
  for (const char c : gb)
    if (static_cast<unsigned char>(c) < 0x20) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  const std::string_view selector = input.substr(0, nl);
  const std::string_view page = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  const uint8_t pick = size ? data[0] % 5 : 0;
  const qb::rules::Charset charsets[] = {qb::rules::Charset::Auto, qb::rules::Charset::Utf8, qb::rules::Charset::Gbk,
                                         qb::rules::Charset::Gb18030, qb::rules::Charset::Big5};
  std::string error;
  if (const auto sel = qb::rules::CompileSelectorString(selector, error)) {
    qb::rules::Page p(page, "http://fuzz.test/a/b.html", "", charsets[pick], qb::rules::Charset::Gbk);
    try {
      for (const auto& v : p.Values(*sel, nullptr, {qb::rules::Pick::Kind::Attr, "href"})) {
        const std::string a = p.Absolute(v);
        if (!a.empty() && a.rfind("http://", 0) != 0 && a.rfind("https://", 0) != 0) std::abort();
      }
      const auto items = p.Select(*sel, nullptr);
      std::vector<qb::rules::Paragraph> paragraphs;
      for (size_t i = 0; i < items.size() && i < 8; ++i) p.AppendParagraphs(items[i], {}, paragraphs);
    } catch (const qb::rules::SelectError&) {
    }
  } else if (error.empty()) {
    std::abort();
  }

  const qb::rules::Rule& rule = FixedRule();
  const qb::rules::PageInput in{input, "http://fuzz.test/book/1/2.html", pick == 1 ? "text/html; charset=utf-8" : ""};
  const auto categories = qb::rules::CutCategories(rule, in);
  for (const auto& c : categories.value)
    if (c.address.rfind("http", 0) != 0 || HasControl(c.name)) std::abort();
  const auto books = qb::rules::CutBookList(rule, in);
  for (const auto& b : books.value.books)
    if (b.address.rfind("http", 0) != 0 || HasControl(b.name) || HasControl(b.author)) std::abort();
  (void)qb::rules::CutBook(rule, in);
  const auto contents = qb::rules::CutContents(rule, in);
  const auto finished = qb::rules::FinishContents(rule, contents.value.entries);
  if (finished.size() > contents.value.entries.size()) std::abort();
  for (const auto& scanRule : ScanRules()) {
    const qb::rules::PageInput scanPage{page, "http://fuzz.test/book/1/2.html", "text/html"};
    // Either way (the scan where it takes the page, else the tree) the cut is the tree's.
    const auto contents = qb::rules::CutContents(scanRule, scanPage);
    if (!SameContents(contents, qb::rules::CutContents(scanRule, scanPage, qb::rules::CutWay::Tree))) std::abort();
    const auto chapter = qb::rules::CutChapter(scanRule, scanPage, "http://fuzz.test/book/1/2.html");
    const auto tree = qb::rules::CutChapter(scanRule, scanPage, "http://fuzz.test/book/1/2.html", qb::rules::CutWay::Tree);
    if (tree.error != chapter.error || tree.value.title != chapter.value.title ||
        tree.value.nextPage != chapter.value.nextPage || tree.value.paragraphs != chapter.value.paragraphs)
      std::abort();
  }
  const auto chapter = qb::rules::CutChapter(rule, in, "http://fuzz.test/book/1/2.html");
  for (const auto& p : chapter.value.paragraphs) {
    if (p.picture.empty() ? p.text.rfind("\xA1\xA1\xA1\xA1", 0) != 0 : p.picture.rfind("http", 0) != 0) std::abort();
  }
  (void)qb::rules::ChapterHtml(chapter.value.paragraphs);
  return 0;
}
