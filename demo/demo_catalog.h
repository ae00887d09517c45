// The books of the sample sites: every book, its chapters and their texts are
// computed from the site code and the book's index, so nothing is stored and
// every run serves the same pages. Texts here are UTF-8; the pages convert
// them for the sites that send GBK.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "demo/demo_book.h"

namespace qb::demo {

// The categories of a site, in the order its category page lists them. 言情小说吧
// has none: its list is one list of BookCount(3) books.
const std::vector<Category>& Categories(int site);
int BookCount(int site);
// Chapters added to a book by QUILLBAY_DEMO_EXTRA_CHAPTERS, read at every
// call: "N" adds N to every book, "SITE:NUMBER=N,…" to the books named (the
// site code 1-6 and the book's number as its addresses give it), an entry for
// a book before a bare N for the rest.
int ExtraChapters(int site, int number);

// Books 听雨文库 (site 6) and 墨香书院 (site 5) share: the same name, author,
// intro, chapter titles and texts; each site keeps its own number, category
// and pages (听雨文库 adds its pictures).
struct SharedBook {
  int tingyuIndex, moxiangIndex;
};
const std::vector<SharedBook>& SharedBooks();
// The shared book whose 听雨文库 contents are faulty: they leave out
// kGapChapters and list kTwiceChapter twice, the second entry under the
// address "CH.html?again=1" (the chapter pages are all there).
inline constexpr int kGapBookTingyuIndex = 186;
inline constexpr int kGapChapters[] = {5, 9};
inline constexpr int kTwiceChapter = 12;
// The chapters a site's contents list, in reading order: 1..chapters, but
// for the faulty copy above with its gaps and its doubled entry.
std::vector<int> ListedChapters(const Book& book);

Book BookAt(int site, int index);
std::optional<Book> BookByNumber(int site, int number);

// The book's address as the catalogue stores it.
std::string BookAddress(const Book& book);

// Chapter numbers run from 1 to book.chapters.
std::string ChapterTitle(const Book& book, int chapter);
// The chapter's text in paragraphs (UTF-8, no markup): scenes of description,
// action, talk and thought with the book's people and place, 2,100 to 3,900
// characters in all, and 10,500 to 18,900 in a long chapter.
std::vector<std::string> ChapterParagraphs(const Book& book, int chapter);
// One chapter in twenty of every book is long.
bool LongChapter(const Book& book, int chapter);
// How many pictures the chapter shows (0 for most).
int ChapterPictures(const Book& book, int chapter);
std::vector<std::string> IntroLines(const Book& book);

// The date of the latest update, "2008-MM-DD".
std::string UpdateDate(const Book& book);
// Word count as sites show it, e.g. "23.6万".
std::string WordCount(const Book& book);
int Clicks(const Book& book);

// Chinese numerals for 1..9999, "一" to "九千九百九十九".
std::string ChineseNumber(int n);

}  // namespace qb::demo
