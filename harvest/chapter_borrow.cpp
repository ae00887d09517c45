/*
 * Decides which sites may borrow or lend chapters, words the notes that credit a source, and fills
 * the gaps of a contents list from other sources. FillGaps works in three passes: the audit marks
 * repeats and gaps by entry index, each gap then picks one source, and a last walk over the
 * original list writes the result. Nothing is inserted before that walk, so the audit's indexes
 * stay valid throughout.
 */
#include "harvest/chapter_borrow.h"

#include <map>
#include <set>

#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/chapter_audit.h"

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

FilledContents FillGaps(const ListPair& contents, const std::function<FillSource(int source)>& source) {
  FilledContents out;
  // A longer names or addresses list loses its unpaired tail here.
  const size_t count = std::min(contents.names.size(), contents.addresses.size());
  std::vector<std::string> titles;
  titles.reserve(count);
  for (size_t i = 0; i < count; ++i) titles.push_back(GbkToUtf8(contents.names[i]));
  const ChapterAudit audit = AuditChapters(titles);
  out.missingBefore = audit.missing;
  std::vector<bool> repeat(count, false);
  std::map<int, std::pair<long, long>> gapBefore;  // entry → the numbers missing before it
  for (const AuditFinding& f : audit.findings) {
    if (f.index < 0 || static_cast<size_t>(f.index) >= count) continue;
    if (f.kind == AuditFinding::Kind::Duplicate) repeat[static_cast<size_t>(f.index)] = true;
    if (f.kind == AuditFinding::Kind::Gap) gapBefore[f.index] = {f.from, f.to};
  }
  // What each gap is filled with: one source's entries of those numbers, in its order.
  struct Put {
    std::string siteName;
    const ListPair* contents = nullptr;
    std::vector<int> entries;
  };
  std::map<int, Put> puts;
  for (const auto& [at, numbers] : gapBefore) {
    // The gap takes its volume from the entry after it. A title naming no volume gives 0, which
    // matches only source titles that name none either.
    const long volume = ParseChapterNumber(titles[static_cast<size_t>(at)]).volume;
    // The callback must at some point return `exists` false, as nothing else ends the search when
    // no source fits.
    for (int i = 0;; ++i) {
      const FillSource s = source(i);
      if (!s.exists) break;
      if (!s.contents) continue;
      // Only the pointer is kept, so a source's contents must outlive later callback calls and the
      // final walk.
      Put put{s.siteName, s.contents, {}};
      const size_t there = std::min(s.contents->names.size(), s.contents->addresses.size());
      std::set<long> taken;
      for (size_t j = 0; j < there; ++j) {
        const ChapterNumber n = ParseChapterNumber(GbkToUtf8(s.contents->names[j]));
        if (n.kind != ChapterNumber::Kind::Numbered || n.volume != volume) continue;
        if (n.number < numbers.first || n.number > numbers.second) continue;
        if (!taken.insert(n.number).second) continue;  // a repeat there
        put.entries.push_back(static_cast<int>(j));
      }
      if (put.entries.empty()) continue;
      // The first source with any match settles the gap: for missing 3 to 4, one listing only 3
      // wins and 4 stays missing.
      puts[at] = std::move(put);
      break;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    if (const auto p = puts.find(static_cast<int>(i)); p != puts.end()) {
      for (const int j : p->second.entries) {
        // Taken before the push, the size is the index the chapter will get: with two entries
        // written so far, it is 2.
        out.filled.push_back(static_cast<int>(out.chapters.names.size()));
        out.sourceEntry.push_back(j);
        out.fromSite.push_back(p->second.siteName);
        out.chapters.names.push_back(p->second.contents->names[static_cast<size_t>(j)]);
        out.chapters.addresses.push_back(p->second.contents->addresses[static_cast<size_t>(j)]);
      }
    }
    // Checked after the insertion, so a gap marked at a repeated entry is still filled.
    if (repeat[i]) {
      ++out.duplicatesLeftOut;
      continue;
    }
    out.chapters.names.push_back(contents.names[i]);
    out.chapters.addresses.push_back(contents.addresses[i]);
  }
  return out;
}

std::string BorrowedListHeading() { return Gbk("以下章节取自其他书源："); }

std::string BorrowedListLine(const BorrowedEntry& entry) {
  return entry.title + Gbk("（取自 ") + entry.siteName + Gbk("）");
}

}  // namespace qb
