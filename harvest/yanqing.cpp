#include "harvest/yanqing.h"

#include <climits>
#include <cstdint>

#include "base/gbk.h"
#include "base/settings.h"
#include "harvest/chapters.h"
#include "harvest/scan.h"

namespace qb {

std::string YanqingIntroUrl(const Settings& settings, std::string_view address) {
  return settings.SiteBase(3) + "/love/" + std::string(address) + "/index.html";
}

std::string CutYanqingIntro(std::string_view page) {
  static const std::string kHeading = Gbk("[书籍简介]");
  int cursor = 100;
  std::string intro = CutBetween(page, kHeading, "</table>", cursor);
  StripTags(intro);
  return intro;
}

std::string YanqingBookListPageUrl(const Settings& settings, int n) {
  return settings.SiteBase(3) + "/list.php?page=" + std::to_string(n);
}

namespace {

ListPair CutBookRows(std::string_view page, size_t maxRows) {
  static const std::string kHeader = Gbk("点击数");
  static const std::string kPager = Gbk("[首页]");
  static const std::string kLeft = Gbk("【");
  static const std::string kRight = Gbk("】");
  static const std::string kOpen = Gbk("『");
  static const std::string kClose = Gbk("』");
  static const std::string kMale = Gbk("♂");
  static const std::string kFemale = Gbk("♀");
  static constexpr std::string_view kTabs = "\t\t\t";
  static constexpr std::string_view kRow = "<tr bgcolor";
  ListPair books;

  const int limit = FindFrom(kPager, page, 0);
  const int header = FindFrom(kHeader, page, 100);
  // Without the pager every row would run into it; without the header there is no list.
  if (limit == -1 || header == -1) return books;
  // The pager row is a row too; it is not a book: a row whose first "</tr>"
  // lies past the pager. Rows all begin before the pager, so that is a row
  // after the last "</tr>" that begins before the pager, when one comes after it.
  static constexpr std::string_view kRowEnd = "</tr>";
  const bool rowEndAfterPager = FindFrom(kRowEnd, page, limit) != -1;
  const size_t lastRowEnd = page.substr(0, static_cast<size_t>(limit) + kRowEnd.size() - 1).rfind(kRowEnd);
  const auto isPagerRow = [&](int row) {
    return rowEndAfterPager && (lastRowEnd == std::string_view::npos || static_cast<size_t>(row) > lastRowEnd);
  };
  Scanner scan(page, header);
  while (books.names.size() < maxRows && scan.NextEntry(kRow, limit)) {
    scan.SkipTo(kRow);
    if (isPagerRow(scan.cursor())) break;
    std::string_view number, title, second, cells[4];
    if (!scan.CutView("<a href=\"/love/", "/index", number) || !scan.CutView("\">", "</a>", title) ||
        !scan.CutView("\">", "</a>", second))
      break;
    bool whole = true;
    for (std::string_view& cell : cells) {
      if (!(whole = scan.CutView("<td>", "</td>", cell))) break;
    }
    if (!whole) break;
    std::string line;
    line.reserve(title.size() + second.size() + cells[0].size() + cells[1].size() + cells[2].size() + cells[3].size() + 40);
    line.append(title);
    line.append(kTabs).append(kLeft).append(second).append(kRight);
    line.append(kTabs).append(kOpen).append(cells[0]).append(kClose);
    line.append(kTabs).append(cells[1]).append("\t").append(kTabs);
    line.append(kMale).append(cells[2]).append(kTabs).append(kFemale).append(cells[3]);
    books.names.push_back(std::move(line));
    books.addresses.emplace_back(number);
  }
  return books;
}

}  // namespace

ListPair CutYanqingBookListPage(std::string_view page) { return CutBookRows(page, SIZE_MAX); }

bool YanqingBookListPageHasBooks(std::string_view page) { return !CutBookRows(page, 1).names.empty(); }

std::string YanqingChapterListUrl(const Settings& settings, std::string_view address) {
  return settings.SiteBase(3) + "/love/" + std::string(address) + "/index.html";
}

std::string CleanYanqingChapterTitle(std::string_view title) {
  return EditAsUtf16(title, [](std::u16string& text) {
    for (const std::u16string_view word : {u" ", u"\"", u">", u"class", u"=", u"l14"}) {
      // One pass from left to right, like a replace-all.
      std::u16string kept;
      kept.reserve(text.size());
      for (size_t i = 0; i < text.size();) {
        if (std::u16string_view(text).substr(i, word.size()) == word) {
          i += word.size();
        } else {
          kept += text[i++];
        }
      }
      text.swap(kept);
    }
  });
}

ChapterListCut CutYanqingChapters(std::string_view page, std::string_view yanqingBase) {
  static const std::string kHeading = Gbk("[书籍简介]");
  static const std::string kDot = Gbk("·");
  static constexpr int kNoComment = INT_MAX;
  ChapterListCut cut;
  const int heading = FindFrom(kHeading, page, 100);
  const int end = FindFrom("</body>", page, heading);
  cut.barMax = end;
  cut.firstStep = heading;
  int position = heading;
  // The next comment's start; a comment that does not come lies past the page
  // end, so every link before it is taken (the literal rule would take none).
  const auto nextComment = [&](int from) {
    const int at = FindFrom("<!--", page, from);
    return at < 0 ? kNoComment : at;
  };
  int comment = nextComment(heading);
  int commentEnd = FindFrom("-->", page, heading);
  Scanner scan(page, FindFrom(kDot, page, heading));
  while (scan.cursor() > 0) {
    std::string middle;
    if (!scan.Cut("/love", ".html", middle)) break;
    if (scan.cursor() <= comment) {
      std::string title;
      if (!scan.Cut(">", "</a>", title)) break;
      ChapterListCut::Entry entry{0, CleanYanqingChapterTitle(title),
                                  std::string(yanqingBase) + "/love" + middle + ".html", 0};
      const bool more = scan.SkipTo(kDot);
      if (more) {
        entry.barAfter = scan.cursor() - position;
        position = scan.cursor();
      }
      cut.entries.push_back(std::move(entry));
      if (!more) break;
    } else if (scan.cursor() < commentEnd) {
      // Inside the comment: skipped, and the bounds move on to the next comment.
      comment = nextComment(scan.cursor());
      commentEnd = FindFrom("-->", page, scan.cursor());
    }
    // Otherwise the link follows the comment: skipped, the bounds stay.
  }
  cut.lastStep = end - position;
  return cut;
}

}  // namespace qb
