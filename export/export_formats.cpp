#include "export/export_formats.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/catalogue_files.h"
#include "base/gbk.h"
#include "base/sites.h"
#include "export/export_walk.h"
#include "export/fetch_ahead.h"
#include "harvest/ahead.h"
#include "harvest/chapter_page.h"
#include "harvest/harvest.h"

namespace qb {
namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Code points an XML document may hold (besides TAB, LF and CR, which the
// paragraphs never keep).
bool XmlAllows(char32_t cp) {
  return (cp >= 0x20 && cp < 0xD800) || (cp >= 0xE000 && cp < 0xFFFE) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

struct NamedReference {
  std::string_view name;
  char32_t cp;
};
constexpr NamedReference kNamed[] = {
    {"nbsp", 0x20},    {"amp", '&'},      {"lt", '<'},       {"gt", '>'},       {"quot", '"'},      {"apos", '\''},
    {"emsp", 0x3000},  {"ensp", 0x20},    {"thinsp", 0x20},  {"middot", 0xB7},  {"hellip", 0x2026}, {"mdash", 0x2014},
    {"ndash", 0x2013}, {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"lsquo", 0x2018}, {"rsquo", 0x2019},  {"copy", 0xA9},
    {"reg", 0xAE},     {"times", 0xD7},   {"deg", 0xB0},
};

// A character reference at text[i] ("&"): its code point and length; 0 when
// it is none (the "&" is then a character of its own).
size_t ParseReference(std::string_view text, size_t i, char32_t& cp) {
  const size_t semi = text.find(';', i + 1);
  if (semi == std::string_view::npos || semi - i > 12) return 0;
  const std::string_view body = text.substr(i + 1, semi - i - 1);
  if (body.size() >= 2 && body[0] == '#') {
    const bool hex = body[1] == 'x' || body[1] == 'X';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    uint32_t v = 0;
    for (const char c : digits) {
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0 || v > 0x10FFFF) return 0;
      v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    }
    cp = v <= 0x10FFFF && XmlAllows(v) ? v : 0xFFFD;
    return semi - i + 1;
  }
  for (const NamedReference& r : kNamed) {
    if (body == r.name) {
      cp = r.cp;
      return semi - i + 1;
    }
  }
  return 0;
}

bool IsSpace(char32_t cp) { return cp == ' ' || cp == '\t' || cp == '\r' || cp == '\n' || cp == 0xA0 || cp == 0x3000; }

// Builds paragraphs from characters: white space runs become one space, and
// the paragraph is trimmed when it ends.
class ParagraphBuilder {
 public:
  explicit ParagraphBuilder(std::vector<Block>& out) : out_(out) {}

  void Add(char32_t cp) {
    if (cp == '\t' || cp == '\r' || cp == '\n') {
      pendingSpace_ = true;  // white space of the page's source, not of the text
      return;
    }
    if (IsSpace(cp)) {
      if (text_.empty()) return;  // leading spaces and indents go
      spaces_.push_back(cp == 0x3000 ? cp : U' ');
      return;
    }
    if (!XmlAllows(cp)) return;
    OpenText();
    AppendUtf8(text_, cp);
  }
  // A run of UTF-8 text: its white space and control characters go through
  // Add, every stretch between them is taken whole (it holds only characters
  // that Add would keep as they are).
  void AddUtf8(std::string_view utf8) {
    size_t from = 0;
    for (size_t i = 0; i < utf8.size();) {
      const auto b = static_cast<unsigned char>(utf8[i]);
      const size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      // NUL is special too: it is a control character like the others below a space.
      char32_t special = 0;
      bool isSpecial = true;
      if (b <= 0x20) {
        special = b;
      } else if (b == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0xA0) {
        special = 0xA0;
      } else if (b == 0xE3 && utf8.substr(i, 3) == "\xE3\x80\x80") {
        special = 0x3000;
      } else {
        isSpecial = false;
      }
      if (!isSpecial) {
        i += length;
        continue;
      }
      AddPlain(utf8.substr(from, i - from));
      Add(special);
      i += length;
      from = i;
    }
    AddPlain(utf8.substr(from));
  }
  void End() {
    if (!text_.empty()) out_.push_back({Block::Kind::Text, std::move(text_)});
    text_.clear();
    spaces_.clear();
    pendingSpace_ = false;
  }
  void Picture(std::string address) {
    End();
    out_.push_back({Block::Kind::Picture, std::move(address)});
  }

 private:
  // Before a character that is kept: the space of the source, and the spaces
  // held back, now that more text follows.
  void OpenText() {
    if (pendingSpace_ && !text_.empty() && spaces_.empty()) spaces_.push_back(U' ');
    pendingSpace_ = false;
    for (const char32_t s : spaces_) AppendUtf8(text_, s);
    spaces_.clear();
  }
  void AddPlain(std::string_view utf8) {
    if (utf8.empty()) return;
    OpenText();
    text_ += utf8;
  }

  std::vector<Block>& out_;
  std::string text_;
  std::u32string spaces_;  // inner spaces, written only when more text follows
  bool pendingSpace_ = false;
};

// The tag's name, lower case, with a leading "/" kept ("br", "/p", "img").
std::string TagName(std::string_view tag) {
  size_t i = 1;
  std::string name;
  if (i < tag.size() && tag[i] == '/') name += tag[i++];
  const bool letter = i < tag.size() && ((tag[i] >= 'a' && tag[i] <= 'z') || (tag[i] >= 'A' && tag[i] <= 'Z'));
  if (!letter) return {};
  while (i < tag.size() &&
         ((tag[i] >= 'a' && tag[i] <= 'z') || (tag[i] >= 'A' && tag[i] <= 'Z') || (tag[i] >= '0' && tag[i] <= '9')))
    name += AsciiLower(tag[i++]);
  return name;
}

// The value of the attribute `name` inside a tag (quoted with ' or ", or bare).
std::string Attribute(std::string_view tag, std::string_view name) {
  std::string lower(tag);
  std::transform(lower.begin(), lower.end(), lower.begin(), AsciiLower);
  size_t at = 0;
  while ((at = lower.find(name, at)) != std::string::npos) {
    const bool wordStart = at > 0 && (lower[at - 1] == ' ' || lower[at - 1] == '\t' || lower[at - 1] == '\n' ||
                                      lower[at - 1] == '\r' || lower[at - 1] == '/');
    size_t p = at + name.size();
    at = p;
    if (!wordStart) continue;
    while (p < tag.size() && tag[p] == ' ') ++p;
    if (p >= tag.size() || tag[p] != '=') continue;
    ++p;
    while (p < tag.size() && tag[p] == ' ') ++p;
    if (p >= tag.size()) return {};
    if (tag[p] == '\'' || tag[p] == '"') {
      const size_t close = tag.find(tag[p], p + 1);
      if (close == std::string_view::npos) return {};
      return std::string(tag.substr(p + 1, close - p - 1));
    }
    const size_t end = tag.find_first_of(" \t\r\n>", p);
    std::string value(tag.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p));
    if (!value.empty() && value.back() == '/') value.pop_back();
    return value;
  }
  return {};
}

bool EndsParagraph(const std::string& name) {
  static constexpr std::string_view kBreaking[] = {"br",  "p",   "/p",    "div",    "/div",       "li",         "/li",
                                                   "tr",  "/tr", "h1",    "/h1",    "h2",         "/h2",        "h3",
                                                   "/h3", "hr",  "table", "/table", "blockquote", "/blockquote"};
  return std::find(std::begin(kBreaking), std::end(kBreaking), name) != std::end(kBreaking);
}

size_t FindCaseless(std::string_view text, std::string_view lowerNeedle, size_t from) {
  for (size_t i = from; i + lowerNeedle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < lowerNeedle.size() && AsciiLower(text[i + k]) == lowerNeedle[k]) ++k;
    if (k == lowerNeedle.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<Block> ChapterBlocks(std::string_view html) {
  std::vector<Block> blocks;
  ParagraphBuilder paragraph(blocks);
  // Text between tags is decoded as GBK in one piece; references and tags are
  // ASCII and no GBK trail byte is "<", ">" or "&", so they are found bytewise.
  // The text since the last tag or reference is html[runFrom, i): it is
  // always one stretch, as whatever is not text ends it.
  constexpr size_t kNoRun = std::string_view::npos;
  size_t runFrom = kNoRun;
  size_t i = 0;
  const auto flush = [&] {
    if (runFrom == kNoRun) return;
    paragraph.AddUtf8(GbkToUtf8(html.substr(runFrom, i - runFrom)));
    runFrom = kNoRun;
  };
  const size_t n = html.size();
  while (i < n) {
    const char c = html[i];
    if (c == '<') {
      if (html.substr(i, 4) == "<!--") {  // a comment, to its end
        flush();
        const size_t end = html.find("-->", i + 4);
        i = end == std::string_view::npos ? n : end + 3;
        continue;
      }
      const size_t close = html.find('>', i + 1);
      const std::string_view tag = html.substr(i, close == std::string_view::npos ? 0 : close + 1 - i);
      const bool declaration = tag.size() > 1 && (tag[1] == '!' || tag[1] == '?');
      const std::string name = declaration ? std::string("!") : TagName(tag);
      if (name.empty()) {  // a "<" that opens no tag is text
        if (runFrom == kNoRun) runFrom = i;
        ++i;
        continue;
      }
      flush();
      i = close + 1;
      if (name == "script" || name == "style") {
        const size_t end = FindCaseless(html, "</" + name, i);
        const size_t after = end == std::string_view::npos ? n : html.find('>', end);
        i = after == std::string_view::npos ? n : after + 1;
      } else if (name == "img") {
        std::string src = Attribute(tag, "src");
        if (!src.empty()) paragraph.Picture(std::move(src));
      } else if (EndsParagraph(name)) {
        paragraph.End();
      }
      continue;
    }
    if (c == '&') {
      char32_t cp = 0;
      if (const size_t length = ParseReference(html, i, cp); length > 0) {
        flush();
        paragraph.Add(cp);
        i += length;
        continue;
      }
    }
    if (runFrom == kNoRun) runFrom = i;
    ++i;
  }
  flush();
  paragraph.End();
  return blocks;
}

std::string AuthorFromLine(std::string_view line) {
  static const std::string marker = Gbk("作者："), open = Gbk("【"), close = Gbk("】"), paren = Gbk("）"),
                           ideographicSpace = Gbk("　");
  if (const size_t at = line.find(marker); at != std::string_view::npos) {
    std::string_view rest = line.substr(at + marker.size());
    if (rest.substr(0, open.size()) == open) {
      rest.remove_prefix(open.size());
      return std::string(rest.substr(0, rest.find(close)));
    }
    size_t end = rest.size();
    for (const std::string_view stop : {std::string_view(" "), std::string_view("\t"), std::string_view(paren),
                                        std::string_view(ideographicSpace), std::string_view("<")}) {
      // Only at a character boundary: a GBK trail byte is never a space or TAB,
      // and the two-byte stops are found whole.
      const size_t s = rest.find(stop);
      if (s != std::string_view::npos) end = std::min(end, s);
    }
    return std::string(rest.substr(0, end));
  }
  const size_t a = line.find(open);
  if (a == std::string_view::npos) return {};
  const size_t b = line.find(close, a + open.size());
  if (b == std::string_view::npos) return {};
  return std::string(line.substr(a + open.size(), b - a - open.size()));
}

std::string CatalogueAuthor(std::string_view appDir, const Site& site, std::string_view bookAddress) {
  const std::optional<ListPair> categories = LoadCategoryFiles(appDir, site);
  if (!categories) return {};
  for (const std::string& category : categories->names) {
    ListPair books;
    if (LoadBookFiles(appDir, site, category, books) != BookFiles::Loaded) continue;
    const size_t count = std::min(books.names.size(), books.addresses.size());
    for (size_t i = 0; i < count; ++i) {
      if (books.addresses[i] == bookAddress) return AuthorFromLine(books.names[i]);
    }
  }
  return {};
}

ExportResult StartFileExport(std::string_view appDir, const Site& site, const ExportRequest& request,
                             std::string_view extension) {
  ExportResult result;
  if (ExportedEntryCount(site, request.chapters) == 0) {
    result.end = ExportEnd::NoChapters;
    return result;
  }
  const std::string name = ExportFolderName(request.bookName);
  if (name.empty()) {
    result.end = ExportEnd::Failed;
    result.error = Gbk("没有书名");
    return result;
  }
  result.file = std::string(appDir) + "download\\" + name + std::string(extension);
  return result;
}

void ForEachBookChapter(HarvestContext& ctx, const Site& site, const ExportRequest& request,
                        const std::function<bool(BookChapter&, HarvestContext&)>& take, const ExportProgress& progress,
                        const std::atomic<bool>* stop, ExportResult& result) {
  const int first = std::max(site.driver->exportPage.firstEntry, 0);
  const int count = static_cast<int>(std::min(request.chapters.names.size(), request.chapters.addresses.size()));
  const Appearance& a = request.appearance;
  WalkExportChapters(
      ctx, site, request, Ahead<FetchedAhead>::Range(first, count),
      [&](int n, ExportChapter& fetched, HarvestContext& fetch) {
        // A file that is left unwritten anyway ends at once with the context's stop.
        if (ctx.Stopped()) return ChapterWritten::Stopped();
        // The stop as it was when the chapter's request ended (fetch_ahead.h).
        if ((fetched.requested ? fetched.stopped : ctx.Stopped()) || fetched.cut.kind == ChapterText::Kind::Stopped)
          return ChapterWritten::Stopped();
        ChapterText& cut = fetched.cut;
        BookChapter chapter;
        chapter.entry = n;
        chapter.title = GbkToUtf8(request.chapters.names[static_cast<size_t>(n)]);
        chapter.url = std::move(fetched.url);
        if (cut.kind == ChapterText::Kind::Text) {
          if (a.filterOn && cut.filtered) RemoveWord(cut.text, a.FilterWord);
          chapter.blocks = ChapterBlocks(cut.text);
        } else {
          // A failure text (or the page the site gave in its place), as the HTML export shows it.
          chapter.failed = true;
          if (cut.kind == ChapterText::Kind::Failure) chapter.blocks = ChapterBlocks(cut.text);
          std::erase_if(chapter.blocks, [](const Block& b) { return b.kind != Block::Kind::Text; });
          if (chapter.blocks.empty()) chapter.blocks = ChapterBlocks(ConnectFailedText());
        }
        if (!take(chapter, fetch)) return ChapterWritten::Failed({});
        if (ctx.Stopped()) return ChapterWritten::Stopped();
        return ChapterWritten{ChapterWritten::End::Written, chapter.failed, {}};
      },
      progress, stop, result);
}

}  // namespace qb
