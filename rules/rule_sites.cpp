#include "rules/rule_sites.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "harvest/booklist.h"
#include "harvest/chapter_fetch.h"
#include "harvest/chapters.h"
#include "harvest/harvest.h"
#include "harvest/site_driver.h"
#include "harvest/stage.h"
#include "rules/charset.h"
#include "rules/cut.h"
#include "rules/limits.h"

namespace qb::rules {
namespace {

// The rules behind the sites, one slot each: a driver's stages are plain
// functions, so each slot has its own set of them (RuleDriver<I>).
std::array<Rule, kMaxRuleSites>& SlotRules() {
  static std::array<Rule, kMaxRuleSites> rules;
  return rules;
}
std::array<int, kMaxRuleSites>& SlotCodes() {
  static std::array<int, kMaxRuleSites> codes{};
  return codes;
}
size_t& SlotCount() {
  static size_t count = 0;
  return count;
}
std::vector<RuleSiteState>& States() {
  static std::vector<RuleSiteState> states;
  return states;
}

std::string Now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// A stage's request with the rule's pace (site.pace), which the client keeps
// beside fetch.gap-ms and fetch.concurrency.
PageRequest ToPageRequest(const Rule& rule, const Request& r) {
  PageRequest p;
  p.url = r.address;
  p.gapMs = rule.site.gapMs;
  p.perHost = rule.site.perHost;
  p.headers = r.headers;
  if (r.post) {
    p.method = "POST";
    p.body = r.body;
    if (!r.contentType.empty()) p.headers.emplace_back("Content-Type", r.contentType);
  }
  return p;
}

// A catalogue line: "《name》author", which BookNameInTitleMarks reads back.
std::string BookLine(const BookEntry& book) {
  std::string line = Gbk("《") + book.name + Gbk("》");
  if (!book.author.empty()) line += book.author;
  return line;
}

// --- the stages, for the rule in one slot ---------------------------------------
// Each is a declaration for the shared steps (harvest/stage.h): the request
// of a page, and the engine's pure cutter of it.

PageInput InputOf(const StagePage& page) { return {page.bytes, page.address, page.contentType}; }

PageRequest RuleGet(const Rule& rule, std::string_view address) {
  return ToPageRequest(rule, GetRequest(rule, std::string(address)));
}

std::optional<std::string> RuleBlockReason(const Rule& rule, const StagePage& page) {
  return BlockReason(rule, 200, InputOf(page));
}

bool CutRuleCategories(const Rule& rule, const StagePage& page, ListPair& categories) {
  const auto cut = CutCategories(rule, InputOf(page));
  if (!cut.ok()) return false;
  for (const Link& link : cut.value) {
    categories.names.push_back(link.name);
    categories.addresses.push_back(link.address);
  }
  return true;
}

std::optional<PageRequest> RuleBookListPage(const Rule& rule, std::string_view categoryAddress, int n) {
  if (n == 1) return RuleGet(rule, categoryAddress);
  const std::optional<std::string> address = BookListPageAddress(rule, categoryAddress, n);
  if (!address) return std::nullopt;
  return RuleGet(rule, *address);
}

// A page without books (or one that cannot be cut) ends the list; the next
// page by its link, else by the page template while the last page (when a
// page gave it) is not passed.
BookListCut CutRuleBookList(const Rule& rule, const StagePage& page, const BookListWalk& walk) {
  BookListCut out;
  const auto cut = CutBookList(rule, InputOf(page));
  if (!cut.ok() || cut.value.books.empty()) {
    out.listFound = false;
    return out;
  }
  for (const BookEntry& book : cut.value.books) AppendBook(out.books, BookLine(book), book.address);
  out.lastPage = cut.value.lastPage > 0 ? cut.value.lastPage : walk.lastPage;
  if (!cut.value.nextPage.empty()) {
    out.next = BookListCut::Next::Address;
    out.nextAddress = cut.value.nextPage;
  } else if (out.lastPage == 0 || walk.page + 1 <= out.lastPage) {
    out.next = BookListCut::Next::Numbered;
  }
  return out;
}

// The book page says where the contents are, when the rule has a book stage.
std::string RuleContentsAddress(const Rule& rule, const StagePage& bookPage) {
  if (!rule.book.present) return {};
  const auto book = CutBook(rule, InputOf(bookPage));
  return book.ok() ? book.value.contents : std::string();
}

// One contents page: its chapters and volume headings (kept as headings for
// FinishRuleContents) and its next page.
void AppendRuleEntries(std::vector<ContentsEntry>& from, std::vector<ChapterListCut::Entry>& to) {
  // Grown by doubling: the entries of every page go to one list, and room made
  // for just this page's would move all those before it at every page.
  if (to.capacity() < to.size() + from.size()) to.reserve(std::max(to.size() + from.size(), to.capacity() * 2));
  for (ContentsEntry& e : from) {
    ChapterListCut::Entry entry{0, std::move(e.name), std::move(e.address), 1};
    entry.heading = e.volume;
    to.push_back(std::move(entry));
  }
}

// The rows' entries come later (ContentsPageCut::rest) where the cutter can
// make them after the next page is asked for.
ContentsPageCut CutRuleContents(const Rule& rule, const StagePage& page) {
  ContentsPageCut out;
  auto cut = CutContentsInTwo(rule, InputOf(page));
  if (!cut.head.ok()) {
    out.ok = false;
    return out;
  }
  AppendRuleEntries(cut.head.value.entries, out.list.entries);
  out.nextPage = std::move(cut.head.value.nextPage);
  if (cut.rest)
    out.rest = [rest = std::move(cut.rest)](std::vector<ChapterListCut::Entry>& entries) {
      std::vector<ContentsEntry> made;
      rest(made);
      AppendRuleEntries(made, entries);
    };
  return out;
}

// The entries of every page: a newest-first list turned round, repeated
// chapters and the volume headings left out; the bar steps once a chapter.
// The addresses of entries met, as the entries' places in `entries`: open
// addressing over their hashes, sized once for `most`. A slot is small (the
// place and a part of the hash) so that the table of a long list stays in
// the cache and takes no fresh pages.
class AddressSet {
 public:
  AddressSet(const std::vector<ChapterListCut::Entry>& entries, size_t most) : entries_(entries) {
    size_t size = 16;
    while (size < most + most / 2) size *= 2;
    slots_.assign(size, Slot{});
  }
  // Adds the address of entries[at]; false when an entry before held it.
  // The entries met stay where they are until the set is done with.
  bool Insert(size_t at) {
    const std::string_view address = entries_[at].address;
    const size_t hash = std::hash<std::string_view>{}(address);
    const auto tag = static_cast<uint32_t>(hash >> 32);
    for (size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[i];
      if (slot.place == 0) {
        slot = {static_cast<uint32_t>(at + 1), tag};
        return true;
      }
      if (slot.tag == tag && entries_[slot.place - 1].address == address) return false;
    }
  }

 private:
  struct Slot {
    uint32_t place = 0;  // the entry's index + 1; 0: free
    uint32_t tag = 0;    // the hash's upper half
  };
  const std::vector<ChapterListCut::Entry>& entries_;
  std::vector<Slot> slots_;
};

void FinishRuleContents(const Rule& rule, ChapterListCut& whole) {
  if (!rule.contents.newestFirst) {
    // In place, as FinishContents would leave them: the chapters in order, each address once.
    AddressSet seen(whole.entries, whole.entries.size());
    size_t kept = 0;
    for (size_t i = 0; i < whole.entries.size(); ++i) {
      ChapterListCut::Entry& e = whole.entries[i];
      if (e.heading || e.address.empty()) continue;
      if (kept != i) whole.entries[kept] = std::move(e);
      // The entries kept stay where they are: later ones only move to places after them.
      if (seen.Insert(kept)) ++kept;
    }
    whole.entries.resize(kept);
    whole.moveBar = true;
    whole.firstStep = 0;
    whole.lastStep = 0;
    whole.barMax = static_cast<int>(kept);
    return;
  }
  std::vector<ContentsEntry> entries;
  entries.reserve(whole.entries.size());
  for (ChapterListCut::Entry& e : whole.entries)
    entries.push_back({std::move(e.title), std::move(e.address), e.heading});
  entries = FinishContents(rule, std::move(entries));
  ChapterListCut cut;
  for (ContentsEntry& e : entries)
    if (!e.volume && !e.address.empty()) cut.entries.push_back({0, std::move(e.name), std::move(e.address), 1});
  cut.barMax = static_cast<int>(cut.entries.size());
  whole = std::move(cut);
}

std::string CutRuleIntro(const Rule& rule, const StagePage& page) {
  const auto book = CutBook(rule, InputOf(page));
  if (!book.ok()) return std::string();
  return book.value.intro;
}

std::optional<PageRequest> RuleSearchRequest(const Rule& rule, std::string_view gbkKeyword, int n) {
  if (!rule.search.present) return std::nullopt;
  const std::optional<Request> request = SearchRequest(rule, gbkKeyword, n);
  if (!request) return std::nullopt;
  return ToPageRequest(rule, *request);
}

// The books found, as catalogue lines (and each one's name and author); the
// next page by its link, else by the page number while the last page known
// is not reached, or, without a page count, where the address or the body
// takes a {page}.
SearchPageCut CutRuleSearch(const Rule& rule, const StagePage& page, const BookListWalk& walk) {
  SearchPageCut out;
  out.found.keywordMarker = true;
  const auto cut = CutSearch(rule, InputOf(page));
  if (!cut.ok()) {
    out.error = cut.error;
    return out;
  }
  for (const BookEntry& book : cut.value.books) {
    AppendBook(out.found.results, BookLine(book), book.address);
    out.found.bookNames.push_back(book.name);
    out.found.authors.push_back(book.author);
    out.found.latest.push_back(book.latest);
  }
  out.found.noneFound = out.found.results.names.empty();
  out.lastPage = cut.value.lastPage > 0 ? cut.value.lastPage : walk.lastPage;
  const bool byNumber = rule.search.page.find("{page}") != std::string::npos ||
                        rule.search.body.find("{page}") != std::string::npos;
  if (!cut.value.nextPage.empty()) {
    out.next = BookListCut::Next::Address;
    out.nextAddress = cut.value.nextPage;
  } else if (out.lastPage > walk.page || (out.lastPage == 0 && byNumber)) {
    out.next = BookListCut::Next::Numbered;
  }
  return out;
}

PageRequest RuleChapterRequest(const Rule& rule, const ChapterRequest& entry) {
  return ToPageRequest(rule, GetRequest(rule, entry.url));
}

// The page after this one of a chapter split over several, while the rule's
// next-page link stays in the chapter; the shared step follows it.
std::string NextRuleChapterPage(const Rule& rule, const StagePage& page, const ChapterRequest& entry) {
  // Without a next-page selector a chapter has one page: no need to cut it here.
  if (rule.chapter.nextPage.empty()) return {};
  auto cut = CutChapter(rule, InputOf(page), entry.url);
  return cut.ok() ? std::move(cut.value.nextPage) : std::string();
}

ChapterText CutRuleChapter(const Rule& rule, std::string_view text, const ChapterRequest& entry) {
  const std::vector<ChapterPagePart> pages = ChapterPages(text, entry.url);
  if (pages.empty()) return {ChapterText::Kind::Failure, DecodeFailedText(), true};
  if (BlockReason(rule, 200, {pages.front().bytes, pages.front().address, ""}))
    return {ChapterText::Kind::Failure, ConnectFailedText(), true};
  ChapterPage whole;
  for (size_t i = 0; i < pages.size(); ++i) {
    auto cut = CutChapter(rule, {pages[i].bytes, pages[i].address, ""}, entry.url);
    if (!cut.ok()) {
      if (i == 0) return {ChapterText::Kind::Failure, Utf8ToGb18030(cut.error), true};
      break;
    }
    if (i == 0)
      whole = std::move(cut.value);
    else
      AppendChapterPage(whole, std::move(cut.value));
  }
  return {ChapterText::Kind::Text, ChapterHtml(whole.paragraphs), true};
}

ChapterText FailedRuleChapter(const ChapterRequest&) {
  return {ChapterText::Kind::Failure, ConnectFailedText(), true};
}

std::string RuleContentsUrl(const Settings&, std::string_view bookAddress) { return std::string(bookAddress); }

template <size_t I>
struct RuleDriver {
  static const Rule& R() { return SlotRules()[I]; }
  static std::optional<std::string> Block(const StagePage& page) { return RuleBlockReason(R(), page); }
  static PageRequest Get(const Settings&, std::string_view address) { return RuleGet(R(), address); }
  static std::optional<PageRequest> CategoriesGet(const Settings&) {
    const std::optional<rules::Request> request = CategoriesRequest(R());
    if (!request) return std::nullopt;
    return ToPageRequest(R(), *request);
  }
  static bool Categories(const StagePage& page, const Settings&, ListPair& categories) {
    return CutRuleCategories(R(), page, categories);
  }
  static std::optional<PageRequest> BooksPage(const Settings&, std::string_view address, int n) {
    return RuleBookListPage(R(), address, n);
  }
  static BookListCut Books(const StagePage& page, const Settings&, const BookListWalk& walk) {
    return CutRuleBookList(R(), page, walk);
  }
  static std::string ContentsAddress(const StagePage& page) { return RuleContentsAddress(R(), page); }
  static ContentsPageCut Contents(const StagePage& page, const Settings&, std::string_view) {
    return CutRuleContents(R(), page);
  }
  static void Finish(ChapterListCut& whole) { FinishRuleContents(R(), whole); }
  static std::string Intro(const StagePage& page, const Settings&) { return CutRuleIntro(R(), page); }
  static std::optional<PageRequest> Search(const Settings&, std::string_view key, int n) {
    return RuleSearchRequest(R(), key, n);
  }
  static SearchPageCut SearchCut(const StagePage& page, const Settings&, const BookListWalk& walk) {
    return CutRuleSearch(R(), page, walk);
  }
  static PageRequest Request(const Settings&, const ChapterRequest& entry) { return RuleChapterRequest(R(), entry); }
  static std::string NextPage(const StagePage& page, const ChapterRequest& entry) {
    return NextRuleChapterPage(R(), page, entry);
  }
  static ChapterText Cut(std::string_view page, const ChapterRequest& entry, const Settings&) {
    return CutRuleChapter(R(), page, entry);
  }
  static SiteDriver Make() {
    SiteDriver d;
    d.categories = {.request = CategoriesGet, .cut = Categories};
    d.books = {.page = BooksPage, .pageAt = Get, .cut = Books, .maxPages = kMaxListPages};
    d.contents = {.request = Get,
                  .failure = qb::ContentsStage::Failure::Throws,
                  .contentsAddress = ContentsAddress,
                  .cut = Contents,
                  .pageAt = Get,
                  .maxPages = kMaxListPages,
                  .finish = Finish};
    d.intro = {.request = Get, .cut = Intro};
    d.search = {.request = Search, .cut = SearchCut, .pageAt = Get, .maxPages = kMaxListPages};
    d.blockReason = Block;
    d.declaredRequests = true;
    d.bookNameFromLine = BookNameInTitleMarks;
    d.chapterListUrl = RuleContentsUrl;
    d.chapterText.request = Request;
    d.chapterText.cut = Cut;
    d.chapterText.failed = FailedRuleChapter;
    d.chapterText.nextPage = NextPage;
    d.chapterText.maxPages = kMaxChapterPages;
    d.chapterPage.titled = true;
    d.exportPage.firstEntry = 0;
    d.exportPage.titled = true;
    // A rule site's chapters carry their pictures as <img>: an export with pictures saves them.
    d.exportPage.savesPictures = true;
    return d;
  }
};

template <size_t... I>
std::array<SiteDriver, kMaxRuleSites> MakeDrivers(std::index_sequence<I...>) {
  return {RuleDriver<I>::Make()...};
}
const std::array<SiteDriver, kMaxRuleSites>& Drivers() {
  static const auto drivers = MakeDrivers(std::make_index_sequence<kMaxRuleSites>());
  return drivers;
}

}  // namespace

const RuleSiteState& AddRuleSite(Rule rule, std::string file) {
  RuleSiteState state;
  state.name = CleanName(rule.site.name);
  state.file = std::move(file);
  state.checked = Now();
  const std::string name = Utf8ToGb18030(state.name);
  size_t& count = SlotCount();
  const Site* known = name.empty() ? nullptr : SiteByName(name);
  const Rule* knownRule = known ? RuleOfSite(*known) : nullptr;
  const bool takenNow = known && RuleSiteReady(known->code);
  if (name.empty()) {
    state.state = state.file + ": site.name: the name is empty";
  } else if (knownRule != nullptr && !takenNow) {
    // Loaded before: the slot takes the rule as it is now.
    for (size_t i = 0; i < count; ++i)
      if (SlotCodes()[i] == known->code) SlotRules()[i] = std::move(rule);
    state.code = known->code;
    state.state = "ready";
  } else if (known != nullptr) {
    state.state = state.file + ": site.name: \"" + state.name + "\" is the name of another site";
  } else if (count >= kMaxRuleSites) {
    state.state = state.file + ": more than " + std::to_string(kMaxRuleSites) + " rule sites; this one is left out";
  } else {
    const int code = kFirstRuleSiteCode + static_cast<int>(count);
    SlotRules()[count] = std::move(rule);
    Site site;
    site.code = code;
    site.name = name;
    site.menuItem = "Rule" + std::to_string(code);
    site.caption = name;
    site.categoryAddressFile = true;
    site.ownBase = SlotRules()[count].site.base;
    site.driver = &Drivers()[count];
    if (AddSite(std::move(site))) {
      SlotCodes()[count] = code;
      ++count;
      state.code = code;
      state.state = "ready";
    } else {
      state.state = state.file + ": the site could not be added";
    }
  }
  States().push_back(std::move(state));
  return States().back();
}

void LoadRuleSites(const std::filesystem::path& folder, const std::vector<std::string>& disabled) {
  States().clear();
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return;
  std::vector<std::filesystem::path> files;
  for (const auto& item : std::filesystem::directory_iterator(folder, ec))
    if (item.path().extension() == ".json") files.push_back(item.path());
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    const std::string file = path.string();
    const auto refuse = [&](std::string why) {
      RuleSiteState state;
      state.file = file;
      state.state = std::move(why);
      state.checked = Now();
      States().push_back(std::move(state));
    };
    if (std::find(disabled.begin(), disabled.end(), path.filename().string()) != disabled.end()) {
      RuleSiteState state;
      state.file = file;
      state.state = "disabled";
      state.disabled = true;
      state.checked = Now();
      ReadProblem problem = ReadProblem::None;
      if (const auto text = ReadFileBytes(path, kMaxRuleFileBytes, &problem)) {
        const LoadResult loaded = ParseRuleImport(*text, file);
        if (!loaded.rules.empty()) state.name = CleanName(loaded.rules.front().site.name);
      }
      States().push_back(std::move(state));
      continue;
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
      refuse(file + ": cannot be read (" + ec.message() + ")");
      continue;
    }
    if (size > kMaxRuleFileBytes) {
      refuse(file + ": the file is larger than " + std::to_string(kMaxRuleFileBytes / 1024) + " KB");
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    LoadResult loaded = ParseRuleImport(text.str(), file);
    for (const RuleError& e : loaded.errors) refuse(e.Text());
    for (Rule& rule : loaded.rules) AddRuleSite(std::move(rule), file);
  }
}

std::filesystem::path RuleSitesFolder(const std::string& appDir) { return RealPath(appDir + "sites\\"); }

const std::vector<RuleSiteState>& RuleSiteStates() { return States(); }

bool RuleSiteReady(int code) {
  return std::any_of(States().begin(), States().end(), [code](const RuleSiteState& s) { return s.code == code; });
}

std::filesystem::path DisabledRulesFile(const std::string& setDir) { return RealPath(setDir + "rule_sites_off.txt"); }

std::vector<std::string> ReadDisabledRules(const std::filesystem::path& stateFile) {
  std::vector<std::string> names;
  ReadProblem problem = ReadProblem::None;
  const auto bytes = ReadFileBytes(stateFile, 64 * 1024, &problem);
  if (!bytes) return names;
  std::istringstream in(*bytes);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

bool WriteDisabledRules(const std::filesystem::path& stateFile, const std::vector<std::string>& names) {
  std::string bytes;
  for (const std::string& n : names) bytes += n + "\n";
  return WriteFileAtomic(stateFile, bytes);
}

const Rule* RuleOfSite(const Site& site) {
  for (size_t i = 0; i < SlotCount(); ++i)
    if (SlotCodes()[i] == site.code) return &SlotRules()[i];
  return nullptr;
}

}  // namespace qb::rules
