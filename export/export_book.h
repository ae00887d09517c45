// The offline export of a whole book: every exported contents entry fetched
// again, one after another, and written as a linked HTML page into
// AppDir + "download\\" + SiteName + "\\" + book name + "\\", with an index
// page, a copy of the book's introduction and, for the site whose export
// saves them, the chapters' pictures.
//
// Everything here works through the HarvestContext or on plain values, so the
// export can run on a worker thread or in quillbay-cli.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/appearance.h"
#include "base/textfile.h"
#include "export/export_chapter.h"
#include "harvest/chapter_fetch.h"
#include "harvest/chapter_page.h"
#include "harvest/site_driver.h"

namespace qb {

class HarvestContext;
struct Site;

// The pictures of one book's export: every address gets one local file name
// (name + ".gif"); an address whose name another address took already gets
// name + "_2", "_3", … so two pictures never share a file.
class ExportPictures final {
 public:
  // The file name for `address` (the same one each time it is asked).
  std::string FileFor(const std::string& address);

 private:
  std::map<std::string, std::string> byAddress_;
  std::set<std::string> taken_;
};

// The navigation bar of entry n: links to (n - 1).htm (index.htm for the
// first exported entry), index.htm and (n + 1).htm (index.htm for the last
// entry), then the footer.
std::string ExportBanner(int n, int firstEntry, int lastEntry, std::string_view footerHtml);

// The contents table: one line per exported entry, three links to a row,
// every line ended by CR LF. With `endEntry`, only the entries before it.
std::string ExportIndexText(const ListPair& chapters, int firstEntry, std::string_view footerHtml);
// The entries of `borrowed` (taken from other sources) before `endEntry` are
// listed after the table, each linked to its page, under BorrowedListHeading.
std::string ExportIndexText(const ListPair& chapters, int firstEntry, int endEntry, std::string_view footerHtml,
                            const std::vector<BorrowedEntry>& borrowed = {});
// Writes folder + "index.htm" (folder ends in a backslash) listing the entries
// from `firstEntry` up to `endEntry` (not included); false when it cannot.
[[nodiscard]] bool WriteExportIndex(std::string_view folder, const ListPair& chapters, int firstEntry, int endEntry,
                                    std::string_view footerHtml, const std::vector<BorrowedEntry>& borrowed = {});

// How many entries of `chapters` an export of `site` writes (from the site's
// first exported entry on; the entries before it are the book itself).
int ExportedEntryCount(const Site& site, const ListPair& chapters);

// The page of an export around a chapter text (the site's export shape).
std::string ComposeExportPage(const ExportPageShape& shape, const Appearance& a, std::string_view title,
                              std::string_view content, std::string_view banner);

// The page of one entry: fetched through ctx, cut, pictures saved into
// `folder` when asked for, composed around `banner`.
struct ExportPage {
  std::string page;
  bool failed = false;   // a failure text stands in place of the chapter
  bool stopped = false;  // ctx was stopped meanwhile: nothing is to be written
};
// `chapter`: the entry fetched and cut already, if it was. A stop that comes
// after its request ended drops the page only once the page makes requests
// of its own (its pictures).
ExportPage BuildExportPage(HarvestContext& ctx, const Site& site, const ExportRequest& request, int entry,
                           std::string_view folder, std::string_view banner, ExportPictures& pictures,
                           std::optional<ExportChapter> chapter = std::nullopt);

// The whole export: the folder, the introduction's copy (简介.txt), one page
// per exported entry, then index.htm. `progress` (may be empty) is called
// after each written page; `stop` (may be null) is looked at before each
// entry, so a stop ends the export after the entry in progress. A stop of ctx
// ends it at once, with the entry in progress not written.
//
// However it ends, the folder holds a whole book: index.htm lists the
// entries from the first one up to the first whose page was not written, and
// the last page it lists leads on to the index. What is left to do goes into
// the book's export record (export_failures.h), which an export of
// `onlyEntries` (its Unfinished entries) completes. An export that wrote no
// page changes neither index.htm (it writes one that lists nothing where
// there was none) nor the record, and contents without an entry to export
// touch no file at all (NoChapters).
ExportResult ExportBook(HarvestContext& ctx, const Site& site, const ExportRequest& request,
                        const ExportProgress& progress = {},
                        const std::atomic<bool>* stop = nullptr);

}  // namespace qb
