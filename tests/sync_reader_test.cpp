// The reader's sync hooks on the sample sites and a real WebDAV server: a
// book opens where the other machine left it, and the place it is closed at
// goes out.
#include <QAction>
#include <cstdlib>

#include "gui/sync_menu.h"
#include "sample_book_fixture.h"
#include "support/dav_server.h"
#include "sync_machine.h"

namespace qb::test {
namespace {

const std::string kSampleBook = "书";  // the list shows 《书》, the reader names it without the brackets
const std::string kSampleSite = "小说阅读网";

class SyncReaderTest : public SampleBookTest {
 protected:
  void SetUp() override {
    SampleBookTest::SetUp();
    ASSERT_TRUE(server.Start()) << server.error();
    ::setenv("QUILLBAY_SYNC_PASSWORD", server.options().password.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QUILLBAY_SYNC_PASSWORD");
    SampleBookTest::TearDown();
  }
  ReaderWindow& OpenOnLaptop() {
    return OpenSampleBook([this](Settings& s) {
      s.syncUrl = server.FolderUrl();
      s.syncUser = server.options().user;
      s.syncDevice = "laptop";
    });
  }
  DavServer server;
};

TEST_F(SyncReaderTest, ABookOpensWhereTheOtherMachineLeftItAndItsCloseSendsThePlace) {
  Machine desk("desk", server.FolderUrl(), server.options().user, server.options().password);
  desk.Read(2, 0, kSampleBook, kSampleSite);
  ASSERT_TRUE(desk.Sync().ok);

  ReaderWindow& r = OpenOnLaptop();
  EXPECT_EQ(r.ListBox1->ItemIndex(), 2);
  EXPECT_EQ(r.ChapterIndex, 2);

  // While reading: the periodic send, on its own thread.
  QSignalSpy shown(&r, &ReaderWindow::pageShown);
  QSignalSpy done(form1().syncMenu(), &SyncMenu::backgroundDone);
  r.ListBox1->SetItemIndex(4);
  r.ShowSelectedEntry();
  WaitFor([&] { return shown.count() > 0; });
  form1().syncMenu()->SyncInBackground();
  WaitFor([&] { return done.count() > 0; });
  ASSERT_TRUE(FolderPlace(server.FolderPath(), kSampleBook, kSampleSite));
  EXPECT_EQ(FolderPlace(server.FolderPath(), kSampleBook, kSampleSite)->chapter, 4);

  // And at the close.
  r.ListBox1->SetItemIndex(3);
  r.ShowSelectedEntry();
  WaitFor([&] { return shown.count() > 1; });
  r.close();
  WaitFor([&] { return done.count() > 1; });
  const auto folder = FolderPlace(server.FolderPath(), kSampleBook, kSampleSite);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->chapter, 3);
  EXPECT_EQ(folder->device, "laptop");
  EXPECT_FALSE(folder->chapterTitle.empty());

  ASSERT_TRUE(desk.Sync().ok);
  EXPECT_EQ(desk.Chapter(kSampleBook, kSampleSite), 3);
}

}  // namespace
}  // namespace qb::test
