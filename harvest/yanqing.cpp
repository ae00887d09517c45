#include "harvest/yanqing.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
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

// A book's pieces on a list page; the line is made of them as the header says.
struct BookRow {
  std::string_view number, title, second, cells[4];
  size_t LineSize() const {
    return title.size() + second.size() + cells[0].size() + cells[1].size() + cells[2].size() + cells[3].size() + 40;
  }
};

template <class Out>
void AppendBookLine(Out& line, const BookRow& row) {
  static const std::string kLeft = Gbk("【");
  static const std::string kRight = Gbk("】");
  static const std::string kOpen = Gbk("『");
  static const std::string kClose = Gbk("』");
  static const std::string kMale = Gbk("♂");
  static const std::string kFemale = Gbk("♀");
  static constexpr std::string_view kTabs = "\t\t\t";
  line.append(row.title);
  line.append(kTabs).append(kLeft).append(row.second).append(kRight);
  line.append(kTabs).append(kOpen).append(row.cells[0]).append(kClose);
  line.append(kTabs).append(row.cells[1]).append("\t").append(kTabs);
  line.append(kMale).append(row.cells[2]).append(kTabs).append(kFemale).append(row.cells[3]);
}

// The rows as two lists of strings.
struct PairRows {
  ListPair books;
  size_t size() const { return books.names.size(); }
  void Reserve(size_t rows, size_t) {
    books.names.reserve(rows);
    books.addresses.reserve(rows);
  }
  void Add(const BookRow& row) {
    std::string line;
    line.reserve(row.LineSize());
    AppendBookLine(line, row);
    books.names.push_back(std::move(line));
    books.addresses.emplace_back(row.number);
  }
};

// The rows as the two files' lines.
struct FileRows {
  YanqingBookLines lines;
  size_t size() const { return lines.size(); }
  void Reserve(size_t rows, size_t rowBytes) {
    lines.names.reserve(rows * rowBytes);
    lines.addresses.reserve(rows * 16);
    lines.nameEnds.reserve(rows);
    lines.addressEnds.reserve(rows);
  }
  static void EndLine(std::string& bytes, size_t from, std::vector<uint32_t>& ends) {
    MakeOneLine(bytes.data() + from, bytes.size() - from);
    bytes.append("\r\n");
    ends.push_back(static_cast<uint32_t>(bytes.size()));
  }
  // Writes the pieces one after the other at `out`, which has room for them.
  struct Put {
    char* out;
    Put& operator<<(std::string_view piece) {
      std::memcpy(out, piece.data(), piece.size());
      out += piece.size();
      return *this;
    }
  };
  void Add(const BookRow& row) {
    static const std::string kLeft = Gbk("【"), kRight = Gbk("】"), kOpen = Gbk("『"), kClose = Gbk("』");
    static const std::string kMale = Gbk("♂"), kFemale = Gbk("♀");
    static constexpr std::string_view kTabs = "\t\t\t";
    // The line as AppendBookLine makes it, put in place at once.
    const size_t name = lines.names.size();
    const size_t size = row.title.size() + row.second.size() + row.cells[0].size() + row.cells[1].size() +
                        row.cells[2].size() + row.cells[3].size() + 5 * kTabs.size() + 1 + kLeft.size() +
                        kRight.size() + kOpen.size() + kClose.size() + kMale.size() + kFemale.size();
    lines.names.resize(name + size);
    Put put{lines.names.data() + name};
    put << row.title << kTabs << kLeft << row.second << kRight << kTabs << kOpen << row.cells[0] << kClose << kTabs
        << row.cells[1] << "\t" << kTabs << kMale << row.cells[2] << kTabs << kFemale << row.cells[3];
    EndLine(lines.names, name, lines.nameEnds);
    const size_t address = lines.addresses.size();
    lines.addresses.append(row.number);
    EndLine(lines.addresses, address, lines.addressEnds);
  }
};

// The rows through a Scanner: the cut the lists of strings take (and the one
// the quicker cut below must agree with).
// Where a list page's rows stand: from the header to the pager.
struct ListBounds {
  int header = -1, limit = -1;
  bool rowEndAfterPager = false;
  size_t lastRowEnd = std::string_view::npos;
  // The pager row is a row too; it is not a book: a row whose first "</tr>"
  // lies past the pager. Rows all begin before the pager, so that is a row
  // after the last "</tr>" that begins before the pager, when one comes after it.
  bool IsPagerRow(int row) const {
    return rowEndAfterPager && (lastRowEnd == std::string_view::npos || static_cast<size_t>(row) > lastRowEnd);
  }
};

// Without the pager every row would run into it; without the header there is no list.
std::optional<ListBounds> FindListBounds(std::string_view page) {
  static const std::string kHeader = Gbk(shape::kListHeader);
  static const std::string kPager = Gbk(shape::kPager);
  static constexpr std::string_view kRowEnd = "</tr>";
  ListBounds b;
  b.limit = FindFrom(kPager, page, 0);
  b.header = FindFrom(kHeader, page, 100);
  if (b.limit == -1 || b.header == -1) return std::nullopt;
  b.rowEndAfterPager = FindFrom(kRowEnd, page, b.limit) != -1;
  b.lastRowEnd = page.substr(0, static_cast<size_t>(b.limit) + kRowEnd.size() - 1).rfind(kRowEnd);
  return b;
}

template <class Rows>
Rows ScanBookRows(std::string_view page, size_t maxRows) {
  static constexpr std::string_view kRow = shape::kRow;
  Rows rows;
  const std::optional<ListBounds> bounds = FindListBounds(page);
  if (!bounds) return rows;
  const int limit = bounds->limit, header = bounds->header;
  const auto isPagerRow = [&](int row) { return bounds->IsPagerRow(row); };
  Scanner scan(page, header);
  bool reserved = false;
  while (rows.size() < maxRows && scan.NextEntry(kRow, limit)) {
    scan.SkipTo(kRow);
    if (isPagerRow(scan.cursor())) break;
    BookRow row;
    if (!scan.CutView("<a href=\"/love/", "/index", row.number) || !scan.CutView("\">", "</a>", row.title) ||
        !scan.CutView("\">", "</a>", row.second))
      break;
    bool whole = true;
    for (std::string_view& cell : row.cells) {
      if (!(whole = scan.CutView("<td>", "</td>", cell))) break;
    }
    if (!whole) break;
    if (!reserved) {
      // As many rows as the list holds of the first one's length, and a few more.
      reserved = true;
      const int length = std::max(scan.cursor() - header, 1);
      rows.Reserve(std::min(maxRows, static_cast<size_t>(std::max(limit - header, 0) / length) + 16),
                   row.LineSize());
    }
    rows.Add(row);
  }
  return rows;
}

// The first `needle` at or after `from`, as FindFrom finds it; the fields of
// a row mostly end a few bytes on, where trying each place in turn is quicker
// than setting up FindFrom's wide search, which takes over after kNearBytes.
inline int FindNear(std::string_view needle, std::string_view page, int from) {
  constexpr size_t kNearBytes = 48;
  const size_t m = needle.size();
  if (from < 0 || m == 0 || static_cast<size_t>(from) >= page.size() || m > page.size() - static_cast<size_t>(from))
    return FindFrom(needle, page, from);
  const char* base = page.data();
  const size_t last = page.size() - m;  // the last place a match can begin
  const size_t stop = std::min(last + 1, static_cast<size_t>(from) + kNearBytes);
  const char first = needle[0];
  const auto rest = [&](size_t i) {
    // The row markers are short: compared here rather than by a call.
    for (size_t k = 1; k < m; ++k)
      if (base[i + k] != needle[k]) return false;
    return true;
  };
  for (size_t i = static_cast<size_t>(from); i < stop; ++i) {
    if (base[i] == first && rest(i)) return static_cast<int>(i);
  }
  return stop > last ? -1 : FindFrom(needle, page, static_cast<int>(stop));
}

// One field of a row, as Scanner::CutView cuts it: the text between the first
// `start` at or after the cursor and the first `end` after it, the cursor
// left on that `end`; false when either is missing.
inline bool CutField(std::string_view page, std::string_view start, std::string_view end, int& cursor,
                     std::string_view& result) {
  const int s = FindNear(start, page, cursor);
  if (s == -1) return false;
  const int content = s + static_cast<int>(start.size());
  const int e = FindNear(end, page, content);
  cursor = e;
  if (e == -1) return false;
  result = page.substr(static_cast<size_t>(content), static_cast<size_t>(e - content));
  return true;
}

// The same rows as ScanBookRows, by the Scanner's loop written out (NextEntry
// to the row, SkipTo it, CutView each field) with the near search.
template <class Rows>
Rows CutBookRows(std::string_view page, size_t maxRows) {
  static constexpr std::string_view kRow = shape::kRow;
  Rows rows;
  const std::optional<ListBounds> bounds = FindListBounds(page);
  if (!bounds) return rows;
  const int limit = bounds->limit, header = bounds->header;
  const auto isPagerRow = [&](int row) { return bounds->IsPagerRow(row); };
  int cursor = header;
  int lastEntry = -1;  // where the previous row's search began; -1 before the first row
  bool reserved = false;
  while (rows.size() < maxRows) {
    // Each row must move the cursor on.
    if (lastEntry >= 0 && cursor <= lastEntry) break;
    const int at = FindNear(kRow, page, cursor);
    if (at == -1 || at >= limit) break;
    lastEntry = cursor;
    cursor = at;
    if (isPagerRow(cursor)) break;
    BookRow row;
    if (!CutField(page, "<a href=\"/love/", "/index", cursor, row.number) ||
        !CutField(page, "\">", "</a>", cursor, row.title) || !CutField(page, "\">", "</a>", cursor, row.second))
      break;
    bool whole = true;
    for (std::string_view& cell : row.cells) {
      if (!(whole = CutField(page, "<td>", "</td>", cursor, cell))) break;
    }
    if (!whole) break;
    if (!reserved) {
      // As many rows as the list holds of the first one's length, and a few more.
      reserved = true;
      const int length = std::max(cursor - header, 1);
      rows.Reserve(std::min(maxRows, static_cast<size_t>(std::max(limit - header, 0) / length) + 16),
                   row.LineSize());
    }
    rows.Add(row);
  }
  return rows;
}

}  // namespace

ListPair CutYanqingBookListPage(std::string_view page) { return ScanBookRows<PairRows>(page, SIZE_MAX).books; }

bool YanqingBookListPageHasBooks(std::string_view page) { return ScanBookRows<PairRows>(page, 1).size() > 0; }

YanqingBookLines CutYanqingBookLines(std::string_view page) { return CutBookRows<FileRows>(page, SIZE_MAX).lines; }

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

// A block's two files as they are written: every line followed by CR LF.
struct BlockBytes {
  std::string names, addresses;
  size_t count = 0;
};

// Saves the block in progress under the last category line: Stopped (nothing
// written), Saved, or WriteFailed.
BookListResult SaveBlock(HarvestContext& ctx, const Site& site, const BlockBytes& block, const ListPair& categories) {
  if (ctx.Stopped()) return {BookListEnd::Stopped, {}};
  const std::string& category = categories.names.back();
  EnsureFolder(SiteFolder(ctx.appDir(), site));
  if (SaveBookFileBytes(ctx.appDir(), site, category, block.names, block.addresses)) return {};
  return {BookListEnd::WriteFailed, BookNamesFile(ctx.appDir(), site, category)};
}

// Lines [from, from + n) of a cut's bytes.
std::string_view LineRange(const std::string& bytes, const std::vector<uint32_t>& ends, size_t from, size_t n) {
  const size_t a = from == 0 ? 0 : ends[from - 1];
  return std::string_view(bytes).substr(a, ends[from + n - 1] - a);
}

// Cuts the pages of the list and files their rows into blocks, in the order
// the pages come. For big pages, where the context allows, this runs beside
// the walk, so that the walk only fetches: kCutters threads cut the pages
// (each takes the next page there is), one files the cut pages in page
// order, and kWriters threads write the full blocks, each preparing the
// files of its block beside the others and committing them (the block's
// files, then fenlei.ml) in block order. Otherwise each page is cut and filed
// as it is added, and each block written as it fills.
// The rows are cut straight into the lines of the files and a block is kept
// as its two files' bytes; `books` gets the block in progress (or the block
// whose write ended the filing) as lines when the filing is done. The lists
// belong to the filer until Finish returns.
class YanqingFiler final : public BookListFiler {
 public:
  YanqingFiler(HarvestContext& ctx, const Site& site, ListPair& books, ListPair& categories)
      : ctx_(ctx),
        site_(site),
        books_(books),
        categories_(categories),
        blocksBefore_(categories.names.size()),
        mayGoBeside_(ctx.AllowsWorkBeside()) {}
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
      YanqingBookLines rows = CutYanqingBookLines(page);
      ended_ = !File(rows);
      return !ended_;
    }
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return ended_ || inFlight_ < kPagesInFlight; });
    if (ended_) return false;
    pages_.push_back(std::move(page));
    ++inFlight_;
    pagesReady_.notify_one();
    return true;
  }

  // Waits until every page added is filed and every full block written, or
  // the filing has ended; rethrows what cutting, filing or writing threw.
  void Finish() override {
    if (!beside_ || finished_) return TakeBlock();
    finished_ = true;
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    NotifyEveryone();
    for (std::future<void>& thread : threads_) thread.wait();
    TakeBlock();
    for (std::future<void>& thread : threads_) thread.get();
  }

  // What ended the filing early: a stop, or a file that could not be written.
  // Read once Finish has returned.
  BookListResult Result() const override { return result_; }
  // The books filed so far, from any thread.
  size_t Filed() const override { return filed_.load(); }
  // The block in progress, under the last category line.
  BookListResult SaveLast() override {
    TakeBlock();
    return SaveBlock(ctx_, site_, block_, categories_);
  }

 private:
  static constexpr size_t kCutters = 2;
  static constexpr size_t kWriters = 2;
  static constexpr size_t kPagesInFlight = kCutters + 2;
  static constexpr size_t kBlocksInFlight = kWriters + 1;
  // Pages from this size on are worth the hand-overs between threads; smaller
  // ones are cut and filed faster here than a thread wakes up for them.
  static constexpr size_t kBesideBytes = 128 * 1024;

  // Starts cutting, filing and writing beside the walk, once for all: every
  // page before has been filed here already, so the order holds.
  void GoBeside() {
    mayGoBeside_ = false;
    try {
      threads_.reserve(kCutters + 1 + kWriters);
      for (size_t i = 0; i < kCutters; ++i) Start(cuttersRunning_, [this] { CutPages(); });
      Start(fillersRunning_, [this] { FileRows(); });
      for (size_t i = 0; i < kWriters; ++i) Start(writersRunning_, [this] { WriteBlocks(); });
      beside_ = true;
    } catch (const std::system_error&) {
      // No thread to be had: everything stays here.
      End();
      for (std::future<void>& thread : threads_) thread.wait();
      threads_.clear();
      ended_ = false;
    }
  }

  template <class Task>
  void Start(size_t& running, Task task) {
    {
      std::lock_guard lock(mutex_);
      ++running;
    }
    try {
      threads_.push_back(std::async(std::launch::async, std::move(task)));
    } catch (...) {
      std::lock_guard lock(mutex_);
      --running;
      throw;
    }
  }

  // The category line of block `number` (0 the first of this update, whether
  // written here or by a writer).
  std::string BlockName(size_t number) const { return std::to_string((blocksBefore_ + number) * kBlock); }

  // Appends the rows; each full block is written, or handed to the writers
  // when they run, and an empty one begun. False when a stop or a failed
  // write ended the filing.
  bool File(YanqingBookLines& rows) {
    for (size_t i = 0; i < rows.size();) {
      const size_t n = std::min(rows.size() - i, kBlock - block_.count);
      if (block_.count == 0 && n == rows.size()) {
        // The whole page starts the block: its bytes become the block's.
        block_.names = std::move(rows.names);
        block_.addresses = std::move(rows.addresses);
      } else {
        block_.names.append(LineRange(rows.names, rows.nameEnds, i, n));
        block_.addresses.append(LineRange(rows.addresses, rows.addressEnds, i, n));
      }
      block_.count += n;
      filed_ += n;
      i += n;
      changedBlock_ = true;
      if (block_.count < kBlock) continue;
      if (beside_) {
        if (!HandOver()) return false;
      } else {
        result_ = SaveBlock(ctx_, site_, block_, categories_);
        if (result_.end != BookListEnd::Saved) return false;
        result_ = NextBlock();
        if (result_.end != BookListEnd::Saved) return false;
        // Counted as the writers count theirs: blocks written here come
        // before any a writer takes, once the pages grow big enough.
        ++blocksFilled_;
        ++blocksWritten_;
      }
      block_ = {};
    }
    return true;
  }

  // After a block's files: the next block's line and fenlei.ml.
  BookListResult NextBlock() {
    categories_.names.push_back(std::to_string((categories_.names.size() + 1) * kBlock));
    if (!SaveCategoryFiles(ctx_.appDir(), site_, categories_))
      return {BookListEnd::WriteFailed, CategoryNamesFile(ctx_.appDir(), site_)};
    return {};
  }

  // The full block to the writers, waiting while a few are being written.
  bool HandOver() {
    std::unique_lock lock(mutex_);
    blockRoom_.wait(lock, [this] { return ended_ || blocksInFlight_ < kBlocksInFlight; });
    if (ended_) return false;
    blocks_.push_back({blocksFilled_++, std::move(block_)});
    ++blocksInFlight_;
    blocksReady_.notify_one();
    return true;
  }

  // For what every thread may wait on: the end, a closing, a thread gone.
  void NotifyEveryone() {
    room_.notify_all();
    pagesReady_.notify_all();
    rowsReady_.notify_all();
    blockRoom_.notify_all();
    blocksReady_.notify_all();
    turn_.notify_all();
  }

  void End() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    NotifyEveryone();
  }

  // Ends the filing when the task throws, so that nobody waits on it; counts
  // the task out of `running` either way.
  template <class Task>
  void EndingOnError(size_t& running, Task&& task) {
    try {
      task();
    } catch (...) {
      {
        std::lock_guard lock(mutex_);
        ended_ = true;
        --running;
      }
      NotifyEveryone();
      throw;
    }
    {
      std::lock_guard lock(mutex_);
      --running;
    }
    NotifyEveryone();
  }

  // Takes the next page to cut while there is one, and puts its rows in the
  // page's own place among the cut pages.
  void CutPages() {
    EndingOnError(cuttersRunning_, [this] {
      std::unique_lock lock(mutex_);
      for (;;) {
        pagesReady_.wait(lock, [this] { return ended_ || closing_ || !pages_.empty(); });
        if (ended_ || pages_.empty()) break;
        std::string page = std::move(pages_.front());
        pages_.pop_front();
        // The page's number among the cut pages; its place stays in rows_
        // until it is cut, since the filing takes only cut pages.
        const size_t number = firstRow_ + rows_.size();
        rows_.emplace_back();
        lock.unlock();
        YanqingBookLines rows = CutYanqingBookLines(page);
        page = {};
        lock.lock();
        rows_[number - firstRow_] = std::move(rows);
        rowsReady_.notify_one();
      }
    });
  }

  void FileRows() {
    EndingOnError(fillersRunning_, [this] {
      std::unique_lock lock(mutex_);
      for (;;) {
        rowsReady_.wait(lock, [this] {
          return ended_ || (cuttersRunning_ == 0 && rows_.empty()) || (!rows_.empty() && rows_.front());
        });
        if (ended_ || rows_.empty()) break;
        YanqingBookLines rows = std::move(*rows_.front());
        rows_.pop_front();
        ++firstRow_;
        lock.unlock();
        const bool filed = !ctx_.Stopped() && File(rows);
        rows = {};
        lock.lock();
        --inFlight_;
        room_.notify_one();
        if (!filed) {
          ended_ = true;
          NotifyEveryone();
        }
      }
    });
  }

  // A full block on its way to its files.
  struct FullBlock {
    size_t number;  // 0 the first of this update
    BlockBytes bytes;
  };

  // Takes the next full block, writes its files beside their targets, and
  // commits them and fenlei.ml when the blocks before it are committed.
  void WriteBlocks() {
    EndingOnError(writersRunning_, [this] {
      std::unique_lock lock(mutex_);
      for (;;) {
        blocksReady_.wait(lock, [this] { return ended_ || fillersRunning_ == 0 || !blocks_.empty(); });
        if (ended_ || blocks_.empty()) break;
        FullBlock block = std::move(blocks_.front());
        blocks_.pop_front();
        lock.unlock();
        const std::string category = BlockName(block.number);
        EnsureFolder(SiteFolder(ctx_.appDir(), site_));
        auto write = std::make_unique<FileSetWrite>(
            std::vector<std::string>{BookNamesFile(ctx_.appDir(), site_, category),
                                     BookAddressesFile(ctx_.appDir(), site_, category)},
            std::vector<std::string_view>{block.bytes.names, block.bytes.addresses});
        lock.lock();
        turn_.wait(lock, [&] { return ended_ || blocksWritten_ == block.number; });
        if (ended_) break;
        lock.unlock();
        // Only this writer's turn: the lists and fenlei.ml are its own now.
        BookListResult result;
        if (ctx_.Stopped()) {
          result = {BookListEnd::Stopped, {}};
        } else if (!write->Commit()) {
          result = {BookListEnd::WriteFailed, BookNamesFile(ctx_.appDir(), site_, category)};
        } else {
          result = NextBlock();
        }
        lock.lock();
        if (result.end != BookListEnd::Saved) {
          result_ = result;
          failedBlock_ = std::move(block.bytes);
          ended_ = true;
          NotifyEveryone();
        } else {
          ++blocksWritten_;
          --blocksInFlight_;
          turn_.notify_all();
          blockRoom_.notify_one();
        }
        lock.unlock();
        // The old files' second names go while the next block commits.
        write.reset();
        lock.lock();
      }
    });
  }

  // The block in progress into `books`, as the lines the files hold; the
  // block whose write ended the filing instead, where one did.
  void TakeBlock() {
    if (failedBlock_) {
      books_ = {SplitAtCrLf(failedBlock_->names), SplitAtCrLf(failedBlock_->addresses)};
      failedBlock_.reset();
      changedBlock_ = false;
      return;
    }
    if (!changedBlock_) return;
    changedBlock_ = false;
    books_ = {SplitAtCrLf(block_.names), SplitAtCrLf(block_.addresses)};
  }

  HarvestContext& ctx_;
  const Site& site_;
  ListPair& books_;
  ListPair& categories_;
  const size_t blocksBefore_;  // category lines before the first block
  bool mayGoBeside_;
  bool beside_ = false;
  bool finished_ = false;
  BlockBytes block_;           // the block in progress, written by whoever files
  bool changedBlock_ = false;  // rows were filed since `books_` last got the block

  std::mutex mutex_;
  // Each kind of waiter has its own: a page for the cutters, a cut page for
  // the filing, a full block or the turn for the writers, room for the walk
  // and for the filing; a change wakes only those it concerns.
  std::condition_variable room_, pagesReady_, rowsReady_, blockRoom_, blocksReady_, turn_;
  std::deque<std::string> pages_;                     // fetched, to be cut
  std::deque<std::optional<YanqingBookLines>> rows_;  // taken by a cutter, in page order; cut once set
  size_t firstRow_ = 0;                               // cut pages taken from the front of rows_
  std::deque<FullBlock> blocks_;                      // full, to be written
  size_t blocksFilled_ = 0;                           // full blocks handed over
  size_t blocksInFlight_ = 0;                         // handed over and not yet committed
  size_t blocksWritten_ = 0;                          // committed, with fenlei.ml
  std::optional<BlockBytes> failedBlock_;             // the block whose write ended the filing
  size_t inFlight_ = 0;                               // pages added and not yet filed
  size_t cuttersRunning_ = 0, fillersRunning_ = 0, writersRunning_ = 0;
  bool closing_ = false;          // no page comes any more
  bool ended_ = false;            // the filing ended before its pages did
  BookListResult result_;         // written by whoever files or commits, read after Finish
  std::atomic<size_t> filed_{0};  // rows filed, read by the walk
  std::vector<std::future<void>> threads_;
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
