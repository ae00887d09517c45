/*
 * Brings an earlier export of a book up to date as HTML pages, a text file or an EPUB. Each update
 * works out what is already on disk, runs the matching export or chapter walk and turns its
 * outcome into an ExportUpdate. HTML measures the earlier export by its page files and text by
 * counting chapter lines, while EPUB only notes whether the file is there. Entry numbers refer to
 * the full request, so the text update, which walks a shortened copy, has to shift them back.
 */
#include "shelf/export_update.h"

#include <algorithm>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "export/export_epub.h"
#include "harvest/harvest.h"
#include "harvest/site_driver.h"

namespace qb {

namespace {

// The driver must be set. A negative firstEntry counts as 0, so the result can serve as a list
// index.
int FirstEntry(const Site& site) { return std::max(site.driver->exportPage.firstEntry, 0); }

// The shorter list decides, so an index below the result is valid in both names and addresses.
int Entries(const ExportRequest& request) {
  return static_cast<int>(std::min(request.chapters.names.size(), request.chapters.addresses.size()));
}

// A request whose contents are the book's own entries (before the first
// chapter) and then entries [from, count) of `request`: the walk of every
// format then takes only those, and entry k of it is entry k - first + from.
ExportRequest NewEntriesOnly(const ExportRequest& request, int first, int from) {
  // Needs first <= from and first within both lists. With first 2, from 10 and count 12 the copy
  // holds entries 0, 1, 10 and 11, and its entry 2 is entry 10 of the request.
  ExportRequest part = request;
  const int count = Entries(request);
  part.chapters.names.assign(request.chapters.names.begin(), request.chapters.names.begin() + first);
  part.chapters.addresses.assign(request.chapters.addresses.begin(), request.chapters.addresses.begin() + first);
  for (int n = from; n < count; ++n) {
    part.chapters.names.push_back(request.chapters.names[static_cast<size_t>(n)]);
    part.chapters.addresses.push_back(request.chapters.addresses[static_cast<size_t>(n)]);
  }
  return part;
}

// An empty callback stays empty instead of being wrapped, because calling the wrapper would then
// call an empty std::function, which throws.
std::function<void(const ExportStep&)> Shifted(const std::function<void(const ExportStep&)>& progress, int by) {
  if (!progress) return {};
  return [progress, by](const ExportStep& step) {
    ExportStep s = step;
    s.entry += by;
    progress(s);
  };
}

}  // namespace

// "Name", "Author", a blank line, "Ch 1" and an indented paragraph count as 1. Text without a
// blank line is all head and gives 0.
int TextExportChapters(std::string_view text) {
  static constexpr std::string_view kIndent = "\xE3\x80\x80\xE3\x80\x80";  // two ideographic spaces
  int chapters = 0;
  bool inHead = true;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(from, end - from);
    from = end + 1;
    // Must come before the blank tests: with CR LF an empty line would otherwise still hold its
    // "\r", and the head would not end.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (inHead) {
      inHead = !line.empty();  // the head ends at its blank line
      continue;
    }
    if (!line.empty() && !line.starts_with(kIndent)) ++chapters;
  }
  return chapters;
}

ExportUpdate UpdateHtmlExport(HarvestContext& ctx, const Site& site, const ExportRequest& request,
                              const std::function<void(const ExportStep&)>& progress, const std::atomic<bool>* stop) {
  ExportUpdate out;
  // Pages count only as an unbroken run from first, and only beside an index.htm. With first 0 and
  // pages 0, 1 and 3, reach is 2, so page 3 is exported again; with no run, the request goes out
  // unchanged.
  const int first = FirstEntry(site);
  const int count = Entries(request);
  const std::string folder = ExportFolder(ctx.appDir(), site, request.bookName);
  // The pages there: the earlier export reaches up to its first missing page.
  int reach = first;
  if (IsFile(folder + "index.htm"))
    while (reach < count && IsFile(folder + std::to_string(reach) + ".htm")) ++reach;
  ExportRequest part = request;
  if (reach > first) {
    std::set<int> fresh;
    for (int n = reach; n < count; ++n) fresh.insert(n);
    part.onlyEntries = std::move(fresh);
  }
  const ExportResult result = ExportBook(ctx, site, part, progress, stop);
  out.end = result.end;
  out.path = result.folder;
  out.error = result.error;
  out.before = reach - first;
  out.added = result.pages;
  out.failedEntries = result.failedEntries;
  // The old last page led to the index; once the page after it is there, it leads on.
  const int lastOld = reach - 1;
  // Checked on disk rather than by the result, so the link is changed only if its target exists,
  // also after a stopped or failed run.
  if (reach > first && reach < count && IsFile(folder + std::to_string(reach) + ".htm")) {
    const std::string file = folder + std::to_string(lastOld) + ".htm";
    const std::string footer = request.appearance.FooterHtml;
    std::optional<std::string> page = ReadFileBytes(RealPath(file));
    // Rebuilds the banner the page got as the last one, to find it by its exact text. If the
    // footer has changed since, nothing matches and the page stays as it is.
    const std::string toIndex = ExportBanner(lastOld, first, lastOld, footer);
    const size_t at = page ? page->rfind(toIndex) : std::string::npos;
    if (at != std::string::npos) {
      const int lastNow = first + result.listed - 1;
      page->replace(at, toIndex.size(), ExportBanner(lastOld, first, std::max(lastNow, count - 1), footer));
      // An error the export already reported is kept and not replaced by this one.
      if (!WriteFileAtomic(RealPath(file), *page) && out.end != ExportEnd::Failed) {
        out.end = ExportEnd::Failed;
        out.error = file;
      }
    }
  }
  return out;
}

ExportUpdate UpdateTextExport(HarvestContext& ctx, const Site& site, const ExportRequest& request,
                              const TextExportOptions& options,
                              const std::function<void(const ExportStep&)>& progress, const std::atomic<bool>* stop) {
  ExportUpdate out;
  const int first = FirstEntry(site);
  const int count = Entries(request);
  const FileExportResult start = StartFileExport(ctx.appDir(), site, request, ".txt");
  std::optional<std::string> old =
      start.end == ExportEnd::Finished ? ReadFileBytes(RealPath(start.file)) : std::nullopt;
  // Also taken when StartFileExport did not finish or the file cannot be read; before then stays
  // 0.
  if (!old) {
    const FileExportResult whole = ExportBookText(ctx, site, request, options, progress, stop);
    out.end = whole.end;
    out.path = whole.file;
    out.error = whole.error;
    out.added = whole.chapters;
    out.failedEntries = whole.failedEntries;
    return out;
  }
  out.path = start.file;
  // Decoded for counting only. The file's own bytes in old are what the new chapters are appended
  // to.
  const std::string text = options.gbk ? GbkToUtf8(*old) : *old;
  out.before = TextExportChapters(text);
  // Rests on one chapter line per entry: with first 1 and 9 chapters in the file, the next entry
  // is 10.
  const int from = first + out.before;
  if (from >= count) return out;  // nothing new
  const ExportRequest part = NewEntriesOnly(request, first, from);
  std::string appended;
  ExportResult walked;
  ForEachBookChapter(
      ctx, site, part,
      [&](BookChapter& chapter, HarvestContext&) {
        // Back to the request's numbering before the chapter is written out or noted as failed.
        chapter.entry += from - first;
        // The flag is true only for the first chapter added to a file that holds none, so added
        // must be raised after this line.
        appended += EncodeText(ChapterTextPart(chapter, out.before == 0 && out.added == 0), options);
        ++out.added;
        if (chapter.failed) out.failedEntries.push_back(chapter.entry);
        return true;
      },
      Shifted(progress, from - first), stop, walked);
  out.end = walked.end;
  if (out.end != ExportEnd::Finished) {
    // The chapters gathered so far are dropped and the file is left untouched, so none count as
    // added.
    out.added = 0;
    return out;
  }
  // The whole file replaced at once: a failure keeps the earlier one.
  if (!WriteFileAtomic(RealPath(out.path), *old + appended)) {
    out.end = ExportEnd::Failed;
    out.error = out.path;
  }
  return out;
}

ExportUpdate UpdateEpubExport(HarvestContext& ctx, const Site& site, const ExportRequest& request,
                              const std::function<void(const ExportStep&)>& progress, const std::atomic<bool>* stop) {
  ExportUpdate out;
  const FileExportResult start = StartFileExport(ctx.appDir(), site, request, ".epub");
  // Has to be looked up before the export runs, as afterwards the new file would be found.
  const bool there = start.end == ExportEnd::Finished && IsFile(start.file);
  ExportRequest whole = request;
  whole.refresh = false;  // the chapters exported before come from the chapter cache
  const FileExportResult result = ExportBookEpub(ctx, site, whole, progress, stop);
  out.end = result.end;
  out.path = result.file;
  out.error = result.error;
  // -1 means that an earlier file was there but its chapters were not counted; callers must not
  // use it as a number of chapters.
  out.before = there ? -1 : 0;
  out.added = result.chapters;
  out.failedEntries = result.failedEntries;
  return out;
}

}  // namespace qb
