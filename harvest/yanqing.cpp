#include "harvest/yanqing.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/catalogue_files.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/booklist.h"
#include "harvest/chapter_page.h"
#include "harvest/chapters.h"
#include "harvest/harvest.h"
#include "harvest/scan.h"
#include "harvest/shapes/yanqing_shape.h"
#include "harvest/site_driver.h"
#include "harvest/stage.h"

namespace qb {

namespace shape = shapes::yanqing;

std::string YanqingIntroUrl(const Settings& settings, std::string_view address) {
  return settings.site3Base + "/love/" + std::string(address) + "/index.html";
}

std::string CutYanqingIntro(std::string_view page) {
  static const std::string kHeading = Gbk(shape::kIntroHeading);
  int cursor = 100;
  std::string intro = CutBetween(page, kHeading, "</table>", cursor);
  StripTags(intro);
  return intro;
}

std::string YanqingBookListPageUrl(const Settings& settings, int n) {
  return settings.site3Base + "/list.php?page=" + std::to_string(n);
}

namespace {

ListPair CutBookRows(std::string_view page, size_t maxRows) {
  static const std::string kHeader = Gbk(shape::kListHeader);
  static const std::string kPager = Gbk(shape::kPager);
  static const std::string kLeft = Gbk("【");
  static const std::string kRight = Gbk("】");
  static const std::string kOpen = Gbk("『");
  static const std::string kClose = Gbk("』");
  static const std::string kMale = Gbk("♂");
  static const std::string kFemale = Gbk("♀");
  static constexpr std::string_view kTabs = "\t\t\t";
  static constexpr std::string_view kRow = shape::kRow;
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
    line.reserve(title.size() + second.size() + cells[0].size() + cells[1].size() + cells[2].size() + cells[3].size() +
                 40);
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

ChapterText CutYanqingChapterPage(std::string_view page, bool bookEntry, std::string_view forumHost) {
  static const std::string kIntro = Gbk(shape::kIntroHeading);
  int cursor = 100;
  if (bookEntry) {
    std::string intro = CutBetween(page, kIntro, "</table>", cursor);
    StripTags(intro);
    return {ChapterText::Kind::Text, std::move(intro), false};
  }
  const std::string forumAnchor = "<a href=\"http://" + std::string(forumHost);
  return {ChapterText::Kind::Text, CutBetween(page, shape::kChapterText, forumAnchor, cursor), true};
}

std::string YanqingChapterListUrl(const Settings& settings, std::string_view address) {
  return settings.site3Base + "/love/" + std::string(address) + "/index.html";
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
  static const std::string kHeading = Gbk(shape::kIntroHeading);
  static const std::string kDot = Gbk(shape::kChapterDot);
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
  // Without the heading there is no list: the scan does not go back to the page start.
  Scanner scan(page, heading < 0 ? -1 : FindFrom(kDot, page, heading));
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

// --- the driver -------------------------------------------------------------

namespace {

constexpr size_t kBlock = 5000;

// Saves the block in progress under the last category line: Stopped (nothing
// written), Saved, or WriteFailed.
BookListResult SaveBlock(HarvestContext& ctx, const Site& site, const ListPair& books, const ListPair& categories) {
  if (ctx.Stopped()) return {BookListEnd::Stopped, {}};
  return SaveBooks(ctx, site, categories.names.back(), books);
}

// Cuts the pages of the list and files their rows into blocks, in the order
// the pages come. For big pages, where the context allows, both run beside the
// walk, on two threads that pass each page from one to the other, so that
// the walk only fetches; otherwise each page is cut and filed as it is added.
// The lists belong to the filer until Finish returns.
class YanqingFiler final : public BookListFiler {
 public:
  YanqingFiler(HarvestContext& ctx, const Site& site, ListPair& books, ListPair& categories)
      : ctx_(ctx), site_(site), books_(books), categories_(categories), mayGoBeside_(ctx.AllowsWorkBeside()) {}
  YanqingFiler(const YanqingFiler&) = delete;
  YanqingFiler& operator=(const YanqingFiler&) = delete;
  ~YanqingFiler() override {
    try {
      Finish();
    } catch (...) {
      // Already leaving by an exception of the walk.
    }
  }

  // Hands over a page, waiting while a few are still being cut or filed.
  // False once the filing has ended (a stop, or an error that Finish rethrows).
  bool Add(std::string page) override {
    if (!beside_) {
      if (ended_) return false;
      if (mayGoBeside_ && page.size() >= kBesideBytes) GoBeside();
    }
    if (!beside_) {
      ListPair rows = CutYanqingBookListPage(page);
      ended_ = !File(rows);
      return !ended_;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ended_ || inFlight_ < kPagesInFlight; });
    if (ended_) return false;
    pages_.push_back(std::move(page));
    ++inFlight_;
    changed_.notify_all();
    return true;
  }

  // Waits until every page added is filed, or the filing has ended; rethrows
  // what cutting or filing threw.
  void Finish() override {
    if (!beside_ || finished_) return;
    finished_ = true;
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    cutting_.wait();
    filing_.wait();
    cutting_.get();
    filing_.get();
  }

  // What ended the filing early: a stop, or a file that could not be written.
  // Read once Finish has returned.
  BookListResult Result() const override { return result_; }
  // The books filed so far, from any thread.
  size_t Filed() const override { return filed_.load(); }
  // The block in progress, under the last category line.
  BookListResult SaveLast() override { return SaveBlock(ctx_, site_, books_, categories_); }

 private:
  static constexpr size_t kPagesInFlight = 3;
  // Pages from this size on are worth the hand-overs between threads; smaller
  // ones are cut and filed faster here than a thread wakes up for them.
  static constexpr size_t kBesideBytes = 128 * 1024;

  // Starts cutting and filing beside the walk, once for all: every page
  // before has been filed here already, so the order holds.
  void GoBeside() {
    mayGoBeside_ = false;
    try {
      cutting_ = std::async(std::launch::async, [this] { CutPages(); });
      filing_ = std::async(std::launch::async, [this] { FileRows(); });
      beside_ = true;
    } catch (const std::system_error&) {
      // No thread to be had: everything stays here.
      End();
      if (cutting_.valid()) cutting_.wait();
      ended_ = false;
    }
  }

  // Appends the rows; a full block gets its files, the next block's name,
  // fenlei.ml, and an empty list. False when a stop or a failed write ended
  // the filing.
  bool File(ListPair& rows) {
    for (size_t i = 0; i < rows.names.size(); ++i) {
      AppendBook(books_, std::move(rows.names[i]), std::move(rows.addresses[i]));
      ++filed_;
      if (books_.names.size() < kBlock) continue;
      result_ = SaveBlock(ctx_, site_, books_, categories_);
      if (result_.end != BookListEnd::Saved) return false;
      categories_.names.push_back(std::to_string((categories_.names.size() + 1) * kBlock));
      if (!SaveCategoryFiles(ctx_.appDir(), site_, categories_)) {
        result_ = {BookListEnd::WriteFailed, CategoryNamesFile(ctx_.appDir(), site_)};
        return false;
      }
      books_ = {};
      books_.names.reserve(kBlock);
      books_.addresses.reserve(kBlock);
    }
    return true;
  }

  void End() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
  }

  // Ends the filing when the task throws, so that nobody waits on it.
  template <class Task>
  void EndingOnError(Task&& task) {
    try {
      task();
    } catch (...) {
      End();
      throw;
    }
  }

  void CutPages() {
    EndingOnError([this] {
      std::unique_lock lock(mutex_);
      for (;;) {
        changed_.wait(lock, [this] { return ended_ || closing_ || !pages_.empty(); });
        if (ended_ || pages_.empty()) break;
        std::string page = std::move(pages_.front());
        pages_.pop_front();
        lock.unlock();
        ListPair rows = CutYanqingBookListPage(page);
        lock.lock();
        rows_.push_back(std::move(rows));
        changed_.notify_all();
      }
      cutDone_ = true;
      changed_.notify_all();
    });
  }

  void FileRows() {
    EndingOnError([this] {
      std::unique_lock lock(mutex_);
      for (;;) {
        changed_.wait(lock, [this] { return ended_ || cutDone_ || !rows_.empty(); });
        if (ended_ || rows_.empty()) break;
        ListPair rows = std::move(rows_.front());
        rows_.pop_front();
        lock.unlock();
        const bool filed = !ctx_.Stopped() && File(rows);
        lock.lock();
        --inFlight_;
        if (!filed) ended_ = true;
        changed_.notify_all();
      }
    });
  }

  HarvestContext& ctx_;
  const Site& site_;
  ListPair& books_;
  ListPair& categories_;
  bool mayGoBeside_;
  bool beside_ = false;
  bool finished_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> pages_;  // fetched, to be cut
  std::deque<ListPair> rows_;      // cut, to be filed
  size_t inFlight_ = 0;            // pages added and not yet filed
  bool closing_ = false;           // no page comes any more
  bool cutDone_ = false;           // every page added is cut
  bool ended_ = false;             // the filing ended before its pages did
  BookListResult result_;          // written by whoever files, read after Finish
  std::atomic<size_t> filed_{0};   // rows filed, read by the walk
  std::future<void> cutting_, filing_;
};

// The update walks the site's whole list in blocks of kBlock books, the
// first named "5000": the filer writes each block's files and fenlei.ml as
// it fills.
std::unique_ptr<BookListFiler> MakeFiler(HarvestContext& ctx, const Site& site, ListPair& books,
                                         ListPair& categories) {
  categories.names.push_back(std::to_string(kBlock));
  return std::make_unique<YanqingFiler>(ctx, site, books, categories);
}

std::optional<PageRequest> BookListPage(const Settings& settings, std::string_view, int n) {
  return GetPage(YanqingBookListPageUrl(settings, n));
}

PageRequest ContentsRequest(const Settings& settings, std::string_view bookAddress) {
  return GetPage(YanqingChapterListUrl(settings, bookAddress));
}
ContentsPageCut CutContents(const StagePage& page, const Settings& settings, std::string_view) {
  return {CutYanqingChapters(page.bytes, settings.site3Base), {}, true};
}

// The page is read with its line breaks made CR LF, as a downloaded file is;
// a page that did not arrive ends the display (and is an export's failed page).
ChapterText CutChapter(std::string_view page, const ChapterRequest& entry, const Settings& settings) {
  return CutYanqingChapterPage(WithCrLfBreaks(page), entry.index == 0, settings.site3ForumHost);
}

PageRequest IntroRequest(const Settings& settings, std::string_view address) {
  return GetPage(YanqingIntroUrl(settings, address));
}
std::string CutIntro(const StagePage& page, const Settings&) { return CutYanqingIntro(page.bytes); }

// From the third byte up to the first "》": the line begins with "《".
std::string BookNameFromLine(std::string_view line) {
  static const std::string close = Gbk("》");
  const size_t b = FindMarkInLine(line, close);
  if (b == std::string_view::npos || b < 2) return {};
  return std::string(line.substr(2, b - 2));
}

}  // namespace

extern const SiteDriver kYanqingDriver;
const SiteDriver kYanqingDriver = {
    .books = {.page = BookListPage,
              .take = BookListStage::Take::Blocks,
              .bar = BookListStage::Bar::StepAfterPage,
              .hasBooks = YanqingBookListPageHasBooks,
              .filer = MakeFiler},
    // The book's own first entry comes before the page's chapters; the page
    // goes through the reader's page file.
    .contents = {.request = ContentsRequest,
                 .leadsWithBook = true,
                 .failure = ContentsStage::Failure::DownloadFailed,
                 .throughPageFile = true,
                 .cut = CutContents},
    // The reader window shows its page from tmp.htm in the same folder, so
    // the introduction keeps to a file of its own.
    .intro = {.request = IntroRequest, .cut = CutIntro, .throughFile = "DownHint.htm"},
    .bookNameFromLine = BookNameFromLine,
    .chapterListUrl = YanqingChapterListUrl,
    .chapterText = {.cut = CutChapter, .throughPageFile = true},
    .wholeListInBlocks = true,
    .replacesList = true,
    .introLinesSpaced = false,
    .chapterPage = {.inHtm = false, .titled = false, .spacingCoversHead = false},
    // The export's page: from entry 1 on (entry 0 is the book's introduction),
    // the text between "<td height=70 align=center>" and the forum's anchor as
    // the reader cuts it (the reader's stage, through the page file), then
    // "<hr>" and the navigation bar; no heading, no pictures.
    .exportPage = {.firstEntry = 1, .inHtm = false, .titled = false, .ruleBeforeBanner = true, .savesPictures = false},
};

}  // namespace qb
