#include "harvest/chapter_page.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "base/gbk.h"
#include "base/html_clean.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/chapter_borrow.h"
#include "harvest/chapter_fetch.h"
#include "harvest/harvest.h"
#include "harvest/site_driver.h"

namespace qb {

std::string BodyTag(const Appearance& a) {
  return "<body" + a.BgColorAttr + a.FontColorAttr + a.FontSizeAttr + a.FontFaceAttr + ">";
}

std::string BreakTag(const Appearance& a) { return "<br" + a.FontColorAttr + a.FontSizeAttr + a.FontFaceAttr + ">"; }

void SpaceParagraphs(std::string& text, int spacing) {
  if (spacing == 0) return;
  const std::string_view extra = spacing == 2 ? "<br><br>" : spacing == 3 ? "<br><br><br>" : "<br>";
  const size_t n = text.size();
  std::string out;
  out.reserve(n + n / 8);
  size_t i = 0;
  while (i < n) {
    // The last byte cannot open a tag.
    if (text[i] != '<' || i + 1 >= n) {
      out += text[i++];
      continue;
    }
    // "b", then "r", then ">", each one or more times; spaces and "/" anywhere between.
    int state = 0;
    size_t close = std::string::npos;
    for (size_t j = i + 1; j < n; ++j) {
      const char c = text[j];
      if (c == ' ' || c == '/') continue;
      if (c == 'b' && state <= 1) {
        state = 1;
      } else if (c == 'r' && (state == 1 || state == 2)) {
        state = 2;
      } else if (c == '>' && state >= 2) {
        state = 3;
        close = j;
      } else {
        break;
      }
    }
    if (close == std::string::npos) {
      out += text[i++];
      continue;
    }
    out.append(text, i, close + 1 - i);
    out += extra;
    i = close + 1;
  }
  text = std::move(out);
}

void RemoveWord(std::string& text, std::string_view phrase) {
  if (phrase.empty() || text.empty()) return;
  const std::u16string word = GbkToUtf16(phrase);
  if (word.empty()) return;
  // The text is walked character by character and what is kept is copied as
  // the bytes it was: a byte that is no character (half of one, cut off)
  // stays as it came instead of turning into "?". Deleting the first
  // occurrence and searching again from the start comes to the same as one
  // pass that drops the phrase whenever the kept text ends with it: the first
  // occurrence is also the one that ends first.
  struct Kept {
    char16_t c;
    size_t at;
    size_t length;
  };
  std::vector<Kept> kept;
  kept.reserve(text.size());
  const size_t m = word.size();
  bool removed = false;
  ForEachGbkCharacter(text, [&](size_t at, size_t length, char32_t cp) {
    const auto c = static_cast<char16_t>(cp);
    kept.push_back({c, at, length});
    if (c != word.back() || kept.size() < m) return;
    for (size_t k = 0; k < m; ++k)
      if (kept[kept.size() - m + k].c != word[k]) return;
    kept.resize(kept.size() - m);
    removed = true;
  });
  if (!removed) return;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < kept.size();) {
    // Runs of characters that stood together are copied in one piece.
    size_t j = i + 1;
    while (j < kept.size() && kept[j].at == kept[j - 1].at + kept[j - 1].length) ++j;
    out.append(text, kept[i].at, kept[j - 1].at + kept[j - 1].length - kept[i].at);
    i = j;
  }
  text = std::move(out);
}

void RemoveWordInAnyScript(std::string& text, std::string_view phrase) {
  std::vector<std::string> forms{std::string(phrase)};
  for (const Script s : {Script::Simplified, Script::Traditional, Script::Taiwan, Script::HongKong}) {
    std::string form = ConvertScriptGbk(phrase, s);
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
  }
  for (const std::string& form : forms) RemoveWord(text, form);
}

std::string ComposeChapterPage(const ChapterPageShape& shape, const Appearance& a, std::string_view title,
                               std::string text, std::string_view banner) {
  // What the site sent may not run in the page: its text and title are cleaned here, before anything is put around them.
  text = CleanHtml(text);
  std::string page = shape.inHtm ? "<htm>" : "";
  page += "<base target=_Blank>" + BodyTag(a) + a.ColumnOpen + BreakTag(a);
  if (shape.titled) text = "<h1>" + CleanHtml(title) + "</h1>" + text;
  if (shape.spacingCoversHead) {
    page += text;
    SpaceParagraphs(page, a.spacing);
  } else {
    SpaceParagraphs(text, a.spacing);
    page += text;
  }
  page += a.ColumnClose + "<hr>" + std::string(banner) + "</font>";
  if (shape.inHtm) page += "<body></htm>";
  return page;
}

ChapterPageResult BuildChapterPage(HarvestContext& ctx, const Site& site, const ChapterPageRequest& request) {
  ChapterPageResult result;
  result.file = ChapterPageFile(ctx.appDir());
  const auto ended = [&](ChapterPageEnd end) {
    result.end = ctx.Stopped() ? ChapterPageEnd::Stopped : end;
    return result;
  };
  const ListPair& chapters = request.chapters;
  const SiteDriver& driver = *site.driver;
  // No such entry: the display ends as after any other error.
  if (request.index < 0 || static_cast<size_t>(request.index) >= chapters.addresses.size() ||
      static_cast<size_t>(request.index) >= chapters.names.size() || driver.chapterText == nullptr)
    return ended(ChapterPageEnd::Blank);
  if (ctx.Stopped()) return ended(ChapterPageEnd::Stopped);
  const auto i = static_cast<size_t>(request.index);
  const std::string& title = chapters.names[i];
  const Appearance& a = request.appearance;

  ChapterText text;
  bool failed = false;
  try {
    const ChapterRequest entry = *ReaderChapterRequest(ctx.settings(), site, request);
    EnsureFolder(ctx.appDir() + "tmp\\");
    if (driver.chapterText.throughPageFile) RemoveFile(result.file);
    // The shared step: the cache, the site's declared request, the bad-chapter check, the cut (chapter_fetch.h).
    ChapterFetch fetched = FetchChapter(ctx, site, entry, driver.chapterText, {request.bookAddress, request.refresh});
    failed =
        fetched.bad || fetched.text.kind == ChapterText::Kind::Failure || fetched.text.kind == ChapterText::Kind::Blank;
    text = std::move(fetched.text);
  } catch (const std::exception&) {
    // What the shared step does not handle ends the display with a blank page, unless another source has the chapter.
    if (!request.borrower) return ended(ChapterPageEnd::Blank);
    failed = true;
    text = {ChapterText::Kind::Blank, {}, false};
  }
  if (ctx.Stopped() || text.kind == ChapterText::Kind::Stopped) return ended(ChapterPageEnd::Stopped);
  if (failed && request.borrower) {
    // The same chapter of another source of the book, with a note that says which.
    const std::atomic<bool>* stop = ctx.StopFlag();
    if (std::optional<BorrowedChapter> borrowed = request.borrower->Borrow(chapters, request.index, stop)) {
      text = {ChapterText::Kind::Text, TextWithBorrowedNote(*borrowed), true};
      result.borrowedFrom = borrowed->siteName;
    }
    if (ctx.Stopped()) return ended(ChapterPageEnd::Stopped);
  }
  if (text.kind == ChapterText::Kind::Blank) return ended(ChapterPageEnd::Blank);
  ctx.StepBar(30);  // fetched
  ctx.StepBar(10);  // cut

  if (a.filterOn && text.filtered) RemoveWordInAnyScript(text.text, a.FilterWord);
  ctx.StepBar(10);
  result.failureText = text.kind == ChapterText::Kind::Failure;
  // The script the reader shows: the title and text only, after the filter.
  const std::string shownTitle = ConvertScriptGbk(title, request.script);
  text.text = ConvertScriptGbk(text.text, request.script);
  result.page = ComposeChapterPage(driver.chapterPage, a, shownTitle, std::move(text.text), request.banner);
  ctx.StepBar(10);

  if (ctx.Stopped()) return ended(ChapterPageEnd::Stopped);
  result.end =
      WriteFileAtomic(RealPath(result.file), result.page) ? ChapterPageEnd::Written : ChapterPageEnd::WriteFailed;
  ctx.StepBar(10);
  ctx.SetBarPosition(100);
  return result;
}

}  // namespace qb
