// The reader window. It shows a book's chapter list and the current chapter.
// It reads the catalogue's folder, site and settings, and tells the catalogue
// window by signals when the screen is to change hands.
#pragma once

#include <QMainWindow>
#include <string>
#include <vector>

namespace qb {

class FetchWorkers;
class ListBox;
class TDownloadBar;
struct ListPair;
class TForm1;
class TForm4;

class TForm2 final : public QMainWindow {
  Q_OBJECT
 public:
  // The catalogue window, whose folder, site and settings the reader reads.
  explicit TForm2(const TForm1& form1);
  // The progress window it shows while a book opens, and the workers' owner.
  void SetPeers(TForm4* form4, FetchWorkers* workers);

  // Opens a book from the catalogue: its address as the catalogue stores it and
  // the name it is shown under. The chapter list is harvested behind the
  // progress window.
  void OpenBook(const std::string& address, const std::string& name);
  // The end of the chapter-list harvest, on the main thread.
  void FinishChapterList(TDownloadBar* worker);
  // Takes a harvested chapter list into the contents.
  void TakeChapterList(ListPair& chapters);
  // Shows the selected entry (the first when none is selected).
  void ShowCurrentChapter();
  // The opening of a book was cancelled: the half-filled contents go, and so does the window.
  void CancelOpening();

  void ClearChapterLists();

  std::string BookName;
  std::string BookAddress;
  int ChapterIndex = -1;

  ListBox* ListBox1 = nullptr;           // chapter titles
  std::vector<std::string> PageUrlList;  // their addresses

 signals:
  // A book is being opened: the catalogue goes, the progress window is meant.
  void openingBook();
  // The chapter list is there: the reader is meant (before the progress window closes).
  void chapterListReady();
  // An error ended the chapter-list harvest; its titles are taken already.
  void chapterListFailed();
  // The reader was closed: the catalogue comes back.
  void closed();
  // The window is being minimised: it goes into the tray instead.
  void minimiseRequested();

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  const TForm1& form1_;
  TForm4* form4_ = nullptr;
  FetchWorkers* workers_ = nullptr;
};

}  // namespace qb
