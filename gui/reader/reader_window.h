// The reader window. It shows a book's contents at the left and the current
// chapter, rebuilt as a local HTML page, at the right. It reads the folders,
// settings and site of its ReaderContext, and tells by signals when the screen
// is to change hands (start-up connects them to the catalogue window).
#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QPointer>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/appearance.h"
#include "base/positions.h"
#include "gui/reader/reader_context.h"
#include "base/script.h"
#include "base/sentences.h"
#include "base/settings.h"

class QAction;
class QMenu;
class QVBoxLayout;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTimer;

namespace qb {

class FetchWorkers;
class ListBox;
class NoticeBanner;
class ExportRunner;
class PageBuilder;
class ReadAhead;
class PageSound;
class SpeechClient;
class FetchWorker;
class ProgressWindow;
class TPageView;
class TPicShow;
struct ExportRequest;
struct ExportResult;
struct ListPair;
struct SwitchCandidate;
struct Site;
enum class ExportFormat;

class ReaderWindow final : public QMainWindow {
  Q_OBJECT
 public:
  // The folders, settings and site the reader reads, kept by its owner.
  explicit ReaderWindow(ReaderContext context);
  ~ReaderWindow() override;
  // The progress window it shows while a book opens, the workers' owner and
  // the banner that ends every page.
  void SetPeers(ProgressWindow* form4, FetchWorkers* workers, NoticeBanner* banner);

  // Opens a book from the catalogue: its address as the catalogue stores it and
  // the name it is shown under. The chapter list is harvested behind the
  // progress window.
  void OpenBook(const std::string& address, const std::string& name);
  // The author of the book OpenBook opens next (the catalogue's line names one).
  void TakeBookAuthor(const std::string& author) { nextAuthor_ = author; }
  // The end of the chapter-list harvest, on the main thread.
  void FinishChapterList(FetchWorker* worker);
  // Takes a harvested chapter list into the contents.
  void TakeChapterList(ListPair& chapters);
  // The single entry point for showing an entry: the list's click, the
  // buttons, the keys.
  void ShowSelectedEntry();
  // Builds and shows the page of the selected entry (the first when none is selected).
  void ShowCurrentChapter();
  // "上一页" (-1) and "下一页" (1).
  void goOnClick(int tag);
  void pReNewClick();
  void pHideClick();
  void ToggleMarkList();
  void ToggleToolbar();
  // 1: the first entry, 2: the last one.
  void JumpToEnd(int kind);
  void SplitterMoved();
  // Auto-scroll: "滚屏" / "停止滚屏" (also F2), the timer's tick, and the two prompts.
  void ToggleScrolling();
  void StartScrolling();
  void ScrollTick();
  void AskScrollStep();
  void AskScrollSpeed();
  // The page-turn effects ("无翻页效果" 0, "普通翻页效果" 1, "页面百变效果" 2) and "静音".
  void SetPageEffect(int effect);
  void ToggleMute();
  // The opening of a book was cancelled: the half-filled contents go, and so does the window.
  void CancelOpening();
  // F10 (with the pictures) and F11: the whole book exported into a folder of
  // linked pages, behind the progress window.
  void ExportBook(bool pictures);
  // The menu items "导出EPUB电子书。。" and "导出TXT文本。。": the whole book as
  // one file, download\BOOKNAME.epub or .txt, behind the progress window.
  void ExportBookAs(ExportFormat format);
  // Cancel of the export: it stops after the chapter in progress.
  void CancelExport();
  void ClearChapterLists();
  // 换源 (S): the other sources of the open book in a window; the one chosen
  // becomes the book's source, at the chapter aligned with the one shown.
  void SwitchSource();
  void SwitchToSource(SwitchCandidate chosen);

  // --- reading positions ---------------------------------------------------
  // Opens a chapter list read from files ("上次阅读", a position file) at its
  // selected chapter, under `name` (LastReadName() or SavedFileName()).
  void OpenSavedBook(const ReaderBook& book, const std::string& name);
  // "打开" and a double click on the position list.
  void OpenMarkClicked();
  // "删除标签".
  void DeleteMarkClicked();
  // "锁定自动标签列表" / "解锁自动标签列表".
  void LockMarkClicked();
  // "保存": the contents and the position into a position file of the user's.
  void pSaveClick();

  std::string BookName;
  std::string BookAddress;
  std::string BookAuthor;  // when the shelf row names one, else empty (GBK)
  int ChapterIndex = -1;
  bool PageBusy = false;  // a page asked for by the buttons is being shown
  int ShowCount = 0;      // ShowSelectedEntry runs since the notice was last fetched
  int TransitionStyle = 15;  // of the next page-turn transition: 14 backwards, 15 forwards, any with N24
  int N24Tag = 0;            // the style "页面百变效果" uses next, wrapping at 172
  bool ScrollStopped = true;  // auto-scroll is off
  Appearance appearance;
  Mark mark;                // the entries the current reading keeps up to date
  int PopMarkLockTag = 0;   // 1 while the position list is locked
  int PopMarkOpenTag = 0;   // 1 while the next display starts from a position just opened

  // --- controls ------------------------------------------------------------
  QWidget* Panel2 = nullptr;  // the toolbar
  int Panel2Tag = 0;          // its place: 0 top, 1 bottom
  QPushButton* btnHide = nullptr;
  int btnHideTag = 0;  // 1 while the contents panel is hidden
  QPushButton* BtnSave = nullptr;
  QPushButton* BtnReNew = nullptr;
  QPushButton* BtnBack = nullptr;
  QPushButton* BtnNext = nullptr;
  QPushButton* btn_set = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QWidget* Panel1 = nullptr;  // the contents panel
  ListBox* ListBox1 = nullptr;            // chapter titles
  ListBox* ListBoxMark = nullptr;         // the position list
  int ListBoxMarkTag = 0;                 // 1 while it is the one shown
  std::vector<std::string> PageUrlList;  // the titles' addresses
  QSplitter* Splitter1 = nullptr;
  QWidget* Panel7 = nullptr;  // the live page, in front of Panel8
  TPageView* WebBrowser1 = nullptr;
  QWidget* Panel8 = nullptr;   // the transition picture, behind Panel7
  TPicShow* PicShow1 = nullptr;
  QTimer* Timer1 = nullptr;          // the auto-scroll tick
  QTimer* TransitionLimit = nullptr;  // ends a transition whose end never comes
  std::unique_ptr<PageSound> PageTurnSound;
  QMenu* PopupMenu1 = nullptr;
  QMenu* PopupMenuMark = nullptr;
  std::map<std::string, QAction*> menu;  // menu items by name ("N8", "Nb1", ...)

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
  // F3: the catalogue's "到论坛看看有没有更新".
  void forumRequested();
  // The reader closed with a book loaded: the catalogue takes its own site back.
  void bookClosed();
  // A page has been shown (or the blank page after a failure).
  void pageShown();
  // An export starts (the progress window is meant) and ends (the reader is again).
  void exportStarted();
  void exportEnded();
  // A position entry names the site the book is read from: the catalogue's site name follows.
  void siteChosen(const std::string& siteName);
  // 换源 made this site the book's source: the catalogue shows it as its own.
  void sourceSwitched(const std::string& siteName);
  // Reading-place sync (gui/sync_menu.h): a book is about to open (its place
  // may be fetched into the position list first), and it is about to close
  // (its place is still on the screen). pageShown tells of each page between.
  void bookOpening();
  void bookClosing();

 public:
  // The read-ahead of the next chapter running, if any (tests).
  ReadAhead* readAhead() const;

  // --- reading-place sync ----------------------------------------------------
  // The position list as it stands, and a list the sync brought up to date
  // (the selection is kept).
  Lines PositionEntries() const;
  void ReplacePositionEntries(Lines list);
  // Where the page is scrolled to: 0 top .. 1 bottom; and scrolling there.
  double PagePlace() const;
  void ScrollToPagePlace(double place);
  // --- read aloud (朗读) and the script (简繁), reader_speech.cpp ------------
  // F5 and "开始朗读"/"停止朗读": reads the page aloud from the first sentence
  // in view, sentence by sentence, each one highlighted and kept in view; at
  // the chapter's end the next chapter follows (speech.after-chapter).
  void ToggleReadingAloud();
  void StartReadingAloud();
  void StopReadingAloud();
  // F6 and "暂停"/"继续".
  void TogglePauseReading();
  // The sleep timer: minutes (15, 30, 60), kSleepAtChapterEnd, or 0 for none.
  static constexpr int kSleepAtChapterEnd = -1;
  void SetSleepTimer(int minutes);
  void SetSpeechRate(int rate);
  void SetSpeechPitch(int pitch);
  void SetSpeechVoice(const QString& name);
  void SetNextChapterFollows(bool follows);
  // The script the book is shown and exported in (reader.script).
  void SetScript(Script script);
  // Connects to the speech service when not connected yet; the menu's speech
  // items are enabled, or greyed with the install hint. True when connected.
  bool EnsureSpeech();
  bool ReadingAloud() const { return readingAloud_; }
  // The sentence being read aloud (index into the page's sentences), -1 before the first.
  int SpokenSentence() const { return spoken_; }
  const std::vector<SentenceSpan>& PageSentences() const { return sentences_; }
  SpeechClient* speech() const { return speech_.get(); }
  Script script() const { return script_; }
  QTimer* SpeechSleep = nullptr;  // ends the reading aloud (single shot)
  QMenu* SpeechMenu = nullptr;

 signals:
  // A sentence of the page began to be read aloud; the reading aloud stopped.
  void sentenceSpoken(int index);
  void readingStopped();

 private:
  void BuildSpeechMenus(QMenu* m);
  void ApplySpeechToMenus();
  // The contents list shows its titles in the reader's script.
  void ShowTitlesInScript();
  void SpeakPage();
  void SentenceStarted(int offset);
  void ChapterSpoken();
  void SaveVoiceSetting(const char* key, const std::string& utf8Value);
  std::unique_ptr<SpeechClient> speech_;
  ReaderVoiceOptions voice_;
  Script script_ = Script::Original;
  bool readingAloud_ = false;
  bool fromView_ = false;  // the next page read starts at the first sentence in view
  int sleepMinutes_ = 0;   // the sleep timer's choice
  std::vector<SentenceSpan> sentences_;
  int firstSpoken_ = 0;  // the sentence the message being spoken starts with
  int spoken_ = -1;

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::string nextAuthor_;  // TakeBookAuthor, for the next OpenBook only
  void BuildControls();
  void BuildMenus();
  void FormCreate();
  // The menus' check marks as the appearance says.
  void ApplyOptionsToMenus();
  // The toolbar's place and the contents panel as the appearance kept them.
  void ApplyPanelsFromAppearance();
  void ToggleToolbarPlace();

  // The appearance commands of the option menu.
  void SetParagraphSpacing(int tag);
  void SetTextAlignment(int tag);
  void AskPageWidth();
  void ResetPageWidth();
  void ApplyZoom(int level);
  void PickColour(int tag);
  void PickPageFont();
  void ChooseFontSize(int n);
  void AskFilterWord();
  // The keys of the window, seen before its controls see them; true when handled.
  bool FormShortCut(int key);
  void RefreshBanner();
  void ShowBlank();
  void PageBuilt(unsigned generation, bool shown);
  // Puts the page file on the screen: at once without an effect, else behind a
  // transition from the page shown before; Later when the transition's end
  // finishes the display.
  enum class Presented { Now, Later, Failed };
  Presented PresentPage();
  void TransitionFinished();
  // Ends a running transition at once, without finishing its display.
  void CutTransition();
  // The last steps of every display: the buttons free again, the page's focus,
  // the sound (unless muted or after a failure) and pageShown.
  void FinishDisplay(bool withSound);
  void StopScrolling();
  // The position list: read at creation, brought up to date on every display.
  void LoadPositions();
  void UpdateAutoPosition();
  void OpenPosition();
  // The reading's fields as entries record them, and taking them back.
  Reading CurrentReading() const;
  void TakeReading(const Reading& r);
  // Puts the entries into the list box, keeping (or setting) its selection.
  void SetMarkItems(Lines list, int select);
  // Reload after an option change of the appearance.
  void OptionChanged();

  const ReaderContext context_;
  QVBoxLayout* column_ = nullptr;  // the toolbar and the page area, top to bottom
  ProgressWindow* form4_ = nullptr;
  FetchWorkers* workers_ = nullptr;
  NoticeBanner* banner_ = nullptr;
  QPointer<PageBuilder> builder_;  // the page being built, if any
  QPointer<ExportRunner> exporter_;  // the export running, if any
  // The export of the book in any format, behind the progress window.
  void StartExport(ExportFormat format, bool pictures);
  // An HTML export of a book whose last export left chapters unfinished
  // offers to export only those.
  void OfferToFinish(const Site& site, ExportRequest& request);
  // The end of an export: where the book went, with a button that opens it,
  // how far it got and which chapters failed.
  void ReportExportEnd(const ExportResult& result);
  void ReportFileExportEnd(const ExportResult& result);
  // The part of that message that lists the chapters that could not be
  // fetched (with their page names for the HTML folder).
  QString FailedChaptersText(const std::vector<int>& entries, bool pageNames) const;
  // The window's place while an export hides it: kept before, and shown
  // again exactly so (size, position, maximised or not).
  void KeepPlace();
  void ShowInPlace();
  QByteArray keptGeometry_;
  Qt::WindowStates keptState_;
  unsigned generation_ = 0;        // of the page asked for last; older results are dropped
  bool transitionRunning_ = false;  // a display waits for the end of PicShow1's transition
  std::future<bool> snapshotWrite_;  // the snapshot file being written beside the window
  // Read-ahead and "刷新" (read_ahead.h, chapter_fetch.h).
  void StartReadAhead(int entry);
  void StopReadAhead();
  // The chapters an HTML export could not fetch, as lines on standard error.
  void ReportFailedChapters(const std::vector<int>& entries);
  // The shelf's row of the book (gui/shelf/): at the opening and at the close.
  void NoteOnShelf();
  QPointer<ReadAhead> readAhead_;  // the next chapter being fetched into the cache, if any
  bool refreshNext_ = false;       // the next display fetches its chapter again, past the cache
};

}  // namespace qb
