/*
 * Runs the command-line program: Run takes the global options, finds the command in the Commands
 * table, makes a Context and calls the command's function with the remaining arguments. A command
 * removes its options first, so that the count of what is left checks the positional arguments,
 * then resolves the site and harvests through an HttpClient and a ClientHarvestContext. Texts are
 * GBK or GB18030 inside and turned into UTF-8 at the terminal. Results go to ctx.out, while
 * progress and notes go to ctx.err. Failures are thrown and become status 1 in Run; other statuses
 * are left in ctx.status.
 */
#include "cli/commands.h"

#include "cli/site_test.h"
#include "cli/sync_command.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <iostream>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/appearance.h"
#include "base/catalogue_files.h"
#include "base/gbk.h"
#include "base/script.h"
#include "base/sites.h"
#include "demo/demo_sites.h"
#include "harvest/booklist.h"
#include "harvest/categories.h"
#include "harvest/chapter_audit.h"
#include "harvest/chapter_page.h"
#include "harvest/chapter_list.h"
#include "harvest/chapters.h"
#include "harvest/duowan.h"
#include "export/export_book.h"
#include "export/export_failures.h"
#include "export/export_table.h"
#include "net/book_sources.h"
#include "harvest/intro.h"
#include "harvest/search.h"
#include "harvest/site_driver.h"
#include "net/client_context.h"
#include "net/find_everywhere.h"
#include "net/fetch.h"
#include "net/http_client.h"
#include "net/notice.h"
#include "net/pace.h"
#include "net/retry.h"
#include "rules/charset.h"
#include "rules/cut.h"
#include "rules/limits.h"
#include "rules/rule.h"
#include "rules/rule_sites.h"
#include "shelf/export_update.h"
#include "shelf/shelf.h"
#include "shelf/shelf_check.h"

namespace qb::cli {

// Resolves the folders at the first call and hands out the same object afterwards, so the sweep
// below runs once per Context and before a command reads or writes its files. When resolving
// fails, folders_ stays empty and the error ends the command.
const Folders& Context::folders() {
  if (!folders_) {
    std::string error;
    folders_ = ResolveFolders(home_, ProgramFolder(), &error);
    if (!folders_) throw std::runtime_error(error);
    // What a run killed in the middle of a write left behind.
    RemoveStaleTemporaries(*folders_);
  }
  return *folders_;
}

// Loaded at the first use and kept, so references handed out earlier stay good for the life of the
// Context. The override changes the copy in memory after the file is read; this is how --demo
// points the program at its sample sites without a command knowing of it.
const Settings& Context::settings() {
  if (!settings_) {
    EnsureFolder(folders().setDir);
    settings_ = LoadSettings(folders().setDir);
    if (settingsOverride) settingsOverride(*settings_);
  }
  return *settings_;
}

namespace {

// Takes "--name VALUE" out of args; nullopt when absent.
// Removes a flag from the arguments; true when it was there.
bool TakeFlag(std::vector<std::string>& args, const std::string& name) {
  // Takes out the first match alone. A flag given twice leaves its second copy in args, where it
  // is counted as a positional argument.
  const auto found = std::find(args.begin(), args.end(), name);
  if (found == args.end()) return false;
  args.erase(found);
  return true;
}

std::optional<std::string> TakeOption(std::vector<std::string>& args, const std::string& name) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != name) continue;
    // The option was the last argument, so there is no value to take. A following word is taken as
    // it stands, even one that starts with dashes.
    if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
    std::string value = args[i + 1];
    // Name and value go together: with {"word", "--site", "X"} the match is at 1, "X" is returned
    // and {"word"} is left for the caller to count.
    args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    return value;
  }
  return std::nullopt;
}

// The rule sites in AppDir + "sites/", loaded once, after the settings (and
// with --demo the sample sites' files) are in place.
void LoadRules(Context& ctx) {
  static bool loaded = false;
  // The flag belongs to the process, not to the Context, and is set before the work starts.
  // SiteArgument can therefore call this each time, and later calls cost nothing.
  if (std::exchange(loaded, true)) return;
  // Called for its effect: the settings, with the demo's override applied, must be in place before
  // beforeRules writes the sample rule files and the loader reads them.
  static_cast<void>(ctx.settings());
  if (ctx.beforeRules) ctx.beforeRules(ctx.folders().appDir);
  rules::LoadRuleSites(rules::RuleSitesFolder(ctx.folders().appDir),
                      rules::ReadDisabledRules(rules::DisabledRulesFile(ctx.folders().setDir)));
}

// Finds a site by what the user typed, first through SiteByArgument and then by its display name
// in GB18030, which holds characters that GBK lacks. The result is never null: an unknown name
// ends in a usage error listing the codes and names that would work, so callers use the pointer
// without a test.
const Site* SiteArgument(Context& ctx, const std::string& text) {
  LoadRules(ctx);
  const Site* site = SiteByArgument(text);
  if (!site) site = SiteByName(rules::Utf8ToGb18030(text));
  if (site) return site;
  std::string codes, names;
  for (const Site& s : Sites()) {
    codes += (codes.empty() ? "" : ", ") + std::to_string(s.code);
    names += (names.empty() ? "" : ", ") + GbkToUtf8(s.name);
  }
  throw UsageError("unknown site \"" + text + "\" (a code " + codes + " or " + names + ")");
}

// One line per site, the built-in ones first: name, kind, state.
void ListSites(Context& ctx, std::vector<std::string>& args) {
  if (!args.empty()) throw UsageError("sites takes no arguments");
  LoadRules(ctx);
  // Rule sites are in Sites() too, so they are passed over here and listed from RuleSiteStates
  // below. That list also carries the state of a rule file that gave no site name, which is shown
  // as "-".
  for (const Site& s : Sites())
    if (!rules::RuleOfSite(s)) ctx.out << GbkToUtf8(s.name) << "\tbuilt in\tready\n";
  for (const rules::RuleSiteState& state : rules::RuleSiteStates())
    ctx.out << (state.name.empty() ? "-" : state.name) << '\t' << state.file << '\t' << state.state << '\n';
  ctx.out.flush();
}

// Without --site the site stays null and FetchSitePage is called without one. The page comes back
// as GBK text and is turned into UTF-8 for the terminal.
void Fetch(Context& ctx, std::vector<std::string>& args) {
  const Site* site = nullptr;
  if (auto s = TakeOption(args, "--site")) site = SiteArgument(ctx, *s);
  if (args.size() != 1) throw UsageError("fetch needs one address");
  HttpClient client(WithFetchLimits(HttpOptions::Shared(), ctx.settings()));
  std::string page;
  FetchSitePage(client, args[0], site, page);
  ctx.out << GbkToUtf8(page);
  ctx.out.flush();
}

void Intro(Context& ctx, std::vector<std::string>& args) {
  if (args.size() != 2) throw UsageError("intro needs a site and an address");
  const Site* site = SiteArgument(ctx, args[0]);
  const std::string address = Utf8ToGbk(args[1]);
  const Folders& folders = ctx.folders();
  const Settings& settings = ctx.settings();
  EnsureFolder(folders.seeDir);
  HttpClient client(WithFetchLimits(HttpOptions::Shared(), ctx.settings()));
  const auto text = FetchIntroText(*site, settings, client, folders.appDir, address);
  // An introduction that did not arrive stops the command before the cache file is touched, so an
  // earlier cached text is not replaced by an empty one.
  if (!text) throw std::runtime_error(args[1] + ": the introduction could not be fetched");
  const std::string path = IntroFilePath(folders.seeDir, *site, address);
  // The file is written before the text is printed; when the write fails, standard output stays
  // empty and the error names the file.
  if (!WriteIntroFile(path, *text)) throw std::runtime_error("cannot write " + GbkToUtf8(path));
  ctx.out << GbkToUtf8(*text);
  ctx.out.flush();
}

// A rule site's search: the first page of results and the pages its
// next-page links (or its page count) lead to, one line per book.
void SearchRuleSite(Context& ctx, const Site& site, const rules::Rule& rule, const std::string& key) {
  // The caller has made sure that the site has a rule, but a rule may lack a search stage. This is
  // tested before a client is made, so nothing is requested for such a site.
  if (!rule.search.present) throw std::runtime_error(GbkToUtf8(site.name) + ": the site's rule has no search");
  HttpClient client(WithFetchLimits(HttpOptions::Shared(), ctx.settings()));
  ClientHarvestContext harvest(client, &site, ctx.settings(), ctx.folders().appDir);
  // The site's search stage through the shared step, as the watch list runs it.
  std::optional<SearchResults> searched;
  try {
    searched = SearchSerials(harvest, site, rules::Utf8ToGb18030(key));
  } catch (const FetchError& e) {
    // A fetch error is thrown again with the stage named in front, since its own text does not say
    // that the search was what failed. Other exceptions pass through as they are.
    throw std::runtime_error(std::string("the search could not be fetched: ") + e.what());
  }
  // A search that gave no result object counts as zero books, so the loop is skipped and the note
  // at the end is printed.
  const size_t found = searched ? searched->results.names.size() : 0;
  for (size_t i = 0; i < found; ++i) {
    const SearchResults& r = *searched;
    // bookNames and authors may be shorter than the result list. With 5 results and 3 book names,
    // entries 3 and 4 show the result's own name; an author that is not there leaves its column
    // empty but keeps the tab.
    const std::string& name = i < r.bookNames.size() ? r.bookNames[i] : r.results.names[i];
    const std::string author = i < r.authors.size() ? r.authors[i] : std::string();
    ctx.out << rules::Gb18030ToUtf8(name) << '\t' << rules::Gb18030ToUtf8(r.results.addresses[i]) << '\t'
            << rules::Gb18030ToUtf8(author) << '\n';
  }
  ctx.out.flush();
  // The note goes to standard error, so a script reading the results sees no line at all; the
  // status stays 0.
  if (found == 0) ctx.err << "没找到\n";
}

// Two searches share this command. With --site it runs the search stage of that site's rule;
// otherwise it uses the site that SerialSearchSite gives. A built-in site named with --site is
// refused, because its search is reached without the option.
void Search(Context& ctx, std::vector<std::string>& args) {
  const std::optional<std::string> siteName = TakeOption(args, "--site");
  if (args.size() != 1) throw UsageError("search needs one keyword");
  if (siteName) {
    const Site* ruleSite = SiteArgument(ctx, *siteName);
    const rules::Rule* rule = rules::RuleOfSite(*ruleSite);
    if (!rule) throw UsageError("--site takes a rule site; " + *siteName + " is searched without it");
    return SearchRuleSite(ctx, *ruleSite, *rule, args[0]);
  }
  const Site* site = SerialSearchSite();
  if (!site) throw std::runtime_error("no site has a serial search");
  HttpClient client(WithFetchLimits(HttpOptions::Shared(), ctx.settings()));
  ClientHarvestContext harvest(client, site, ctx.settings(), ctx.folders().appDir);
  // The built-in site takes its keyword in GBK, where the rule search above uses GB18030.
  const std::optional<SearchResults> searched = SearchSerials(harvest, *site, Utf8ToGbk(args[0]));
  if (!searched) return;
  const SearchResults& found = *searched;
  for (size_t i = 0; i < found.results.names.size(); ++i) {
    ctx.out << GbkToUtf8(found.results.names[i]) << '\t' << GbkToUtf8(found.results.addresses[i]) << '\n';
  }
  ctx.out.flush();
  if (found.noneFound) ctx.err << "没找到\n";
}

// One search over every source: each site's own search (live) and each
// site's stored book lists. One line per book and source, best match first;
// --json prints an array of books with their sources. The sources' states go
// to standard error.
void Find(Context& ctx, std::vector<std::string>& args) {
  // Searches the sources together and prints the merged answer. The words need no quotes on the
  // command line: they are joined with single spaces into one query.
  const bool json = TakeFlag(args, "--json");
  if (args.empty()) throw UsageError("find needs the words to search for");
  std::string query;
  for (const std::string& word : args) query += (query.empty() ? "" : " ") + word;
  LoadRules(ctx);  // the rule sites join the registry
  FindEverywhere find(ctx.settings(), ctx.folders().appDir, query);
  find.AddEverySite();
  find.Start();
  // The snapshot is taken after every source has ended, so rows and source states belong to the
  // finished search. A row names its sources by index into merge.Sources().
  find.Wait();
  const FindMerge merge = find.Snapshot();
  const std::vector<FindRow> rows = merge.Rows();
  const auto& sources = merge.Sources();
  if (json) {
    nlohmann::json out = nlohmann::json::array();
    for (const FindRow& row : rows) {
      nlohmann::json book{{"name", row.name}, {"author", row.author}, {"sources", nlohmann::json::array()}};
      for (const FindRow::Source& s : row.sources)
        book["sources"].push_back({{"site", sources[static_cast<size_t>(s.source)].site},
                                   {"address", s.address},
                                   {"latest", s.latest}});
      out.push_back(std::move(book));
    }
    // One space of indent, and characters beyond ASCII written as UTF-8 and not as escapes. With
    // the replace handler, a byte sequence that is not valid UTF-8 becomes a replacement
    // character; by default dump would throw and the whole result would be lost.
    ctx.out << out.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  } else {
    for (const FindRow& row : rows)
      for (const FindRow::Source& s : row.sources)
        ctx.out << row.name << '\t' << row.author << '\t' << sources[static_cast<size_t>(s.source)].site << '\t'
                << s.address << '\t' << s.latest << '\n';
  }
  ctx.out.flush();
  // Tells "nothing matches" from "nobody could be asked". A source that answered with 0 books
  // still counts as an answer and keeps status 0; status 1 is for a search in which no source
  // answered.
  bool anyAnswered = false;
  for (const FindSource& s : sources) {
    switch (s.state) {
      case FindSource::State::Answered:
        anyAnswered = true;
        ctx.err << s.site << ": " << s.found << " \xE6\x9C\xAC, " << static_cast<long>(s.answerMs) << " ms\n";
        break;
      case FindSource::State::TimedOut:
        ctx.err << s.site << ": timed out: " << s.error << "\n";
        break;
      // Takes in every state that is neither an answer nor a timeout, so no source goes without a
      // line.
      default:
        ctx.err << s.site << ": failed: " << s.error << "\n";
        break;
    }
  }
  if (rows.empty()) ctx.err << "\xE6\xB2\xA1\xE6\x89\xBE\xE5\x88\xB0\n";  // 没找到
  if (!anyAnswered) ctx.status = 1;
}

// A book-list update that did not end with its files written is an error.
void CheckBookList(const BookListResult& result, const Site& site) {
  // Returns for Saved alone and throws for the other ends. Callers print their list after this
  // check, so a list that was not written is not shown as if it had been. There is no default
  // case, so a compiler can warn when an end is added to BookListEnd.
  switch (result.end) {
    case BookListEnd::Saved:
      return;
    case BookListEnd::Stopped:
      throw std::runtime_error("the update was stopped");
    case BookListEnd::NothingFound:
      throw std::runtime_error(GbkToUtf8(site.name) + ": the first list page gave no books; the stored list is kept");
    case BookListEnd::WriteFailed:
      throw std::runtime_error("cannot write " + GbkToUtf8(result.file));
  }
}

// Line TAB address per entry, in UTF-8, written in pieces of 64 KiB.
template <class Line>
void PrintLines(std::ostream& out, size_t count, Line&& line) {
  std::string buffer;
  // The buffer is written out once it reaches 64 KiB; the 16 KiB above that let a usual last line
  // go in without a new allocation.
  buffer.reserve(80 * 1024);
  for (size_t i = 0; i < count; ++i) {
    // The callback appends entry i to the buffer instead of returning a string, which saves an
    // allocation per line in long lists.
    line(i, buffer);
    if (buffer.size() >= 64 * 1024) {
      out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      buffer.clear();
    }
  }
  // Writes what is left below the 64 KiB mark. With no entries this writes zero bytes.
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  out.flush();
}

void PrintPairs(std::ostream& out, const ListPair& pair) {
  // The names decide how many lines there are. When the address list is shorter, the remaining
  // lines keep their tab with nothing after it, so the output has two columns throughout.
  PrintLines(out, pair.names.size(), [&pair](size_t i, std::string& buffer) {
    AppendGbkAsUtf8(buffer, pair.names[i]);
    buffer += '\t';
    if (i < pair.addresses.size()) AppendGbkAsUtf8(buffer, pair.addresses[i]);
    buffer += '\n';
  });
}

void PrintPairs(std::ostream& out, const ChapterList& list) {
  // The same two columns from a ChapterList, which gives title and address by index and so needs
  // no length test for the second.
  PrintLines(out, list.size(), [&list](size_t i, std::string& buffer) {
    AppendGbkAsUtf8(buffer, list.title(i));
    buffer += '\t';
    AppendGbkAsUtf8(buffer, list.address(i));
    buffer += '\n';
  });
}

// The site's categories: the local list when there is one, else harvested and
// written. A site without categories gets its whole list harvested into blocks.
void Categories(Context& ctx, std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError("categories needs a site");
  const Site* site = SiteArgument(ctx, args[0]);
  const Folders& folders = ctx.folders();
  ListPair categories;
  // A stored list with at least one name answers the command without a request to the site. An
  // empty one is treated like a missing one and harvested again.
  if (auto local = LoadCategoryFiles(folders.appDir, *site); local && !local->names.empty()) {
    return PrintPairs(ctx.out, *local);
  }
  // The site's folder must be there before the harvest writes its files into it.
  EnsureFolder(SiteFolder(folders.appDir, *site));
  HttpClient client(WithFetchLimits(HttpOptions::Shared(), ctx.settings()));
  ClientHarvestContext harvest(client, site, ctx.settings(), folders.appDir);
  if (site->driver->wholeListInBlocks) {
    ListPair books;
    CheckBookList(UpdateBookList(harvest, *site, site->name, "main", books, categories), *site);
  } else {
    // A category page that did not arrive and a list that could not be written have separate ends,
    // so that the user learns whether the site or the disk is the cause.
    const CategoriesEnd end = HarvestAndSaveCategories(harvest, *site, categories);
    if (end == CategoriesEnd::NotFetched)
      throw std::runtime_error(GbkToUtf8(site->name) + ": the category page could not be fetched");
    if (end == CategoriesEnd::WriteFailed)
      throw std::runtime_error("cannot write " + GbkToUtf8(CategoryNamesFile(folders.appDir, *site)));
  }
  PrintPairs(ctx.out, categories);
}

// The book-list update of one category, as the worker runs it.
void Books(Context& ctx, std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) throw UsageError("books needs a site and a category");
  const Site* site = SiteArgument(ctx, args[0]);
  const Folders& folders = ctx.folders();
  auto categories = LoadCategoryFiles(folders.appDir, *site);
  // Missing category files are not an error yet: a site whose whole list is harvested in blocks
  // needs none, and for the others the search for the name below fails with a hint to run
  // categories first.
  if (!categories) categories = ListPair{};
  std::string name = "main", address;
  // Decides what the arguments mean. A site listed by category needs the category's name, found in
  // the stored list; one listed in blocks runs with the fixed name "main".
  const bool byCategory = !site->driver->wholeListInBlocks;
  if (byCategory) {
    if (args.size() != 2) throw UsageError("books needs a category for this site");
    name = Utf8ToGbk(args[1]);
    const auto& names = categories->names;
    const auto at = std::find(names.begin(), names.end(), name);
    if (at == names.end()) throw std::runtime_error(args[1] + ": no such category (run categories first)");
    const size_t i = static_cast<size_t>(at - names.begin());
    // The address is on the same line of the other file. A shorter address file leaves the address
    // empty and does not stop the command.
    if (i < categories->addresses.size()) address = categories->addresses[i];
  }
  ListPair books;
  if (byCategory) {
    // The stored books go into the update as its starting point. A file that exists but cannot be
    // read ends the command here, so that the update does not start from an empty list in its
    // place; the other results go on.
    if (LoadBookFiles(folders.appDir, *site, name, books) == BookFiles::Error)
      throw std::runtime_error("cannot read " + GbkToUtf8(BookAddressesFile(folders.appDir, *site, name)));
  }
  HttpClient client(WithFetchLimits(HttpOptions::Shared(), ctx.settings()));
  ClientHarvestContext harvest(client, site, ctx.settings(), folders.appDir);
  CheckBookList(UpdateBookList(harvest, *site, name, address, books, *categories), *site);
  PrintPairs(ctx.out, books);
  // The total goes to standard error, which keeps standard output at one line per book.
  ctx.err << "total: " << books.names.size() << " \xE6\x9C\xAC\n";
}

// The chapter list of a book, harvested as the worker harvests it. A contents
// page that did not arrive, or that gives no chapter, is an error: nothing of
// the book is to be taken for an empty book.
template <class List>
List HarvestContentsInto(Context& ctx, const Site& site, const std::string& bookAddress, const std::string& bookName) {
  // Uses the options made for chapter lists, not the Shared ones of the other commands. The List
  // type is the caller's choice: ListPair where the two vectors are needed, as in an export, or
  // ChapterList where the entries are just printed.
  HttpClient client(WithFetchLimits(HttpOptions::ChapterList(), ctx.settings()));
  ClientHarvestContext harvest(client, &site, ctx.settings(), ctx.folders().appDir);
  List chapters;
  // Declared outside the try and filled by reference, so what the harvest recorded can still be
  // read after it threw.
  ContentsOutcome outcome;
  try {
    HarvestChapterList(harvest, site, bookAddress, bookName, chapters, outcome);
  } catch (const std::exception&) {
    // When the outcome already says that the page failed or held no chapter, the exception is
    // dropped and the switch below words the error. An exception with outcome Chapters comes from
    // something else and must go on, or a broken harvest would be returned as a good list.
    if (outcome.kind == ContentsOutcome::Kind::Chapters) throw;
  }
  // The return below is reached for Chapters alone; the other two kinds throw.
  switch (outcome.kind) {
    case ContentsOutcome::Kind::Chapters:
      break;
    case ContentsOutcome::Kind::NotFetched:
      throw std::runtime_error("the contents page could not be fetched" +
                               (outcome.detail.empty() ? std::string() : ": " + outcome.detail));
    case ContentsOutcome::Kind::NoChapters:
      throw std::runtime_error("the contents page lists no chapters");
  }
  return chapters;
}

ListPair HarvestContents(Context& ctx, const Site& site, const std::string& bookAddress, const std::string& bookName) {
  return HarvestContentsInto<ListPair>(ctx, site, bookAddress, bookName);
}

void Chapters(Context& ctx, std::vector<std::string>& args) {
  if (args.size() != 3) throw UsageError("chapters needs a site, an address and a name");
  const Site* site = SiteArgument(ctx, args[0]);
  // Printing needs title and address by index and no more, so the list is harvested as a
  // ChapterList and goes straight to its PrintPairs.
  PrintPairs(ctx.out, HarvestContentsInto<ChapterList>(ctx, *site, Utf8ToGbk(args[1]), Utf8ToGbk(args[2])));
}

// The audit of a book's chapter list: one line per finding (kind, entry index
// from 0, the entry's title, what is wrong), then the summary.
void Audit(Context& ctx, std::vector<std::string>& args) {
  if (args.size() != 3) throw UsageError("audit needs a site, an address and a name");
  const Site* site = SiteArgument(ctx, args[0]);
  const ListPair chapters = HarvestContents(ctx, *site, Utf8ToGbk(args[1]), Utf8ToGbk(args[2]));
  // The audit works on UTF-8 titles. The converted list is kept in the order of the contents,
  // because a finding's index refers to it and the title printed below is looked up by that index.
  std::vector<std::string> titles;
  titles.reserve(chapters.names.size());
  for (const auto& name : chapters.names) titles.push_back(GbkToUtf8(name));
  const ChapterAudit audit = AuditChapters(titles);
  for (const AuditFinding& f : audit.findings) {
    // Gap and Duplicate are tested by name, and a finding of another kind is printed as "order". A
    // kind added to the enum would need its own word here.
    const char* kind = f.kind == AuditFinding::Kind::Gap         ? "gap"
                       : f.kind == AuditFinding::Kind::Duplicate ? "duplicate"
                                                                  : "order";
    ctx.out << kind << '\t' << f.index << '\t' << titles[static_cast<size_t>(f.index)] << '\t' << f.note << '\n';
  }
  // The summary comes from the audit itself and is printed even when there are no findings, so the
  // output has at least one line.
  ctx.out << audit.Summary() << '\n';
}

// The banner that ends the page: the counter image, as before the notice has
// been fetched; with `notice`, the notice page's cleaned body once it arrived
// (a failed fetch keeps the counter image, as in the window).
std::string PageBanner(Context& ctx, bool notice) {
  if (notice) {
    HttpClient client(WithFetchLimits(HttpOptions::Notice(), ctx.settings()));
    // An empty optional means that the notice did not arrive; control then falls through to the
    // counter image, and the page is still built.
    if (std::optional<std::string> body = FetchNotice(client, ctx.settings())) return *body;
  }
  return CounterTag(ctx.settings());
}

// --script s|t|tw|hk (also original): the script a page or an export is
// given in; the tables must load, or nothing is fetched.
Script TakeScript(std::vector<std::string>& args) {
  const std::optional<std::string> code = TakeOption(args, "--script");
  // Without the option the texts stay in the script they were fetched in, and no conversion table
  // is asked for.
  if (!code) return Script::Original;
  const std::optional<Script> script = ParseScript(*code);
  if (!script) throw UsageError("--script is s, t, tw or hk, not \"" + *code + "\"");
  if (std::string why; !ScriptAvailable(*script, &why)) throw std::runtime_error(why);
  return *script;
}

// One entry of a book's contents as the reader shows it: the chapter list
// harvested as when the book is opened, then the entry's page built with the
// appearance of FontAndColor.web, written to tmp/tmp.htm and printed. A page
// that could not be fetched shows its failure text (status 0) where the site
// has one; where the reader shows a blank page instead, it is an error.
void Page(Context& ctx, std::vector<std::string>& args) {
  // The options are taken out before the count below, so they may stand anywhere among the four
  // positional arguments.
  const std::optional<std::string> filter = TakeOption(args, "--filter");
  const bool refresh = TakeFlag(args, "--refresh");
  const Script script = TakeScript(args);
  const auto noticeFlag = std::find(args.begin(), args.end(), "--notice");
  const bool notice = noticeFlag != args.end();
  if (notice) args.erase(noticeFlag);
  if (args.size() != 4) throw UsageError("page needs a site, an address, a name and an index");
  const Site* site = SiteArgument(ctx, args[0]);
  const std::optional<int> index = ParseDecimal(args[3]);
  // ParseDecimal accepts a sign, so "-1" parses and has to be refused here. This also makes the
  // later cast to size_t keep its value.
  if (!index || *index < 0) throw UsageError("the index \"" + args[3] + "\" is not an entry number (0, 1, ...)");
  const Folders& folders = ctx.folders();
  const Settings& settings = ctx.settings();
  // Paths inside the program are GBK with backslashes; RealPath turns one into a path of the file
  // system. The folder has to be there before the page is written to it.
  EnsureFolder(folders.appDir + "tmp\\");

  ChapterPageRequest request;
  request.bookAddress = Utf8ToGbk(args[1]);
  request.bookName = Utf8ToGbk(args[2]);
  request.chapters = HarvestContents(ctx, *site, request.bookAddress, request.bookName);
  const size_t entries = request.chapters.names.size();
  // The upper bound is known after the harvest and not before: with 10 entries, 0 to 9 are taken
  // and 10 is refused with the count in the message.
  if (static_cast<size_t>(*index) >= entries)
    throw std::runtime_error("no entry " + args[3] + ": the contents have " + std::to_string(entries));
  request.index = *index;
  request.refresh = refresh;
  request.script = script;

  std::string damaged;
  // A damaged appearance file does not stop the page. The message is kept in damaged and thrown at
  // the very end, after the page has been built and printed.
  request.appearance = LoadAppearance(folders.setDir, settings, &damaged);
  // Sets the word in this request's appearance, after loading, so it takes the place of the one
  // from the settings folder.
  if (filter) SetFilterWord(request.appearance, Utf8ToGbk(*filter));
  request.banner = PageBanner(ctx, notice);

  HttpClient client(WithFetchLimits(HttpOptions::Shared(), settings));
  ClientHarvestContext harvest(client, site, settings, folders.appDir);
  // A chapter that fails comes from another source of the book, as in the reader (fetch.fallback).
  request.borrower = FallbackFor(settings, folders.appDir, *site, request.bookAddress, request.bookName);
  const ChapterPageResult built = BuildChapterPage(harvest, *site, request);
  // A failed write has its own message, naming the file; the test after it takes the remaining
  // ends other than Written together as a failed fetch.
  if (built.end == ChapterPageEnd::WriteFailed) throw std::runtime_error("cannot write " + GbkToUtf8(built.file));
  if (built.end != ChapterPageEnd::Written)
    throw std::runtime_error("entry " + args[3] + " could not be fetched (the reader shows a blank page)");
  if (!built.borrowedFrom.empty()) {
    // Goes to standard error, since standard output carries the page itself and is often sent to a
    // file.
    ctx.err << "borrowed from " << GbkToUtf8(built.borrowedFrom) << "\n";
    ctx.err.flush();
  }
  ctx.out << GbkToUtf8(built.page);
  ctx.out.flush();
  // The window shows the damaged appearance file in a message box, then the page.
  if (!damaged.empty()) throw std::runtime_error(GbkToUtf8(damaged));
}

// Ctrl-C during an export: the export ends after the chapter in flight
// (a second Ctrl-C ends the program at once).
std::atomic<bool> gInterrupted{false};
// A signal handler may use an atomic if it is lock-free; one that hides a lock could block for
// ever when the signal arrives while the lock is held.
static_assert(std::atomic<bool>::is_always_lock_free);

// Stores the flag and does nothing more, as a signal handler must. The exporting code reads the
// flag between its own steps and ends in good order.
extern "C" void OnInterrupt(int) { gInterrupted.store(true); }

// Catches SIGINT while it lives; the handler before it comes back after.
class InterruptGuard final {
 public:
  InterruptGuard() {
    // Clears a Ctrl-C left from an earlier guard. This comes before the handler is installed; the
    // other way round, a signal arriving between the two steps would be wiped out.
    gInterrupted.store(false);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    // No further signal is blocked while the handler runs. SA_RESTART is not among the flags
    // below, so a system call that is waiting can return early when Ctrl-C arrives.
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // the second Ctrl-C finds the default action
    installed_ = ::sigaction(SIGINT, &action, &before_) == 0;
  }
  ~InterruptGuard() {
    // Restored just when the constructor's call went through; otherwise before_ was not filled in
    // and must not be installed.
    if (installed_) ::sigaction(SIGINT, &before_, nullptr);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct sigaction before_ {};
  bool installed_ = false;
};

// The status of a command that Ctrl-C ended: 128 + SIGINT, as the shell reports it.
constexpr int kInterruptedStatus = 130;


// --- export --update and the bookshelf ------------------------------------------

// export ... --update: the earlier export of the book extended with the
// chapters added since (shelf/export_update.h).
void ExportUpdateRun(Context& ctx, const Site& site, HarvestContext& harvest, const ExportRequest& request,
                     const std::string& format, const TextExportOptions& text,
                     const std::function<void(const ExportStep&)>& progress, const std::string& damaged) {
  // Picks the updater by format. The last branch needs no test because Export lets --update
  // through with html, txt and epub alone. The three share the request, the progress callback and
  // the stop flag.
  const ExportUpdate done = format == "html"   ? UpdateHtmlExport(harvest, site, request, progress, &gInterrupted)
                            : format == "txt"  ? UpdateTextExport(harvest, site, request, text, progress, &gInterrupted)
                                               : UpdateEpubExport(harvest, site, request, progress, &gInterrupted);
  // These two ends throw before anything is reported, so the lists and counts below describe an
  // update that ran through.
  if (done.end == ExportEnd::NoChapters)
    throw std::runtime_error("the contents list no chapters to export; no file was changed");
  if (done.end == ExportEnd::Failed) throw std::runtime_error("cannot write " + GbkToUtf8(done.error));
  if (done.end == ExportEnd::Stopped) {
    ctx.err << "stopped: the earlier export is kept as it was up to the last chapter written\n";
    ctx.err.flush();
    // A stop is not thrown as an error: the status is set here and Run returns it, which lets a
    // script tell Ctrl-C from a failure.
    ctx.status = kInterruptedStatus;
    return;
  }
  if (!done.failedEntries.empty()) {
    ctx.err << done.failedEntries.size() << " chapters could not be fetched:\n";
    // The failed entries are indexes into the request's chapter list, counted from 0, and are
    // printed as such, in line with the progress lines.
    for (const int n : done.failedEntries)
      ctx.err << "  " << n << " " << GbkToUtf8(request.chapters.names[static_cast<size_t>(n)]) << "\n";
  }
  // An EPUB is built anew, so a split into old and added chapters would say little and one count
  // is printed. The other formats keep what was there: "100 chapters there before, 3 added".
  if (format == "epub")
    ctx.err << "updated: " << done.added << " chapters in the rebuilt book\n";
  else
    ctx.err << "updated: " << done.before << " chapters there before, " << done.added << " added\n";
  ctx.err.flush();
  ctx.out << RealPath(done.path).string() << "\n";
  ctx.out.flush();
  if (!damaged.empty()) throw std::runtime_error(GbkToUtf8(damaged));
}

// Gives a complete JSON string with its quotes, so callers put it after a key as it stands. Quote,
// backslash and control characters are escaped; bytes from 0x80 up pass unchanged and keep UTF-8
// characters whole.
std::string JsonText(std::string_view utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", c);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Shelf texts are GB18030 (a GBK text is one too).
std::string ShelfUtf8(const std::string& text) { return rules::Gb18030ToUtf8(text); }

// One book as a JSON object. Texts pass through ShelfUtf8 and JsonText in that order, since the
// escaping works on UTF-8; numbers are written bare. The two times go out as stored, where the
// plain table prints ShelfTimeText.
std::string ShelfRowJson(const ShelfBook& b) {
  return "{\"name\":" + JsonText(ShelfUtf8(b.name)) + ",\"author\":" + JsonText(ShelfUtf8(b.author)) +
         ",\"site\":" + JsonText(ShelfUtf8(b.site)) + ",\"address\":" + JsonText(ShelfUtf8(b.address)) +
         ",\"read_entry\":" + std::to_string(b.readEntry) + ",\"read_title\":" + JsonText(ShelfUtf8(b.readTitle)) +
         ",\"following\":" + std::to_string(b.Following()) + ",\"entries\":" + std::to_string(b.entries) +
         ",\"latest_title\":" + JsonText(ShelfUtf8(b.latestTitle)) + ",\"found_at\":" + std::to_string(b.foundAt) +
         ",\"read_at\":" + std::to_string(b.readAt) + ",\"new\":" + std::to_string(b.NewEntries()) +
         ",\"cover\":" + JsonText(ShelfUtf8(b.cover)) + "}";
}

// Turns an unreadable shelf into an exception, so list and check do not mistake it for an empty
// one. The error text is GBK and is converted for the terminal.
Shelf LoadShelfOrThrow(Context& ctx) {
  std::string error;
  std::optional<Shelf> shelf = LoadShelf(ctx.folders().setDir, &error);
  if (!shelf) throw std::runtime_error(GbkToUtf8(error));
  return *shelf;
}

// UpdateShelf reports by a text that is empty on success; this makes a text that is not empty into
// the exception the commands end with.
void ThrowIfFailed(const std::string& error) {
  if (!error.empty()) throw std::runtime_error(GbkToUtf8(error));
}

// The words of the check's output, used in the progress lines, the table and the JSON alike.
// Scripts may compare them, so changing one changes the output format.
const char* OutcomeText(CheckOutcome::Kind kind) {
  switch (kind) {
    case CheckOutcome::Kind::Unchanged: return "no news";
    case CheckOutcome::Kind::News: return "news";
    case CheckOutcome::Kind::Failed: return "failed";
    case CheckOutcome::Kind::Stopped: return "stopped";
  }
  return "";
}

// shelf list [--json] | add SITE ADDRESS NAME | remove NAME | check [--json]
void ShelfCommand(Context& ctx, std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("shelf needs a subcommand: list, add, remove or check");
  // Copied, because the erase on the next line shifts the arguments and a reference would then
  // name another one.
  const std::string sub = args[0];
  args.erase(args.begin());
  // Taken out for every subcommand, and refused later by those that have no JSON output, which
  // gives them their own usage message.
  const bool json = TakeFlag(args, "--json");
  const std::string& setDir = ctx.folders().setDir;
  if (sub == "list") {
    if (!args.empty()) throw UsageError("shelf list takes no arguments but --json");
    const Shelf shelf = LoadShelfOrThrow(ctx);
    if (json) {
      ctx.out << "[";
      for (size_t i = 0; i < shelf.size(); ++i) ctx.out << (i ? ",\n " : "") << ShelfRowJson(shelf[i]);
      ctx.out << "]\n";
    } else {
      for (const ShelfBook& b : shelf)
        ctx.out << ShelfUtf8(b.name) << '\t' << ShelfUtf8(b.author) << '\t' << ShelfUtf8(b.site) << '\t'
                << ShelfUtf8(b.readTitle) << '\t' << b.Following() << '\t' << ShelfUtf8(b.latestTitle) << '\t'
                << ShelfTimeText(b.foundAt) << '\t' << b.NewEntries() << '\n';
    }
    ctx.out.flush();
  } else if (sub == "add") {
    if (json || args.size() != 3) throw UsageError("shelf add needs a site, an address and a name");
    const Site* site = SiteArgument(ctx, args[0]);
    const std::string address = rules::Utf8ToGb18030(args[1]);
    const std::string name = rules::Utf8ToGb18030(args[2]);
    bool added = false;
    // The lookup and the change happen inside one UpdateShelf call, on the shelf it passes in, and
    // not on a copy loaded earlier. The callback's result says whether it changed anything: false
    // for a book already there, true for a new one.
    ThrowIfFailed(UpdateShelf(setDir, [&](Shelf& shelf) {
      if (FindBook(shelf, site->name, address)) return false;
      ShelfBook& b = AddBook(shelf, site->name, address, name);
      b.author = CatalogueAuthor(ctx.folders().appDir, *site, address);
      added = true;
      return true;
    }));
    // Adding a book twice is a note and keeps status 0, since the wanted state is reached.
    // Removing a name that is not there is an error.
    if (!added) ctx.err << args[2] << ": already on the shelf\n";
  } else if (sub == "remove") {
    if (json || args.size() != 1) throw UsageError("shelf remove needs a name");
    const std::string name = rules::Utf8ToGb18030(args[0]);
    int removed = 0;
    // The assignment inside the expression keeps the number removed for the test below, while the
    // comparison tells UpdateShelf whether there is a change.
    ThrowIfFailed(UpdateShelf(setDir, [&](Shelf& shelf) { return (removed = RemoveBooksNamed(shelf, name)) > 0; }));
    if (removed == 0) throw std::runtime_error(args[0] + ": not on the shelf");
  } else if (sub == "check") {
    if (!args.empty()) throw UsageError("shelf check takes no arguments but --json");
    // Loaded before the check so that books from rule sites find their site in the registry.
    LoadRules(ctx);
    // The check, which can take long, works on this copy. Its outcomes are matched to books by
    // position, so shelf[i] further down must stay this copy and not the updated shelf.
    const Shelf shelf = LoadShelfOrThrow(ctx);
    const InterruptGuard interrupt;
    CheckOptions options;
    options.stop = &gInterrupted;
    options.progress = [&ctx](const CheckProgress& p) {
      ctx.err << p.done << "/" << p.total << " " << ShelfUtf8(p.name) << " · " << OutcomeText(p.kind) << "\n";
      ctx.err.flush();
    };
    const std::vector<CheckOutcome> outcomes = CheckShelf(shelf, ctx.settings(), ctx.folders().appDir, options);
    Shelf after;
    // The outcomes are applied to the shelf that UpdateShelf passes in, so a change made to it
    // during the check is not overwritten by the older copy. The result is copied to after for the
    // news message.
    ThrowIfFailed(UpdateShelf(setDir, [&](Shelf& s) {
      ApplyCheck(s, outcomes, static_cast<int64_t>(std::time(nullptr)));
      after = s;
      return true;
    }));
    if (json) ctx.out << "[";
    for (size_t i = 0; i < outcomes.size(); ++i) {
      const CheckOutcome& o = outcomes[i];
      if (json) {
        ctx.out << (i ? ",\n " : "") << "{\"name\":" << JsonText(ShelfUtf8(shelf[i].name))
                << ",\"site\":" << JsonText(ShelfUtf8(o.site)) << ",\"address\":" << JsonText(ShelfUtf8(o.address))
                << ",\"state\":" << JsonText(OutcomeText(o.kind)) << ",\"added\":" << o.added
                << ",\"entries\":" << o.entries << ",\"latest_title\":" << JsonText(ShelfUtf8(o.latestTitle))
                << ",\"error\":" << JsonText(o.error) << "}";
      } else {
        // The last column has two uses: the error for a book that failed, otherwise the latest
        // chapter's title. The error is printed without conversion, unlike the texts of the shelf.
        ctx.out << ShelfUtf8(shelf[i].name) << '\t' << OutcomeText(o.kind) << '\t' << o.added << '\t' << o.entries
                << '\t' << (o.kind == CheckOutcome::Kind::Failed ? o.error : ShelfUtf8(o.latestTitle)) << '\n';
      }
    }
    if (json) ctx.out << "]\n";
    ctx.out.flush();
    if (const std::string news = NewsMessage(after); !news.empty()) ctx.err << GbkToUtf8(news) << "\n";
    // Tested at the very end: what was found before Ctrl-C has by now been saved and printed, and
    // the status tells that the check was cut short.
    if (gInterrupted.load()) ctx.status = kInterruptedStatus;
  } else {
    throw UsageError("shelf needs a subcommand: list, add, remove or check, not \"" + sub + "\"");
  }
}

// The whole book exported as the reader's F10 (--pictures) and F11 do: the
// chapter list harvested as when the book is opened, then every exported entry
// written as a linked page into download/SITE/NAME/ with index.htm, the cached
// introduction and (F10, 多玩) the pictures. One line per chapter goes to
// standard error; the folder is printed at the end. A chapter that cannot be
// fetched gets a page with its failure text and the export goes on (status 0).
// --format epub or txt writes one file download/NAME.epub or NAME.txt instead,
// and lists the chapters that could not be fetched at the end. A contents
// page that failed changes no file (status 1); Ctrl-C stops after the chapter
// in flight and leaves a whole book (status 130).
void Export(Context& ctx, std::vector<std::string>& args) {
  const bool pictures = TakeFlag(args, "--pictures");
  // Without --format the first row of the format table is used, so the order of that table decides
  // the default.
  const std::string format = TakeOption(args, "--format").value_or(std::string(ExportFormats().front().name));
  const std::optional<std::string> encoding = TakeOption(args, "--encoding");
  const bool crlf = TakeFlag(args, "--crlf");
  // --refresh, --retry-failed: the chapter cache and the failed-chapter record (export_failures.h).
  const bool refresh = TakeFlag(args, "--refresh");
  const bool retryFailed = TakeFlag(args, "--retry-failed");
  const bool update = TakeFlag(args, "--update");  // shelf/export_update.h
  const bool fill = TakeFlag(args, "--fill");      // the gaps of the contents filled from other sources
  // Combinations that cannot work together are refused here, before a request is sent or a file is
  // opened.
  if (update && (retryFailed || refresh)) throw UsageError("--update goes without --retry-failed and --refresh");
  if (fill && (update || retryFailed)) throw UsageError("--fill goes without --update and --retry-failed");
  // The formats and the options each takes come from the table (export_table.h).
  const ExportFormatRow* const row = FindExportFormat(format);
  // With a null filter ExportFormatNames gives the names of all formats. The checks below pass a
  // test on the row, so their messages name just the formats that take the option and follow the
  // table when it changes.
  if (!row) throw UsageError("--format is " + ExportFormatNames(nullptr) + ", not \"" + format + "\"");
  if (update && format != "html" && format != "epub" && format != "txt")
    throw UsageError("--update goes with --format html, epub or txt");
  const Script script = TakeScript(args);
  if (encoding && *encoding != "utf-8" && *encoding != "gbk")
    throw UsageError("--encoding is utf-8 or gbk, not \"" + *encoding + "\"");
  if ((encoding || crlf) && !row->textOptions)
    throw UsageError("--encoding and --crlf go with --format " +
                     ExportFormatNames([](const ExportFormatRow& r) { return r.textOptions; }));
  if (pictures && !row->pictures)
    throw UsageError("--pictures goes with --format " +
                     ExportFormatNames([](const ExportFormatRow& r) { return r.pictures; }));
  if (retryFailed && !row->folder)
    throw UsageError("--retry-failed goes with --format " +
                     ExportFormatNames([](const ExportFormatRow& r) { return r.folder; }));
  if (args.size() != 3) throw UsageError("export needs a site, an address and a name");
  const Site* site = SiteArgument(ctx, args[0]);
  const Folders& folders = ctx.folders();
  const Settings& settings = ctx.settings();

  ExportRequest request;
  request.bookAddress = Utf8ToGbk(args[1]);
  request.bookName = Utf8ToGbk(args[2]);
  request.pictures = pictures;
  request.refresh = refresh;
  // Comparing the optional with "gbk" gives false when --encoding is absent, so the default is
  // UTF-8.
  request.text = TextExportOptions{encoding == "gbk", crlf};
  // The window asks for a name here; on the command line it is given.
  if (ExportNeedsName(request.bookName)) throw UsageError("export needs a book name to call its folder after");
  std::optional<ExportRecord> record;
  if (retryFailed) {
    // Read before the contents are harvested: with no record there is nothing to retry, and the
    // command ends with status 0 without asking the site.
    record = ReadExportRecord(folders.appDir, *site, request.bookName);
    if (!record) {
      ctx.err << "no chapter failed in the last export of this book\n";
      ctx.err.flush();
      return;
    }
  }
  request.chapters = HarvestContents(ctx, *site, request.bookAddress, request.bookName);
  // A driver's negative firstEntry is taken as 0, so the range given to Unfinished below starts at
  // a real entry.
  const int first = std::max(site->driver->exportPage.firstEntry, 0);
  // Failed chapters come from the book's other sources (fetch.fallback); --fill
  // asks them whatever fetch.fallback says.
  std::shared_ptr<BookSources> sources =
      fill ? BookSourcesFor(settings, folders.appDir, *site, request.bookAddress, request.bookName) : nullptr;
  request.borrower =
      fill ? sources : FallbackFor(settings, folders.appDir, *site, request.bookAddress, request.bookName);
  if (fill) {
    // Covers the filling alone and ends with this block; the export makes its own guard, which
    // clears the flag again. In between, Ctrl-C has the effect it had before.
    const InterruptGuard interrupt;
    const FilledContents filled = sources->Fill(request.chapters, &gInterrupted);
    // Tested before the result is used, because a filling that was cut short would leave gaps that
    // look like the contents' own.
    if (gInterrupted.load()) {
      ctx.err << "stopped: no file was changed\n";
      ctx.err.flush();
      ctx.status = kInterruptedStatus;
      return;
    }
    ctx.err << "fill: " << filled.missingBefore << " missing, " << filled.filled.size() << " put in";
    if (filled.duplicatesLeftOut > 0) ctx.err << ", " << filled.duplicatesLeftOut << " repeated entries left out";
    ctx.err << "\n";
    // filled.filled holds indexes into the new chapter list, while fromSite is counted by k
    // alongside it. Looking the titles up in request.chapters here would be wrong, as that is
    // still the old list.
    for (size_t k = 0; k < filled.filled.size(); ++k)
      ctx.err << "  " << filled.filled[k] << " "
              << GbkToUtf8(filled.chapters.names[static_cast<size_t>(filled.filled[k])]) << " (from "
              << GbkToUtf8(filled.fromSite[k]) << ")\n";
    ctx.err.flush();
    // The list and the marks change together: borrowOnly holds positions in the new list. With
    // entries 4 and 9 put in, both numbers mean something just after this assignment.
    request.chapters = filled.chapters;
    request.borrowOnly.insert(filled.filled.begin(), filled.filled.end());
  }
  if (record)
    request.onlyEntries = record->Unfinished(
        first, static_cast<int>(std::min(request.chapters.names.size(), request.chapters.addresses.size())));
  std::string damaged;
  // As in Page, a damaged appearance file is remembered and reported after the export has been
  // written.
  request.appearance = LoadAppearance(folders.setDir, settings, &damaged);
  request.script = script;
  // Comes after --fill has replaced the chapter list, so titles put in from other sources are
  // converted too. The progress lines and failure lists below then show the converted titles.
  ConvertTitlesToScript(request);

  const InterruptGuard interrupt;
  HttpClient client(WithFetchLimits(HttpOptions::Shared(), settings));
  client.SetWaitStopFlag(&gInterrupted);  // Ctrl-C ends a retry's wait at once
  ClientHarvestContext harvest(client, site, settings, folders.appDir);
  // Both the folder and the single-file branch throw this error; the lambda keeps the wording in
  // one place.
  const auto noChapters = [] {
    return std::runtime_error("the contents list no chapters to export; no file was changed");
  };
  // A folder's chapters are named by their page files.
  const std::string pageExtension = row->folder ? std::string(row->ending) + " " : " ";
  // Each line also shows the rate and the time left; the last one the pace the site's host is under.
  const std::string host = HostOf(SiteBase(settings, *site));
  // Called by the writer for its steps, on standard error. For entry 12 of a folder export with
  // the ending .htm, the third of 40, the line starts "3/40 12.htm" and goes on with the title; a
  // single file has no page names, so just the number stands there.
  const auto progress = [&](const ExportStep& step) {
    const std::string& title = request.chapters.names[static_cast<size_t>(step.entry)];
    ctx.err << step.done << "/" << step.total << " " << step.entry << pageExtension << GbkToUtf8(title)
            << (step.failed ? " (failed)" : "");
    if (!step.borrowedFrom.empty()) ctx.err << " (from " << GbkToUtf8(step.borrowedFrom) << ")";
    // On the last line the time left has no meaning any more, so the host's current pace takes its
    // place, with the configured gap passed along for the wording.
    if (step.done == step.total)
      ctx.err << " · " << PaceText(HostPace::Shared().PaceOf(host), ReadFetchTuning(settings).gapMs);
    else if (!step.rate.empty())
      ctx.err << " · " << step.rate;
    ctx.err << "\n";
    ctx.err.flush();
  };
  // An update leaves here with the same request and progress callback; the interrupt guard stays
  // alive until it returns.
  if (update) return ExportUpdateRun(ctx, *site, harvest, request, format, request.text, progress, damaged);
  // The table row brings the writer of its format, so a new format needs no branch here. The code
  // below depends just on whether the result is a folder or one file.
  const ExportResult result = row->write(harvest, *site, request, progress, &gInterrupted);
  // The chapters taken from other sources, after the progress lines.
  if (!result.borrowed.empty() && result.end != ExportEnd::Failed) {
    ctx.err << result.borrowed.size() << " chapters borrowed from other sources:\n";
    for (const BorrowedEntry& b : result.borrowed)
      ctx.err << "  " << b.entry << pageExtension << GbkToUtf8(b.title) << " (from " << GbkToUtf8(b.siteName) << ")\n";
    ctx.err.flush();
  }
  if (row->folder) {
    if (result.end == ExportEnd::NoChapters) throw noChapters();
    if (result.end == ExportEnd::Failed) throw std::runtime_error("cannot write " + GbkToUtf8(result.error));
    if (!result.failedEntries.empty()) {
      ctx.err << result.failedEntries.size() << " chapters failed (quillbay-cli export ... --retry-failed fetches them "
              << "again):\n";
      // Entry numbers and page files have the same number, so the list names the very pages that
      // hold a failure text.
      for (const int n : result.failedEntries)
        ctx.err << "  " << n << ".htm " << GbkToUtf8(request.chapters.names[static_cast<size_t>(n)]) << "\n";
      ctx.err.flush();
    }
    if (result.end == ExportEnd::Stopped) {
      ctx.err << "stopped: ";
      // A stop before the first page leaves the folder untouched. Otherwise the pages written
      // stay, and the number after "from" shows where --retry-failed would take up the rest.
      if (result.pages == 0) {
        ctx.err << "no page was written; the folder is as it was\n";
      } else {
        ctx.err << result.listed << "/" << result.total << " chapters exported";
        if (result.unwrittenFrom)
          ctx.err << "; quillbay-cli export ... --retry-failed exports the rest from " << *result.unwrittenFrom
                  << ".htm";
        ctx.err << "\n";
      }
      ctx.err.flush();
      // No return here: a stopped folder export still prints its folder, since what was finished
      // is there to be read. The single-file branch returns at this point, because it has no new
      // file to name.
      ctx.status = kInterruptedStatus;
    }
    ctx.out << RealPath(result.folder).string() << "\n";
  } else {
    if (result.end == ExportEnd::NoChapters) throw noChapters();
    if (result.end == ExportEnd::Failed) throw std::runtime_error("cannot write " + GbkToUtf8(result.error));
    if (result.end == ExportEnd::Stopped) {
      ctx.err << "stopped: no file was written; an earlier one is kept as it was\n";
      ctx.err.flush();
      ctx.status = kInterruptedStatus;
      return;
    }
    // Reached when the file was written, so the count is a note about chapters within a complete
    // file and the status is left alone.
    if (!result.failedEntries.empty()) {
      ctx.err << result.failedEntries.size() << " of " << result.chapters << " chapters could not be fetched:\n";
      for (const int entry : result.failedEntries)
        ctx.err << "  " << entry << " " << GbkToUtf8(request.chapters.names[static_cast<size_t>(entry)]) << "\n";
      ctx.err.flush();
    }
    ctx.out << RealPath(result.file).string() << "\n";
  }
  ctx.out.flush();
  // The window shows the damaged appearance file in a message box before the export.
  if (!damaged.empty()) throw std::runtime_error(GbkToUtf8(damaged));
}

// site test FILE|NAME: a rule file (a path, or a file name ending in .json)
// or a rule site by its name.
void SiteCommand(Context& ctx, std::vector<std::string>& args) {
  // test is the one subcommand; the word is required all the same and removed before the options
  // are read.
  if (args.empty() || args[0] != "test") throw UsageError("site needs a subcommand: test");
  args.erase(args.begin());
  SiteTestOptions options;
  // An empty stage stands for no --stage at all, which is why the check below passes it over.
  options.stage = TakeOption(args, "--stage").value_or("");
  options.key = TakeOption(args, "--key");
  options.address = TakeOption(args, "--address");
  options.record = TakeOption(args, "--record");
  options.against = TakeOption(args, "--against");
  if (!options.stage.empty() && !IsSiteTestStage(options.stage))
    throw UsageError("--stage is categories, books, search, book, contents or chapter, not \"" + options.stage + "\"");
  if (options.record && options.against) throw UsageError("--record and --against do not go together");
  if (args.size() != 1) throw UsageError("site test needs a rule file or a rule site's name");
  const std::string& what = args[0];
  rules::Rule rule;
  std::error_code ec;
  // Anything that looks like a path is treated as a file even if it does not exist, so a mistyped
  // "my.json" gives the loader's error and not "unknown site". Other words count as a file when
  // one is there. With ec the test cannot throw.
  if (what.find('/') != std::string::npos || what.ends_with(".json") ||
      std::filesystem::is_regular_file(what, ec)) {
    const rules::LoadResult loaded = rules::LoadRuleFile(what);
    // A rule file can have several errors, so they are printed one a line and the status is set by
    // hand; an exception would carry a single text.
    if (!loaded.errors.empty()) {
      for (const rules::RuleError& e : loaded.errors) ctx.err << "quillbay-cli: " << e.Text() << "\n";
      ctx.status = 1;
      return;
    }
    if (loaded.rules.size() != 1) throw std::runtime_error(what + ": site test takes a file of one site");
    // Copied, since the loaded result ends with this block. A rule tested by file does not go
    // through LoadRules here, so the file need not be in the sites folder.
    rule = loaded.rules[0];
  } else {
    const Site* site = SiteArgument(ctx, what);
    const rules::Rule* found = rules::RuleOfSite(*site);
    if (!found) throw UsageError(what + " is a built-in site; site test takes a rule site");
    rule = *found;
  }
  ctx.status = RunSiteTest(rule, options, ctx.settings(), ctx.out);
}

void PrintHelp(std::ostream& out) {
  // The options are written out here, while the commands come from the table in Commands, so a new
  // row there appears in the help by itself, in table order.
  out << "Usage: quillbay-cli [--home DIR] COMMAND [ARGUMENTS]\n"
         "       quillbay-cli --help | --version\n\n"
         "Quillbay's headless front end: the program's own harvesting code, on the terminal.\n"
         "Texts are printed in UTF-8.\n\n"
         "Options:\n"
         "  --home DIR   use DIR as the program folder (catalogue, settings, caches)\n"
         "  --demo       run against the bundled sample sites (program folder: demo-home beside the program)\n"
         "  --help       show this text\n"
         "  --version    show the version\n\n"
         "Commands:\n";
  for (const auto& c : Commands()) {
    std::string head = "  " + c.name + (c.usage.empty() ? "" : " " + c.usage);
    out << head << "\n      " << c.summary << "\n";
  }
}

}  // namespace

// The table that Run searches and PrintHelp prints: name, arguments, summary and function of each
// command. It is built at the first call, because the export row puts its format choices together
// at run time, and the same object is returned afterwards. Names are compared whole, so
// abbreviations are not accepted.
const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"sites", "",
       "list the sites, one a line: name, TAB, kind (built in, or the rule file), TAB, state (ready, or what is "
       "wrong with the rule file); rule files are read from AppDir + \"sites/\"",
       ListSites},
      {"fetch", "URL [--site N]",
       "fetch one page with the shared client's settings and print it; --site 1 (多玩) decodes it from UTF-8", Fetch},
      {"intro", "SITE ADDRESS",
       "fetch a book's introduction, write it to the cache under see/ and print it; SITE is a code 1-4 or a display "
       "name",
       Intro},
      {"search", "KEYWORD [--site NAME]",
       "search the 多玩 site for serials and print one \"name<TAB>address\" line per result; --site NAME searches "
       "that rule site (its rule's search stage) instead and prints \"name<TAB>address<TAB>author\" per book",
       Search},
      {"find", "WORDS [--json]",
       "search every source at once (each site's own search, live, and every site's stored book lists) and print "
       "one \"name<TAB>author<TAB>source<TAB>address<TAB>latest chapter\" line per book and source, the best "
       "match first; --json prints an array of books, each with name, author and sources (site, address, "
       "latest); each source's state on standard error",
       Find},
      {"categories", "SITE",
       "the site's categories (name<TAB>address): the local list, else harvested and written; 言情小说吧 harvests its "
       "whole list",
       Categories},
      {"books", "SITE [CATEGORY]",
       "update a category's book list as the program does, write it, and print line<TAB>address per book", Books},
      {"chapters", "SITE ADDRESS NAME", "harvest a book's chapter list and print title<TAB>address per entry",
       Chapters},
      {"audit", "SITE ADDRESS NAME",
       "harvest a book's chapter list and check it: one \"gap|duplicate|order<TAB>INDEX<TAB>TITLE<TAB>NOTE\" line "
       "per finding (INDEX from 0), then the summary (\"缺 3 章，重复 2 章\", or \"目录完整\")",
       Audit},
      {"page", "SITE ADDRESS NAME INDEX [--filter WORD] [--notice] [--refresh] [--script s|t|tw|hk]",
       "build the reader's page of contents entry INDEX (from 0) with the appearance of set/FontAndColor.web, write "
       "it to tmp/tmp.htm and print it; --filter removes WORD from the text, --notice ends it with the fetched "
       "notice, --refresh fetches the chapter again instead of taking it from the chapter cache, --script shows it "
       "in 简体 (s), 繁體 (t), 臺灣正體 (tw) or 香港繁體 (hk) script",
       Page},
      {"export",
       "SITE ADDRESS NAME [--pictures] [--refresh] [--retry-failed] [--update] [--fill] [--format " +
           ExportFormatChoices() + "] [--encoding utf-8|gbk] [--crlf] [--script s|t|tw|hk]",
       "export the whole book as the reader's F11 does (F10 with --pictures: also the 多玩 pictures) into "
       "download/SITE/NAME/: index.htm, one page per chapter, 简介.txt; one progress line per chapter on standard "
       "error, the failed chapters listed after them, the folder on standard output; --refresh fetches every "
       "chapter again instead of taking it from the chapter cache, --retry-failed exports only the chapters that "
       "failed in the book's last export, and the rest of one that was stopped (and index.htm). --format epub "
       "writes download/NAME.epub, --format txt download/NAME.txt (UTF-8 and LF unless --encoding gbk, --crlf). "
       "--script converts the titles and texts to 简体 (s), 繁體 (t), 臺灣正體 (tw) or 香港繁體 (hk) script (the "
       "chapter cache keeps them as fetched). Ctrl-C stops after the chapter in flight, leaving a whole book "
       "(status 130). --update extends the earlier export with the chapters added since (HTML: the new pages and "
       "index.htm, TXT: appended, EPUB: rebuilt), fetching none exported before. --fill puts the chapters the "
       "contents lack (by their numbers) in from the book's other sources and leaves repeated entries out. A "
       "chapter that fails comes from another source where fetch.fallback allows; such chapters are listed at "
       "the end",
       Export},
      {"shelf", "list [--json] | add SITE ADDRESS NAME | remove NAME | check [--json]",
       "the bookshelf (set/shelf.txt): list its rows (name, author, site, chapter last read, chapters after it, "
       "latest chapter, when it was found, new chapters), add a book, remove the books of a name, or check every "
       "book's contents for new chapters (a progress line per book on standard error; name, state, new chapters, "
       "entries, latest chapter or error per book)",
       ShelfCommand},
      {"site",
       "test FILE|NAME [--stage categories|books|search|book|contents|chapter] [--key WORD] [--address A] "
       "[--record DIR | --against DIR]",
       "run a rule's stages against its site (a rule file, or a rule site's name) and print what each found: "
       "counts, the first entries, a chapter's first lines, requests, time; --stage runs that stage only (from "
       "--address, else from what the stages before it find), --key is the search word; --record DIR saves every "
       "page fetched (DIR/index.tsv: file, Content-Type, method, address, body) and the findings (DIR/results.txt); --against "
       "DIR runs offline on such a recording and prints the differences from its findings (status 1 when there "
       "are any)",
       SiteCommand},
      {"sync", "[--now] [--status] [--store-password]",
       "sync the reading places with the WebDAV folder of sync.url (user sync.user; the password from "
       "QUILLBAY_SYNC_PASSWORD or the desktop's secret store): --now (also without options) sends this folder's "
       "places and takes the others' into the position list (AutoMark); a place of the folder before ours is not "
       "taken (a note says so). --status prints the folder, the device, the last sync and the places waiting to "
       "go out; --store-password stores the password read from standard input. Status 1 when the login is "
       "refused (nothing changed on either side), the server cannot be reached or fails (the places wait)",
       SyncCommand},
  };
  return commands;
}

int Run(int argc, char** argv, std::ostream& out, std::ostream& err) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    std::optional<std::filesystem::path> home;
    // Global options are taken out wherever they stand, also after the command's name, so a
    // command never sees --home or --demo among its arguments.
    if (auto h = TakeOption(args, "--home")) home = *h;
    std::unique_ptr<DemoSites> demo;
    if (const auto flag = std::find(args.begin(), args.end(), "--demo"); flag != args.end()) {
      args.erase(flag);
      // Declared before the Context and therefore destroyed after it. The two callbacks below keep
      // a plain pointer to it, so this order must stay.
      demo = std::make_unique<DemoSites>(DemoSites::PreferredPort());
      // A folder given with --home wins over the demo's own.
      if (!home) home = DemoHome(ProgramFolder());
    }
    if (args.empty()) {
      // A call without a command is a mistake, so the help goes to the error stream with status 1.
      // Asked for with --help, the same text goes to standard output with status 0.
      PrintHelp(err);
      return 1;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
      PrintHelp(out);
      return 0;
    }
    if (args[0] == "--version") {
      out << "quillbay-cli " << QB_VERSION << "\n";
      return 0;
    }
    for (const auto& c : Commands()) {
      if (c.name != args[0]) continue;
      args.erase(args.begin());
      // Made once the command is known, so --help, --version and an unknown command end without
      // one.
      Context ctx(home, out, err);
      if (demo) {
        ctx.settingsOverride = [d = demo.get()](Settings& s) { d->Apply(s); };
        // The sample rule sites' files, with their base on this run's port.
        ctx.beforeRules = [d = demo.get(), &err](const std::string& appDir) {
          // A problem with the sample files is reported but does not stop the command, which may
          // not need the rule sites.
          if (const std::string problem = d->WriteRuleFiles(RealPath(appDir + "sites\\")); !problem.empty())
            err << "quillbay-cli: sample sites: " << problem << "\n";
        };
      }
      c.run(ctx, args);
      // Still 0 unless the command set it, as for an interrupted export (130) or a find that no
      // source answered (1).
      return ctx.status;
    }
    throw UsageError("unknown command \"" + args[0] + "\" (see --help)");
  } catch (const std::exception& e) {
    // The single place where failures become text: commands throw, and the message is printed once
    // with the program's name in front.
    err << "quillbay-cli: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace qb::cli
