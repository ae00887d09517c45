#include "shelf/shelf.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <unordered_map>

#include "base/appearance.h"
#include "base/paths.h"
#include "base/sites.h"
#include "harvest/find.h"
#include "rules/charset.h"

namespace qb {

namespace {

constexpr size_t kKeyFields = 3;

// A field never holds the separator or a line end.
std::string Field(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\t' || c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t from = 0;
  for (;;) {
    const size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
    if (tab == std::string_view::npos) return fields;
    from = tab + 1;
  }
}

// A name or author as rows of one book from two sites compare it.
std::string Folded(std::string_view gb18030) { return NormaliseBookKey(rules::Gb18030ToUtf8(gb18030)); }

// Whether row b is the book of that name and author: the same folded name,
// and the same folded author when both name one (the site is the caller's matter).
bool SameBook(const ShelfBook& b, std::string_view name, std::string_view author) {
  const std::string key = Folded(name);
  if (key.empty() || Folded(b.name) != key) return false;
  return author.empty() || b.author.empty() || Folded(b.author) == Folded(author);
}

int IntField(std::string_view text, int fallback) {
  const std::optional<int> n = ParseDecimal(text);
  return n ? *n : fallback;
}

int64_t TimeField(std::string_view text) {
  int64_t value = 0;
  if (text.empty() || text.size() > 18) return 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

// An exclusive flock on SetDir + "shelf.txt.lock", held while it lives. The
// lock is a file of its own: the folder's lock is the one SaveFileSet takes,
// and the same process taking it twice would wait for itself.
class ShelfLock final {
 public:
  explicit ShelfLock(std::string_view setDir) {
    const std::filesystem::path path = RealPath(ShelfFile(setDir) + ".lock");
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  ~ShelfLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  ShelfLock(const ShelfLock&) = delete;
  ShelfLock& operator=(const ShelfLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

int ShelfBook::Following() const {
  if (readEntry < 0) return entries;
  return entries > readEntry + 1 ? entries - readEntry - 1 : 0;
}

std::string FormatShelfLine(const ShelfBook& b) {
  std::string line;
  const auto put = [&line](std::string_view text) {
    if (!line.empty()) line += '\t';
    line += Field(text);
  };
  put(b.site);
  put(b.address);
  put(b.name);
  put(b.author);
  put(std::to_string(b.readEntry));
  put(b.readTitle);
  put(std::to_string(b.entries));
  put(b.latestTitle);
  put(std::to_string(b.foundAt));
  put(std::to_string(b.readAt));
  put(std::to_string(b.seenEntries));
  put(b.cover);
  return line;
}

std::optional<ShelfBook> ParseShelfLine(std::string_view line) {
  const std::vector<std::string_view> f = SplitTabs(line);
  if (f.size() < kKeyFields || f[0].empty() || f[1].empty()) return std::nullopt;
  const auto at = [&f](size_t i) { return i < f.size() ? f[i] : std::string_view(); };
  // Fields as they are written (a NUL becomes a space), so that a row read
  // is the row written back, and two keys that write the same are one.
  ShelfBook b;
  b.site = Field(f[0]);
  b.address = Field(f[1]);
  b.name = Field(f[2]);
  b.author = Field(at(3));
  b.readEntry = std::max(IntField(at(4), -1), -1);
  b.readTitle = Field(at(5));
  b.entries = std::max(IntField(at(6), 0), 0);
  b.latestTitle = Field(at(7));
  b.foundAt = TimeField(at(8));
  b.readAt = TimeField(at(9));
  b.seenEntries = std::max(IntField(at(10), b.entries), 0);
  b.cover = Field(at(11));
  return b;
}

std::string ShelfFile(std::string_view setDir) { return std::string(setDir) + "shelf.txt"; }

std::optional<Shelf> LoadShelf(std::string_view setDir, std::string* error) {
  ReadProblem problem = ReadProblem::None;
  const std::optional<Lines> lines = LoadLines(ShelfFile(setDir), kStateFileMaxBytes, &problem);
  if (!lines) {
    if (problem == ReadProblem::Missing) return Shelf{};
    if (error)
      *error = ShelfFile(setDir) + (problem == ReadProblem::TooLarge ? ": larger than 32 MB, not read"
                                                                      : ": cannot be read");
    return std::nullopt;
  }
  Shelf shelf;
  for (const std::string& line : *lines) {
    std::optional<ShelfBook> book = ParseShelfLine(line);
    if (!book) continue;
    // A key met twice (two copies merged by hand) keeps its first row.
    if (FindBook(shelf, book->site, book->address)) continue;
    shelf.push_back(std::move(*book));
  }
  JoinSameBooks(shelf);
  return shelf;
}

bool SaveShelf(std::string_view setDir, const Shelf& shelf) {
  Lines lines;
  lines.reserve(shelf.size());
  for (const ShelfBook& b : shelf) lines.push_back(FormatShelfLine(b));
  return SaveLines(ShelfFile(setDir), lines);
}

std::string UpdateShelf(std::string_view setDir, const std::function<bool(Shelf&)>& change) {
  if (!EnsureFolder(setDir)) return std::string(setDir) + ": cannot be made";
  const ShelfLock lock(setDir);
  if (!lock.held()) return ShelfFile(setDir) + ".lock: cannot be locked";
  std::string error;
  std::optional<Shelf> shelf = LoadShelf(setDir, &error);
  if (!shelf) return error;
  if (!change(*shelf)) return {};
  if (!SaveShelf(setDir, *shelf)) return ShelfFile(setDir) + ": cannot be written";
  return {};
}

ShelfBook* FindBook(Shelf& shelf, std::string_view site, std::string_view address) {
  for (ShelfBook& b : shelf)
    if (b.address == address && SameSite(b.site, site)) return &b;
  return nullptr;
}

ShelfBook* FindSameBook(Shelf& shelf, std::string_view site, std::string_view name, std::string_view author) {
  for (ShelfBook& b : shelf)
    if (!SameSite(b.site, site) && SameBook(b, name, author)) return &b;
  return nullptr;
}

int JoinSameBooks(Shelf& shelf) {
  // Every row folded once; the rows grouped by folded name, in shelf order.
  std::vector<std::string> authors(shelf.size());
  std::unordered_map<std::string, std::vector<size_t>> byName;
  for (size_t i = 0; i < shelf.size(); ++i) {
    std::string name = Folded(shelf[i].name);
    if (name.empty()) continue;
    if (!shelf[i].author.empty()) authors[i] = Folded(shelf[i].author);
    byName[std::move(name)].push_back(i);
  }
  std::vector<bool> gone(shelf.size(), false);
  int joined = 0;
  for (const auto& [name, rows] : byName) {
    if (rows.size() < 2) continue;
    // One book per author of the name; a row without an author belongs to the
    // one author the others give, and to none when they give two.
    std::vector<std::string> distinct;
    for (const size_t j : rows)
      if (!authors[j].empty() && std::find(distinct.begin(), distinct.end(), authors[j]) == distinct.end())
        distinct.push_back(authors[j]);
    std::vector<std::vector<size_t>> books;
    if (distinct.empty()) books.push_back(rows);
    for (const std::string& au : distinct) {
      std::vector<size_t>& book = books.emplace_back();
      for (const size_t j : rows)
        if (authors[j] == au || (authors[j].empty() && distinct.size() == 1)) book.push_back(j);
    }
    for (const std::vector<size_t>& same : books) {
      if (same.size() < 2) continue;
      // Two rows of one site are two books: which one the others belong to is not known.
      bool twice = false;
      for (size_t x = 0; x < same.size() && !twice; ++x)
        for (size_t y = x + 1; y < same.size() && !twice; ++y) twice = SameSite(shelf[same[x]].site, shelf[same[y]].site);
      if (twice) continue;
      const size_t first = same.front();
      size_t keep = first;
      for (const size_t j : same)
        if (shelf[j].readAt > shelf[keep].readAt) keep = j;
      // The kept row stands where the book's first row stood.
      ShelfBook kept = shelf[keep];
      for (const size_t j : same) {
        if (kept.author.empty()) kept.author = shelf[j].author;
        if (kept.cover.empty()) kept.cover = shelf[j].cover;
        if (j != first) gone[j] = true;
      }
      shelf[first] = std::move(kept);
      joined += static_cast<int>(same.size()) - 1;
    }
  }
  if (joined == 0) return 0;
  Shelf kept;
  kept.reserve(shelf.size() - static_cast<size_t>(joined));
  for (size_t i = 0; i < shelf.size(); ++i)
    if (!gone[i]) kept.push_back(std::move(shelf[i]));
  shelf = std::move(kept);
  return joined;
}

ShelfBook& AddBook(Shelf& shelf, std::string_view site, std::string_view address, std::string_view name) {
  if (ShelfBook* found = FindBook(shelf, site, address)) return *found;
  ShelfBook b;
  b.site = Field(site);
  b.address = Field(address);
  b.name = Field(name);
  shelf.push_back(std::move(b));
  return shelf.back();
}

int RemoveBooksNamed(Shelf& shelf, std::string_view name) {
  const auto before = shelf.size();
  std::erase_if(shelf, [name](const ShelfBook& b) { return b.name == name; });
  return static_cast<int>(before - shelf.size());
}

void NoteReading(Shelf& shelf, const ReaderState& s, int64_t now) {
  const int count = static_cast<int>(s.titles.size());
  if (!FindBook(shelf, s.site, s.address)) {
    if (ShelfBook* other = FindSameBook(shelf, s.site, s.name, s.author)) {
      // The book is read on another site now: its row goes with it, and the
      // counts are those of this site's contents (a check compares with them).
      other->site = Field(s.site);
      other->address = Field(s.address);
      other->name = Field(s.name);
      other->readEntry = -1;
      other->readTitle.clear();
      other->entries = 0;
      other->seenEntries = 0;
      other->latestTitle.clear();
      other->foundAt = 0;
    }
  }
  ShelfBook& b = AddBook(shelf, s.site, s.address, s.name);
  if (b.author.empty()) b.author = Field(s.author);
  if (s.entry >= 0 && s.entry < count) {
    b.readEntry = s.entry;
    b.readTitle = Field(s.titles[static_cast<size_t>(s.entry)]);
  }
  b.readAt = now;
  if (count > 0) {
    b.seenEntries = count;
    if (count >= b.entries) {
      if (count > b.entries || b.foundAt == 0) b.foundAt = now;
      b.entries = count;
      b.latestTitle = Field(s.titles.back());
    }
  }
}

std::vector<const ShelfBook*> SortedShelf(const Shelf& shelf, ShelfOrder order, bool onlyNews) {
  std::vector<const ShelfBook*> rows;
  for (const ShelfBook& b : shelf)
    if (!onlyNews || b.NewEntries() > 0) rows.push_back(&b);
  std::stable_sort(rows.begin(), rows.end(), [order](const ShelfBook* a, const ShelfBook* b) {
    return order == ShelfOrder::LastRead ? a->readAt > b->readAt : a->foundAt > b->foundAt;
  });
  return rows;
}

std::string ShelfTimeText(int64_t seconds) {
  if (seconds <= 0) return {};
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!::localtime_r(&t, &local)) return {};
  char text[32];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return std::string(text, n);
}

}  // namespace qb
