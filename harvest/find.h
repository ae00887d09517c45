// One search over every source: the books each source found, merged into one
// row per book by its normalised name and author, sorted by how well they
// match; and the offline source, the stored book lists of a site. Texts are
// UTF-8 here. No Qt, no network: the live sources are asked by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qb {

struct Site;

// A name or author as compared between sources: 《》 and bracketed notes
// dropped, full-width letters and digits folded to ASCII, ASCII lower-cased,
// spaces and punctuation removed, Traditional characters folded to Simplified.
std::string NormaliseBookKey(std::string_view utf8);

// How well a book matches the query, both normalised: 100 the name is the
// query, 80 the name starts with it, 60 the name holds it, 40 the author is
// or holds it, 0 no match.
int MatchScore(std::string_view query, std::string_view name, std::string_view author);

// One book as a source lists it.
struct FoundBook {
  std::string name;     // without 《》
  std::string author;   // empty when the source does not say
  std::string address;  // as the source's book list or search gives it
  std::string latest;   // its latest chapter, when the source says
};

// A book's line in a stored book list (GBK), read for its name, author and
// latest chapter: the name in 《》 (else the line's first field), the author
// after 作者： or in 【】 after the name, or the text right after 》.
FoundBook ReadBookLine(std::string_view gbkLine);

// The books of a site's stored book lists (every category on disk) whose line
// holds the query (compared as GBK characters); in list order, one per address.
// A query that GBK cannot write finds nothing.
std::vector<FoundBook> SearchStoredBooks(std::string_view appDir, const Site& site, std::string_view utf8Query);

struct FindSource {
  enum class State { Waiting, Answered, Failed, TimedOut, Cancelled };
  std::string site;
  State state = State::Waiting;
  std::string error;     // Failed: what went wrong
  double answerMs = 0;   // Answered: how long it took
  int found = 0;         // Answered: the books it gave
};

struct FindRow {
  std::string name, author;  // as the best-matching source writes them
  std::string key;           // normalised name + TAB + normalised author
  int score = 0;
  struct Source {
    int source = 0;  // index into the merge's sources
    std::string address, latest;
  };
  std::vector<Source> sources;
};

// The rows of one search, filled as the sources answer.
class FindMerge {
 public:
  explicit FindMerge(std::string_view utf8Query);

  int AddSource(std::string site);
  // A source's answer: its books that match the query join the rows (a book
  // without an author joins the one row of its name, when there is one).
  void Answer(int source, const std::vector<FoundBook>& books, double ms);
  void Fail(int source, std::string error, FindSource::State state = FindSource::State::Failed);

  const std::vector<FindSource>& Sources() const { return sources_; }
  // Best match first, then the rows with more sources, then by name; the
  // sources of a row in the order they were added.
  std::vector<FindRow> Rows() const;
  bool Done() const;  // every source answered or failed

 private:
  std::string query_;
  std::vector<FindSource> sources_;
  std::vector<FindRow> rows_;
  std::unordered_map<std::string, size_t> byKey_;                // row by key
  std::unordered_map<std::string, std::vector<size_t>> byName_;  // rows by normalised name
};

}  // namespace qb
