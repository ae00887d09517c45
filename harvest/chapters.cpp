#include "harvest/chapters.h"

#include <exception>
#include <optional>

#include "base/paths.h"
#include "base/settings.h"
#include "harvest/duowan.h"
#include "harvest/feiku.h"
#include "harvest/harvest.h"
#include "harvest/yanqing.h"
#include "harvest/yuedu.h"

namespace qb {
namespace {

// A fetch whose failure the mode does not guard: the error goes to the worker,
// unless the worker was stopped, which ends the harvest quietly.
bool FetchUnguarded(HarvestContext& ctx, const std::string& url, std::string& page) {
  try {
    ctx.FetchPage(url, page);
  } catch (...) {
    if (ctx.Stopped()) return false;
    throw;
  }
  return !ctx.Stopped();
}

// Mode 3's download into AppDir + "tmp\\tmp.htm", read back as text; nullopt
// when no file is there afterwards.
std::optional<std::string> DownloadContentsPage(HarvestContext& ctx, const std::string& url) {
  const std::string folder = ctx.appDir() + "tmp\\";
  const std::string file = folder + "tmp.htm";
  EnsureFolder(folder);
  RemoveFile(file);
  try {
    ctx.SaveUrlToFile(url, file);
  } catch (const std::exception&) {
    // A download that fails by an error is a failed download like any other.
  }
  if (!IsFile(file)) return std::nullopt;
  auto bytes = ReadFileBytes(RealPath(file));
  if (!bytes) return std::nullopt;
  return WithCrLfBreaks(*bytes);
}

}  // namespace

bool ApplyChapterListCut(HarvestContext& ctx, ChapterListCut&& cut, ListPair& chapters) {
  if (ctx.Stopped()) return false;
  if (cut.moveBar) {
    ctx.SetBarMax(cut.barMax);
    if (cut.firstStep != 0) ctx.StepBar(cut.firstStep);
  }
  chapters.names.reserve(chapters.names.size() + cut.entries.size());
  chapters.addresses.reserve(chapters.addresses.size() + cut.entries.size());
  for (ChapterListCut::Entry& entry : cut.entries) {
    if (ctx.Stopped()) return false;
    if (cut.moveBar && entry.barBefore != 0) ctx.StepBar(entry.barBefore);
    chapters.addresses.push_back(std::move(entry.address));
    chapters.names.push_back(std::move(entry.title));
    if (cut.moveBar && entry.barAfter != 0) ctx.StepBar(entry.barAfter);
  }
  if (ctx.Stopped()) return false;
  if (cut.moveBar && cut.lastStep != 0) ctx.StepBar(cut.lastStep);
  return true;
}

ChapterListEnd HarvestChapterList(HarvestContext& ctx, int mode, const std::string& bookAddress,
                                  const std::string& bookName, ListPair& chapters) {
  if (mode < 1 || mode > 4 || ctx.Stopped()) return ChapterListEnd::Nothing;
  const Settings& settings = ctx.settings();
  chapters = {};
  std::string page;
  ChapterListCut cut;
  switch (mode) {
    case 1:
      try {
        ctx.FetchPage(DuowanChapterListUrl(settings, bookAddress), page);
      } catch (const std::exception&) {
        // A failed fetch leaves the page empty: no chapters, and the harvest ends as usual.
      }
      if (ctx.Stopped()) return ChapterListEnd::Nothing;
      cut = CutDuowanChapters(page);
      break;
    case 2: {
      const std::string url = YueduChapterListUrl(settings, bookAddress);
      chapters.names.push_back(bookName);
      chapters.addresses.push_back(url);
      if (!FetchUnguarded(ctx, url, page)) return ChapterListEnd::Nothing;
      cut = CutYueduChapters(page);
      break;
    }
    case 3: {
      const std::string url = YanqingChapterListUrl(settings, bookAddress);
      chapters.names.push_back(bookName);
      chapters.addresses.push_back(url);
      const std::optional<std::string> text = DownloadContentsPage(ctx, url);
      if (ctx.Stopped()) return ChapterListEnd::Nothing;
      if (!text) return ChapterListEnd::DownloadFailed;
      cut = CutYanqingChapters(*text, settings.SiteBase(3));
      break;
    }
    case 4:
      if (!FetchUnguarded(ctx, FeikuChapterListUrl(settings, bookAddress), page)) return ChapterListEnd::Nothing;
      cut = CutFeikuChapters(page, settings.SiteBase(4), bookAddress);
      break;
  }
  return ApplyChapterListCut(ctx, std::move(cut), chapters) ? ChapterListEnd::Finished : ChapterListEnd::Nothing;
}

}  // namespace qb
