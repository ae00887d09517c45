#include "gui/reader/reader_window.h"

#include "gui/reader/switch_source.h"

#include "gui/shelf/shelf_window.h"
#include "base/gbk.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <iostream>
#include <memory>
#include <utility>

#include "base/paths.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "desktop/browser.h"
#include "desktop/dialogs.h"
#include "desktop/list_box.h"
#include "desktop/page_sound.h"
#include "desktop/page_view.h"
#include "desktop/picture_transition.h"
#include "desktop/placement.h"
#include "desktop/qtext.h"
#include "base/settings.h"
#include "desktop/speech.h"
#include "gui/notice_banner.h"
#include "gui/progress/fetch_workers.h"
#include "gui/progress/progress_window.h"
#include "gui/reader/contents_audit.h"
#include "gui/reader/export_runner.h"
#include "gui/reader/page_builder.h"
#include "gui/reader/presentation.h"
#include "gui/reader/read_ahead.h"
#include "net/http_client.h"
#include "harvest/chapters.h"
#include "harvest/find.h"
#include "export/export_book.h"
#include "export/export_failures.h"
#include "export/export_table.h"
#include "net/retry.h"

namespace qb {
namespace {

// A transition takes about a second; one whose end never arrives is ended after this.
constexpr int kTransitionLimitMs = 5000;

QPushButton* ToolButton(const QString& caption, const char* name, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setFocusPolicy(Qt::NoFocus);  // the keys go to the page
  return b;
}

}  // namespace

ReaderWindow::ReaderWindow(ReaderContext context) : context_(context) {
  setObjectName("Form2");
  PageTurnSound = std::make_unique<PageSound>();
  setWindowTitle(QStringLiteral("看小说") + QString(6, ' ') + "@_@" + QString(11, ' ') +
                 QStringLiteral("(Quillbay全本小说阅读器 当前版本V1.4.2)") + QString(11, ' '));
  BuildMenus();
  BuildControls();
  PlaceCentred(this, QSize(1000, 720));  // the size it has when no longer maximised
  setWindowState(Qt::WindowMaximized);
  // Key preview: the window sees every key of its controls first.
  qApp->installEventFilter(this);
  FormCreate();
}

ReaderWindow::~ReaderWindow() {
  qApp->removeEventFilter(this);
  if (PageBuilder* b = builder_.data()) b->Stop();
  StopReadAhead();
  // PicShow1 goes with the window's children, after this window's members: its last signals must not reach them.
  PicShow1->disconnect(this);
}

void ReaderWindow::SetPeers(ProgressWindow* form4, FetchWorkers* workers, NoticeBanner* banner) {
  form4_ = form4;
  workers_ = workers;
  banner_ = banner;
}

// --- building the window ------------------------------------------------------

void ReaderWindow::BuildMenus() {
  auto add = [this](QMenu* m, const char* name, const QString& caption, int tag = 0) {
    QAction* a = m->addAction(caption);
    a->setObjectName(name);
    a->setProperty("Tag", tag);
    menu[name] = a;
    return a;
  };
  auto separator = [this](QMenu* m, const char* name) {
    QAction* a = m->addSeparator();
    a->setObjectName(name);
    menu[name] = a;
  };
  auto sub = [this](QMenu* m, const char* name, const QString& caption) {
    QMenu* s = m->addMenu(caption);
    s->setObjectName(name);
    menu[name] = s->menuAction();
    return s;
  };
  auto checkable = [](QAction* a, bool checked) {
    a->setCheckable(true);
    a->setChecked(checked);
    return a;
  };

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  QMenu* m = PopupMenu1;
  connect(add(m, "N8", QStringLiteral("工具栏翻转")), &QAction::triggered, this, [this] {
    if (Panel2Tag == 0 || Panel2Tag == 1) {
      Panel2Tag = 1 - Panel2Tag;
      ToggleToolbarPlace();
    }
  });
  connect(add(m, "N27", QStringLiteral("显示/隐藏自动标签")), &QAction::triggered, this, &ReaderWindow::ToggleMarkList);
  separator(m, "N7");

  QMenu* spacing = sub(m, "N28", QStringLiteral("增大段落间距"));
  const std::pair<const char*, const char*> spacings[] = {
      {"NB0", "0倍间距"}, {"Nb1", "1倍间距"}, {"Nb2", "2倍间距"}, {"Nb3", "3倍间距"}};
  for (int i = 0; i < 4; ++i) {
    QAction* a = checkable(add(spacing, spacings[i].first, QString::fromUtf8(spacings[i].second), i), i == 1);
    connect(a, &QAction::triggered, this, [this, i] { SetParagraphSpacing(i); });
  }
  QMenu* align = sub(m, "NDuiqi", QStringLiteral("段落对齐"));
  connect(checkable(add(align, "NLeftDui", QStringLiteral("左对齐"), 0), false), &QAction::triggered, this,
          [this] { SetTextAlignment(0); });
  connect(checkable(add(align, "NCenterDui", QStringLiteral("居中对齐"), 1), true), &QAction::triggered, this,
          [this] { SetTextAlignment(1); });
  QMenu* width = sub(m, "NTBKuandu", QStringLiteral("页面宽度"));
  connect(add(width, "N29", QStringLiteral("设置。。")), &QAction::triggered, this, &ReaderWindow::AskPageWidth);
  connect(add(width, "N30", QStringLiteral("取消设置")), &QAction::triggered, this, &ReaderWindow::ResetPageWidth);
  QMenu* zoom = sub(m, "N1", QStringLiteral("文字大小"));
  const std::pair<const char*, const char*> zooms[] = {
      {"N41", "最大"}, {"N31", "较大"}, {"N21", "中"}, {"N11", "较小"}, {"N51", "最小"}};
  for (int i = 0; i < 5; ++i) {
    const int level = 4 - i;
    QAction* a = checkable(add(zoom, zooms[i].first, QString::fromUtf8(zooms[i].second), level), level == 2);
    connect(a, &QAction::triggered, this, [this, level] { ApplyZoom(level); });
  }
  connect(add(m, "N3", QStringLiteral("文字颜色"), 0), &QAction::triggered, this, [this] { PickColour(0); });
  connect(add(m, "N4", QStringLiteral("字体")), &QAction::triggered, this, &ReaderWindow::PickPageFont);
  QMenu* size = sub(m, "N5", QStringLiteral("字体大小"));
  const char* sizeNames[] = {"N12", "N22", "N32", "N42", "N52", "N61", "N71"};
  for (int n = 1; n <= 7; ++n) {
    QAction* a = checkable(add(size, sizeNames[n - 1], QString::number(n), n), false);
    connect(a, &QAction::triggered, this, [this, n] { ChooseFontSize(n); });
  }
  connect(checkable(add(size, "N6", QStringLiteral("0"), 0), true), &QAction::triggered, this,
          [this] { ChooseFontSize(0); });
  connect(add(m, "N2", QStringLiteral("背景颜色"), 1), &QAction::triggered, this, [this] { PickColour(1); });
  separator(m, "N15");
  connect(add(m, "N17", QStringLiteral("滚屏间距。。")), &QAction::triggered, this, &ReaderWindow::AskScrollStep);
  connect(add(m, "N18", QStringLiteral("滚屏速度。。")), &QAction::triggered, this, &ReaderWindow::AskScrollSpeed);
  connect(add(m, "N16", QStringLiteral("滚屏")), &QAction::triggered, this, &ReaderWindow::ToggleScrolling);
  separator(m, "N13");
  connect(checkable(add(m, "N20", QStringLiteral("静音")), false), &QAction::triggered, this, &ReaderWindow::ToggleMute);
  connect(checkable(add(m, "N23", QStringLiteral("无翻页效果")), true), &QAction::triggered, this,
          [this] { SetPageEffect(kNoPageEffect); });
  connect(checkable(add(m, "N26", QStringLiteral("普通翻页效果")), false), &QAction::triggered, this,
          [this] { SetPageEffect(kPlainPageEffect); });
  connect(checkable(add(m, "N24", QStringLiteral("页面百变效果")), false), &QAction::triggered, this,
          [this] { SetPageEffect(kVariedPageEffect); });
  connect(checkable(add(m, "N25", QStringLiteral("页面词语过滤。。")), false), &QAction::triggered, this,
          &ReaderWindow::AskFilterWord);
  // The check marks kept in ReaderOptions.txt, one item per row (base/appearance.h).
  for (const KeptOption& o : kKeptOptions) {
    if (!o.flag || o.menuItem.empty()) continue;
    const QString caption = QString::fromUtf8(o.caption.data(), static_cast<qsizetype>(o.caption.size()));
    connect(checkable(add(m, o.menuItem.data(), caption), false), &QAction::triggered, this, [this, flag = o.flag] {
      appearance.*flag = !(appearance.*flag);
      OptionChanged();
    });
  }
  // 换源, after a separator of its own.
  separator(m, "NSwitchSep");
  connect(add(m, "NSwitchSource", QStringLiteral("换源…")), &QAction::triggered, this, &ReaderWindow::SwitchSource);
  // --- read aloud and the script, after a separator of their own (reader_speech.cpp) ---
  BuildSpeechMenus(m);
  separator(m, "N19");
  checkable(add(m, "N14", QStringLiteral("退出时不修改自动标签")), false);
  // The exports to one file (the table's rows with a menu item: EPUB, TXT), below the
  // options, after a separator of their own.
  separator(m, "NExportSep");
  for (const ExportFormatRow& row : ExportFormats()) {
    if (row.menuItem.empty()) continue;
    const QString caption = QString::fromUtf8(row.caption.data(), static_cast<qsizetype>(row.caption.size()));
    connect(add(m, row.menuItem.data(), caption), &QAction::triggered, this,
            [this, format = row.format] { ExportBookAs(format); });
  }

  PopupMenuMark = new QMenu(this);
  PopupMenuMark->setObjectName("PopupMenuMark");
  connect(add(PopupMenuMark, "PopMark_open", QStringLiteral("打开")), &QAction::triggered, this,
          &ReaderWindow::OpenMarkClicked);
  separator(PopupMenuMark, "PopMark_sep1");
  connect(add(PopupMenuMark, "PopMark_Del", QStringLiteral("删除标签")), &QAction::triggered, this,
          &ReaderWindow::DeleteMarkClicked);
  separator(PopupMenuMark, "PopMark_sep2");
  // The caption says what a click does; the Tag keeps the state.
  connect(add(PopupMenuMark, "PopMark_Lock", QStringLiteral("锁定自动标签列表")), &QAction::triggered, this,
          &ReaderWindow::LockMarkClicked);
}

void ReaderWindow::BuildControls() {
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column_ = column;

  Panel2 = new QWidget(central);
  Panel2->setObjectName("Panel2");
  auto* bar = new QHBoxLayout(Panel2);
  bar->setContentsMargins(4, 2, 4, 2);
  btnHide = ToolButton(QStringLiteral("隐藏目录"), "btnHide", Panel2);
  BtnSave = ToolButton(QStringLiteral("保存"), "BtnSave", Panel2);
  BtnReNew = ToolButton(QStringLiteral("刷新"), "BtnReNew", Panel2);
  BtnBack = ToolButton(QStringLiteral("上一页"), "BtnBack", Panel2);
  BtnBack->setProperty("Tag", -1);
  BtnNext = ToolButton(QStringLiteral("下一页"), "BtnNext", Panel2);
  BtnNext->setProperty("Tag", 1);
  btn_set = ToolButton(QStringLiteral("set"), "btn_set", Panel2);
  btn_set->setProperty("Tag", 1);
  ProgressBar1 = new QProgressBar(Panel2);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  // 160 wide where there is room; it gives way first in a narrow window.
  ProgressBar1->setMaximumWidth(160);
  ProgressBar1->setMinimumWidth(40);
  for (QWidget* w : std::initializer_list<QWidget*>{btnHide, BtnSave, BtnReNew, BtnBack, BtnNext, btn_set})
    bar->addWidget(w);
  bar->addStretch(1);
  bar->addWidget(ProgressBar1, 1);
  // The toolbar and its buttons open the option menu on a right click.
  for (QWidget* w : std::initializer_list<QWidget*>{Panel2, btnHide, BtnSave, BtnReNew, BtnBack, BtnNext, btn_set}) {
    w->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(w, &QWidget::customContextMenuRequested, this,
            [this, w](const QPoint& pos) { PopupMenu1->exec(w->mapToGlobal(pos)); });
  }
  connect(btnHide, &QPushButton::clicked, this, &ReaderWindow::pHideClick);
  connect(BtnSave, &QPushButton::clicked, this, &ReaderWindow::pSaveClick);
  connect(BtnReNew, &QPushButton::clicked, this, [this] {
    refreshNext_ = ListBox1->Count() > 0;  // "刷新" fetches the chapter again, past the chapter cache
    pReNewClick();
  });
  connect(BtnBack, &QPushButton::clicked, this, [this] { goOnClick(-1); });
  connect(BtnNext, &QPushButton::clicked, this, [this] { goOnClick(1); });
  connect(btn_set, &QPushButton::clicked, this, [this] { PopupMenu1->popup(QCursor::pos()); });

  Splitter1 = new QSplitter(Qt::Horizontal, central);
  Splitter1->setObjectName("Splitter1");
  Splitter1->setChildrenCollapsible(false);
  Panel1 = new QWidget(Splitter1);
  Panel1->setObjectName("Panel1");
  auto* contents = new QVBoxLayout(Panel1);
  contents->setContentsMargins(0, 0, 0, 0);
  ListBox1 = new ListBox(Panel1);
  ListBox1->setObjectName("ListBox1");
  ListBoxMark = new ListBox(Panel1);
  ListBoxMark->setObjectName("ListBoxMark");
  ListBoxMark->SetShownText([](const std::string& entry) { return ToQ(ShownEntry(entry)); });
  ListBoxMark->hide();
  ListBoxMark->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ListBoxMark, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { PopupMenuMark->exec(ListBoxMark->viewport()->mapToGlobal(pos)); });
  contents->addWidget(ListBox1);
  contents->addWidget(ListBoxMark);
  connect(ListBox1, &ListBox::Clicked, this, &ReaderWindow::ShowSelectedEntry);
  connect(ListBoxMark, &ListBox::DoubleClicked, this, &ReaderWindow::OpenMarkClicked);

  // The page area: Panel8 with the transition picture and, in front of it in
  // the same place, Panel7 with the live page. Hiding Panel7 uncovers the picture.
  auto* pageArea = new QWidget(Splitter1);
  pageArea->setObjectName("PageArea");
  auto* stack = new QGridLayout(pageArea);
  stack->setContentsMargins(0, 0, 0, 0);
  Panel8 = new QWidget(pageArea);
  Panel8->setObjectName("Panel8");
  auto* pictureLayout = new QVBoxLayout(Panel8);
  pictureLayout->setContentsMargins(0, 0, 0, 0);
  PicShow1 = new TPicShow(Panel8);
  PicShow1->setObjectName("PicShow1");
  PicShow1->SetStyle(TransitionStyle);
  pictureLayout->addWidget(PicShow1);
  Panel7 = new QWidget(pageArea);
  Panel7->setObjectName("Panel7");
  auto* page = new QVBoxLayout(Panel7);
  page->setContentsMargins(0, 0, 0, 0);
  WebBrowser1 = new TPageView(Panel7);
  WebBrowser1->setObjectName("WebBrowser1");
  page->addWidget(WebBrowser1);
  stack->addWidget(Panel8, 0, 0);
  stack->addWidget(Panel7, 0, 0);
  Panel7->raise();
  connect(PicShow1, &TPicShow::finished, this, &ReaderWindow::TransitionFinished);
  TransitionLimit = new QTimer(this);
  TransitionLimit->setObjectName("TransitionLimit");
  TransitionLimit->setSingleShot(true);
  TransitionLimit->setInterval(kTransitionLimitMs);
  connect(TransitionLimit, &QTimer::timeout, this, [this] {
    PicShow1->Stop();      // emits finished, which ends the display
    TransitionFinished();  // in case it does not
  });
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  connect(Timer1, &QTimer::timeout, this, &ReaderWindow::ScrollTick);
  Splitter1->addWidget(Panel1);
  Splitter1->addWidget(pageArea);
  Splitter1->setStretchFactor(1, 1);
  Splitter1->setSizes({177, 800});
  connect(Splitter1, &QSplitter::splitterMoved, this, &ReaderWindow::SplitterMoved);

  column->addWidget(Panel2);
  column->addWidget(Splitter1, 1);
  setCentralWidget(central);
}

// Puts the toolbar where Panel2Tag says: 0 at the top, 1 at the bottom.
void ReaderWindow::ToggleToolbarPlace() {
  column_->removeWidget(Panel2);
  column_->insertWidget(Panel2Tag == 1 ? 1 : 0, Panel2);
}

// --- creation and closing -----------------------------------------------------

void ReaderWindow::FormCreate() {
  // The footer of exported pages and the appearance kept from the last run.
  std::string error;
  appearance = LoadAppearance(context_.setDir, context_.settings, &error);
  ApplyOptionsToMenus();
  ApplyPanelsFromAppearance();
  ShowTitlesInScript();  // the contents in the reader's script (reader_speech.cpp)
  if (!error.empty()) dialogs::Error(this, ToQ(error));
  mark = Mark{};
  LoadPositions();
}

void ReaderWindow::ApplyOptionsToMenus() {
  const auto check = [this](const char* name, bool on) { menu[name]->setChecked(on); };
  const char* spacing[] = {"NB0", "Nb1", "Nb2", "Nb3"};
  for (int i = 0; i < 4; ++i) check(spacing[i], appearance.spacing == i);
  check("NLeftDui", appearance.alignment == 0);
  check("NCenterDui", appearance.alignment == 1);
  const char* zoom[] = {"N51", "N11", "N21", "N31", "N41"};
  for (int i = 0; i < 5; ++i) check(zoom[i], appearance.zoomItem == i);
  const char* size[] = {"N6", "N12", "N22", "N32", "N42", "N52", "N61", "N71"};
  for (int i = 0; i < 8; ++i) check(size[i], appearance.fontSizeItem == i);
  check("N25", appearance.filterOn);
  check("N20", appearance.muted);
  check("N23", appearance.pageEffect == 0);
  check("N26", appearance.pageEffect == 1);
  check("N24", appearance.pageEffect == 2);
  for (const KeptOption& o : kKeptOptions)
    if (o.flag && !o.menuItem.empty()) check(o.menuItem.data(), appearance.*o.flag);
}

void ReaderWindow::ApplyPanelsFromAppearance() {
  // A position other than 0 and 1 is kept in the Tag but moves nothing.
  Panel2Tag = appearance.toolbarPosition;
  if (Panel2Tag == 0 || Panel2Tag == 1) ToggleToolbarPlace();
  btnHideTag = appearance.contentsHidden ? 1 : 0;
  btnHide->setText(appearance.contentsHidden ? QStringLiteral("显示目录") : QStringLiteral("隐藏目录"));
  Panel1->setVisible(!appearance.contentsHidden);
  ListBoxMarkTag = appearance.positionListShown ? 1 : 0;
  ListBox1->setVisible(!appearance.positionListShown);
  ListBoxMark->setVisible(appearance.positionListShown);
}

void ReaderWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  StopReadingAloud();
  StopScrolling();
  StopReadAhead();  // the book closes: its next chapter is not wanted any more
  // A page still behind its transition is uncovered now; the buttons work again at the next opening.
  CutTransition();
  PageBusy = false;
  if (ListBox1->Count() > 0) {
    emit bookClosing();  // the sync records the place in the page while it is still there
    // The state the files keep: the toolbar, the panels and the menus as they stand.
    appearance.toolbarPosition = Panel2Tag;
    appearance.contentsHidden = btnHideTag == 1;
    appearance.positionListShown = ListBoxMarkTag == 1;
    if (menu["N14"]->isChecked()) {
      // "退出时不修改自动标签": the reading is forgotten and no file is written.
      mark = Mark{};
      hide();
    } else {
      NoteOnShelf();  // before the last-read step forgets the reading
      Reading r = CurrentReading();
      Lines list = ListBoxMark->Items();
      qb::RecordLastRead(list, r, mark);
      TakeReading(r);
      SetMarkItems(list, ListBoxMark->ItemIndex());
      hide();
      ReaderBook book{{ListBox1->Items(), PageUrlList}, ListBox1->ItemIndex(), context_.siteName};
      // One message for the first file that could not be written.
      const std::string failed = qb::SaveClosingState(context_.setDir, list, book, appearance);
      if (!failed.empty()) dialogs::Error(this, QStringLiteral("无法写入文件：") + ToQ(failed));
    }
    emit bookClosed();
  }
  emit closed();
}

void ReaderWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized()) emit minimiseRequested();
}

// --- opening a book -----------------------------------------------------------

void ReaderWindow::OpenBook(const std::string& address, const std::string& name) {
  emit openingBook();
  BookName = name;
  emit bookOpening();  // the sync may bring the book's entry up to date before it is looked up
  hide();
  if (form4_) form4_->ShowFor(ProgressWork::ChapterList);
  RefreshBanner();
  ClearChapterLists();
  BookName = name;
  BookAddress = address;
  BookAuthor = std::exchange(nextAuthor_, std::string());
  if (BookAuthor.empty()) BookAuthor = ShelfAuthor(context_.setDir, context_.siteName, address);
  EnsureFolder(context_.appDir + "tmp\\");
  FetchWorker::Job job;
  job.site = SiteByName(context_.siteName);
  job.Mode = job.site ? JobKind::ChapterList : JobKind::Nothing;
  job.ItemAddress = BookAddress;
  job.ItemName = BookName;
  job.Folder = context_.appDir;
  job.settings = context_.settings;
  if (!workers_) return;
  workers_->Start(
      std::move(job), [this](FetchWorker* w, bool) { FinishChapterList(w); },
      [this](FetchWorker* w, bool) {
        w->Stop();
        TakeChapterList(w->job().Titles);
        // Said while the progress window still stands; the catalogue's ending follows.
        QWidget* owner = form4_ && form4_->isVisible() ? static_cast<QWidget*>(form4_) : this;
        const QString detail =
            QString::fromStdString(w->job().Contents.detail.empty() ? w->error() : w->job().Contents.detail);
        dialogs::Error(owner, QStringLiteral("目录页下载失败，这本书没有打开：\n") + detail);
        emit chapterListFailed();
      });
}

void ReaderWindow::FinishChapterList(FetchWorker* worker) {
  worker->Stop();
  TakeChapterList(worker->job().Titles);
  if (worker->job().SelectFirst && ListBox1->Count() > 0) ListBox1->SetItemIndex(0);
  emit chapterListReady();
  if (form4_ && form4_->isVisible()) {
    form4_->close();
    show();
  }
  // A contents page that failed is said, not shown as a book without chapters.
  const ContentsOutcome& contents = worker->job().Contents;
  if (contents.kind == ContentsOutcome::Kind::NotFetched) {
    dialogs::Error(this,
                   QStringLiteral("目录页下载失败，没有得到章节列表：\n") + QString::fromStdString(contents.detail));
  } else if (contents.kind == ContentsOutcome::Kind::NoChapters) {
    dialogs::Error(this, QStringLiteral("目录页中没有找到任何章节。"));
  }
  ShowCurrentChapter();
  if (contents.kind == ContentsOutcome::Kind::Chapters) NoteOnShelf();
}

// The book's row on the shelf follows the reader's opening and closing.
void ReaderWindow::NoteOnShelf() {
  const std::string failed =
      NoteShelfReading(context_.setDir, context_.siteName, BookAddress, BookName, ListBox1->ItemIndex(), ListBox1->Items(),
                       BookAuthor);
  if (!failed.empty()) std::fprintf(stderr, "quillbay: %s\n", GbkToUtf8(failed).c_str());
}

void ReaderWindow::TakeChapterList(ListPair& chapters) {
  ListBox1->SetItems(std::move(chapters.names));
  PageUrlList = std::move(chapters.addresses);
  MarkContentsAudit(*ListBox1);
}

// --- 换源 ------------------------------------------------------------------------

void ReaderWindow::SwitchSource() {
  if (ListBox1->Count() == 0 || BookName.empty()) return;
  SwitchSourceWindow window(this, context_.settings, context_.appDir, BookName, SiteByName(context_.siteName),
                            BookAddress);
  window.Start();
  if (window.exec() != QDialog::Accepted) return;
  SwitchToSource(window.chosen());
}

void ReaderWindow::SwitchToSource(SwitchCandidate chosen) {
  if (!chosen.site || chosen.contents.names.empty()) return;
  std::vector<std::string> oldTitles, newTitles;
  for (const auto& t : ListBox1->Items()) oldTitles.push_back(GbkToUtf8(t));
  for (const auto& t : chosen.contents.names) newTitles.push_back(GbkToUtf8(t));
  const int entry = SwitchedEntry(oldTitles, std::max(0, ListBox1->ItemIndex()), newTitles);
  // The site first (the catalogue keeps it; the context follows), then the
  // address and the contents: the next display rewrites the position entry.
  emit siteChosen(chosen.site->name);
  emit sourceSwitched(chosen.site->name);
  BookAddress = chosen.address;
  TakeChapterList(chosen.contents);
  if (entry >= 0 && entry < ListBox1->Count()) ListBox1->SetItemIndex(entry);
  ShowSelectedEntry();
  NoteOnShelf();  // the book's one shelf row follows it to the new site
}

void ReaderWindow::CancelOpening() {
  ClearChapterLists();
  hide();
}

void ReaderWindow::ClearChapterLists() {
  ListBox1->Clear();
  PageUrlList.clear();
  MarkContentsAudit(*ListBox1);
}

// --- showing an entry ---------------------------------------------------------

void ReaderWindow::RefreshBanner() {
  if (banner_) banner_->RefreshBanner(context_.settings);
}

void ReaderWindow::ShowSelectedEntry() {
  if (appearance.ZoomLevel < 0) ApplyZoom(2);
  if (ShowCount == 5) {
    ShowCount = 0;
    if (banner_) banner_->ClearNoticeStarted();
    RefreshBanner();
  } else {
    ++ShowCount;
  }
  ShowCurrentChapter();
}

void ReaderWindow::ShowCurrentChapter() {
  if (ListBox1->ItemIndex() < 0) {
    if (ListBox1->Count() == 0) return;
    ListBox1->SetItemIndex(0);
  }
  if (PopMarkOpenTag != 0) {
    // A position was just opened: its chapter, the first when it is not in the list.
    PopMarkOpenTag = 0;
    ListBox1->SetItemIndex(ChapterIndex);
    if (ListBox1->ItemIndex() < 0) ListBox1->SetItemIndex(0);
  }
  ChapterIndex = ListBox1->ItemIndex();
  if (PopMarkLockTag == 0) UpdateAutoPosition();
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setValue(10);
  RefreshBanner();
  ProgressBar1->setValue(20);
  EnsureFolder(context_.appDir + "tmp\\");
  ProgressBar1->setValue(30);

  const Site* site = SiteByName(context_.siteName);
  if (!site) {
    // No site: no page is built and the page area keeps what it showed.
    FinishDisplay(true);
    return;
  }
  // The page is fetched and composed beside the window; a newer request
  // supersedes this one, whose result is then dropped.
  if (PageBuilder* old = builder_.data()) old->Stop();
  ChapterPageRequest request;
  request.chapters = {ListBox1->Items(), PageUrlList};
  request.index = ChapterIndex;
  request.bookAddress = BookAddress;
  request.bookName = BookName;
  request.appearance = appearance;
  request.banner = banner_ ? banner_->BannerHtml() : std::string();
  request.script = script_;  // shown in the reader's script; the cache keeps what was fetched
  // --- read-ahead and "刷新" ---
  request.refresh = std::exchange(refreshNext_, false);
  // A read-ahead of this very entry is let finish, so its page comes from the
  // cache and is not fetched twice; any other one is not wanted any more.
  ReadAhead* ahead = readAhead_.data();
  if (ahead && (ahead->entry() != ChapterIndex || request.refresh)) {
    StopReadAhead();
    ahead = nullptr;
  }
  // --- end ---
  const unsigned generation = ++generation_;
  auto* builder = new PageBuilder(*site, context_.settings, context_.appDir, std::move(request), this);
  builder_ = builder;
  connect(builder, &PageBuilder::barStep, ProgressBar1, [this, builder](int by) {
    if (builder_ == builder) ProgressBar1->setValue(std::min(100, ProgressBar1->value() + by));
  });
  connect(builder, &PageBuilder::built, this,
          [this, generation](bool written) { PageBuilt(generation, written); });
  if (ahead && !ahead->isFinished()) {
    // Started once, whichever comes first: the read-ahead's end, or its having ended already.
    auto started = std::make_shared<bool>(false);
    const auto startOnce = [builder, started] {
      if (!std::exchange(*started, true)) builder->start();
    };
    connect(ahead, &QThread::finished, builder, startOnce);
    if (ahead->isFinished()) startOnce();
  } else {
    builder->start();
  }
}

void ReaderWindow::StartReadAhead(int entry) {
  StopReadAhead();
  const Site* site = SiteByName(context_.siteName);
  if (!site || entry < 0 || entry >= ListBox1->Count() || !ReadAhead::Wanted(context_.settings)) return;
  ChapterPageRequest request;
  request.chapters = {ListBox1->Items(), PageUrlList};
  request.index = entry;
  request.bookAddress = BookAddress;
  request.bookName = BookName;
  auto* ahead = new ReadAhead(*site, context_.settings, context_.appDir, std::move(request), this);
  readAhead_ = ahead;
  ahead->start(QThread::LowPriority);
}

ReadAhead* ReaderWindow::readAhead() const { return readAhead_.data(); }

void ReaderWindow::StopReadAhead() {
  // It ends by itself at once and releases itself; nothing waits for it here.
  if (ReadAhead* ahead = readAhead_.data()) ahead->Stop();
  readAhead_ = nullptr;
}

void ReaderWindow::PageBuilt(unsigned generation, bool written) {
  if (generation != generation_) return;  // a newer page was asked for meanwhile
  PageBuilder* builder = builder_.data();
  builder_ = nullptr;
  ProgressBar1->setValue(100);
  if (written) StartReadAhead(ChapterIndex + 1);  // the next chapter, while this one is read
  if (written) {
    switch (PresentPage()) {
      case Presented::Now:
        FinishDisplay(true);
        return;
      case Presented::Later:
        return;  // TransitionFinished ends the display
      case Presented::Failed:
        break;
    }
  }
  ShowBlank();
  if (!written && builder && builder->result().end == ChapterPageEnd::WriteFailed)
    dialogs::Error(this, QStringLiteral("无法写入文件：") + ToQ(builder->result().file));
  FinishDisplay(false);
}

ReaderWindow::Presented ReaderWindow::PresentPage() {
  const std::string page = context_.appDir + "tmp\\tmp.htm";
  // A public site's page may not show pictures from this machine or its local network.
  const Site* site = SiteByName(context_.siteName);
  WebBrowser1->SetLocalNetworkAllowed(!site || IsLocalOrigin(SiteBase(context_.settings, *site)));
  CutTransition();  // a newer page takes over from a transition still running
  // While reading aloud the page effects stand aside.
  if (appearance.pageEffect == kNoPageEffect || readingAloud_) {
    WebBrowser1->Navigate(page);
    return Presented::Now;
  }
  // The transition runs from the page shown now to a picture of the new one,
  // taken off-screen at the view's size and text size.
  const QImage from = WebBrowser1->Snapshot();
  const std::string snapshot = context_.appDir + "tmp\\tmp.jpg";
  QImage to = TPageView::RenderFile(page, WebBrowser1->size(), WebBrowser1->Zoom());
  // One snapshot file write at a time, in the order of the pages.
  if (snapshotWrite_.valid()) snapshotWrite_.wait();
  if (to.isNull()) {
    // No picture of the new page: the previous snapshot is shown instead.
    to = LoadSnapshot(snapshot);
    if (to.isNull()) return Presented::Failed;
  } else {
    // The file is written beside the transition; a write that fails keeps the previous file.
    snapshotWrite_ = SaveSnapshotBeside(to, snapshot);
  }
  Panel7->hide();
  AdvanceTransitionStyle(appearance.pageEffect, N24Tag, TransitionStyle);
  PicShow1->SetStyle(TransitionStyle);
  PicShow1->SetPictures(from, to);
  PicShow1->show();
  // The live page loads behind the picture before the transition starts, so an
  // end that comes at once finds it there.
  WebBrowser1->Navigate(page);
  transitionRunning_ = true;
  TransitionLimit->start();
  PicShow1->Execute();
  return Presented::Later;
}

void ReaderWindow::TransitionFinished() {
  if (!transitionRunning_) return;
  transitionRunning_ = false;
  TransitionLimit->stop();
  Panel7->show();
  FinishDisplay(true);
}

void ReaderWindow::CutTransition() {
  if (!transitionRunning_) return;
  transitionRunning_ = false;  // first, so that the end Stop emits is not taken for the display's
  TransitionLimit->stop();
  PicShow1->Stop();
  Panel7->show();
}

void ReaderWindow::FinishDisplay(bool withSound) {
  PageBusy = false;
  if (WebBrowser1->HasDocument()) WebBrowser1->Activate();
  if (withSound && !appearance.muted && !readingAloud_) PageTurnSound->Play();
  emit pageShown();
}

void ReaderWindow::ShowBlank() {
  WebBrowser1->Navigate("about:blank");
  PageBusy = false;
}

void ReaderWindow::goOnClick(int tag) {
  TransitionStyle = tag < 0 ? kStyleUnrollFromLeft : kStyleUnrollFromRight;
  PicShow1->SetStyle(TransitionStyle);
  if (PageBusy) return;
  PageBusy = true;
  // An index outside the list leaves no selection: the first entry is shown then.
  ListBox1->SetItemIndex(ListBox1->ItemIndex() + tag);
  ShowSelectedEntry();
}

void ReaderWindow::pReNewClick() {
  if (ListBox1->Count() == 0) return;
  WebBrowser1->Stop();
  ShowSelectedEntry();
}

void ReaderWindow::pHideClick() {
  if (btnHideTag == 1) {
    btnHideTag = 0;
    btnHide->setText(QStringLiteral("隐藏目录"));
    Panel1->show();
  } else {
    btnHideTag = 1;
    btnHide->setText(QStringLiteral("显示目录"));
    Panel1->hide();
  }
}

void ReaderWindow::ToggleMarkList() {
  if (ListBoxMarkTag == 0) {
    ListBox1->hide();
    ListBoxMark->show();
    ListBoxMarkTag = 1;
  } else if (ListBoxMarkTag == 1) {
    ListBoxMark->hide();
    ListBox1->show();
    ListBoxMarkTag = 0;
  }
  if (Panel1->isHidden()) pHideClick();
}

void ReaderWindow::ToggleToolbar() { Panel2->setVisible(Panel2->isHidden()); }

void ReaderWindow::JumpToEnd(int kind) {
  if (ListBox1->Count() > 0) {
    if (kind == 1) ListBox1->SetItemIndex(0);
    if (kind == 2) ListBox1->SetItemIndex(ListBox1->Count() - 1);
  }
  ShowSelectedEntry();
}

void ReaderWindow::SplitterMoved() {
  if (Panel1->width() >= 100) return;
  QList<int> sizes = Splitter1->sizes();
  const int total = sizes.value(0) + sizes.value(1);
  Splitter1->setSizes({100, std::max(0, total - 100)});
}

// --- reading positions ----------------------------------------------------------

Reading ReaderWindow::CurrentReading() const {
  Reading r{BookName, context_.siteName, BookAddress, std::to_string(ChapterIndex)};
  // The trailing fields: the title lets another site's contents find the chapter, the time tells the later reading.
  if (ChapterIndex >= 0 && ChapterIndex < ListBox1->Count()) r.ChapterTitle = ListBox1->Line(ChapterIndex);
  r.ReadAt = std::to_string(static_cast<long long>(std::time(nullptr)));
  r.Author = BookAuthor;
  return r;
}

namespace {

std::string FoldedName(std::string_view gbk) { return NormaliseBookKey(GbkToUtf8(gbk)); }

}  // namespace

void ReaderWindow::TakeReading(const Reading& r) {
  BookName = r.BookName;
  BookAddress = r.BookAddress;
  BookAuthor = r.Author;
  ChapterIndex = ChapterOf(r);
  emit siteChosen(r.SiteName);
}

void ReaderWindow::SetMarkItems(Lines list, int select) {
  if (list != ListBoxMark->Items()) ListBoxMark->SetItems(std::move(list));
  if (select >= 0 && select < ListBoxMark->Count() && select != ListBoxMark->ItemIndex())
    ListBoxMark->SetItemIndex(select);
}

void ReaderWindow::LoadPositions() {
  std::string error;
  Lines list = qb::LoadPositions(context_.setDir, &error);
  // One entry per book: entries of one book made apart on two sites are joined (the file follows at the close).
  JoinBookEntries(list, FoldedName);
  ListBoxMark->SetItems(std::move(list));
  if (!error.empty()) dialogs::Error(this, ToQ(error));
}

void ReaderWindow::UpdateAutoPosition() {
  Reading r = CurrentReading();
  Lines list = ListBoxMark->Items();
  const int selected = ListBoxMark->ItemIndex();
  // A book with an entry on another site goes on from the chapter of these contents that stands for its own.
  OtherSites other;
  other.fold = FoldedName;
  other.chapterHere = [this](const Reading& there) {
    std::vector<std::string> titles;
    for (const auto& t : ListBox1->Items()) titles.push_back(GbkToUtf8(t));
    ChapterHere here;
    here.entry = ResumedEntry(GbkToUtf8(there.ChapterTitle), ChapterOf(there), titles);
    if (here.entry < ListBox1->Count()) here.title = ListBox1->Line(here.entry);
    return here;
  };
  const PositionUpdate u = qb::UpdateAutoPosition(list, r, mark, ListBox1->ItemIndex(), &other);
  TakeReading(r);
  SetMarkItems(std::move(list), u.selectEntry >= 0 ? u.selectEntry : selected);
  if (u.chapter) {
    // The book resumes at its remembered chapter; one outside the list falls back to the first.
    ListBox1->SetItemIndex(*u.chapter);
    if (ListBox1->ItemIndex() < 0) ListBox1->SetItemIndex(0);
  }
  ChapterIndex = ListBox1->ItemIndex();
}

// --- reading-place sync -------------------------------------------------------

Lines ReaderWindow::PositionEntries() const { return ListBoxMark->Items(); }

void ReaderWindow::ReplacePositionEntries(Lines list) { SetMarkItems(std::move(list), ListBoxMark->ItemIndex()); }

double ReaderWindow::PagePlace() const {
  const TPageView::BodyMeasures m = WebBrowser1->Measures();
  const int range = m.scrollHeight - m.offsetHeight;
  return range > 0 ? std::clamp(static_cast<double>(m.scrollTop) / range, 0.0, 1.0) : 0.0;
}

void ReaderWindow::ScrollToPagePlace(double place) {
  const TPageView::BodyMeasures m = WebBrowser1->Measures();
  const int range = m.scrollHeight - m.offsetHeight;
  if (range > 0) WebBrowser1->ScrollBy(0, static_cast<int>(place * range) - m.scrollTop);
}

void ReaderWindow::OpenSavedBook(const ReaderBook& book, const std::string& name) {
  ListBox1->SetItems(book.chapters.names);
  PageUrlList = book.chapters.addresses;
  MarkContentsAudit(*ListBox1);
  ListBox1->SetItemIndex(book.selectedIndex);
  BookName = name;
  ShowSelectedEntry();
  show();
}

void ReaderWindow::OpenMarkClicked() {
  if (PopMarkLockTag == 1) return dialogs::Message(this, QStringLiteral("列表已锁定！"));
  if (ListBoxMark->Count() == 0 || ListBoxMark->ItemIndex() < 0) return;
  PopMarkOpenTag = 1;
  OpenPosition();
}

void ReaderWindow::OpenPosition() {
  const int s = ListBoxMark->ItemIndex();
  mark.CurrentEntry = s;
  Reading r = CurrentReading();
  ParseEntry(ListBoxMark->Line(s), r, mark);
  // The last-read entry keeps the prefix it names its book entry by.
  if (r.BookName != LastReadName()) mark.LinkedEntry = std::to_string(s);
  TakeReading(r);
  OpenBook(BookAddress, BookName);
  ToggleMarkList();
}

void ReaderWindow::DeleteMarkClicked() {
  if (PopMarkLockTag == 1) return dialogs::Message(this, QStringLiteral("列表已锁定！"));
  const int s = ListBoxMark->ItemIndex();
  if (s < 0) return;
  if (!dialogs::YesNo(this, QStringLiteral("提醒"), QStringLiteral("删除后不可恢复。确定？点击“否”取消"))) return;
  const bool current = DeletesCurrentReading(mark, s);
  if (current && !dialogs::YesNo(this, QStringLiteral("提醒"),
                                 QStringLiteral("你选择删除的标签是你正在看的小说。确定？点击“否”取消")))
    return;
  Lines list = ListBoxMark->Items();
  DeleteEntry(list, mark, s, current);
  // The file keeps the entry until the reader closes.
  SetMarkItems(std::move(list), -1);
}

void ReaderWindow::LockMarkClicked() {
  QAction* item = menu["PopMark_Lock"];
  const bool locking = PopMarkLockTag == 0;
  PopMarkLockTag = locking ? 1 : 0;
  item->setText(locking ? QStringLiteral("解锁自动标签列表") : QStringLiteral("锁定自动标签列表"));
  // A locked list is painted in the menu colour, an unlocked one in the window colour.
  QPalette p = ListBoxMark->palette();
  const QPalette system = QApplication::palette();
  p.setColor(QPalette::Base, locking ? system.color(QPalette::Button) : system.color(QPalette::Base));
  ListBoxMark->setPalette(p);
  if (ListBoxMark->isVisible()) {
    ListBoxMark->hide();
    ListBoxMark->show();
  }
}

void ReaderWindow::pSaveClick() {
  const QString filter = QStringLiteral("小说定位文件（*.Mark） (*.Mark)");
  // The dialog opens in SetDir, where position files are kept.
  const QString folder = QString::fromStdString(RealPath(context_.setDir).string());
  const auto chosen = dialogs::SaveFile(this, QString(), folder, filter, QStringLiteral("Mark"));
  if (!chosen) return;
  const ReaderBook book{{ListBox1->Items(), PageUrlList}, ListBox1->ItemIndex(), context_.siteName};
  if (const std::string failed = SavePositionFile(FromQ(*chosen), book); !failed.empty())
    dialogs::Error(this, QStringLiteral("无法写入文件：") + ToQ(failed));
}

// --- auto-scroll ----------------------------------------------------------------

void ReaderWindow::ToggleScrolling() {
  if (ScrollStopped) {
    menu["N16"]->setText(QStringLiteral("停止滚屏"));
    StartScrolling();
  } else {
    StopScrolling();
  }
}

void ReaderWindow::StartScrolling() {
  ScrollStopped = false;
  Timer1->setInterval(appearance.ScrollInterval);
  // An interval of 0 or below never ticks (a zero-interval timer would tick without pause).
  if (appearance.ScrollInterval > 0)
    Timer1->start();
  else
    Timer1->stop();
}

void ReaderWindow::StopScrolling() {
  menu["N16"]->setText(QStringLiteral("滚屏"));
  ScrollStopped = true;
  Timer1->stop();
}

void ReaderWindow::ScrollTick() {
  if (ScrollStopped) {
    Timer1->stop();
    return;
  }
  if (!WebBrowser1->HasDocument()) return;
  if (readingAloud_) return;  // the reading aloud keeps its sentence in view instead
  // Only while there is more of the page below the visible part; at the bottom
  // the timer goes on ticking, so the next chapter scrolls from its top.
  const TPageView::BodyMeasures m = WebBrowser1->Measures();
  if (m.scrollHeight > m.offsetHeight + m.scrollTop) WebBrowser1->ScrollBy(0, appearance.ScrollStep);
}

void ReaderWindow::AskScrollStep() {
  const auto typed = dialogs::Prompt(this, QStringLiteral("间距设置") + QString(7, ' '),
                                     QStringLiteral("输入每次滚屏的间距") + QString(8, ' '),
                                     QString::number(appearance.ScrollStep));
  // Cancel or a text that is no number leaves the step as it was, without a word.
  if (const auto n = typed ? ParseDecimal(FromQ(*typed)) : std::nullopt) appearance.ScrollStep = *n;
}

void ReaderWindow::AskScrollSpeed() {
  const auto typed = dialogs::Prompt(this, QStringLiteral("速度设置") + QString(7, ' '),
                                     QStringLiteral("输入滚屏的速度") + QString(8, ' '),
                                     QString::number(appearance.ScrollInterval));
  // Takes effect at the next start of scrolling; a running scroll keeps its pace.
  if (const auto n = typed ? ParseDecimal(FromQ(*typed)) : std::nullopt) appearance.ScrollInterval = *n;
}

// --- the page-turn effects and the sound ---------------------------------------

void ReaderWindow::SetPageEffect(int effect) {
  appearance.pageEffect = effect;
  ApplyOptionsToMenus();  // exactly one of the three is checked; the page is not rebuilt
}

void ReaderWindow::ToggleMute() {
  appearance.muted = !appearance.muted;
  ApplyOptionsToMenus();  // the caption stays "静音": the check mark carries the state
}

// --- the appearance commands --------------------------------------------------

void ReaderWindow::OptionChanged() {
  ApplyOptionsToMenus();
  pReNewClick();
}

void ReaderWindow::SetParagraphSpacing(int tag) {
  SetSpacing(appearance, tag);
  OptionChanged();
}

void ReaderWindow::SetTextAlignment(int tag) {
  SetAlignment(appearance, tag);
  OptionChanged();
}

void ReaderWindow::AskPageWidth() {
  const auto typed = dialogs::Prompt(this, QStringLiteral("页面宽度设置") + QString(7, ' '),
                                     QStringLiteral("输入页面宽度（像素值）") + QString(8, ' '),
                                     ToQ(appearance.PageWidthText));
  const std::optional<std::string> text = typed ? std::optional<std::string>(FromQ(*typed)) : std::nullopt;
  const bool reload = SetPageWidth(appearance, text, [this] {
    return dialogs::YesNo(this, QStringLiteral("提醒"), QStringLiteral("你设置的数值小于800像素。确定？点击“否”取消"));
  });
  if (reload) OptionChanged();
}

void ReaderWindow::ResetPageWidth() {
  ClearPageWidth(appearance);
  OptionChanged();
}

void ReaderWindow::ApplyZoom(int level) {
  WebBrowser1->SetZoom(qb::ApplyZoom(appearance, level));
  ApplyOptionsToMenus();
}

void ReaderWindow::PickColour(int tag) {
  const auto colour = dialogs::PickColor(this);
  if (!colour) return;
  SetColor(appearance, tag, ColorValue(colour->red(), colour->green(), colour->blue()));
  OptionChanged();
}

void ReaderWindow::PickPageFont() {
  const auto font = dialogs::PickFont(this);
  if (!font) return;
  // Qt names a family that several foundries make "Family [Foundry]"; a page names the family alone.
  QString family = font->family();
  if (const qsizetype at = family.lastIndexOf(QStringLiteral(" [")); at > 0 && family.endsWith(u']'))
    family.truncate(at);
  SetFontFace(appearance, FromQ(family));
  OptionChanged();
}

void ReaderWindow::ChooseFontSize(int n) {
  SetFontSize(appearance, n);
  OptionChanged();
}

void ReaderWindow::AskFilterWord() {
  const auto typed = dialogs::Prompt(this, QStringLiteral("过滤设置") + QString(4, ' '),
                                     QStringLiteral("设置页面中需要过滤的词语。注意：点击取消则取消过滤！") + QString(8, ' '),
                                     ToQ(appearance.FilterWord));
  SetFilterWord(appearance, typed ? std::optional<std::string>(FromQ(*typed)) : std::nullopt);
  ApplyOptionsToMenus();  // the filter acts from the next page on
}

// --- export -------------------------------------------------------------------

void ReaderWindow::ExportBook(bool pictures) { StartExport(ExportFormat::Html, pictures); }

void ReaderWindow::ExportBookAs(ExportFormat format) { StartExport(format, false); }

void ReaderWindow::StartExport(ExportFormat format, bool pictures) {
  if (exporter_) return;
  const Site* site = SiteByName(context_.siteName);
  if (!site) return;
  ExportRequest request;
  request.chapters = {ListBox1->Items(), PageUrlList};
  // Contents without a chapter (a contents page that failed) are never exported over an earlier book.
  if (ExportedEntryCount(*site, request.chapters) == 0) {
    dialogs::Error(this, QStringLiteral("目录中没有章节，没有可导出的内容。"));
    return;
  }
  if (!dialogs::YesNo(this, QStringLiteral("提醒"), QStringLiteral("下载小说可能需要很长时间。下载期间程序会隐藏。确定？")))
    return;
  std::string name = BookName;
  if (ExportNeedsName(name)) {
    const auto typed = dialogs::Prompt(this, QStringLiteral("信息"), QStringLiteral("指定书名"), QString());
    if (!typed || typed->isEmpty()) return;
    name = FromQ(*typed);
  }
  request.bookAddress = BookAddress;
  request.bookName = name;
  request.appearance = appearance;
  request.pictures = pictures;
  // --- the book exported in the reader's script ---
  request.script = script_;
  ConvertTitlesToScript(request);
  if (ExportFormatOf(format).folder) OfferToFinish(*site, request);
  KeepPlace();
  hide();
  emit exportStarted();
  QProgressBar* bar = form4_ ? form4_->ProgressBar1 : nullptr;
  if (form4_) form4_->ShowFor(ProgressWork::Export);
  auto* runner = new ExportRunner(*site, context_.settings, context_.appDir, std::move(request), format, {}, this);
  exporter_ = runner;
  if (bar) {
    connect(runner, &ExportRunner::barRange, bar, [bar](int total) {
      bar->setRange(0, std::max(1, total));
      bar->setValue(0);
    });
    connect(runner, &ExportRunner::chapterDone, bar, [bar](int, int done, int, bool) { bar->setValue(done); });
  }
  if (form4_) {
    // The chapters a second and the time left, from the real rate, under the bar.
    ProgressWindow* progress = form4_;
    connect(runner, &ExportRunner::chapterDone, progress,
            [progress](int, int done, int total, bool, const QString& rate) {
              progress->ShowNumbers(QStringLiteral("已导出 %1/%2 章　").arg(done).arg(total) + rate);
            });
  }
  connect(runner, &ExportRunner::exported, this, [this, runner] {
    const ExportFormat done = runner->format();
    const ExportResult result = runner->result();
    exporter_ = nullptr;
    emit exportEnded();
    if (form4_) form4_->close();
    ShowInPlace();
    if (ExportFormatOf(done).folder) {
      // --- failed chapters: on standard error too ---
      if (!result.failedEntries.empty()) ReportFailedChapters(result.failedEntries);
      ReportExportEnd(result);
    } else {
      ReportFileExportEnd(result);
    }
  });
  runner->start();
}

void ReaderWindow::OfferToFinish(const Site& site, ExportRequest& request) {
  const std::optional<ExportRecord> record = ReadExportRecord(context_.appDir, site, request.bookName);
  if (!record || record->empty()) return;
  const int first = std::max(site.driver->exportPage.firstEntry, 0);
  const int count = static_cast<int>(std::min(request.chapters.names.size(), request.chapters.addresses.size()));
  const int total = ExportedEntryCount(site, request.chapters);
  QStringList parts;
  if (record->unwrittenFrom)
    parts
        << QStringLiteral("导出到 %1/%2 章时中断").arg(std::clamp(*record->unwrittenFrom - first, 0, total)).arg(total);
  if (!record->failed.empty()) parts << QStringLiteral("%1 章未能下载").arg(record->failed.size());
  const QString question = QStringLiteral("上次导出这本书时") + parts.join(QStringLiteral("，")) +
                           QStringLiteral("。只导出这些章节？点击“否”导出全书");
  if (dialogs::YesNo(this, QStringLiteral("提醒"), question)) request.onlyEntries = record->Unfinished(first, count);
}

void ReaderWindow::KeepPlace() {
  keptGeometry_ = saveGeometry();
  keptState_ = windowState() & ~Qt::WindowMinimized;
}

void ReaderWindow::ShowInPlace() {
  // While the window is hidden the window manager may take its maximised
  // state away; it comes back with the state it had and, when it was not
  // maximised, its place and size. (A maximised window keeps its size while
  // hidden; given its normal geometry as well, it would be shown at that size
  // under the maximised state's frame.)
  if (!keptGeometry_.isEmpty() && !(keptState_ & (Qt::WindowMaximized | Qt::WindowFullScreen)))
    restoreGeometry(keptGeometry_);
  // Not centred again at the size it was first given.
  KeepOwnPlace(this);
  setWindowState(keptState_);
  show();
}

namespace {

// The folder or file a book went to, as the file system names it.
QString ShownPath(const std::string& gbkPath) { return QString::fromStdString(RealPath(gbkPath).string()); }

}  // namespace

QString ReaderWindow::FailedChaptersText(const std::vector<int>& entries, bool pageNames) const {
  // The titles as the contents list shows them, at most 20, then how many more.
  constexpr size_t kShown = 20;
  QString text = QStringLiteral("以下 %1 章未能下载，书中这些章节只有一句说明：").arg(entries.size());
  const std::vector<std::string> titles = ListBox1->Items();
  for (size_t i = 0; i < entries.size() && i < kShown; ++i) {
    const auto n = static_cast<size_t>(entries[i]);
    const QString title = n < titles.size() ? ToQ(titles[n]) : QString::number(entries[i]);
    text += "\n" + (pageNames ? QString::number(entries[i]) + QStringLiteral(".htm ") + title : title);
  }
  if (entries.size() > kShown) text += QStringLiteral("\n……另有 %1 章").arg(entries.size() - kShown);
  return text;
}

void ReaderWindow::ReportExportEnd(const ExportResult& result) {
  const QString folder = ShownPath(result.folder);
  QString text;
  switch (result.end) {
    case ExportEnd::NoChapters:
      return dialogs::Error(this, QStringLiteral("目录中没有章节，没有导出任何文件。"));
    case ExportEnd::Failed:
      dialogs::Error(this, ToQ(result.error));
      if (result.pages == 0) return;
      text =
          QStringLiteral("导出没有完成：已导出 %1/%2 章，保存在\n%3").arg(result.listed).arg(result.total).arg(folder);
      break;
    case ExportEnd::Stopped:
      if (result.pages == 0)
        return dialogs::Message(this, QStringLiteral("导出已取消，没有写入任何章节，原有的文件保持不变。"));
      text = QStringLiteral("导出已取消：已导出 %1/%2 章，保存在\n%3").arg(result.listed).arg(result.total).arg(folder);
      break;
    case ExportEnd::Finished:
      text = QStringLiteral("导出完成：共 %1 章，保存在\n%2").arg(result.total).arg(folder);
      break;
  }
  if (result.unwrittenFrom) text += QStringLiteral("\n再次导出这本书时可以只导出其余的章节。");
  if (!result.failedEntries.empty()) text += "\n\n" + FailedChaptersText(result.failedEntries, true);
  if (!result.borrowed.empty())
    text += QStringLiteral("\n\n%1 章取自其他书源，书末列出了这些章节。").arg(result.borrowed.size());
  if (dialogs::MessageWithButton(this, text, QStringLiteral("打开文件夹")) && !OpenLocalPath(folder.toStdString()))
    dialogs::Error(this, QStringLiteral("无法打开：") + folder);
}

void ReaderWindow::ReportFileExportEnd(const ExportResult& result) {
  switch (result.end) {
    case ExportEnd::NoChapters:
      return dialogs::Error(this, QStringLiteral("目录中没有章节，没有写入文件，原有的文件保持不变。"));
    case ExportEnd::Failed:
      return dialogs::Error(this, QStringLiteral("无法写入：") + ToQ(result.error));
    case ExportEnd::Stopped:
      return dialogs::Message(this, QStringLiteral("导出已取消，没有写入文件，原有的文件保持不变。"));
    case ExportEnd::Finished:
      break;
  }
  const QString path = ShownPath(result.file);
  QString text = QStringLiteral("导出完成：共 %1 章，保存在\n%2").arg(result.chapters).arg(path);
  if (!result.failedEntries.empty()) text += "\n\n" + FailedChaptersText(result.failedEntries, false);
  if (!result.borrowed.empty())
    text += QStringLiteral("\n\n%1 章取自其他书源，书末列出了这些章节。").arg(result.borrowed.size());
  if (dialogs::MessageWithButton(this, text, QStringLiteral("打开文件")) && !OpenLocalPath(path.toStdString()))
    dialogs::Error(this, QStringLiteral("无法打开：") + path);
}

void ReaderWindow::ReportFailedChapters(const std::vector<int>& entries) {
  std::cerr << entries.size() << " chapters failed (quillbay-cli export ... --retry-failed fetches them again):\n";
  for (const int n : entries) {
    const QString title = n < ListBox1->Count() ? ToQ(ListBox1->Line(n)) : QString();
    std::cerr << "  " << n << ".htm " << title.toStdString() << "\n";
  }
  std::cerr.flush();
}

void ReaderWindow::CancelExport() {
  if (ExportRunner* runner = exporter_.data()) runner->Stop();
}

// --- keys ---------------------------------------------------------------------

bool ReaderWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && isVisible()) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->window() == this && FormShortCut(static_cast<QKeyEvent*>(event)->key())) return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

bool ReaderWindow::FormShortCut(int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      BtnNext->click();
      return true;
    case Qt::Key_Control:
      BtnBack->click();
      return true;
    case Qt::Key_Escape:
      close();
      return true;
    case Qt::Key_M:
      ToggleMarkList();
      return true;
    case Qt::Key_T:
      ToggleToolbar();
      return true;
    case Qt::Key_S:
      SwitchSource();
      return true;
    case Qt::Key_F1:
      JumpToEnd(1);
      return true;
    case Qt::Key_F2:
      menu["N16"]->trigger();
      return true;
    case Qt::Key_F3:
      emit forumRequested();
      return true;
    case Qt::Key_F8:
      btnHide->click();
      return true;
    // --- read aloud: F5 starts or stops, F6 pauses or resumes ---
    case Qt::Key_F5:
      if (EnsureSpeech()) ToggleReadingAloud();
      return true;
    case Qt::Key_F6:
      TogglePauseReading();
      return true;
    case Qt::Key_F10:
      ExportBook(true);
      return true;
    case Qt::Key_F11:
      ExportBook(false);
      return true;
    case Qt::Key_F12:
      JumpToEnd(2);
      return true;
    default:
      return false;
  }
}

}  // namespace qb
