// Chapter pages: the page of one contents entry is fetched from its site, its
// text cut out (the shared step of chapter_fetch.h with the site's ChapterStage), filtered
// and spaced, and composed with the reader's appearance and the banner into a
// small local HTML page, which is written to AppDir + "tmp\\tmp.htm".
//
// Everything here works through the HarvestContext or on plain values, so a
// page can be built on a worker thread.
#pragma once

#include <string>
#include <string_view>

#include "base/appearance.h"
#include "harvest/chapter_entry.h"

namespace qb {

class HarvestContext;
struct ChapterPageShape;
struct Site;

// "<body" + BgColorAttr + FontColorAttr + FontSizeAttr + FontFaceAttr + ">".
std::string BodyTag(const Appearance& a);
// "<br" + FontColorAttr + FontSizeAttr + FontFaceAttr + ">".
std::string BreakTag(const Appearance& a);

// Extra line breaks after every line-break tag: none for spacing 0, two
// "<br>" for 2, three for 3, one otherwise (1, or no item checked). A break
// tag is "<", then "b", "r" and ">" (lower case, each one or more times), with
// spaces and "/" allowed anywhere between them: "<br>", "<br/>", "<br />" and
// "</br>" count, "<BR>" and "<b>" do not. The extra breaks go right after the
// tag's last ">". Only ASCII bytes are matched, and no GBK character has one
// of those as its first byte, so no character is split.
void SpaceParagraphs(std::string& text, int spacing);

// Deletes every occurrence of `phrase`, character by character (no half of a
// Chinese character is matched), again and again until none is left, so an
// occurrence that a deletion forms is deleted too. Every byte that is not
// deleted stays as it was, a byte that is no character (half of one) too; an
// empty phrase, or one that does not occur, leaves the text as it was.
void RemoveWord(std::string& text, std::string_view phrase);
// RemoveWord for the phrase in every script it has (as typed, 简体, 繁體,
// 臺灣, 香港), so a phrase typed in one script is removed from a text in another.
void RemoveWordInAnyScript(std::string& text, std::string_view phrase);

// The page around a chapter text: the head ("<htm>" when the shape says so,
// "<base target=_Blank>", BodyTag, ColumnOpen, BreakTag), the title as "<h1>"
// heading where the site has one, the text, then ColumnClose, "<hr>", the
// banner and "</font>" (and "<body></htm>"). The spacing goes over the text
// and its title, or over everything before ColumnClose where the shape says
// so. The filter is not applied here.
std::string ComposeChapterPage(const ChapterPageShape& shape, const Appearance& a, std::string_view title,
                               std::string text, std::string_view banner);

enum class ChapterPageEnd {
  Written,      // the page was composed and written to `file`
  WriteFailed,  // composed, but `file` could not be written (the previous file is as it was)
  Blank,        // no page: the page view shows "about:blank" (a failed download or fetch, no such entry)
  Stopped,      // the worker was stopped: nothing was written
};

struct ChapterPageResult {
  ChapterPageEnd end = ChapterPageEnd::Blank;
  std::string page;          // the composed page (GBK), byte for byte as written
  std::string file;          // AppDir + "tmp\\tmp.htm"
  bool failureText = false;  // the page shows a failure text in place of the chapter
  std::string borrowedFrom;  // the chapter came from this other source (its site's name, GBK), with a note above it
};

// The reader's BuildChapterPage for `site`: fetches entry `request.index`
// through ctx (its address resolved against the book's contents page), cuts,
// filters, spaces and composes it, and writes the page to ChapterPageFile
// (folder created when missing). Steps the bar by 30 after the fetch and by 10
// after each later step, to 100 from the 30 where the window's own three
// steps leave it. Checks ctx.Stopped() between the steps and writes nothing
// once it is set. A chapter that did not arrive or is bad is asked of
// `request.borrower`, when there is one; what it lends is shown with its note
// (BorrowedNote) above the text.
ChapterPageResult BuildChapterPage(HarvestContext& ctx, const Site& site, const ChapterPageRequest& request);

}  // namespace qb
