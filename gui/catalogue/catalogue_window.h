// The catalogue window: the categories and books of the chosen site, the
// serial search and watch list, web links and skins. Closing it ends the program.
#pragma once

#include <QMainWindow>
#include <functional>
#include <QPointer>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/settings.h"
#include "gui/progress/fetch_worker.h"
#include "desktop/skin.h"

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace qb {

class GlobalHotKey;
class HttpClient;
class ListBox;
class TDownHint;
class TForm2;
class TForm4;
class TrayIcon;
struct Site;

class TForm1 final : public QMainWindow {
  Q_OBJECT
 public:
  explicit TForm1(Folders folders);
  ~TForm1() override;

  // The creation steps after the folders are fixed: folders on disk, hot key,
  // hint timings, skin, the state file, and the serial search of `argument`
  // (GBK; empty for none).
  void FormCreate(const std::string& argument);
  void SetPeers(TForm2* form2, TForm4* form4);

  // --- state -------------------------------------------------------------
  std::string AppDir, SetDir, SeeDir;
  Settings settings;
  std::string SiteName;  // display name of the shown site; empty when none
  int Tag = 0;           // its SiteCode
  int TrayOwner = 0;     // 1 Form1, 2 Form2, 4 Form4
  std::string BannerHtml;
  std::string SkinFile;
  std::string PromptText;
  std::unique_ptr<HttpClient> IdHTTP1;
  // Applied to the settings right after they are read (the sample sites point
  // every address at themselves for one run this way).
  std::function<void(Settings&)> SettingsOverride;
  SkinEngine skin;

  // --- controls ------------------------------------------------------------
  QWidget* Panel2;
  QPushButton *pBtn3, *PBtn4, *PBtnLv, *PBtnOpen;
  int PBtnLvTag = 0;  // 1 while the filter is on
  QFrame* Strip;
  QWidget *PanelLeft1, *PanelLeft2, *Panel5;
  QLabel* PanelStatus;
  ListBox *ListBox1, *ListBox2, *ListBox3, *ListBoxLeft;
  std::vector<std::string> fenleiURLList, BookURLList, shxList, ListBoxLeftURL;
  QLineEdit* Edit1;
  QPushButton *Button1, *Button2, *Button3, *Button4;
  QMenu* PopupMenu1;
  std::map<std::string, QAction*> menu;  // menu items by name ("N2", "N14", ...)

  // --- operations --------------------------------------------------------
  bool LoadCategories();
  void ListBox1Click();
  void SaveCatalogueState();
  void OpenSelectedBook(int index);
  void PBtnOpenClick();
  void PBtn4Click();   // locate
  void PBtnLvClick();  // filter
  void pBtn3Click();   // book-list update
  void SiteCommand(int code);
  void ReloadCurrentSite();
  void WatchListMode();  // "（多玩连载）搜书"
  void Button1Click();   // search
  void Button2Click();   // add
  void Button3Click();   // remove
  void Button4Click();   // save
  void ShowIntro(ListBox* list, const std::vector<std::string>& addresses);
  void N23Click();  // "更新小说简介"
  void ShopSearch(int tag);
  void OpenForum(bool recommendations);
  void N16Click();  // "换个皮肤看看"
  void N20Click();  // "设为默认皮肤"
  void LastRead();  // "上次阅读"

  void HideToTray();
  void RestoreFromTray();
  void HotKeyPressed();
  // Minimise-to-tray for the three windows: a window that is being minimised
  // names itself in TrayOwner and goes into the tray instead.
  void HandleMinimise(QWidget* window, int owner, QEvent* event);
  void StopCurrentWorker();

  // The fetch worker: starts one with the progress window's bar and makes it
  // the current one. Workers are kept (stopped or ended) until the program ends.
  TDownloadBar* StartWorker(TDownloadBar::Job job, std::function<void(TDownloadBar*, bool)> finish);
  // The end of a book-list update, and of any harvest that an error ended.
  void FinishBookList(TDownloadBar* worker, bool completed);
  // Hides the catalogue behind the progress window and starts a book-list
  // update (mode 9) of the category `name` at `address` on the shown lists.
  void StartBookListUpdate(std::string name, std::string address);
  TDownloadBar* CurrentWorker = nullptr;

  TrayIcon* tray() const { return tray_; }
  GlobalHotKey* hotKey() const { return hotKey_; }
  TDownHint* introThread() const { return intro_; }
  bool FilterOn() const { return PBtnLvTag == 1; }
  void SetStatusCount();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenus();
  void BuildControls();
  void LoadSkinAtStart();
  void LoadStateFile();
  void ClearLists();
  void ShowSearchPanel(bool on);
  QWidget* WindowFor(int owner) const;
  const Site* CurrentSite() const;
  std::vector<std::string>& VisibleAddresses();
  ListBox* VisibleBookList() const;

  TForm2* form2_ = nullptr;
  TForm4* form4_ = nullptr;
  TrayIcon* tray_ = nullptr;
  GlobalHotKey* hotKey_ = nullptr;
  TDownHint* intro_ = nullptr;
  std::vector<std::unique_ptr<TDownloadBar>> workers_;
  bool closed_ = false;
};

}  // namespace qb
