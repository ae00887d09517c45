#include "export/export_chapter.h"

#include <exception>
#include <utility>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/harvest.h"
#include "harvest/site_driver.h"

namespace qb {
namespace {

bool IsForbiddenInFileName(char c) {
  switch (c) {
    case '\\':
    case '/':
    case ':':
    case '*':
    case '?':
    case '<':
    case '>':
    case '|':
    case '"':
      return true;
    default:
      return false;
  }
}

// Replaces the characters a file name may not hold by "_". Works character
// by character, so the trail byte of a Chinese character (which can be one of
// those bytes) is kept.
std::string WithoutForbidden(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const auto lead = static_cast<unsigned char>(name[i]);
    if (lead >= 0x81 && lead <= 0xFE && i + 1 < name.size()) {
      out.append(name.substr(i, 2));
      ++i;
      continue;
    }
    out += IsForbiddenInFileName(name[i]) ? '_' : name[i];
  }
  return out;
}

}  // namespace

bool ExportNeedsName(std::string_view bookName) {
  static const std::string lastRead = Gbk("上次阅读。。");
  static const std::string positionFile = Gbk("保存的定位文件。。");
  return bookName.empty() || bookName == lastRead || bookName == positionFile;
}

std::string ExportFolderName(std::string_view bookName) {
  if (bookName.empty()) return {};
  std::string name = WithoutForbidden(bookName);
  if (name.find_first_not_of('.') == std::string::npos) return "_";
  // A very long name is cut, so that the folder, its pages' temporaries and
  // the book's one-file exports and record can be written at all.
  return FittedStem(SafeComponent(name), bookName);
}

std::string ExportFolder(std::string_view appDir, const Site& site, std::string_view bookName) {
  return std::string(appDir) + "download\\" + SafeComponent(site.name) + "\\" + ExportFolderName(bookName) + "\\";
}

std::string LocalPictureName(std::string_view address) {
  const size_t dot = address.rfind('.');
  std::string_view name;
  if (dot == std::string_view::npos) {
    const size_t slash = address.rfind('/');
    name = slash == std::string_view::npos ? address : address.substr(slash + 1);
  } else {
    const size_t slash = dot == 0 ? std::string_view::npos : address.rfind('/', dot - 1);
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    name = address.substr(start, dot - start);
  }
  std::string safe = SafeComponent(WithoutForbidden(name));
  return safe.empty() ? "_" : safe;
}

const ChapterStage& ExportStage(const Site& site) {
  const SiteDriver& driver = *site.driver;
  return driver.exportPage.text == nullptr ? driver.chapterText : driver.exportPage.text;
}

std::string ExportChapterUrl(const Settings& settings, const Site& site, const ExportRequest& request, int entry) {
  const SiteDriver& driver = *site.driver;
  const std::string contents = driver.chapterListUrl ? driver.chapterListUrl(settings, request.bookAddress) : "";
  return ResolveChapterAddress(SiteBase(settings, site), contents,
                               request.chapters.addresses[static_cast<size_t>(entry)]);
}

ExportChapter FetchExportChapter(HarvestContext& ctx, const Site& site, const ExportRequest& request, int entry,
                                 std::optional<FetchedPage> fetched) {
  ExportChapter chapter;
  // An entry put in from another source is only borrowed (export_walk.h).
  if (request.borrowOnly.count(entry) > 0) return chapter;
  const ChapterStage& stage = ExportStage(site);
  const auto i = static_cast<size_t>(entry);
  try {
    chapter.url = ExportChapterUrl(ctx.settings(), site, request, entry);
    if (stage != nullptr) {
      const ChapterRequest wanted{chapter.url, entry, request.chapters.names[i]};
      if (!fetched) fetched = FetchChapterPage(ctx, site, stage, wanted, {request.bookAddress, request.refresh, std::nullopt});
      chapter.requested = !fetched->fromCache;
      chapter.stopped = fetched->stopped;
      // The shared step: the bad-chapter check, the cache and the cut (chapter_fetch.h).
      chapter.cut =
          FetchChapter(ctx, site, wanted, stage, {request.bookAddress, request.refresh, std::move(fetched)}).text;
    }
  } catch (const std::exception&) {
    // What the step does not handle is a chapter that did not arrive.
    chapter.cut = {ChapterText::Kind::Blank, {}, false};
  }
  // The export's script, on the text as cut (the cache keeps what was fetched).
  if (request.script != Script::Original &&
      (chapter.cut.kind == ChapterText::Kind::Text || chapter.cut.kind == ChapterText::Kind::Failure))
    chapter.cut.text = ConvertScriptGbk(chapter.cut.text, request.script);
  return chapter;
}

void ConvertTitlesToScript(ExportRequest& request) {
  if (request.script == Script::Original) return;
  for (std::string& name : request.chapters.names) name = ConvertScriptGbk(name, request.script);
}

}  // namespace qb
