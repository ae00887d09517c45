// The catalogue window: the categories and books of the chosen site, the
// serial search and watch list, web links and skins. Closing it ends the program.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/appearance.h"
#include "base/catalogue_logic.h"
#include "base/paths.h"
#include "base/settings.h"
#include "desktop/skin.h"
#include "gui/progress/fetch_worker.h"

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace qb {

class FetchWorkers;
class GlobalHotKey;
class HttpClient;
class ListBox;
class IntroThread;
class SyncMenu;
class ProgressWindow;
class RuleSitesWindow;
class FindWindow;
class ShelfWindow;
class TrayIcon;
struct Site;

// The window that the tray operations hide or show.
enum class TrayOwner {
  None = 0,  // no window: the tray operations only add or remove the icon
  Catalogue = 1,
  Reader = 2,
  Progress = 4,
};

class CatalogueWindow final : public QMainWindow {
  Q_OBJECT
 public:
  explicit CatalogueWindow(Folders folders);
  ~CatalogueWindow() override;

  // The creation steps after the folders are fixed: folders on disk, hot key,
  // hint timings, skin, the state file, and the serial search of `argument`
  // (GBK; empty for none).
  // Applied to the settings right after they are read, before FormCreate uses
  // them (the sample sites point every address at themselves for one run this way).
  void SetSettingsOverride(std::function<void(Settings&)> override) { settingsOverride_ = std::move(override); }
  void FormCreate(const std::string& argument);
  // The other two windows and the workers' owner. The progress window's
  // signals are handled here; the reader's are connected at start-up to the
  // reports below, so neither window knows the other's class.
  void SetPeers(QWidget* form2, ProgressWindow* form4, FetchWorkers* workers);

  // --- what the reader reports ---------------------------------------------
  void ReaderOpeningBook();  // the catalogue goes, the progress window is meant
  void ReaderShowsBook();    // the reader is meant: its chapter list is there, or an export ended
  void ReaderExporting();    // the progress window is meant
  // A position entry names the site its book is read from: the shown site's name follows.
  void ReaderChoseSite(const std::string& siteName);
  // 换源 made another site the book's source: it becomes the site shown (its
  // lists from the local catalogue, or its categories fetched as choosing it
  // in the 网站 menu does), and stays when the reader closes.
  void ReaderSwitchedSource(const std::string& siteName);
  // After a book of another site the catalogue goes on with its own site.
  void ReaderClosedBook();
  void ReaderClosedWindow();  // the reader's window closed: the shelf shows its row
  void ReaderMinimised();  // the reader goes into the tray instead
  void ChapterListFailed();
  // The 同步 menu (tests; start-up hands it the reader).
  SyncMenu* syncMenu() const { return syncMenu_; }

  // --- state -------------------------------------------------------------
  std::string AppDir, SetDir, SeeDir;
  Settings settings;
  std::string SiteName;  // display name of the shown site; empty when none
  int Tag = 0;           // its SiteCode
  std::string SkinFile;
  std::string PromptText;
  std::unique_ptr<HttpClient> IdHTTP1;
  SkinEngine skin;

  // --- controls ------------------------------------------------------------
  QWidget* Panel2 = nullptr;
  QPushButton* pBtn3 = nullptr;
  QPushButton* PBtn4 = nullptr;
  QPushButton* PBtnLv = nullptr;
  QPushButton* PBtnOpen = nullptr;
  QFrame* Strip = nullptr;
  QWidget* PanelLeft1 = nullptr;
  QWidget* PanelLeft2 = nullptr;
  QWidget* Panel5 = nullptr;
  QLabel* PanelStatus = nullptr;
  QLabel* PanelSite = nullptr;  // the site shown and a filter's count
  ListBox* ListBox1 = nullptr;
  ListBox* ListBox2 = nullptr;
  ListBox* ListBox3 = nullptr;
  ListBox* ListBoxLeft = nullptr;
  std::vector<std::string> fenleiURLList, BookURLList, shxList, ListBoxLeftURL;
  // ListBox2's lines folded to Simplified script for 定位 and 筛选; dropped whenever its lines change.
  FoldedLines bookLinesFolded;
  QLineEdit* Edit1 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button3 = nullptr;
  QPushButton* Button4 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  std::map<std::string, QAction*> menu;  // menu items by name ("N2", "N14", ...)

  // --- operations --------------------------------------------------------
  bool LoadCategories();
  void ShowCategoryBooks();
  void SaveCatalogueState();
  void OpenSelectedBook(int index);
  void OpenClicked();
  void LocateBook();   // locate
  void FilterBooks();  // filter
  void RefreshBookList();   // book-list update
  void SiteCommand(int code);
  void OpenRuleSitesWindow();   // "书源管理…"
  void OpenFindWindow();        // "搜索全部书源…" (Ctrl+F)
  FindWindow* findWindow_ = nullptr;
  void RebuildRuleSiteItems();  // the rule sites' items of the 网站 menu, from the last load
  void RuleSitesReloaded();
  QString ProbeCategories(int code);  // "立即检查" of a rule site's categories stage
  void ReloadCurrentSite();
  void WatchListMode();  // "（多玩连载）搜书"
  void WatchSearch();   // search
  void WatchAdd();   // add
  void WatchRemove();   // remove
  void WatchSave();   // save
  void ShowIntro(ListBox* list, const std::vector<std::string>& addresses);
  void UpdateIntros();  // "更新小说简介"
  void ShopSearch(int tag);
  void OpenForum(bool recommendations);
  void TrySkin();  // "换个皮肤看看"
  void SetDefaultSkin();  // "设为默认皮肤"
  void LastRead();  // "上次阅读" (also F5): the book the reader had open when it last closed
  void OpenPositionFile();  // "打开。。。": a saved position file
  // Esc with no menu or prompt open: closes the filtered list, else the window (which ends the program).
  void EscapePressed();

  void HideToTray();
  void RestoreFromTray();
  void HotKeyPressed();
  TrayOwner trayOwner() const { return trayOwner_; }

  // The end of a book-list update, also one that an error ended.
  void FinishBookList(FetchWorker* worker, bool completed);
  // Hides the catalogue behind the progress window and starts a book-list
  // update of the category `name` at `address` on the shown lists.
  void StartBookListUpdate(std::string name, std::string address);
  // The latest fetch worker; nullptr once it has ended.
  FetchWorker* CurrentWorker() const;

  // --- the bookshelf (gui/shelf/) --------------------------------------------
  // "书架" (also F6 and the tray menu): the shelf window, made at the first use.
  void OpenShelf();
  ShelfWindow* shelfWindow();
  // "加入书架" of the book list's menu: the selected book joins the shelf.
  void AddSelectedToShelf();
  // A double click on a shelf row: the book opens in the reader at its place.
  void OpenShelfBook(const std::string& site, const std::string& address, const std::string& name);

  TrayIcon* tray() const { return tray_; }
  GlobalHotKey* hotKey() const { return hotKey_; }
  IntroThread* introThread() const;
  bool FilterOn() const { return PBtnLvTag_ == 1; }
  void SetStatusCount();
  void ShowSiteStatus();

 signals:
  // Opens a book in the reader: its address and the name it is shown under.
  void openBook(const std::string& address, const std::string& name);
  // The author of the book openBook opens next, as its line in the book list
  // gives it (GBK; sent just before openBook, only where the line names one).
  void bookAuthor(const std::string& author);
  // The opening of a book was cancelled in the progress window.
  void bookOpeningCancelled();
  // The export of the reader's book was cancelled in the progress window.
  void exportCancelled();
  // Opens a chapter list read from files in the reader, under a pseudo-name.
  void openSavedBook(const qb::ReaderBook& book, const std::string& name);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  RuleSitesWindow* ruleSitesWindow_ = nullptr;
  ShelfWindow* shelfWindow_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  void BuildShelfEntries();
  void BuildMenus();
  void BuildControls();
  void LoadSkinAtStart();
  void LoadStateFile();
  void ClearLists();
  void ShowSearchPanel(bool on);
  void DropFilter();
  QWidget* WindowFor(TrayOwner owner) const;
  const Site* CurrentSite() const;
  std::vector<std::string>& VisibleAddresses();
  ListBox* VisibleBookList() const;
  // The cached introduction of the book on line `row` of a list with these addresses.
  std::optional<std::string> CachedIntro(const std::vector<std::string>& addresses, int row) const;

  // The hand-over of the screen, as the other windows report it.
  void MinimiseToTray(QWidget* window, TrayOwner owner);
  void ProgressCancelled();
  void ProgressClosed(bool byUser);
  // Hands a chapter list read from files to the reader; the catalogue goes.
  void OpenSavedBook(const ReaderBook& book, const std::string& name);

  TrayOwner trayOwner_ = TrayOwner::None;
  int PBtnLvTag_ = 0;  // 1 while the filter is on
  std::function<void(Settings&)> settingsOverride_;
  QWidget* form2_ = nullptr;  // the reader
  SyncMenu* syncMenu_ = nullptr;  // the 同步 menu
  ProgressWindow* form4_ = nullptr;
  FetchWorkers* workers_ = nullptr;
  TrayIcon* tray_ = nullptr;
  GlobalHotKey* hotKey_ = nullptr;
  QPointer<IntroThread> intro_;
  bool closed_ = false;
};

}  // namespace qb
