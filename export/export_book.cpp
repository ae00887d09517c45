#include "export/export_book.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

#include "base/gbk.h"
#include "base/html_clean.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "export/export_failures.h"
#include "export/export_walk.h"
#include "harvest/chapter_fetch.h"
#include "harvest/chapter_page.h"
#include "harvest/harvest.h"
#include "harvest/intro.h"
#include "harvest/site_driver.h"

namespace qb {
namespace {

// The number of entries both lists hold.
size_t EntryCount(const ListPair& chapters) { return std::min(chapters.names.size(), chapters.addresses.size()); }

const std::string& IntroCopyName() {
  static const std::string name = Gbk("简介.txt");
  return name;
}

// Saves the pictures of a cut chapter into `folder` and points their tags at
// the saved files. A picture is "<img src=" followed by its address between
// single quotes; the address is fetched as the chapter's page would resolve it.
// A picture that cannot be fetched or written keeps its address.
// `stopped` says whether to go on; true once a picture was requested.
bool SavePictures(HarvestContext& ctx, const Site& site, const std::string& pageUrl, std::string& content,
                  std::string_view folder, ExportPictures& pictures, const std::function<bool()>& stopped) {
  static constexpr std::string_view kTag = "<img src=";
  bool requested = false;
  size_t p = content.find(kTag);
  while (p != std::string::npos && !(requested ? ctx.Stopped() : stopped())) {
    const size_t open = content.find('\'', p + kTag.size());
    if (open == std::string::npos) break;
    const size_t close = content.find('\'', open + 1);
    if (close == std::string::npos) break;
    const size_t s = open + 1;
    const std::string address = content.substr(s, close - s);
    size_t next = close + 1;
    if (!address.empty()) {
      const std::string url = ResolveChapterAddress(SiteBase(ctx.settings(), site), pageUrl, address);
      const std::string local = pictures.FileFor(url);
      std::string body;
      bool saved = false;
      try {
        requested = true;
        ctx.FetchRaw(url, body);
        saved = !ctx.Stopped() && WriteFileAtomic(RealPath(std::string(folder) + local), body);
      } catch (const std::exception&) {
        // A picture that does not arrive stays on the web.
      }
      if (saved) {
        content.replace(s, address.size(), local);
        next = s + local.size() + 1;
      }
    }
    p = content.find(kTag, next);
  }
  return requested;
}

// All of `bytes` into fd; false when a write fails.
bool WriteAllTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Writes one page of the export whole, in place of the page an earlier
// export left there. The bytes go to a file without a name in the page's
// folder (O_TMPFILE), which takes the page's name once they are all written:
// a write that fails, or a process killed meanwhile, leaves the page before
// as it was and nothing half written, with no temporary to sweep; and the
// folder's entries change once a page instead of twice, as a named temporary
// renamed into place would have them. The page before is removed just before
// (a file renamed over an existing one is flushed to disk at once by ext4,
// which costs a long export more than all its writes together). Where the
// folder's file system has no such files, or /proc is not there to name one
// through, the page goes through a named temporary instead.
bool WritePage(const std::string& gbkFile, std::string_view page) {
  const auto real = RealPath(gbkFile);
  const auto throughTemporary = [&] {
    PartFile part(real);
    if (!part.Append(page)) return false;
    ::unlink(real.c_str());
    return part.Commit();
  };
  const auto parent = real.parent_path();
  const int fd = ::open(parent.empty() ? "." : parent.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
  if (fd < 0) return throughTemporary();
  bool named = false;
  if (WriteAllTo(fd, page)) {
    // Through /proc: AT_EMPTY_PATH would need a privilege a user lacks.
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    ::unlink(real.c_str());
    named = ::linkat(AT_FDCWD, self, AT_FDCWD, real.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (!named && errno == ENOENT && ::access(self, F_OK) != 0) {
      ::close(fd);
      return throughTemporary();
    }
  }
  // A close that fails after the name was given still fails the page.
  return ::close(fd) == 0 && named;
}

}  // namespace

std::string ExportPictures::FileFor(const std::string& address) {
  if (const auto found = byAddress_.find(address); found != byAddress_.end()) return found->second;
  const std::string name = LocalPictureName(address);
  std::string file = name + ".gif";
  for (int n = 2; taken_.count(file) > 0; ++n) file = name + "_" + std::to_string(n) + ".gif";
  taken_.insert(file);
  byAddress_.emplace(address, file);
  return file;
}

std::string ExportBanner(int n, int firstEntry, int lastEntry, std::string_view footerHtml) {
  // The first and the last page lead back to the contents table, so that no
  // link names a page that is not written.
  const std::string prev = n <= firstEntry ? "index" : std::to_string(n - 1);
  const std::string next = n >= lastEntry ? "index" : std::to_string(n + 1);
  return "<table align=center><hr><TD width=30% align=Left><a href=" + prev + ".htm>" + Gbk("上一页") +
         "<a></TD><td width=30% align=center><a href=index.htm>" + Gbk("目录") +
         "</a></td><TD width=30% align=Rigth><a href=" + next + ".htm>" + Gbk("下一页") + "</a></TD></table><hr>" +
         std::string(footerHtml);
}

std::string ExportIndexText(const ListPair& chapters, int firstEntry, std::string_view footerHtml) {
  return ExportIndexText(chapters, firstEntry, static_cast<int>(EntryCount(chapters)), footerHtml);
}

std::string ExportIndexText(const ListPair& chapters, int firstEntry, int endEntry, std::string_view footerHtml,
                            const std::vector<BorrowedEntry>& borrowed) {
  static constexpr std::string_view kOpening[] = {
      "<tr><td align=Center><a href=", "<td align=center><a href=", "<td align=Center><a href="};
  static constexpr std::string_view kClosing[] = {"</a></td>", "</a></td>", "</a></td></tr><tr></tr>"};
  const size_t from = static_cast<size_t>(std::max(firstEntry, 0));
  const size_t count = std::min(EntryCount(chapters), static_cast<size_t>(std::max(endEntry, 0)));
  // One string for the whole table, sized once: a long book's index costs
  // about its own size, not a line object per entry on top.
  size_t size = 64 + footerHtml.size();
  for (size_t n = from; n < count; ++n) size += chapters.names[n].size() + 64;
  std::string text;
  text.reserve(size);
  text += "<htm><body><table align=center>\r\n";
  int c = 0;
  for (size_t n = from; n < count; ++n) {
    text += kOpening[c];
    text += '"';
    text += std::to_string(n);
    text += ".htm\">";
    text += CleanHtml(chapters.names[n]);
    text += kClosing[c];
    text += "\r\n";
    c = (c + 1) % 3;
  }
  text += "</table>";
  // The chapters taken from other sources, each with its source.
  bool heading = false;
  for (const BorrowedEntry& b : borrowed) {
    if (b.entry < static_cast<int>(from) || static_cast<size_t>(b.entry) >= count) continue;
    if (!heading) text += "<p align=center>" + BorrowedListHeading() + "</p><table align=center>\r\n";
    heading = true;
    text += "<tr><td><a href=\"" + std::to_string(b.entry) + ".htm\">" +
            CleanHtml(BorrowedListLine({b.entry, chapters.names[static_cast<size_t>(b.entry)], b.siteName, b.url})) +
            "</a></td></tr>\r\n";
  }
  if (heading) text += "</table>";
  text += "<hr>";
  text += footerHtml;
  text += "</body></htm>\r\n";
  return text;
}

bool WriteExportIndex(std::string_view folder, const ListPair& chapters, int firstEntry, int endEntry,
                      std::string_view footerHtml, const std::vector<BorrowedEntry>& borrowed) {
  return WriteFileAtomic(RealPath(std::string(folder) + "index.htm"),
                         ExportIndexText(chapters, firstEntry, endEntry, footerHtml, borrowed));
}

int ExportedEntryCount(const Site& site, const ListPair& chapters) {
  return std::max(static_cast<int>(EntryCount(chapters)) - std::max(site.driver->exportPage.firstEntry, 0), 0);
}

std::string ComposeExportPage(const ExportPageShape& shape, const Appearance& a, std::string_view title,
                              std::string_view content, std::string_view banner) {
  std::string page = shape.inHtm ? "<htm>" : "";
  page += BodyTag(a);
  // The site's text and title are cleaned of what could run (html_clean.h); the banner is the export's own.
  if (shape.titled) page += "<h1>" + CleanHtml(title) + "</h1>";
  page += CleanHtml(content);
  if (shape.ruleBeforeBanner) page += "<hr>";
  page += std::string(banner) + "</font>";
  if (shape.inHtm) page += "<body></htm>";
  return page;
}

ExportPage BuildExportPage(HarvestContext& ctx, const Site& site, const ExportRequest& request, int entry,
                           std::string_view folder, std::string_view banner, ExportPictures& pictures,
                           std::optional<ExportChapter> done) {
  ExportPage result;
  const ExportPageShape& shape = site.driver->exportPage;
  const std::string& title = request.chapters.names[static_cast<size_t>(entry)];

  std::string content;
  ExportChapter chapter = done ? std::move(*done) : FetchExportChapter(ctx, site, request, entry);
  const std::string& url = chapter.url;
  ChapterText& cut = chapter.cut;
  // The stop as it was when the chapter's request ended; without one, as it is now.
  const auto stopped = [&] { return chapter.requested ? chapter.stopped : ctx.Stopped(); };
  if (stopped() || cut.kind == ChapterText::Kind::Stopped) {
    result.stopped = true;
    return result;
  }
  bool requested = false;
  switch (cut.kind) {
    case ChapterText::Kind::Text:
      content = std::move(cut.text);
      if (request.pictures && shape.savesPictures)
        requested = SavePictures(ctx, site, url, content, folder, pictures, stopped);
      break;
    case ChapterText::Kind::Failure:
      content = std::move(cut.text);
      result.failed = true;
      break;
    default:
      // A chapter that did not arrive: its page says so and keeps its links.
      content = ConnectFailedText();
      result.failed = true;
      break;
  }
  if (requested ? ctx.Stopped() : stopped()) {
    result.stopped = true;
    return result;
  }
  result.page = ComposeExportPage(shape, request.appearance, title, content, banner);
  return result;
}

namespace {

// The last page an export wrote, kept so that its 下一页 can be made to lead
// to the index when the pages after it are not written.
struct WrittenPage {
  int entry = -1;
  std::string page;
  std::string banner;  // the navigation bar it was composed with
};

// The borrowed chapters that `index` (an index.htm written before) lists
// under BorrowedListHeading, by entry, with their source's name.
std::vector<BorrowedEntry> ListedBorrowed(std::string_view index) {
  std::vector<BorrowedEntry> listed;
  size_t at = index.find(BorrowedListHeading());
  if (at == std::string_view::npos) return listed;
  static constexpr std::string_view kLink = "<tr><td><a href=\"";
  static const std::string kFrom = Gbk("（取自 "), kClose = Gbk("）</a>");
  while ((at = index.find(kLink, at)) != std::string_view::npos) {
    at += kLink.size();
    const size_t dot = index.find(".htm\">", at);
    const size_t end = index.find("</td></tr>", at);
    if (dot == std::string_view::npos || end == std::string_view::npos || dot > end) break;
    BorrowedEntry b;
    const std::string_view number = index.substr(at, dot - at);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos || number.size() > 9) break;
    b.entry = std::stoi(std::string(number));
    const std::string_view line = index.substr(dot + 6, end - dot - 6);
    const size_t from = line.rfind(kFrom);
    if (from == std::string_view::npos || !line.ends_with(kClose)) break;
    b.siteName = std::string(line.substr(from + kFrom.size(), line.size() - from - kFrom.size() - kClose.size()));
    listed.push_back(std::move(b));
    at = end;
  }
  return listed;
}

// Page `entry`'s navigation bar with its 下一页 leading to the index.
bool RelinkToIndex(const WrittenPage& last, int first, std::string_view folder, std::string_view footer) {
  const size_t at = last.page.rfind(last.banner);
  if (at == std::string::npos) return false;
  std::string page = last.page;
  page.replace(at, last.banner.size(), ExportBanner(last.entry, first, last.entry, footer));
  return WritePage(std::string(folder) + std::to_string(last.entry) + ".htm", page);
}

ExportResult ExportPages(HarvestContext& ctx, const Site& site, const ExportRequest& request,
                         const ExportProgress& progress, const std::atomic<bool>* stop) {
  ExportResult result;
  const ExportPageShape& shape = site.driver->exportPage;
  const int first = std::max(shape.firstEntry, 0);
  const int count = static_cast<int>(EntryCount(request.chapters));
  result.total = ExportedEntryCount(site, request.chapters);
  // Contents without a chapter (a contents page that failed) must not replace a book exported before.
  if (result.total == 0) {
    result.end = ExportEnd::NoChapters;
    return result;
  }
  const std::string name = ExportFolderName(request.bookName);
  if (name.empty()) {
    result.end = ExportEnd::Failed;
    result.error = Gbk("没有书名");
    return result;
  }
  result.folder = ExportFolder(ctx.appDir(), site, request.bookName);
  const std::string& folder = result.folder;
  const std::string& footer = request.appearance.FooterHtml;

  if (!EnsureFolder(folder)) {
    result.end = ExportEnd::Failed;
    result.error = folder;
    return result;
  }
  // What an export of this book that was killed midway left half written.
  static_cast<void>(RemoveStaleTemporaries(RealPath(folder)));
  // The introduction as the catalogue window cached it; a book without one is exported without it.
  if (const auto intro = ReadFileBytes(RealPath(IntroFilePath(ctx.appDir() + "see\\", site, request.bookAddress))))
    static_cast<void>(WriteFileAtomic(RealPath(folder + IntroCopyName()), *intro));  // a failed copy is no error

  // The pages there before: an export of only some entries finishes the one
  // before it, whose pages it takes as written up to the first one it did
  // not write; an export of the whole book writes them all again.
  const std::optional<ExportRecord> before =
      request.onlyEntries ? ReadExportRecord(ctx.appDir(), site, request.bookName) : std::nullopt;
  int writtenBefore = first;
  if (request.onlyEntries)
    writtenBefore = before && before->unwrittenFrom ? std::clamp(*before->unwrittenFrom, first, count) : count;

  // An export of some entries also writes the pages of the export before
  // that are not there any more (the folder was emptied meanwhile), so that
  // no page it writes leads to a page that is missing.
  const auto pageThere = [&](int n) { return IsFile(folder + std::to_string(n) + ".htm"); };
  std::vector<int> entries;
  for (int n = first; n < count; ++n)
    if (!request.onlyEntries || request.onlyEntries->count(n) > 0 || (n < writtenBefore && !pageThere(n)))
      entries.push_back(n);
  ExportPictures pictures;
  std::vector<bool> written(static_cast<size_t>(count), false);
  WrittenPage last;
  WalkExportChapters(
      ctx, site, request, entries,
      [&](int n, ExportChapter& chapter, HarvestContext& fetch) {
        std::string banner = ExportBanner(n, first, count - 1, footer);
        ExportPage page = BuildExportPage(fetch, site, request, n, folder, banner, pictures, std::move(chapter));
        if (page.stopped) return ChapterWritten::Stopped();
        std::string file = folder + std::to_string(n) + ".htm";
        if (!WritePage(file, page.page)) return ChapterWritten::Failed(std::move(file));
        written[static_cast<size_t>(n)] = true;
        last = {n, std::move(page.page), std::move(banner)};
        return ChapterWritten{ChapterWritten::End::Written, page.failed, {}};
      },
      progress, stop, result);
  result.pages = result.chapters;
  result.failedPages = static_cast<int>(result.failedEntries.size());
  // Nothing written: the folder stays as the export before left it, and a
  // folder without one gets an index that lists nothing (every folder of an
  // export opens as a book).
  if (result.pages == 0) {
    const std::string index = folder + "index.htm";
    if (!IsFile(index) && !WriteExportIndex(folder, request.chapters, first, first, footer) &&
        result.end != ExportEnd::Failed) {
      result.end = ExportEnd::Failed;
      result.error = index;
    }
    return result;
  }

  // The book reaches up to the first entry without its page.
  int reach = first;
  while (reach < count && (written[static_cast<size_t>(reach)] || (reach < writtenBefore && pageThere(reach)))) ++reach;
  result.listed = reach - first;
  if (reach < count) {
    result.unwrittenFrom = reach;
    // The last page the index lists was written leading on to a page that is not there.
    if (last.entry == reach - 1 && !RelinkToIndex(last, first, folder, footer) && result.end != ExportEnd::Failed) {
      result.end = ExportEnd::Failed;
      result.error = folder + std::to_string(last.entry) + ".htm";
    }
  }
  // An export of some entries keeps what the index listed as borrowed for the pages it did not write again.
  std::vector<BorrowedEntry> borrowed = result.borrowed;
  if (request.onlyEntries)
    if (const auto index = ReadFileBytes(RealPath(folder + "index.htm")))
      for (BorrowedEntry& b : ListedBorrowed(*index))
        if (b.entry < count && !written[static_cast<size_t>(b.entry)]) borrowed.push_back(std::move(b));
  std::sort(borrowed.begin(), borrowed.end(),
            [](const BorrowedEntry& a, const BorrowedEntry& b) { return a.entry < b.entry; });
  if (!WriteExportIndex(folder, request.chapters, first, reach, footer, borrowed) && result.end != ExportEnd::Failed) {
    result.end = ExportEnd::Failed;
    result.error = folder + "index.htm";
  }

  // What is left to do: the failed pages (those of the record that this export
  // did not write again, and its own), and the pages not written.
  ExportRecord record;
  if (before) {
    for (const int n : before->failed)
      if (n < count && !written[static_cast<size_t>(n)]) record.failed.insert(n);
  }
  record.failed.insert(result.failedEntries.begin(), result.failedEntries.end());
  record.unwrittenFrom = result.unwrittenFrom;
  // Without the record, --retry-failed and the reader find nothing to finish.
  static_cast<void>(WriteExportRecord(ctx.appDir(), site, request.bookName, record));
  return result;
}

}  // namespace

ExportResult ExportBook(HarvestContext& ctx, const Site& site, const ExportRequest& request,
                        const ExportProgress& progress, const std::atomic<bool>* stop) {
  return ExportPages(ctx, site, request, progress, stop);
}

}  // namespace qb
