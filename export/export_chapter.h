// What every export format starts from: the reader's request, the export's
// folder and file names, and one exported entry fetched and cut by the shared
// chapter step. A low header below the HTML export (export_book.h), its look-ahead
// (fetch_ahead.h) and its record of failed chapters (export_failures.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/appearance.h"
#include "base/textfile.h"
#include "harvest/chapter_borrow.h"
#include "harvest/chapter_entry.h"
#include "harvest/chapter_fetch.h"

namespace qb {

class HarvestContext;
struct ChapterStage;
struct Settings;
struct Site;

// True when the reader's book name is no name to export under (empty, or the
// name of a position file opened in place of a book): the window asks for one.
bool ExportNeedsName(std::string_view bookName);

// The book name as one folder name: \ / : * ? < > | and the double quote
// become "_", a name of dots only becomes "_", and what is left goes through
// SafeComponent; a name longer than kLongestStem bytes in UTF-8 is cut at a
// character and followed by a hash of the whole name (FittedStem). Empty
// stays empty.
std::string ExportFolderName(std::string_view bookName);

// AppDir + "download\\" + site name + "\\" + ExportFolderName(bookName) + "\\".
std::string ExportFolder(std::string_view appDir, const Site& site, std::string_view bookName);

// The local name of a picture address: the text between the last "/" before
// its last "." and that last "." (the whole text after the last "/" when it
// has no "."), with the characters a file name may not hold made "_"; never
// empty ("_" then).
std::string LocalPictureName(std::string_view address);

// The text export's encoding and line ends (export_text.h).
struct TextExportOptions {
  bool gbk = false;   // GBK in place of UTF-8; a character GBK cannot hold becomes "?"
  bool crlf = false;  // CR LF line ends in place of LF
};

// What the reader hands over to export its book.
struct ExportRequest {
  ListPair chapters;        // the contents: titles, and addresses as the contents page gave them
  std::string bookAddress;  // the book's address as the catalogue stores it
  std::string bookName;     // the name the export folder is called after (asked for when ExportNeedsName)
  Appearance appearance;    // its four attributes and FooterHtml
  bool pictures = false;    // F10: also the pictures, where the site's export saves them; F11: text only
  // Fetching additions (chapter_fetch.h, export_failures.h):
  bool refresh = false;                      // fetch every chapter again instead of taking it from the chapter cache
  std::optional<std::set<int>> onlyEntries;  // export only these entries (the failed ones of the last export)
  TextExportOptions text;                    // the text export's encoding and line ends (other formats ignore it)
  // The script the book is exported in: each chapter's text as it is cut
  // (FetchExportChapter) and the titles (ConvertTitlesToScript). The cache keeps what was fetched.
  Script script = Script::Original;
  // The book's other sources (harvest/chapter_borrow.h): a chapter that fails
  // is taken from one of them, its note above it, and listed at the end of
  // the export; null: nothing is borrowed.
  std::shared_ptr<ChapterBorrower> borrower;
  // Entries that are not fetched from the book's own site, only borrowed:
  // those put into the contents from another source (quillbay-cli export --fill).
  std::set<int> borrowOnly;
};
// The contents' titles of `request` in its script, once before the export
// starts (the index, the pages, the EPUB's contents and the TXT's headings take them from there).
void ConvertTitlesToScript(ExportRequest& request);

// One exported entry, as it is reported.
struct ExportStep {
  int entry = 0;             // the entry's index in the contents
  int done = 0;              // entries exported so far, this one included
  int total = 0;             // entries to export
  bool failed = false;       // its page shows a failure text in place of the chapter
  std::string rate;          // "3.5 章/秒，约 3 分钟" (UTF-8, export_rate.h); empty until there is a rate
  std::string borrowedFrom;  // the chapter came from this other source (its site's name, GBK); empty: its own
};
using ExportProgress = std::function<void(const ExportStep&)>;

enum class ExportEnd {
  Finished,    // every exported entry has its page
  Stopped,     // stopped between two entries (or ctx stopped): see ExportResult for what was kept
  Failed,      // a folder, a page or the file could not be written: `error` says which
  NoChapters,  // the contents hold no entry to export (a contents page that failed): no file was touched
};

// How an export of any format ended. The HTML export fills `folder` and the
// book's state below; a one-file export fills `file` (a stop or a failed
// write leaves no file).
struct ExportResult {
  ExportEnd end = ExportEnd::Finished;
  std::string folder;                   // the HTML export's folder (GBK)
  std::string file;                     // a one-file export's file (GBK)
  std::string error;                    // for Failed: what could not be written (GBK)
  int chapters = 0;                     // chapters written: the folder's pages, or the chapters in the file
  int pages = 0;                        // HTML: page files written (as chapters)
  int failedPages = 0;                  // HTML: of those, pages that show a failure text
  std::vector<int> failedEntries;       // entries written with a failure text in place of the chapter, in order
  std::vector<BorrowedEntry> borrowed;  // entries taken from another source of the book, in order
  // The HTML book as the folder holds it at the end:
  int total = 0;                     // entries the book exports
  int listed = 0;                    // entries index.htm lists (all of them once the book is complete)
  std::optional<int> unwrittenFrom;  // the first entry without its page, when the book is not complete
};
// The one-file exports' older name of the same result.
using FileExportResult = ExportResult;

// One exported entry fetched and cut by the shared step (chapter_fetch.h)
// with the site's export stage (the reader's where it has none), the entry's
// address resolved against the book's contents page. Every export format
// takes its chapters from here.
struct ExportChapter {
  std::string url;                                       // the address it was fetched from
  ChapterText cut{ChapterText::Kind::Blank, {}, false};  // Blank: it did not arrive
  bool requested = false;  // a request was made for it (false: the cache held it, or there was nothing to fetch)
  bool stopped = false;    // the context was stopped when that request ended
};
// `fetched`: the page's bytes got already (an export's look-ahead), if they were.
ExportChapter FetchExportChapter(HarvestContext& ctx, const Site& site, const ExportRequest& request, int entry,
                                 std::optional<FetchedPage> fetched = std::nullopt);
// The stage that cuts an export's chapter text (== nullptr: the site has none).
const ChapterStage& ExportStage(const Site& site);
// The address FetchExportChapter fetches for `entry` (may throw, as the site's address rules do).
std::string ExportChapterUrl(const Settings& settings, const Site& site, const ExportRequest& request, int entry);

}  // namespace qb
