// Chapter numbers read from contents titles, the audit of a chapter list
// (gaps, repeats, entries out of order) and the alignment of two lists of the
// same book from different sources. Titles are UTF-8 here; the program's GBK
// titles are converted by the caller (GbkToUtf8). No Qt, no network.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// What a title says about its place in the book.
struct ChapterNumber {
  enum class Kind {
    None,      // no number and no special name
    Numbered,  // 第十二章, 第12回, "12 风起"
    Prologue,  // 序章, 序言, 楔子, 引子
    Extra,     // 番外 (its own number, if any, is in `number`)
    Epilogue,  // 尾声, 后记, 完本感言
  };
  Kind kind = Kind::None;
  long volume = 0;  // 第二卷 → 2; 0 when the title names none
  long number = 0;  // the chapter's number when Numbered (or Extra with a number)
};

// A numeral in Arabic digits (also full width) or Chinese (零〇一二两三…十百千万,
// also the formal 壹贰叁…拾佰仟). "一二三" reads digit by digit (123). -1 when
// `text` is no numeral or the value exceeds 10^9.
long ParseNumeral(std::u32string_view text);

ChapterNumber ParseChapterNumber(std::string_view utf8Title);

// The title as compared between sources: the chapter and volume numbers
// dropped, bracketed notes (（求月票）, 【加更】, (第二更)) dropped unless they
// are a part marker (one character such as 上 or 下, or a number), full-width letters
// and digits folded to ASCII, ASCII lower-cased, Traditional characters
// folded to Simplified, spaces and punctuation removed. UTF-8.
std::string NormaliseChapterTitle(std::string_view utf8Title);

// One finding of the audit, at a contents entry.
struct AuditFinding {
  enum class Kind {
    Gap,         // chapters from..to are missing before this entry
    Duplicate,   // the entry repeats entry `other` (the same number and title)
    OutOfOrder,  // the entry's number is below one listed before it
  };
  Kind kind = Kind::Gap;
  int index = 0;   // the contents entry it is marked at (0 is the first)
  long from = 0;   // Gap: the first missing number; otherwise the entry's number
  long to = 0;     // Gap: the last missing number; OutOfOrder: the higher number before it
  int other = -1;  // Duplicate: the entry it repeats
  std::string note;  // the tooltip text, UTF-8: "缺第 5–7 章", "重复：同第 3 项", "乱序：第 4 章在第 9 章之后"
};

struct ChapterAudit {
  std::vector<AuditFinding> findings;  // in the order of the entries they are marked at
  long missing = 0;     // chapters missing, counted over all gaps
  int duplicates = 0;   // entries repeating an earlier one
  int outOfOrder = 0;   // entries out of order
  int numbered = 0;     // entries with a chapter number
  // "缺 3 章，重复 2 章，乱序 1 章" (the parts that are not zero), "目录完整"
  // when nothing was found, "章节没有编号" when fewer than two entries carry a number.
  std::string Summary() const;
};

// Volumes that start their numbers again (第一卷 第1章 … 第二卷 第1章) are
// audited volume by volume; volumes that go on counting are one run. A run of
// more than 1,000 missing numbers is taken for a misread number (a year in a
// title), not for a gap.
ChapterAudit AuditChapters(const std::vector<std::string>& utf8Titles);

// For every entry of `from`, the entry of `to` that is the same chapter, or -1.
// Matched by the normalised title where it is unique in both lists, else by the
// chapter number (with its volume where the numbers restart per volume), else
// by the place between matched neighbours. Matches never cross: the result is
// increasing where it is not -1.
std::vector<int> AlignChapters(const std::vector<std::string>& fromUtf8, const std::vector<std::string>& toUtf8);

// The entry of the other list to go to for entry `index` of the first: its
// match, else the match of the nearest entry before it that has one plus the
// distance to it (capped to the other list), else the same index capped.
int AlignedIndex(const std::vector<int>& alignment, int index, int otherSize);

}  // namespace qb
