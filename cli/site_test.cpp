/*
 * Takes a rule through its stages in a fixed order and gathers what each one found as lines of
 * text. A stage leaves the address it found in the runner, and a later stage starts from it unless
 * the caller gave one. Pages come through one interface with two sources, live fetches that can be
 * saved as they arrive or a folder saved earlier, so a replay passes through the same cutting code
 * as a live run. At the end the report is printed, and its kept lines are written beside the saved
 * pages or compared with the lines stored there.
 */
#include "cli/site_test.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "harvest/harvest.h"
#include "net/fetch.h"
#include "net/http_client.h"
#include "rules/charset.h"
#include "rules/cut.h"
#include "rules/limits.h"

namespace qb::cli {
namespace {

namespace fs = std::filesystem;
using rules::Request;

// The order matters: Run walks this list and Before compares positions in it. RunStage matches the
// same spellings, so a new stage needs a line there too.
constexpr const char* kStages[] = {"categories", "books", "search", "book", "contents", "chapter"};
constexpr size_t kShown = 3;  // entries shown of each list
// The index has one line for each saved page: file name, content type and request key, parted by
// tabs.
const char* const kIndexFile = "index.tsv";
const char* const kResultsFile = "results.txt";

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces what the file held. The flush comes before the check because a small text may still sit
// in the stream's buffer, and a failure in the destructor would go unseen.
void WriteAll(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Tabs part the columns of the index and line ends part its entries, so neither may occur inside a
// value; each becomes a blank.
std::string OneLine(std::string_view text) {
  std::string line;
  for (char c : text) line += c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
  return line;
}

// What identifies a request in a recording: method, address and body on one line.
std::string RequestKey(const Request& r) {
  // Headers are not part of the key, so two requests that differ only there count as the same. A
  // GET with no body still ends in a tab.
  std::string key = (r.post ? "POST\t" : "GET\t") + r.address + "\t";
  // Escaped so that the key fits on one index line: a POST body of two lines, "a" and "b", becomes
  // "a%0Ab".
  for (char c : r.body) {
    if (c == '\t') key += "%09";
    else if (c == '\n') key += "%0A";
    else if (c == '\r') key += "%0D";
    else key += c;
  }
  return key;
}

// Where the stages' pages come from: the site, or a recording of it.
class Pages {
 public:
  virtual ~Pages() = default;
  // The page's bytes and its Content-Type; nullopt with `error` set when there are none.
  virtual std::optional<std::string> Get(const Request& request, std::string& contentType, std::string& error) = 0;
  // Counts the calls of Get, failed ones too. RunStage reads it before and after a stage and
  // reports the difference.
  int requests = 0;
};

class LivePages final : public Pages {
 public:
  // The rule is held by reference and must outlive this object. The folder in `record` must exist
  // already, since only files are written here; RunSiteTest makes it.
  LivePages(const rules::Rule& rule, const Settings& settings, std::optional<fs::path> record)
      : rule_(rule), client_(WithFetchLimits(HttpOptions::Shared(), settings)), record_(std::move(record)) {}

  std::optional<std::string> Get(const Request& request, std::string& contentType, std::string& error) override {
    ++requests;
    PageRequest p;
    p.url = request.address;
    p.headers = request.headers;
    // The rule's own pace, as the program keeps it for every other request of the site.
    p.gapMs = rule_.site.gapMs;
    p.perHost = rule_.site.perHost;
    if (request.post) {
      p.method = "POST";
      p.body = request.body;
      if (!request.contentType.empty()) p.headers.emplace_back("Content-Type", request.contentType);
    }
    std::string body;
    // Only a failed fetch becomes an error of the stage. A page that cannot be saved throws from
    // WriteAll further down, outside this block, and ends the whole run.
    try {
      client_.Send(p, body, rule_.site.base);
    } catch (const FetchError& e) {
      error = e.what();
      return std::nullopt;
    }
    contentType = client_.LastContentType();
    if (record_) {
      // Files are numbered from 1.page in the order the pages arrived; a failed fetch takes no
      // number.
      const std::string file = std::to_string(++saved_) + ".page";
      WriteAll(*record_ / file, body);
      index_ += file + "\t" + OneLine(contentType) + "\t" + RequestKey(request) + "\n";
      // The whole index is written again after each page, and after the page's own file, so a run
      // that is stopped midway leaves a list of the pages it had finished.
      WriteAll(*record_ / kIndexFile, index_);
    }
    return body;
  }

 private:
  const rules::Rule& rule_;
  HttpClient client_;
  std::optional<fs::path> record_;
  int saved_ = 0;
  std::string index_;
};

// Answers from the index, which is read once on construction; a page file is opened only when its
// request comes.
class RecordedPages final : public Pages {
 public:
  explicit RecordedPages(fs::path folder) : folder_(std::move(folder)) {
    std::istringstream index(ReadAll(folder_ / kIndexFile));
    for (std::string line; std::getline(index, line);) {
      // Only the first two tabs split the line, because the key that follows has tabs of its own.
      // "1.page", "text/html" and "GET\ta\t" joined by tabs come apart as those same three values.
      // A line with fewer than two tabs is passed over.
      const size_t tab = line.find('\t');
      const size_t tab2 = tab == std::string::npos ? tab : line.find('\t', tab + 1);
      if (tab2 == std::string::npos) continue;
      // emplace keeps the first entry of a key, so a request recorded twice is answered with the
      // first saved page each time.
      files_.emplace(line.substr(tab2 + 1), Saved{line.substr(0, tab), line.substr(tab + 1, tab2 - tab - 1)});
    }
  }

  std::optional<std::string> Get(const Request& request, std::string& contentType, std::string& error) override {
    ++requests;
    const auto found = files_.find(RequestKey(request));
    // Only a plain file name of the folder: an edited index reaches nothing outside it.
    const std::string& file = found == files_.end() ? std::string() : found->second.file;
    // An empty name covers both a request that has no entry and an index line whose first column
    // is empty.
    if (file.empty() || file.find('/') != std::string::npos || file == "..") {
      error = request.address + ": not in the recording";
      return std::nullopt;
    }
    contentType = found->second.contentType;
    // A file that the index names but that cannot be opened throws, which ends the run instead of
    // being reported as an error of the stage.
    return ReadAll(folder_ / file);
  }

 private:
  struct Saved {
    std::string file, contentType;
  };
  fs::path folder_;
  std::map<std::string, Saved> files_;
};

// A text from a cutter (GB18030) as printed, on one line and cut to `chars` characters.
std::string Shown(std::string_view gb, size_t chars = 60) {
  std::string text = rules::CleanName(rules::Gb18030ToUtf8(gb));
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only the first byte of each
    // character is counted.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Reached at the first byte of character chars + 1, so the cut never splits a character. With
    // the default of 60, a text of 60 characters comes back whole and one of 61 becomes its first
    // 60 and the ellipsis.
    if (n++ == chars) return text.substr(0, i) + "…";
  }
  return text;
}

// The findings: the lines a recording keeps, and the time lines it does not.
struct Report {
  struct Line {
    std::string text;
    bool kept = true;
  };
  std::vector<Line> lines;
  void Add(std::string text) { lines.push_back({std::move(text), true}); }
  // For lines that change from run to run by nature; kept, they would show up as differences in
  // every comparison.
  void Time(std::string text) { lines.push_back({std::move(text), false}); }
  std::string Kept() const {
    std::string all;
    for (const Line& l : lines)
      if (l.kept) all += l.text + "\n";
    return all;
  }
};

// Holds references to the rule, the options and the page source, which must outlive it. Run moves
// the report out at the end, so a Runner serves for one run.
class Runner {
 public:
  Runner(const rules::Rule& rule, const SiteTestOptions& options, Pages& pages)
      : rule_(rule), options_(options), pages_(pages) {}

  Report Run() {
    for (const char* stage : kStages) {
      const std::string name = stage;
      // With --stage, the stages before it only find its address, unless --address gives it.
      if (!options_.stage.empty()) {
        // The stage asked for is seeded just before it runs. Seed knows no address for categories
        // or search, so --address changes nothing in those two.
        if (name == options_.stage) {
          if (options_.address) Seed(name, *options_.address);
        } else if (options_.address || Before(options_.stage, name)) {
          // Stages after the one asked for are left out, and with --address the earlier ones are
          // too, as nothing they find is needed. For --stage contents without an address,
          // categories, books and book still run, unshown.
          continue;
        }
      } else if (options_.address) {
        // An --address without --stage is a book's: the run begins at the book stage.
        if (name == "categories") Seed("book", *options_.address);
        // Search is not skipped here: given a key, it still runs and reports, while the seeded
        // book address stays in place.
        if (name == "categories" || name == "books") continue;
      }
      const bool shown = options_.stage.empty() || name == options_.stage;
      // Without a key the search is passed over silently, unless it was asked for by --stage; then
      // it runs so that Search can say why it did nothing.
      if (name == "search" && !options_.key && !(shown && !options_.stage.empty())) continue;
      RunStage(name, shown);
    }
    return std::move(report_);
  }

 private:
  // True when `stage` comes before `other` in kStages, and also when they are equal; Run deals
  // with the equal case before it calls this. Before("books", "contents") is true,
  // Before("chapter", "book") is false.
  static bool Before(const std::string& stage, const std::string& other) {
    bool passed = false;
    for (const char* s : kStages) {
      if (s == stage) passed = true;
      if (s == other) return passed;
    }
    return false;
  }

  void Seed(const std::string& stage, const std::string& address) {
    // Addresses are kept in GB18030, the form the cutters hand out, so a given one is converted to
    // match those found.
    const std::string gb = rules::Utf8ToGb18030(address);
    if (stage == "books") category_ = gb;
    if (stage == "book") book_ = gb;
    if (stage == "contents") contents_ = gb;
    if (stage == "chapter") chapter_ = gb;
  }

  std::optional<std::string> Fetch(const Request& request, std::string& error) {
    auto page = pages_.Get(request, contentType_, error);
    // A block page is turned into an error although it arrived. The live source has saved it by
    // then, so a replay meets it again. The status is a fixed 200 because Get hands back only the
    // bytes and the content type.
    if (page)
      if (const auto why = rules::BlockReason(rule_, 200, {*page, request.address, contentType_})) {
        error = request.address + ": a block page (" + *why + ")";
        return std::nullopt;
      }
    return page;
  }

  void RunStage(const std::string& name, bool shown) {
    // A stage run only for its address writes here and its lines are dropped, errors included. If
    // it finds nothing, the shown stage reports that it was skipped for want of an address.
    Report quiet;
    Report& r = shown ? report_ : quiet;
    const int before = pages_.requests;
    const auto start = std::chrono::steady_clock::now();
    r.Add("== " + name);
    if (name == "categories") Categories(r);
    if (name == "books") Books(r);
    if (name == "search") Search(r);
    if (name == "book") Book(r);
    if (name == "contents") Contents(r);
    if (name == "chapter") Chapter(r);
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    // This line is kept, so a change in the number of pages a stage asks for counts as a
    // difference, while the time does not.
    r.Add("  requests: " + std::to_string(pages_.requests - before));
    r.Time("  time: " + std::to_string(ms) + " ms");
  }

  // "missing" when the stage has nothing to start from.
  bool Need(Report& r, const std::string& address, const char* what) {
    if (!address.empty()) return true;
    r.Add(std::string("  skipped: no ") + what + " (give one with --address)");
    return false;
  }

  void Categories(Report& r) {
    const auto request = rules::CategoriesRequest(rule_);
    if (!request) return r.Add("  skipped: the rule has no categories");
    std::string error;
    const auto page = Fetch(*request, error);
    if (!page) return r.Add("  error: " + error);
    const auto cut = rules::CutCategories(rule_, {*page, request->address, contentType_});
    if (!cut.ok()) return r.Add("  error: " + cut.error);
    r.Add("  categories: " + std::to_string(cut.value.size()));
    for (size_t i = 0; i < cut.value.size() && i < kShown; ++i)
      r.Add("  " + Shown(cut.value[i].name) + "\t" + Shown(cut.value[i].address, 200));
    // Set without a check, unlike the book address: no run that seeds a category also runs this
    // stage.
    if (!cut.value.empty()) category_ = cut.value[0].address;
  }

  // Shared by the books and search stages, which report the same findings. Only the first page is
  // fetched; the next page's address is shown but not followed.
  void BookList(Report& r, const Request& request, bool search) {
    std::string error;
    const auto page = Fetch(request, error);
    if (!page) return r.Add("  error: " + error);
    const auto cut = search ? rules::CutSearch(rule_, {*page, request.address, contentType_})
                            : rules::CutBookList(rule_, {*page, request.address, contentType_});
    if (!cut.ok()) return r.Add("  error: " + cut.error);
    const auto& books = cut.value.books;
    r.Add("  books on the first page: " + std::to_string(books.size()));
    for (size_t i = 0; i < books.size() && i < kShown; ++i)
      r.Add("  " + Shown(books[i].name) + "\t" + Shown(books[i].author) + "\t" + Shown(books[i].address, 200) +
            "\t" + Shown(books[i].latest));
    std::string next = cut.value.nextPage;
    // When a book list names no next page, the address of page 2 is made from the rule instead.
    // Search results get no such fallback and show "none".
    if (next.empty() && !search) next = rules::BookListPageAddress(rule_, request.address, 2).value_or("");
    if (cut.value.lastPage > 0) r.Add("  last page: " + std::to_string(cut.value.lastPage));
    r.Add("  next page: " + (next.empty() ? std::string("none") : Shown(next, 200)));
    // The first book found is kept. Search comes after books, so its first hit is used only when
    // neither --address nor the book list gave one.
    if (!books.empty() && book_.empty()) book_ = books[0].address;
  }

  void Books(Report& r) {
    if (!rule_.books.present) return r.Add("  skipped: the rule has no books stage");
    if (!Need(r, category_, "category address")) return;
    BookList(r, rules::GetRequest(rule_, category_), false);
  }

  void Search(Report& r) {
    if (!rule_.search.present) return r.Add("  skipped: the rule has no search stage");
    if (!options_.key) return r.Add("  skipped: no search word (give one with --key)");
    r.Add("  key: " + *options_.key);
    const auto request = rules::SearchRequest(rule_, rules::Utf8ToGb18030(*options_.key), 1);
    if (!request) return r.Add("  error: no search address could be made");
    BookList(r, *request, true);
  }

  void Book(Report& r) {
    if (!Need(r, book_, "book address")) return;
    // Set before anything can fail: when the rule has no book stage, or the page cannot be fetched
    // or cut, the contents stage starts from the book page itself.
    contents_ = book_;
    if (!rule_.book.present) return r.Add("  skipped: the rule has no book stage; the contents are on the book page");
    std::string error;
    const auto page = Fetch(rules::GetRequest(rule_, book_), error);
    if (!page) return r.Add("  error: " + error);
    const auto cut = rules::CutBook(rule_, {*page, book_, contentType_});
    if (!cut.ok()) return r.Add("  error: " + cut.error);
    r.Add("  name: " + Shown(cut.value.name));
    r.Add("  author: " + Shown(cut.value.author));
    r.Add("  intro: " + Shown(cut.value.intro));
    r.Add("  cover: " + Shown(cut.value.cover, 200));
    if (!cut.value.contents.empty()) contents_ = cut.value.contents;
    r.Add("  contents: " + Shown(contents_, 200));
  }

  void Contents(Report& r) {
    if (!Need(r, contents_, "contents address")) return;
    std::vector<rules::ContentsEntry> entries;
    rules::PageTrail trail(rules::kMaxListPages);
    int pages = 0;
    // Ends when a page names no next one, when the trail refuses the address, or on an error.
    // After an error the entries of the pages already read are still counted and shown.
    for (std::string address = contents_; !address.empty() && trail.Admit(address);) {
      std::string error;
      const auto page = Fetch(rules::GetRequest(rule_, address), error);
      if (!page) {
        r.Add("  error: " + error);
        break;
      }
      const auto cut = rules::CutContents(rule_, {*page, address, contentType_});
      if (!cut.ok()) {
        r.Add("  error: " + cut.error);
        break;
      }
      ++pages;
      entries.insert(entries.end(), cut.value.entries.begin(), cut.value.entries.end());
      address = cut.value.nextPage;
    }
    // Runs once over the entries of all pages together, so the counts and numbers below are those
    // of the finished list.
    entries = rules::FinishContents(rule_, std::move(entries));
    // These point into `entries`, which must not be changed from here on.
    std::vector<const rules::ContentsEntry*> chapters;
    size_t volumes = 0;
    for (const auto& e : entries) {
      if (e.volume) ++volumes;
      else chapters.push_back(&e);
    }
    r.Add("  pages: " + std::to_string(pages));
    r.Add("  chapters: " + std::to_string(chapters.size()) + ", volumes: " + std::to_string(volumes));
    // Shows the first three chapters and the last. Of ten, those numbered 0, 1, 2 and 9 are
    // printed; of three, each appears once.
    for (size_t i = 0; i < chapters.size(); ++i)
      if (i < kShown || i + 1 == chapters.size())
        r.Add("  " + std::to_string(i) + "\t" + Shown(chapters[i]->name) + "\t" + Shown(chapters[i]->address, 200));
    if (!chapters.empty() && chapter_.empty()) chapter_ = chapters[0]->address;
  }

  void Chapter(Report& r) {
    if (!Need(r, chapter_, "chapter address")) return;
    rules::ChapterPage whole;
    rules::PageTrail trail(rules::kMaxChapterPages);
    int pages = 0;
    for (std::string address = chapter_; !address.empty() && trail.Admit(address);) {
      std::string error;
      const auto page = Fetch(rules::GetRequest(rule_, address), error);
      if (!page) {
        r.Add("  error: " + error);
        break;
      }
      auto cut = rules::CutChapter(rule_, {*page, address, contentType_}, chapter_);
      if (!cut.ok()) {
        r.Add("  error: " + cut.error);
        break;
      }
      // The next address must be taken before the page is moved away on the lines below.
      address = cut.value.nextPage;
      if (pages++ == 0) whole = std::move(cut.value);
      else rules::AppendChapterPage(whole, std::move(cut.value));
    }
    size_t pictures = 0;
    // A paragraph with a picture counts as a picture only: ten entries with two pictures are
    // reported as 8 paragraphs and 2 pictures.
    for (const auto& p : whole.paragraphs) pictures += p.picture.empty() ? 0 : 1;
    r.Add("  title: " + Shown(whole.title));
    r.Add("  pages: " + std::to_string(pages));
    r.Add("  paragraphs: " + std::to_string(whole.paragraphs.size() - pictures) +
          ", pictures: " + std::to_string(pictures));
    for (size_t i = 0; i < whole.paragraphs.size() && i < kShown; ++i) {
      const auto& p = whole.paragraphs[i];
      r.Add("  " + (p.picture.empty() ? Shown(p.text) : "[picture " + Shown(p.picture, 200) + "]"));
    }
  }

  const rules::Rule& rule_;
  const SiteTestOptions& options_;
  Pages& pages_;
  Report report_;
  // Where the stages of the same names begin, in GB18030. Each is empty until it is seeded or an
  // earlier stage finds it, and Need reports an empty one as a skipped stage.
  std::string category_, book_, contents_, chapter_;
  std::string contentType_;  // the last page's
};

// The line end that closes the text adds no empty entry, so the stored results and a fresh Kept()
// split alike.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A line diff by the longest common subsequence: "- " recorded, "+ " now.
std::vector<std::string> Differences(const std::vector<std::string>& was, const std::vector<std::string>& now) {
  const size_t n = was.size(), m = now.size();
  // common[i][j] is the length of the longest common subsequence of `was` from i on and `now` from
  // j on. It is filled from the end backwards; the extra row and column of zeros stand for a list
  // that is used up.
  std::vector<std::vector<int>> common(n + 1, std::vector<int>(m + 1, 0));
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      common[i][j] = was[i] == now[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
  std::vector<std::string> out;
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && was[i] == now[j]) {
      ++i, ++j;
    } else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
      out.push_back("- " + was[i++]);
    } else {
      out.push_back("+ " + now[j++]);
    }
  }
  return out;
}

}  // namespace

bool IsSiteTestStage(const std::string& stage) {
  for (const char* s : kStages)
    if (stage == s) return true;
  return false;
}

int RunSiteTest(const rules::Rule& rule, const SiteTestOptions& options, const Settings& settings, std::ostream& out) {
  std::unique_ptr<Pages> pages;
  if (options.against) {
    pages = std::make_unique<RecordedPages>(*options.against);
  } else {
    std::optional<fs::path> record;
    if (options.record) {
      record = *options.record;
      std::error_code ec;
      fs::create_directories(*record, ec);
      // This check decides, not the error code above: a folder that already exists is fine.
      if (!fs::is_directory(*record)) throw std::runtime_error("cannot make the folder " + record->string());
      // Empties the index of an earlier recording in the same folder, whose pages would otherwise
      // still be listed, and shows before the first fetch whether the folder can be written.
      WriteAll(*record / kIndexFile, "");
    }
    pages = std::make_unique<LivePages>(rule, settings, record);
  }
  const Report report = Runner(rule, options, *pages).Run();
  for (const auto& line : report.lines) out << line.text << "\n";
  // Errors inside a stage are findings like the rest and leave the status at 0; only a difference
  // from a recording raises it.
  int status = 0;
  if (options.record) WriteAll(fs::path(*options.record) / kResultsFile, report.Kept());
  if (options.against) {
    const auto differences = Differences(Lines(ReadAll(fs::path(*options.against) / kResultsFile)),
                                         Lines(report.Kept()));
    if (differences.empty()) {
      out << "no differences from the recording\n";
    } else {
      out << differences.size() << " differences from the recording (- recorded, + now):\n";
      for (const auto& d : differences) out << d << "\n";
      status = 1;
    }
  }
  out.flush();
  return status;
}

}  // namespace qb::cli
