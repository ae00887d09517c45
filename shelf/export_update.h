// Exports that follow a serial: an earlier export of a book extended with the
// entries its contents gained since. A thin layer over the exports' public
// entry points (export/): the exports run as always, on the new entries only
// where the format allows it, so nothing already exported is fetched again.
//   HTML: the new pages, a new index.htm, and the old last page's 下一页
//         (which led to the index) made to lead to the next page.
//   TXT:  the new chapters appended to the file as a whole export writes them.
//   EPUB: rebuilt whole (same identifier); the chapters exported before come
//         from the chapter cache.
// Without an earlier export the whole book is exported.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "export/export_book.h"
#include "export/export_formats.h"
#include "export/export_text.h"

namespace qb {

class HarvestContext;
struct Site;

struct ExportUpdate {
  ExportEnd end = ExportEnd::Finished;
  std::string path;   // the folder or file (GBK)
  std::string error;  // for Failed (GBK)
  int before = 0;     // chapters the earlier export held (0: none, the whole book was exported)
  int added = 0;      // chapters added now
  std::vector<int> failedEntries;
};

// `request` holds the whole contents as harvested now. `progress` numbers the
// new chapters only; `stop` as for ExportBook.
ExportUpdate UpdateHtmlExport(HarvestContext& ctx, const Site& site, const ExportRequest& request,
                              const std::function<void(const ExportStep&)>& progress = {},
                              const std::atomic<bool>* stop = nullptr);
ExportUpdate UpdateTextExport(HarvestContext& ctx, const Site& site, const ExportRequest& request,
                              const TextExportOptions& options,
                              const std::function<void(const ExportStep&)>& progress = {},
                              const std::atomic<bool>* stop = nullptr);
ExportUpdate UpdateEpubExport(HarvestContext& ctx, const Site& site, const ExportRequest& request,
                              const std::function<void(const ExportStep&)>& progress = {},
                              const std::atomic<bool>* stop = nullptr);

// The chapters a text export holds: its lines after the head (name, author,
// blank line) that are neither blank nor an indented paragraph. UTF-8, LF or CR LF.
int TextExportChapters(std::string_view utf8Text);

}  // namespace qb
