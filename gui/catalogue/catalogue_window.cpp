#include "gui/catalogue/catalogue_window.h"
#include "gui/sync_menu.h"

#include "export/export_formats.h"
#include "gui/shelf/shelf_window.h"
#include "shelf/shelf.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "base/catalogue_files.h"
#include "base/catalogue_logic.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/positions.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "desktop/browser.h"
#include "desktop/dialogs.h"
#include "desktop/hints.h"
#include "desktop/hotkey.h"
#include "desktop/list_box.h"
#include "desktop/placement.h"
#include "desktop/qtext.h"
#include "desktop/tray.h"
#include "gui/catalogue/find_window.h"
#include "gui/catalogue/rule_sites_window.h"
#include "rules/rule_sites.h"
#include "gui/catalogue/intro_thread.h"
#include "gui/catalogue/rule_sites_window.h"
#include "rules/rule_sites.h"
#include "gui/progress/fetch_workers.h"
#include "gui/progress/progress_window.h"
#include "harvest/booklist.h"
#include "harvest/categories.h"
#include "harvest/intro.h"
#include "harvest/search.h"
#include "harvest/site_driver.h"
#include "net/client_context.h"
#include "net/http_client.h"

namespace qb {
namespace {

const QString kTrayTip = QStringLiteral("Quillbay全本小说阅读器@_@");

// While a fetch blocks the window: the busy cursor, and what is being done in
// the status line, painted before the fetch starts.
class BusyWhile final {
 public:
  BusyWhile(QLabel* status, const QString& text) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    status->setText(text);
    // setText only schedules a repaint, and the fetch that follows runs on this same thread, so no
    // paint event would be handled until it ended. repaint() draws the text at once.
    status->repaint();
  }
  // Runs on an exception too, so the fetches inside try blocks need no cursor cleanup of their
  // own. The label keeps its text until something sets it anew.
  ~BusyWhile() { QApplication::restoreOverrideCursor(); }
  // Qt keeps override cursors on a stack; a copy would restore twice for one set and take away a
  // cursor that belongs to someone else.
  BusyWhile(const BusyWhile&) = delete;
  BusyWhile& operator=(const BusyWhile&) = delete;
};

// A button of the bar: as wide as `width` where the window has room, never
// narrower than its caption needs, so a small window keeps every button whole.
class BarButton final : public QPushButton {
 public:
  BarButton(const QString& caption, int width, QWidget* parent) : QPushButton(caption, parent), width_(width) {
    // Preferred lets the layout squeeze the button from sizeHint down to minimumSizeHint; Fixed
    // keeps its height.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  // With a width of 233 and a caption that needs 180, the hint is 233 and the layout may shrink
  // the button to 180. A caption that needs 260 gives 260 for both.
  QSize sizeHint() const override {
    const QSize own = QPushButton::sizeHint();
    return {std::max(width_, own.width()), own.height()};
  }
  QSize minimumSizeHint() const override { return QPushButton::sizeHint(); }

 private:
  int width_;
};

// A width of 0 gives a plain push button sized by its caption, as the search panel uses; a
// positive width gives a BarButton.
QPushButton* Button(const QString& caption, const char* name, int width, QWidget* parent) {
  QPushButton* b = width > 0 ? new BarButton(caption, width, parent) : new QPushButton(caption, parent);
  b->setObjectName(name);
  // The bar is 49 high with margins of 4 above and below, which leaves 49 - 4 - 4 = 41. The test
  // reads the parent's object name, so Panel2 must be named before its buttons are made.
  b->setFixedHeight(parent->objectName() == "Panel2" ? 41 : b->sizeHint().height());
  return b;
}

}  // namespace

CatalogueWindow::CatalogueWindow(Folders folders)
    : AppDir(std::move(folders.appDir)),
      SetDir(std::move(folders.setDir)),
      SeeDir(std::move(folders.seeDir)),
      settings(DefaultSettings()),
      IdHTTP1(std::make_unique<HttpClient>(HttpOptions::Shared())) {
  setObjectName("Form1");
  setWindowTitle(QStringLiteral("Quillbay 全本小说阅读器 V1.4.2") + QString(27, ' ') + "@_@" + QString(22, ' '));
  tray_ = new TrayIcon(this);
  hotKey_ = new GlobalHotKey(this);
  connect(tray_, &TrayIcon::restoreRequested, this, &CatalogueWindow::RestoreFromTray);
  connect(hotKey_, &GlobalHotKey::activated, this, &CatalogueWindow::HotKeyPressed);
  BuildMenus();
  BuildControls();
  // Every window and dialog of the program stays inside the screen.
  KeepWindowsOnScreen();
  PlaceCentred(this, QSize(677, 706));
}

CatalogueWindow::~CatalogueWindow() {
  // The introduction thread never waits for this one: stopping it and waiting is quick.
  if (IntroThread* intro = intro_.data()) {
    intro->Stop();
    intro->wait();
    delete intro;
  }
}

void CatalogueWindow::SetPeers(QWidget* form2, ProgressWindow* form4, FetchWorkers* workers) {
  form2_ = form2;
  form4_ = form4;
  workers_ = workers;
  if (form4_) {
    connect(form4_, &ProgressWindow::cancelClicked, this, &CatalogueWindow::ProgressCancelled);
    connect(form4_, &ProgressWindow::closed, this, &CatalogueWindow::ProgressClosed);
    connect(form4_, &ProgressWindow::minimiseRequested, this, [this] { MinimiseToTray(form4_, TrayOwner::Progress); });
    if (workers_) connect(workers_, &FetchWorkers::status, form4_, &ProgressWindow::ShowNumbers);
  }
}

void CatalogueWindow::ReaderOpeningBook() {
  hide();
  trayOwner_ = TrayOwner::Progress;
}

void CatalogueWindow::ReaderShowsBook() { trayOwner_ = TrayOwner::Reader; }

void CatalogueWindow::ReaderExporting() { trayOwner_ = TrayOwner::Progress; }

void CatalogueWindow::ReaderChoseSite(const std::string& siteName) { SiteName = siteName; }

void CatalogueWindow::ReaderSwitchedSource(const std::string& siteName) {
  const Site* site = SiteByName(siteName);
  if (!site || site->code == Tag) return;
  // A site whose catalogue is one long harvest shows its local catalogue, or
  // its name with empty lists, rather than being harvested behind the
  // reader; its menu item harvests it.
  if (site->driver->wholeListInBlocks) {
    Tag = site->code;
    ShowSearchPanel(false);
    if (FilterOn()) DropFilter();
    SiteName = site->name;
    if (!LoadCategories()) {
      ClearLists();
      fenleiURLList.clear();
    }
    SetStatusCount();
    return;
  }
  SiteCommand(site->code);
}

// The reader's close wrote the book's row: a shelf window shows it.
void CatalogueWindow::ReaderClosedWindow() {
  if (shelfWindow_) shelfWindow_->Reload();
}

void CatalogueWindow::ReaderClosedBook() {
  if (const Site* site = SiteByCode(Tag)) SiteName = site->name;
}

void CatalogueWindow::ReaderMinimised() {
  if (form2_) MinimiseToTray(form2_, TrayOwner::Reader);
}

// --- building the window ------------------------------------------------------

void CatalogueWindow::BuildMenus() {
  auto item = [this](QMenu* m, const char* name, const QString& caption, int tag, auto handler) {
    QAction* a = m->addAction(caption);
    a->setObjectName(name);
    a->setProperty("Tag", tag);
    connect(a, &QAction::triggered, this, handler);
    menu[name] = a;
    return a;
  };
  auto separator = [this](QMenu* m, const char* name) {
    QAction* a = m->addSeparator();
    a->setObjectName(name);
    menu[name] = a;
  };
  auto top = [this](const char* name, const QString& caption) {
    QMenu* m = menuBar()->addMenu(caption);
    m->setObjectName(name);
    menu[name] = m->menuAction();
    return m;
  };

  QMenu* n1 = top("N1", QStringLiteral("网站"));
  // The four built-in sites, then the rule sites behind a separator (RebuildRuleSiteItems) and their manager.
  for (const Site& site : Sites()) {
    if (!IsCompiled(site)) continue;
    item(n1, site.menuItem.c_str(), ToQ(site.caption), site.code, [this, code = site.code] { SiteCommand(code); });
  }
  separator(n1, "NRuleSites");
  item(n1, "NRuleManage", QStringLiteral("书源管理…"), 0, [this] { OpenRuleSitesWindow(); });
  separator(n1, "N13");
  item(n1, "N14", QStringLiteral("（多玩连载）搜书"), 0, [this] { WatchListMode(); });
  item(n1, "NFindAll", QStringLiteral("搜索全部书源…"), 0, [this] { OpenFindWindow(); });
  menu["NFindAll"]->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));

  QMenu* n18 = top("N18", QStringLiteral("敏捷访问"));
  item(n18, "N17", QStringLiteral("上次阅读"), 0, [this] { LastRead(); });
  item(n18, "N12", QStringLiteral("打开。。。"), 0, [this] { OpenPositionFile(); });
  separator(n18, "N10");
  item(n18, "N11", QStringLiteral("到论坛看看有没有更新"), 0, [this] { OpenForum(false); });
  item(n18, "N22", QStringLiteral("查看小说推荐"), 0, [this] { OpenForum(true); });

  QMenu* n15 = top("N15", QStringLiteral("更换皮肤"));
  item(n15, "N16", QStringLiteral("换个皮肤看看"), 0, [this] { TrySkin(); });
  separator(n15, "N19");
  item(n15, "N20", QStringLiteral("设为默认皮肤"), 0, [this] { SetDefaultSkin(); });

  QMenu* n3 = top("N3", QStringLiteral("实体书"));
  item(n3, "N5", QStringLiteral("(卓越)搜索书名"), 0, [this] { ShopSearch(menu["N5"]->property("Tag").toInt()); });
  item(n3, "N4", QStringLiteral("(卓越)搜索作者"), 1, [this] { ShopSearch(menu["N4"]->property("Tag").toInt()); });
  separator(n3, "N6");
  item(n3, "N7", QStringLiteral("当当搜索"), 2, [this] { ShopSearch(menu["N7"]->property("Tag").toInt()); });

  // 同步: the reading places kept in a WebDAV folder.
  syncMenu_ = new SyncMenu(this, top("NSync", QStringLiteral("同步")), SetDir, settings, SiteName);

  // An empty last menu without caption or items.
  QMenu* n9 = top("N9", QString());
  n9->menuAction()->setVisible(false);

  RebuildRuleSiteItems();

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  QAction* n23 = PopupMenu1->addAction(QStringLiteral("更新小说简介"));
  n23->setObjectName("N23");
  connect(n23, &QAction::triggered, this, &CatalogueWindow::UpdateIntros);
  menu["N23"] = n23;

  BuildShelfEntries();
}

// "搜索全部书源…": one window, kept; a source chosen in it shows its site and opens the book.
void CatalogueWindow::OpenFindWindow() {
  if (!findWindow_) {
    findWindow_ = new FindWindow(this, settings, AppDir);
    connect(findWindow_, &FindWindow::openRequested, this,
            [this](int code, const std::string& address, const std::string& name, const std::string& author) {
              if (Tag != code) SiteCommand(code);
              if (Tag != code) return;
              if (!author.empty()) emit bookAuthor(author);
              emit openBook(address, name);
            });
  }
  findWindow_->show();
  findWindow_->raise();
  findWindow_->activateWindow();
  findWindow_->words()->setFocus();
}

// The ready rule sites between the separator NRuleSites and "书源管理…",
// built again after every reload; the separator shows only with some.
void CatalogueWindow::RebuildRuleSiteItems() {
  QMenu* n1 = menu["N1"]->menu();
  for (auto it = menu.begin(); it != menu.end();) {
    if (it->first.rfind("Rule", 0) == 0) {
      n1->removeAction(it->second);
      it->second->deleteLater();
      it = menu.erase(it);
    } else {
      ++it;
    }
  }
  bool any = false;
  for (const Site& site : Sites()) {
    if (IsCompiled(site) || !rules::RuleSiteReady(site.code)) continue;
    auto* a = new QAction(ToQ(site.caption), n1);
    a->setObjectName(site.menuItem.c_str());
    a->setProperty("Tag", site.code);
    connect(a, &QAction::triggered, this, [this, code = site.code] { SiteCommand(code); });
    n1->insertAction(menu["NRuleManage"], a);
    menu[site.menuItem] = a;
    any = true;
  }
  menu["NRuleSites"]->setVisible(any);
}

void CatalogueWindow::OpenRuleSitesWindow() {
  if (!ruleSitesWindow_)
    ruleSitesWindow_ = new RuleSitesWindow(this, AppDir, SetDir, [this] { RuleSitesReloaded(); },
                                           [this](int code) { return ProbeCategories(code); });
  ruleSitesWindow_->Refresh();
  ruleSitesWindow_->show();
  ruleSitesWindow_->raise();
}

// The live site's categories stage, as choosing the site runs it, without
// writing anything: how many categories came back, or that none did.
QString CatalogueWindow::ProbeCategories(int code) {
  const Site* site = SiteByCode(code);
  if (!site) return {};
  try {
    ClientHarvestContext ctx(*IdHTTP1, site, settings, AppDir);
    ListPair categories;
    if (HarvestCategories(ctx, *site, categories) && !categories.names.empty())
      return QStringLiteral("分类 %1 个").arg(categories.names.size());
  } catch (const std::exception&) {
  }
  return QStringLiteral("分类页取不到或没有分类");
}

// After a reload: the menu again, and the shown rule site dropped when it is no longer ready.
void CatalogueWindow::RuleSitesReloaded() {
  RebuildRuleSiteItems();
  if (const Site* site = SiteByCode(Tag); site && !IsCompiled(*site) && !rules::RuleSiteReady(site->code)) {
    SiteName.clear();
    Tag = 0;
    ListBox1->Clear();
    ListBox2->Clear();
    fenleiURLList.clear();
    BookURLList.clear();
    ShowSiteStatus();
  }
}

void CatalogueWindow::BuildControls() {
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  Panel2 = new QWidget(central);
  Panel2->setObjectName("Panel2");
  Panel2->setFixedHeight(49);
  auto* bar = new QHBoxLayout(Panel2);
  bar->setContentsMargins(4, 4, 4, 4);
  bar->setSpacing(0);
  pBtn3 = Button(QStringLiteral("更新所选分类的小说列表"), "pBtn3", 233, Panel2);
  PBtn4 = Button(QStringLiteral("定位"), "PBtn4", 124, Panel2);
  PBtnLv = Button(QStringLiteral("筛选"), "PBtnLv", 124, Panel2);
  PBtnOpen = Button(QStringLiteral("打开"), "PBtnOpen", 177, Panel2);
  for (auto* b : {pBtn3, PBtn4, PBtnLv, PBtnOpen}) bar->addWidget(b);
  bar->addStretch(1);
  column->addWidget(Panel2);

  Strip = new QFrame(central);
  Strip->setObjectName("Panel3");
  Strip->setFixedHeight(9);
  Strip->setFrameShape(QFrame::Panel);
  Strip->setFrameShadow(QFrame::Sunken);
  column->addWidget(Strip);

  auto* body = new QHBoxLayout();
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  column->addLayout(body, 1);

  PanelLeft1 = new QWidget(central);
  PanelLeft1->setObjectName("PanelLeft1");
  PanelLeft1->setFixedWidth(215);
  auto* left1 = new QVBoxLayout(PanelLeft1);
  left1->setContentsMargins(0, 0, 0, 0);
  ListBox1 = new ListBox(PanelLeft1);
  ListBox1->setObjectName("ListBox1");
  left1->addWidget(ListBox1);
  body->addWidget(PanelLeft1);

  PanelLeft2 = new QWidget(central);
  PanelLeft2->setObjectName("PanelLeft2");
  PanelLeft2->setFixedWidth(168);
  auto* left2 = new QVBoxLayout(PanelLeft2);
  left2->setContentsMargins(2, 2, 2, 2);
  left2->setSpacing(2);
  Edit1 = new QLineEdit(QStringLiteral("书名"), PanelLeft2);
  Edit1->setObjectName("Edit1");
  Edit1->installEventFilter(this);
  left2->addWidget(Edit1);
  Button1 = Button(QStringLiteral("搜索"), "Button1", 0, PanelLeft2);
  Button2 = Button(QStringLiteral("添加>>>"), "Button2", 0, PanelLeft2);
  Button3 = Button(QStringLiteral("<<<删除"), "Button3", 0, PanelLeft2);
  Button4 = Button(QStringLiteral("【保存】<<"), "Button4", 0, PanelLeft2);
  for (auto* b : {Button1, Button2, Button3, Button4}) left2->addWidget(b);
  ListBoxLeft = new ListBox(PanelLeft2);
  ListBoxLeft->setObjectName("ListBoxLeft");
  left2->addWidget(ListBoxLeft, 1);
  PanelLeft2->hide();
  body->addWidget(PanelLeft2);

  Panel5 = new QWidget(central);
  Panel5->setObjectName("Panel5");
  auto* right = new QVBoxLayout(Panel5);
  right->setContentsMargins(0, 0, 0, 0);
  ListBox2 = new ListBox(Panel5);
  ListBox2->setObjectName("ListBox2");
  ListBox3 = new ListBox(Panel5);
  ListBox3->setObjectName("ListBox3");
  ListBox3->hide();
  ListBox2->installEventFilter(this);
  ListBox3->installEventFilter(this);
  // Hovering a book shows its own cached introduction, when one is stored.
  ListBox2->SetRowHint([this](int row) { return CachedIntro(BookURLList, row); });
  ListBox3->SetRowHint([this](int row) { return CachedIntro(shxList, row); });
  // The folded copy of the book list is made again at the next search after any change of its lines.
  const auto dropFolded = [this] { bookLinesFolded.Drop(); };
  connect(ListBox2->model(), &QAbstractItemModel::modelReset, this, dropFolded);
  connect(ListBox2->model(), &QAbstractItemModel::rowsInserted, this, dropFolded);
  connect(ListBox2->model(), &QAbstractItemModel::rowsRemoved, this, dropFolded);
  right->addWidget(ListBox2);
  right->addWidget(ListBox3);
  body->addWidget(Panel5, 1);

  PanelStatus = new QLabel(QStringLiteral("total: 0 本"), central);
  PanelStatus->setObjectName("PanelStatus");
  PanelStatus->setFixedHeight(20);
  PanelStatus->setFrameShape(QFrame::Panel);
  PanelStatus->setFrameShadow(QFrame::Sunken);
  PanelStatus->setContentsMargins(4, 0, 4, 0);
  // A long note (a locate that found nothing, "上次阅读" with no record) is cut, never widens the window.
  PanelStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  // Beside the count: the site shown and what a filter matched, or at a first
  // start where to begin.
  PanelSite = new QLabel(central);
  PanelSite->setObjectName("PanelSite");
  PanelSite->setFixedHeight(20);
  PanelSite->setFrameShape(QFrame::Panel);
  PanelSite->setFrameShadow(QFrame::Sunken);
  PanelSite->setContentsMargins(4, 0, 4, 0);
  auto* status = new QHBoxLayout();
  status->setContentsMargins(0, 0, 0, 0);
  status->setSpacing(0);
  status->addWidget(PanelStatus, 1);
  status->addWidget(PanelSite);
  column->addLayout(status);
  setCentralWidget(central);

  connect(pBtn3, &QPushButton::clicked, this, &CatalogueWindow::RefreshBookList);
  connect(PBtn4, &QPushButton::clicked, this, &CatalogueWindow::LocateBook);
  connect(PBtnLv, &QPushButton::clicked, this, &CatalogueWindow::FilterBooks);
  connect(PBtnOpen, &QPushButton::clicked, this, &CatalogueWindow::OpenClicked);
  connect(ListBox1, &ListBox::Clicked, this, &CatalogueWindow::ShowCategoryBooks);
  connect(ListBox1, &ListBox::DoubleClicked, this, &CatalogueWindow::RefreshBookList);
  connect(ListBox2, &ListBox::Clicked, this, [this] { ShowIntro(ListBox2, BookURLList); });
  connect(ListBox3, &ListBox::Clicked, this, [this] { ShowIntro(ListBox3, shxList); });
  connect(ListBox2, &ListBox::DoubleClicked, this, &CatalogueWindow::OpenClicked);
  connect(ListBox3, &ListBox::DoubleClicked, this, &CatalogueWindow::OpenClicked);
  for (ListBox* list : {ListBox2, ListBox3}) {
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this,
            [this, list](const QPoint& pos) { PopupMenu1->exec(list->viewport()->mapToGlobal(pos)); });
  }
  connect(Edit1, &QLineEdit::returnPressed, this, &CatalogueWindow::WatchSearch);
  connect(Button1, &QPushButton::clicked, this, &CatalogueWindow::WatchSearch);
  connect(Button2, &QPushButton::clicked, this, &CatalogueWindow::WatchAdd);
  connect(Button3, &QPushButton::clicked, this, &CatalogueWindow::WatchRemove);
  connect(Button4, &QPushButton::clicked, this, &CatalogueWindow::WatchSave);

  // Window keys, tried before the menus' own shortcuts.
  new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &CatalogueWindow::EscapePressed);
  new QShortcut(QKeySequence(Qt::Key_F3), this, this, [this] { OpenForum(false); });
  new QShortcut(QKeySequence(Qt::Key_F5), this, this, &CatalogueWindow::LastRead);
}

bool CatalogueWindow::eventFilter(QObject* watched, QEvent* event) {
  // A click in the keyword box selects its whole text, and so does the focus
  // coming to it by any other way: what is typed then replaces "书名".
  if (watched == Edit1 && (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::FocusIn)) {
    QTimer::singleShot(0, Edit1, &QLineEdit::selectAll);
  }
  // Enter on a book opens it, as "打开" does.
  if ((watched == ListBox2 || watched == ListBox3) && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      OpenClicked();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void CatalogueWindow::EscapePressed() {
  // An open menu or prompt takes Esc itself (this shortcut is not active
  // then). The filtered list is closed first, as "取消筛选" does, and the keys
  // go on to the whole list.
  if (FilterOn()) {
    DropFilter();
    ListBox2->setFocus();
    return;
  }
  close();
}

// --- start and close ----------------------------------------------------------

void CatalogueWindow::FormCreate(const std::string& argument) {
  EnsureFolder(SeeDir);
  // What a run killed in the middle of a write left behind.
  RemoveStaleTemporaries(Folders{AppDir, SetDir, SeeDir});
  // A key held by another program is not reported: the hot key then does nothing.
  static_cast<void>(hotKey_->Register(kKeyF7));
  SetHintTimings(10, 20000);
  LoadSkinAtStart();
  EnsureFolder(SetDir);
  settings = LoadSettings(SetDir);
  if (settingsOverride_) settingsOverride_(settings);
  ApplyFetchLimits(*IdHTTP1, settings);
  LoadStateFile();
  ShowSiteStatus();
  // The keys go to the categories at start (the search box when a serial is searched).
  ListBox1->setFocus();
  if (!argument.empty()) {
    WatchListMode();
    Edit1->setText(ToQ(argument));
    WatchSearch();
    Edit1->setFocus();
  }
  // The shelf's news check in the background, when there are books to check,
  // once the start is done.
  if (ShelfCheckAtStart(settings) && IsFile(ShelfFile(SetDir)))
    QTimer::singleShot(0, this, [this] { shelfWindow()->StartCheck(); });
}

void CatalogueWindow::LoadSkinAtStart() {
  SkinFile.clear();
  SkinEngine::InstallBundledSkins(QString::fromStdString(RealPath(AppDir + "skn\\").string()));
  const std::string choice = SetDir + "skn";
  if (IsFile(choice)) {
    if (auto lines = LoadLines(choice); lines && !lines->empty()) SkinFile = SkinFileFromChoice(AppDir, (*lines)[0]);
  }
  skin.SetSkinFile(SkinFile.empty() ? QString() : QString::fromStdString(RealPath(SkinFile).string()));
  skin.Activate();  // an unreadable skin is ignored at start
}

void CatalogueWindow::LoadStateFile() {
  SiteName.clear();
  const std::string path = SetDir + "default.0";
  if (!IsFile(path)) return;
  auto lines = LoadLines(path);
  if (!lines) return ClearLists();
  if (!lines->empty()) SiteName = (*lines)[0];
  if (lines->size() < 4) return ClearLists();
  auto tag = ParseDecimal((*lines)[3]);
  if (!tag) return ClearLists();
  Tag = *tag;
  if (!LoadCategories()) ClearLists();
}

void CatalogueWindow::ClearLists() {
  ListBox1->Clear();
  ListBox2->Clear();
  ListBox3->Clear();
  BookURLList.clear();
}

void CatalogueWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (closed_) return;
  closed_ = true;
  hotKey_->Unregister();
  SaveCatalogueState();
  tray_->Remove();
  if (IntroThread* intro = intro_.data()) intro->Stop();
  if (workers_) workers_->StopAll();  // nothing they would still hand back is wanted now
  if (form2_) form2_->hide();
  if (form4_) form4_->hide();
  QCoreApplication::quit();
}

void CatalogueWindow::SaveCatalogueState() {
  if (SiteName.empty() || !PanelLeft2->isHidden()) return;
  if (ListBox1->ItemIndex() < 0) {
    if (ListBox1->Count() == 0) return;
    ListBox1->SetItemIndex(0);
  }
  const std::string category = ListBox1->Line(ListBox1->ItemIndex());
  const std::string cat = category + ".ml";
  const auto failed = [this](const std::string& file) {
    dialogs::Error(this, QStringLiteral("无法写入文件：") + ToQ(file));
  };
  if (!SaveLines(SetDir + "default.0", {SiteName, cat, cat + ".list", std::to_string(Tag)}))
    return failed(SetDir + "default.0");
  const Site* site = CurrentSite();
  if (!site) return;
  if (!SaveCategoryFiles(AppDir, *site, {ListBox1->Items(), fenleiURLList}))
    return failed(CategoryNamesFile(AppDir, *site));
  // An existing book list is never overwritten here: the harvest writes book lists.
  if (!PathExists(BookNamesFile(AppDir, *site, category)) &&
      !SaveBookFiles(AppDir, *site, category, {ListBox2->Items(), BookURLList}))
    failed(BookNamesFile(AppDir, *site, category));
}

// --- the local catalogue ------------------------------------------------------

const Site* CatalogueWindow::CurrentSite() const { return SiteByName(SiteName); }

bool CatalogueWindow::LoadCategories() {
  bool result = false;
  if (const Site* site = CurrentSite(); site && IsFile(CategoryNamesFile(AppDir, *site))) {
    if (auto categories = LoadCategoryFiles(AppDir, *site)) {
      ListBox1->SetItems(std::move(categories->names));
      fenleiURLList = std::move(categories->addresses);
      if (ListBox1->Count() == 0) return false;
      ListBox1->SetItemIndex(0);
      ShowCategoryBooks();
      result = true;
    }
  }
  if (ListBox2->Count() > 0) ListBox2->SetItemIndex(0);
  return result;
}

void CatalogueWindow::ShowCategoryBooks() {
  const int i = ListBox1->ItemIndex();
  if (i < 0) return;
  ListPair books;
  const Site* site = CurrentSite();
  const BookFiles state = site ? LoadBookFiles(AppDir, *site, ListBox1->Line(i), books) : BookFiles::Missing;
  if (state == BookFiles::Error) {
    // Keep the two lists paired: show the category empty rather than half loaded.
    dialogs::Error(this, QStringLiteral("无法读取文件：") + ToQ(BookAddressesFile(AppDir, *site, ListBox1->Line(i))));
  }
  ListBox2->SetItems(std::move(books.names));
  BookURLList = std::move(books.addresses);
  if (ListBox2->Count() > 0) ListBox2->SetItemIndex(0);
  SetStatusCount();
}

void CatalogueWindow::SetStatusCount() {
  PanelStatus->setText(QStringLiteral("total: %1 本").arg(ListBox2->Count()));
  ShowSiteStatus();
}

void CatalogueWindow::ShowSiteStatus() {
  if (SiteName.empty()) {
    PanelSite->setText(QStringLiteral("请从“网站”菜单选择一个网站"));
    return;
  }
  QString text = ToQ(SiteName);
  if (FilterOn()) text += QStringLiteral("　筛选：%1 本").arg(ListBox3->Count());
  // A book list that was never fetched: say which button fetches it.
  const Site* site = CurrentSite();
  const bool listChosen = ListBox1->ItemIndex() >= 0 || (site && site->driver->wholeListInBlocks);
  if (ListBox2->Count() == 0 && listChosen && PanelLeft2->isHidden())
    text += QStringLiteral("　还没有书目：请按“更新所选分类的小说列表”");
  PanelSite->setText(text);
}

ListBox* CatalogueWindow::VisibleBookList() const { return FilterOn() ? ListBox3 : ListBox2; }

std::vector<std::string>& CatalogueWindow::VisibleAddresses() { return FilterOn() ? shxList : BookURLList; }

void CatalogueWindow::OpenSelectedBook(int index) {
  if (index < 0) return;
  ListBox* list = FilterOn() ? ListBox3 : ListBox2;
  const std::vector<std::string>& addresses = FilterOn() ? shxList : BookURLList;
  if (index >= list->Count() || index >= static_cast<int>(addresses.size())) return;
  const Site* site = CurrentSite();
  if (!site) return;
  // The author tells two books of one name apart on another site (the position entry, the shelf row).
  if (const std::string author = AuthorFromLine(list->Line(index)); !author.empty()) emit bookAuthor(author);
  emit openBook(addresses[static_cast<size_t>(index)], BookNameFromLine(*site, list->Line(index)));
}

void CatalogueWindow::OpenClicked() {
  if (ListBox2->Count() == 0) return;
  OpenSelectedBook(FilterOn() ? ListBox3->ItemIndex() : ListBox2->ItemIndex());
}

void CatalogueWindow::LocateBook() {
  auto text =
      dialogs::Prompt(this, QStringLiteral("定位    "), QStringLiteral("定位到以前看的书        "), ToQ(PromptText));
  if (!text) return;
  PromptText = FromQ(*text);
  const int i = LocateLineInAnyScript(ListBox2->Items(), bookLinesFolded, PromptText);
  if (i >= 0) {
    ListBox2->SetItemIndex(i);
  } else if (!PromptText.empty()) {
    // Nothing found: said where the count stands, instead of doing nothing visible.
    PanelStatus->setText(QStringLiteral("定位：没有找到“") + ToQ(PromptText) + QStringLiteral("”"));
  }
}

void CatalogueWindow::DropFilter() {
  ListBox3->Clear();
  shxList.clear();
  PBtnLv->setText(QStringLiteral("筛选"));
  PBtnLvTag_ = 0;
  ListBox2->show();
  ListBox3->hide();
  ShowSiteStatus();
}

void CatalogueWindow::FilterBooks() {
  if (FilterOn()) return DropFilter();
  ListBox3->Clear();
  shxList.clear();
  auto text = dialogs::Prompt(this, QStringLiteral("筛选    "),
                              QStringLiteral("筛选出包含指定关键词的书。例如：       重生       "), ToQ(PromptText));
  if (!text) return;
  PromptText = FromQ(*text);
  if (PromptText.empty()) return;
  std::vector<std::string> lines;
  for (int i : FilterLinesInAnyScript(ListBox2->Items(), bookLinesFolded, PromptText)) {
    if (i >= static_cast<int>(BookURLList.size())) break;  // no address to pair with
    lines.push_back(ListBox2->Line(i));
    shxList.push_back(BookURLList[static_cast<size_t>(i)]);
  }
  ListBox3->SetItems(std::move(lines));
  PBtnLv->setText(QStringLiteral("取消筛选"));
  PBtnLvTag_ = 1;
  ListBox2->hide();
  ListBox3->show();
  ShowSiteStatus();
}

void CatalogueWindow::RefreshBookList() {
  if (!PanelLeft2->isHidden()) return;
  if (SiteName.empty()) return dialogs::Message(this, QStringLiteral("请选择网站"));
  const Site* site = CurrentSite();
  // A site filed in blocks has one list for the whole site: there is no category to choose.
  const bool wholeList = site && site->driver->wholeListInBlocks;
  if (!wholeList && ListBox1->ItemIndex() < 0) return dialogs::Message(this, QStringLiteral("请选择分类"));
  if (!dialogs::YesNo(this, QStringLiteral("提醒"),
                      QStringLiteral("更新数据可能需要很长时间。下载期间程序会隐藏。确定？")))
    return;
  const int i = ListBox1->ItemIndex();
  StartBookListUpdate(wholeList ? std::string("main") : ListBox1->Line(i),
                      wholeList || i >= static_cast<int>(fenleiURLList.size()) ? std::string() : fenleiURLList[i]);
}

void CatalogueWindow::StartBookListUpdate(std::string name, std::string address) {
  hide();
  if (form4_) form4_->ShowFor(ProgressWork::BookList);
  FetchWorker::Job job;
  job.Mode = JobKind::BookList;
  job.site = CurrentSite();
  job.ItemName = std::move(name);
  job.ItemAddress = std::move(address);
  job.Folder = AppDir;
  job.settings = settings;
  job.Titles = {ListBox2->Items(), BookURLList};
  job.Categories = {ListBox1->Items(), fenleiURLList};
  if (!workers_) return;
  workers_->Start(
      std::move(job),
      [this](FetchWorker* w, bool completed) {
        trayOwner_ = TrayOwner::Catalogue;
        FinishBookList(w, completed);
      },
      [this](FetchWorker* w, bool completed) { FinishBookList(w, completed); });
}

void CatalogueWindow::SiteCommand(int code) {
  const Site* site = SiteByCode(code);
  if (!site) return;
  Tag = code;
  ShowSearchPanel(false);
  // The filtered rows belong to the site shown so far.
  if (FilterOn()) DropFilter();
  SiteName = site->name;
  if (LoadCategories()) return;
  // No local catalogue yet: prepare the site's folder, then harvest.
  EnsureFolder(SiteFolder(AppDir, *site));
  ListBox1->Clear();
  fenleiURLList.clear();
  ListBox2->Clear();
  BookURLList.clear();
  SetStatusCount();
  if (site->driver->wholeListInBlocks) {
    if (!dialogs::YesNo(this, QStringLiteral("提醒"),
                        QStringLiteral("下载“") + ToQ(site->name) +
                            QStringLiteral("”的数据需要较长的时间，下载期间程序会隐藏。点击“否”取消")))
      return SiteCommand(Sites().front().code);
    // The lists were emptied above: the whole list is harvested anew.
    return StartBookListUpdate(SiteName, "main");
  }
  try {
    ClientHarvestContext ctx(*IdHTTP1, site, settings, AppDir);
    ListPair categories;
    bool fetched = false;
    {
      const BusyWhile busy(PanelSite, QStringLiteral("正在下载“") + ToQ(site->name) + QStringLiteral("”的分类……"));
      fetched = HarvestCategories(ctx, *site, categories);
    }
    ShowSiteStatus();
    ListBox1->SetItems(std::move(categories.names));
    fenleiURLList = std::move(categories.addresses);
    if (!fetched) return;  // nothing is written; the next choice of the site tries again
    // A list that cannot be written is shown all the same, and harvested again next time.
    if (!SaveCategoryFiles(AppDir, *site, {ListBox1->Items(), fenleiURLList}))
      dialogs::Error(this, QStringLiteral("无法写入文件：") + ToQ(CategoryNamesFile(AppDir, *site)));
    if (ListBox1->Count() > 0) ListBox1->SetItemIndex(0);
    ShowCategoryBooks();
  } catch (const std::exception&) {
    // A cut or write that fails ends the command silently; what was cut so far stays shown.
  }
}

void CatalogueWindow::ReloadCurrentSite() {
  const Site* site = CurrentSite();
  if (site && site->driver->reloadsAfterCancel) SiteCommand(site->code);
}

IntroThread* CatalogueWindow::introThread() const { return intro_.data(); }

FetchWorker* CatalogueWindow::CurrentWorker() const { return workers_ ? workers_->Current() : nullptr; }

void CatalogueWindow::FinishBookList(FetchWorker* worker, bool completed) {
  worker->Stop();
  FetchWorker::Job& job = worker->job();
  const BookListResult result = completed ? job.BookList : BookListResult{};
  // The lists show what was harvested, also after an error (then the files
  // keep their old content); an update that found nothing leaves them as they were.
  if (result.end != BookListEnd::NothingFound) {
    ListBox2->SetItems(std::move(job.Titles.names));
    BookURLList = std::move(job.Titles.addresses);
    if (job.site && job.site->driver->wholeListInBlocks && !job.Categories.names.empty()) {
      // The blocks, with the last one (whose books the list holds) selected.
      ListBox1->SetItems(std::move(job.Categories.names));
      fenleiURLList = std::move(job.Categories.addresses);
      ListBox1->SetItemIndex(ListBox1->Count() - 1);
    }
  }
  SetStatusCount();
  if (ListBox2->Count() > 0) ListBox2->SetItemIndex(0);
  // A book list that an error ended: unless the progress window went into the
  // tray, the catalogue comes back (otherwise no window would be left to show).
  if (!completed && trayOwner_ != TrayOwner::Progress) trayOwner_ = TrayOwner::Catalogue;
  if (form4_ && !form4_->isVisible()) RestoreFromTray();
  if (form4_) form4_->close();
  if (result.end == BookListEnd::NothingFound) {
    dialogs::Error(this, QStringLiteral("更新失败：没有下载到任何书目，原有的列表没有改动。"));
  } else if (result.end == BookListEnd::WriteFailed) {
    dialogs::Error(this, QStringLiteral("无法写入文件：") + ToQ(result.file));
  }
}

// The error ending of a chapter list: the reader took its titles already.
void CatalogueWindow::ChapterListFailed() {
  SetStatusCount();
  if (ListBox2->Count() > 0) ListBox2->SetItemIndex(0);
  if (form4_ && !form4_->isVisible()) RestoreFromTray();
  if (form4_) form4_->close();
}

void CatalogueWindow::ProgressCancelled() {
  if (form4_ && form4_->Tag == ProgressWork::Export) {
    // The export stops after the chapter in progress; its end brings the reader back.
    emit exportCancelled();
    return;
  }
  if (workers_) workers_->StopCurrent();
  trayOwner_ = TrayOwner::Catalogue;
  if (!form4_ || form4_->Tag == ProgressWork::ChapterList) {
    emit bookOpeningCancelled();
    if (form4_) form4_->close();
    return;
  }
  ListBox2->Clear();
  BookURLList.clear();
  dialogs::Message(form4_, QStringLiteral("更新已取消，需要重新装载数据！"));
  form4_->close();
  ReloadCurrentSite();
}

void CatalogueWindow::ProgressClosed(bool byUser) {
  // Closing through the title bar sends the program into the tray while the work goes on.
  if (byUser) trayOwner_ = TrayOwner::Progress;
  if (trayOwner_ == TrayOwner::Catalogue) {
    show();
  } else if (trayOwner_ == TrayOwner::Progress) {
    QTimer::singleShot(0, this, &CatalogueWindow::HideToTray);
  }
}

void CatalogueWindow::LastRead() {
  // Without all three files there is nothing to reopen: the status line says so.
  for (int n = 1; n <= 3; ++n) {
    if (!IsFile(ReaderBookFile(SetDir, n))) {
      PanelStatus->setText(QStringLiteral("上次阅读：还没有记录（关闭阅读窗口时记下正在读的书）"));
      return;
    }
  }
  std::string error;
  const std::optional<ReaderBook> book =
      LoadPositionFiles(ReaderBookFile(SetDir, 1), ReaderBookFile(SetDir, 2), ReaderBookFile(SetDir, 3), &error);
  if (!book) return dialogs::Error(this, ToQ(error));
  OpenSavedBook(*book, LastReadName());
}

void CatalogueWindow::OpenPositionFile() {
  const QString filter = QStringLiteral("小说定位文件（*.Mark） (*.Mark)");
  // The dialog opens in SetDir, where "保存" puts position files.
  const QString folder = QString::fromStdString(RealPath(SetDir).string());
  const auto chosen = dialogs::OpenFile(this, QString(), folder, filter, QStringLiteral("Mark"));
  if (!chosen) return;
  std::string error;
  const std::optional<ReaderBook> book = LoadPositionFile(FromQ(*chosen), &error);
  if (!book) return dialogs::Error(this, ToQ(error));
  OpenSavedBook(*book, SavedFileName());
}

void CatalogueWindow::OpenSavedBook(const ReaderBook& book, const std::string& name) {
  SiteName = book.siteName;
  hide();
  trayOwner_ = TrayOwner::Reader;
  emit openSavedBook(book, name);
}

// --- serial search and watch list ---------------------------------------------

void CatalogueWindow::ShowSearchPanel(bool on) {
  PanelLeft2->setVisible(on);
  PanelLeft1->setVisible(!on);
}

namespace {

// The watch list's files: lianzai.sname and lianzai.surl for 多玩 (the first
// site with a search), "lianzai_" + the site's name for any other site, so
// that each site's watch list keeps its own books and addresses.
std::string WatchListFile(const std::string& setDir, const Site& site, const char* extension) {
  const Site* first = SerialSearchSite();
  if (first == nullptr || first->code == site.code) return setDir + "lianzai." + extension;
  return setDir + "lianzai_" + SafeComponent(site.name) + "." + extension;
}

}  // namespace

void CatalogueWindow::WatchListMode() {
  // The site shown when it has a search (a rule site with a search stage),
  // else the first site that has one.
  const Site* site = SerialSearchSite(CurrentSite());
  if (!site) return;
  SaveCatalogueState();
  if (FilterOn()) DropFilter();
  SiteName = site->name;
  Tag = site->code;
  ListBox2->Clear();
  BookURLList.clear();
  const std::string names = WatchListFile(SetDir, *site, "sname");
  const std::string addresses = WatchListFile(SetDir, *site, "surl");
  if (IsFile(names) && IsFile(addresses)) {
    if (auto pair = LoadPair(names, addresses)) {
      ListBox2->SetItems(std::move(pair->names));
      if (ListBox2->Count() > 0) ListBox2->SetItemIndex(0);
      BookURLList = std::move(pair->addresses);
    }
  }
  ShowSearchPanel(true);
  SetStatusCount();
}

void CatalogueWindow::WatchSearch() {
  // The watch list's site is the one shown since WatchListMode.
  const Site* site = SerialSearchSite(CurrentSite());
  if (!site) return;
  std::optional<SearchResults> searched;
  try {
    const BusyWhile busy(PanelSite, QStringLiteral("正在搜索……"));
    ClientHarvestContext ctx(*IdHTTP1, site, settings, AppDir);
    searched = SearchSerials(ctx, *site, FromQ(Edit1->text()));
  } catch (const std::exception&) {
    ShowSiteStatus();
    return;  // the previous results stay
  }
  ShowSiteStatus();
  if (!searched) return;
  ListBoxLeft->Clear();
  ListBoxLeftURL.clear();
  SearchResults& found = *searched;
  if (!found.keywordMarker) return;
  ListBoxLeft->SetItems(std::move(found.results.names));
  ListBoxLeftURL = std::move(found.results.addresses);
  if (found.noneFound) dialogs::Message(this, QStringLiteral("没找到"));
}

void CatalogueWindow::WatchAdd() {
  const int i = ListBoxLeft->ItemIndex();
  if (i < 0 || i >= static_cast<int>(ListBoxLeftURL.size())) return;
  ListBox2->Add(ListBoxLeft->Line(i));
  BookURLList.push_back(ListBoxLeftURL[static_cast<size_t>(i)]);
  SetStatusCount();
}

void CatalogueWindow::WatchRemove() {
  const int i = ListBox2->ItemIndex();
  if (i < 0) return;
  ListBox2->Delete(i);
  if (i < static_cast<int>(BookURLList.size())) BookURLList.erase(BookURLList.begin() + i);
  SetStatusCount();
}

void CatalogueWindow::WatchSave() {
  const Site* site = CurrentSite();
  const std::string names = site ? WatchListFile(SetDir, *site, "sname") : SetDir + "lianzai.sname";
  const std::string addresses = site ? WatchListFile(SetDir, *site, "surl") : SetDir + "lianzai.surl";
  if (!SavePair(names, addresses, {ListBox2->Items(), BookURLList})) {
    return dialogs::Error(this, QStringLiteral("无法写入文件：") + ToQ(names));
  }
  dialogs::Message(this, QStringLiteral("OK！"));
}

// --- introductions ------------------------------------------------------------

std::optional<std::string> CatalogueWindow::CachedIntro(const std::vector<std::string>& addresses, int row) const {
  const Site* site = CurrentSite();
  if (!site || row < 0 || row >= static_cast<int>(addresses.size())) return std::nullopt;
  return ReadIntroFile(IntroFilePath(SeeDir, *site, addresses[static_cast<size_t>(row)]));
}

void CatalogueWindow::ShowIntro(ListBox* list, const std::vector<std::string>& addresses) {
  if (ListBox2->Tag < 0 || ListBox3->Tag < 0)
    return dialogs::Message(this, QStringLiteral("别点那么快，上一个简介还没下载完"));
  const Site* site = CurrentSite();
  if (!site) return;
  EnsureFolder(IntroFolder(SeeDir, *site));
  const int i = list->ItemIndex();
  if (i < 0 || i >= static_cast<int>(addresses.size())) return;
  const auto text = ReadIntroFile(IntroFilePath(SeeDir, *site, addresses[static_cast<size_t>(i)]));
  VisibleBookList()->SetHint(text ? *text : Gbk("没有简介，可以右击选择更新。"));
}

void CatalogueWindow::UpdateIntros() {
  if (ListBox2->Tag < 0 || ListBox3->Tag < 0)
    return dialogs::Message(this, QStringLiteral("别点那么快，上一个简介还没下载完"));
  const Site* site = CurrentSite();
  if (!site) return;
  EnsureFolder(IntroFolder(SeeDir, *site));
  ListBox* list = VisibleBookList();
  const std::vector<std::string>& addresses = VisibleAddresses();
  const int i = list->ItemIndex();
  if (i < 0 || i >= static_cast<int>(addresses.size())) return;
  const std::string& address = addresses[static_cast<size_t>(i)];
  list->Tag = -1;
  // The previous thread has ended (its busy mark is clear) and releases itself.
  intro_ = new IntroThread(IntroFilePath(SeeDir, *site, address), address, *site, settings, AppDir, list, this);
}

// --- web links and skins ------------------------------------------------------

void CatalogueWindow::ShopSearch(int tag) {
  auto text = dialogs::Prompt(this, QStringLiteral("搜索指定书名或作者的实体书          "),
                              QStringLiteral("搜索包含指定关键词的实体书。例如：重生               "), QString());
  if (!text) return;
  const std::string address = ShopSearchAddress(settings, tag, FromQ(*text));
  if (!OpenInBrowser(address))
    dialogs::Error(this, QStringLiteral("无法打开浏览器：") + QString::fromStdString(address));
}

void CatalogueWindow::OpenForum(bool recommendations) {
  const std::string address = recommendations ? ForumRecommendationsAddress(settings) : ForumFrontAddress(settings);
  if (!OpenInBrowser(address))
    dialogs::Error(this, QStringLiteral("无法打开浏览器：") + QString::fromStdString(address));
}

void CatalogueWindow::TrySkin() {
  auto path = dialogs::OpenFile(this, QString(), QString::fromStdString(RealPath(AppDir + "skn").string()),
                                QStringLiteral("皮肤文件 (*.skn)"), QStringLiteral("skn"));
  if (!path) return;
  QString error;
  const QString previous = skin.skinFile();
  skin.SetSkinFile(*path);
  if (!skin.Activate(&error)) {
    // A skin that cannot be loaded changes nothing: the one in use stays.
    skin.SetSkinFile(previous);
    skin.Activate();
    return dialogs::Error(this, error);
  }
  SkinFile = GbkPathText(path->toStdString());
}

void CatalogueWindow::SetDefaultSkin() {
  const std::string line = SkinChoiceLine(AppDir, SkinFile);
  if (line != SkinFile) SkinFile = line;
  // The skin stays in use; the next start takes the old choice.
  if (!SaveLines(SetDir + "skn", {line})) dialogs::Error(this, QStringLiteral("无法写入文件：") + ToQ(SetDir + "skn"));
}

// --- tray and hot key ---------------------------------------------------------

QWidget* CatalogueWindow::WindowFor(TrayOwner owner) const {
  switch (owner) {
    case TrayOwner::Catalogue:
      return const_cast<CatalogueWindow*>(this);
    case TrayOwner::Reader:
      return form2_;
    case TrayOwner::Progress:
      return form4_;
    case TrayOwner::None:
      break;
  }
  return nullptr;
}

void CatalogueWindow::HideToTray() {
  if (QWidget* w = WindowFor(trayOwner_)) w->hide();
  if (!tray_->Add(kTrayTip)) dialogs::Message(this, QStringLiteral("Add   systray   Failed!"));
}

void CatalogueWindow::RestoreFromTray() {
  if (QWidget* w = WindowFor(trayOwner_)) {
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    w->activateWindow();
  }
  tray_->Remove();
}

void CatalogueWindow::HotKeyPressed() {
  if (isVisible()) {
    trayOwner_ = TrayOwner::Catalogue;
  } else if (form2_ && form2_->isVisible()) {
    trayOwner_ = TrayOwner::Reader;
  } else if (form4_ && form4_->isVisible()) {
    trayOwner_ = TrayOwner::Progress;
  } else {
    return RestoreFromTray();
  }
  HideToTray();
}

void CatalogueWindow::MinimiseToTray(QWidget* window, TrayOwner owner) {
  trayOwner_ = owner;
  // Hide through a queued call: the window system is still busy minimising.
  QTimer::singleShot(0, this, [this, window] {
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    HideToTray();
  });
}

void CatalogueWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized()) MinimiseToTray(this, TrayOwner::Catalogue);
}

}  // namespace qb

namespace qb {

// --- the bookshelf ---------------------------------------------------------------

void CatalogueWindow::BuildShelfEntries() {
  QMenu* n18 = menu["N18"]->menu();
  QAction* shelf = new QAction(QStringLiteral("书架"), n18);
  shelf->setObjectName("NShelf");
  shelf->setShortcut(QKeySequence(Qt::Key_F6));
  connect(shelf, &QAction::triggered, this, &CatalogueWindow::OpenShelf);
  n18->insertAction(menu["N12"], shelf);
  menu["NShelf"] = shelf;

  QAction* add = PopupMenu1->addAction(QStringLiteral("加入书架"));
  add->setObjectName("NShelfAdd");
  connect(add, &QAction::triggered, this, &CatalogueWindow::AddSelectedToShelf);
  menu["NShelfAdd"] = add;

  trayMenu_ = new QMenu(this);
  trayMenu_->setObjectName("TrayMenu");
  QAction* trayShelf = trayMenu_->addAction(QStringLiteral("书架"));
  trayShelf->setObjectName("NTrayShelf");
  connect(trayShelf, &QAction::triggered, this, &CatalogueWindow::OpenShelf);
  QAction* trayShow = trayMenu_->addAction(QStringLiteral("显示窗口"));
  trayShow->setObjectName("NTrayShow");
  connect(trayShow, &QAction::triggered, this, &CatalogueWindow::RestoreFromTray);
  menu["NTrayShelf"] = trayShelf;
  menu["NTrayShow"] = trayShow;
  tray_->SetMenu(trayMenu_);
}

ShelfWindow* CatalogueWindow::shelfWindow() {
  if (!shelfWindow_) {
    shelfWindow_ = new ShelfWindow(this, AppDir, SetDir, [this] { return settings; });
    connect(shelfWindow_, &ShelfWindow::openRequested, this, &CatalogueWindow::OpenShelfBook);
    // Once per check, only when some book has news.
    connect(shelfWindow_, &ShelfWindow::checkFinished, this, [this](const std::string& message) {
      if (!message.empty()) tray_->ShowMessage(QStringLiteral("Quillbay 书架"), ToQ(message));
    });
  }
  return shelfWindow_;
}

void CatalogueWindow::OpenShelf() {
  ShelfWindow* w = shelfWindow();
  w->Reload();
  w->show();
  w->raise();
  w->activateWindow();
}

void CatalogueWindow::AddSelectedToShelf() {
  ListBox* list = FilterOn() ? ListBox3 : ListBox2;
  const std::vector<std::string>& addresses = FilterOn() ? shxList : BookURLList;
  const int index = list->ItemIndex();
  const Site* site = CurrentSite();
  if (!site || index < 0 || index >= list->Count() || index >= static_cast<int>(addresses.size())) return;
  const std::string address = addresses[static_cast<size_t>(index)];
  const std::string name = BookNameFromLine(*site, list->Line(index));
  const std::string author = AuthorFromLine(list->Line(index));
  // The same book read from another site keeps its one row (and learns the author).
  std::string onShelfAt;
  const std::string error = UpdateShelf(SetDir, [&](Shelf& shelf) {
    if (FindBook(shelf, site->name, address)) return false;
    if (ShelfBook* same = FindSameBook(shelf, site->name, name, author)) {
      onShelfAt = same->site;
      if (!same->author.empty() || author.empty()) return false;
      same->author = author;
      return true;
    }
    AddBook(shelf, site->name, address, name).author = author;
    return true;
  });
  if (!error.empty()) {
    dialogs::Error(this, QStringLiteral("无法写入书架：") + ToQ(error));
    return;
  }
  if (onShelfAt.empty())
    PanelStatus->setText(QStringLiteral("已加入书架：") + ToQ(name));
  else
    PanelStatus->setText(QStringLiteral("已在书架（") + ToQ(onShelfAt) + QStringLiteral("）：") + ToQ(name));
  if (shelfWindow_) shelfWindow_->Reload();
}

void CatalogueWindow::OpenShelfBook(const std::string& site, const std::string& address, const std::string& name) {
  if (!SiteByName(site)) return;
  // A book open in the reader (the shelf was reached from the tray) is closed first, so its reading is kept.
  if (form2_ && form2_->isVisible()) form2_->close();
  // The reader reads the book from this site; its close gives the catalogue its own site back.
  SiteName = site;
  if (shelfWindow_) shelfWindow_->hide();
  emit openBook(address, name);
}

}  // namespace qb
