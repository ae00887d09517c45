#include "harvest/chapter_borrow.h"

#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"

namespace qb {

bool FallbackApplies(const Settings& settings, const Site& site) {
  switch (ReadFallbackMode(settings)) {
    case FallbackMode::Off:
      return false;
    case FallbackMode::RuleSites:
      return !IsCompiled(site);
    case FallbackMode::All:
      return true;
  }
  return false;
}

bool MayLend(const Settings& settings, const Site& other) {
  return ReadFallbackMode(settings) == FallbackMode::All || !IsCompiled(other);
}

std::string BorrowedNote(std::string_view siteNameGbk) { return Gbk("本章取自 ") + std::string(siteNameGbk); }

std::string TextWithBorrowedNote(const BorrowedChapter& borrowed) {
  // A paragraph of its own: the reader shows it above the text, the exports
  // split it off as the chapter's first paragraph.
  return "<p>" + BorrowedNote(borrowed.siteName) + "</p>" + borrowed.text.text;
}

std::string BorrowedListHeading() { return Gbk("以下章节取自其他书源："); }

std::string BorrowedListLine(const BorrowedEntry& entry) {
  return entry.title + Gbk("（取自 ") + entry.siteName + Gbk("）");
}

}  // namespace qb
