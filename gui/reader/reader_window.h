// The reader window. It shows a book's chapter list and the current chapter.
#pragma once

#include <QMainWindow>
#include <string>
#include <vector>

namespace qb {

class ListBox;
class TDownloadBar;
struct ListPair;
class TForm1;
class TForm4;

class TForm2 final : public QMainWindow {
  Q_OBJECT
 public:
  TForm2(TForm1* form1, TForm4* form4);

  void SetProgressWindow(TForm4* form4) { form4_ = form4; }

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

  void ClearChapterLists();

  std::string BookName;
  std::string BookAddress;
  int ChapterIndex = -1;

  ListBox* ListBox1;                  // chapter titles
  std::vector<std::string> PageUrlList;  // their addresses

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  TForm1* form1_;
  TForm4* form4_;
};

}  // namespace qb
