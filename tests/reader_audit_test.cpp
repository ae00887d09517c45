// The reader's contents list with a planted gap, a repeated entry and an entry
// out of order: those rows carry a mark and a tooltip, the list's tooltip the
// summary; a whole list carries none.
#include <gtest/gtest.h>

#include "base/gbk.h"
#include "desktop/list_box.h"
#include "gui/reader/contents_audit.h"
#include "gui/reader/reader_window.h"
#include "sample_book_fixture.h"

namespace qb::test {
namespace {

class ReaderAuditTest : public SampleBookTest {};

TEST_F(ReaderAuditTest, MarksTheEntriesThatAreWrong) {
  ReaderWindow& r = OpenSampleBook();
  ListBox& list = *r.ListBox1;
  // The sample book's list is whole.
  for (int i = 0; i < list.Count(); ++i) EXPECT_FALSE(list.RowMarked(i)) << i;
  EXPECT_EQ(list.Hint(), "");

  ListPair chapters;
  for (const char* t : {"第一章 甲", "第二章 乙", "第五章 戊", "第五章 戊", "第七章 庚", "第六章 己"}) {
    chapters.names.push_back(Gbk(t));
    chapters.addresses.push_back("x.html");
  }
  r.TakeChapterList(chapters);
  const std::vector<bool> marked{false, false, true, true, false, true};
  for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list.RowMarked(i), marked[static_cast<size_t>(i)]) << i;
  EXPECT_EQ(list.Hint(), Gbk("缺 2 章，重复 1 章，乱序 1 章"));

  r.ClearChapterLists();
  EXPECT_FALSE(list.RowMarked(2));
  EXPECT_EQ(list.Hint(), "");
}

}  // namespace
}  // namespace qb::test
