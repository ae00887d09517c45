// The platform layer: dialogs and their test queues, the skin engine and the
// bundled skins, tool-tip timing, the list box, the tray icon, the browser hook
// and the X11 hot key. Runs offscreen; the cases that need a real X server (hot
// key, tray) run apart with QT_QPA_PLATFORM=xcb (tests/platform.cmake). Without
// a display they skip, unless QB_REQUIRE_DISPLAY is set (scripts/test.sh sets
// it and starts Xvfb): then a missing display or tray is a failure.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "desktop/browser.h"
#include "desktop/dialogs.h"
#include "desktop/hints.h"
#include "desktop/hotkey.h"
#include "desktop/list_box.h"
#include "desktop/page_sound.h"
#include "desktop/placement.h"
#include "desktop/skin.h"
#include "desktop/tray.h"
#include "temp_dir.h"

// Xlib last: its macros clash with Qt's names.
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace qb {
namespace {

using test::TempDir;

const QString kAppName = QStringLiteral("书湾测试");

// Runs the event loop until `done` holds or `ms` have passed.
bool WaitFor(const std::function<bool()>& done, int ms = 3000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// Acts on the next modal dialog once it is up; the action runs from the
// dialog's own event loop and must close it. Gives up after five seconds, so a
// dialog that never opens fails the test instead of leaving it waiting.
template <typename Dialog>
void WhenDialogOpens(std::function<void(Dialog*)> act) {
  auto* timer = new QTimer;
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  QObject::connect(timer, &QTimer::timeout, [timer, clock, act = std::move(act)] {
    if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(dialog);
    } else if (clock->elapsed() > 5000) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "the expected dialog did not open";
    }
  });
  timer->start(10);
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(bytes);
}

QString Q(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// ---------------------------------------------------------------------------
// Dialogs in test mode: the queued answers are taken oldest first and no real
// dialog ever opens.

class DialogQueues : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogs::SetTestMode(true);
    dialogs::ClearQueues();
    // A real dialog would block the test: close it and fail.
    QObject::connect(&guard_, &QTimer::timeout, [] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        ADD_FAILURE() << "a real dialog opened in test mode: " << dialog->windowTitle().toStdString();
        dialog->reject();
      }
    });
    guard_.start(20);
  }
  void TearDown() override {
    guard_.stop();
    dialogs::ClearQueues();
    dialogs::SetTestMode(false);
  }

 private:
  QTimer guard_;
};

TEST_F(DialogQueues, YesNoTakesAnswersInOrderThenSaysNo) {
  dialogs::QueueYesNo(true);
  dialogs::QueueYesNo(false);
  dialogs::QueueYesNo(true);
  EXPECT_EQ(dialogs::PendingAnswers(), 3);

  EXPECT_TRUE(dialogs::YesNo(nullptr, "删除", "删除这本书？"));
  EXPECT_FALSE(dialogs::YesNo(nullptr, "删除", "删除这本书？"));
  EXPECT_TRUE(dialogs::YesNo(nullptr, "删除", "删除这本书？"));
  EXPECT_FALSE(dialogs::YesNo(nullptr, "删除", "没有答案就是否"));
  EXPECT_EQ(dialogs::PendingAnswers(), 0);
  EXPECT_TRUE(dialogs::TakeMessages().empty()) << "a Yes/No question is not a message";
}

TEST_F(DialogQueues, PromptTakesTextsAndCancelsInOrderThenCancels) {
  dialogs::QueueText(QStringLiteral("甲"));
  dialogs::QueueText(std::nullopt);
  dialogs::QueueText(QString());  // OK on an empty field is not a cancel
  dialogs::QueueText(QStringLiteral("乙 "));

  EXPECT_EQ(dialogs::Prompt(nullptr, "书名", "书名：", "初始"), QStringLiteral("甲"));
  EXPECT_EQ(dialogs::Prompt(nullptr, "书名", "书名：", "初始"), std::nullopt);
  EXPECT_EQ(dialogs::Prompt(nullptr, "书名", "书名：", "初始"), QString());
  EXPECT_EQ(dialogs::Prompt(nullptr, "书名", "书名：", "初始"), QStringLiteral("乙 "));
  EXPECT_EQ(dialogs::Prompt(nullptr, "书名", "书名：", "初始"), std::nullopt) << "no answer left: a cancel";
}

TEST_F(DialogQueues, OpenAndSaveShareOneFileNameQueue) {
  dialogs::QueueFileName(QStringLiteral("/tmp/一.skn"));
  dialogs::QueueFileName(std::nullopt);
  dialogs::QueueFileName(QStringLiteral("/tmp/二"));

  EXPECT_EQ(dialogs::OpenFile(nullptr, "打开", "/tmp", "*.skn", "skn"), QStringLiteral("/tmp/一.skn"));
  EXPECT_EQ(dialogs::SaveFile(nullptr, "保存", "/tmp", "*.skn", "skn"), std::nullopt);
  EXPECT_EQ(dialogs::SaveFile(nullptr, "保存", "/tmp", "*.skn", "skn"), QStringLiteral("/tmp/二"));
  EXPECT_EQ(dialogs::OpenFile(nullptr, "打开", "/tmp", "*.skn", "skn"), std::nullopt);
}

// A relative name is what the user types into the name field: it is taken in
// the folder the dialog opens in, with the default suffix when it has none.
// Every file dialog asked for is recorded with where it opens.
TEST_F(DialogQueues, ARelativeNameIsTakenInTheDialogsFolder) {
  dialogs::QueueFileName(QStringLiteral("书签"));
  dialogs::QueueFileName(QStringLiteral("书签.old"));
  dialogs::QueueFileName(QStringLiteral("子/书签"));
  EXPECT_EQ(dialogs::SaveFile(nullptr, "", "/home/u/set", "*.Mark", "Mark"), QStringLiteral("/home/u/set/书签.Mark"));
  EXPECT_EQ(dialogs::SaveFile(nullptr, "", "/home/u/set/", "*.Mark", "Mark"), QStringLiteral("/home/u/set/书签.old"));
  EXPECT_EQ(dialogs::OpenFile(nullptr, "", "/home/u/set", "*", ""), QStringLiteral("/home/u/set/子/书签"));
  const std::vector<dialogs::FileDialogRequest> asked = dialogs::TakeFileDialogs();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_TRUE(asked[0].save);
  EXPECT_EQ(asked[0].folder, QStringLiteral("/home/u/set"));
  EXPECT_EQ(asked[0].filter, QStringLiteral("*.Mark"));
  EXPECT_EQ(asked[0].defaultSuffix, QStringLiteral("Mark"));
  EXPECT_FALSE(asked[2].save);
  EXPECT_TRUE(dialogs::TakeFileDialogs().empty()) << "taking empties the record";
}

// An answer queued for one kind of dialog never answers another kind.
TEST_F(DialogQueues, KindsDoNotTakeEachOthersAnswers) {
  dialogs::QueueYesNo(true);
  dialogs::QueueFileName(QStringLiteral("/tmp/a"));
  EXPECT_EQ(dialogs::Prompt(nullptr, "t", "l", "i"), std::nullopt);
  dialogs::QueueText(QStringLiteral("文字"));
  EXPECT_EQ(dialogs::PendingAnswers(), 3);

  EXPECT_EQ(dialogs::OpenFile(nullptr, "t", "/tmp", "*", ""), QStringLiteral("/tmp/a"));
  EXPECT_TRUE(dialogs::YesNo(nullptr, "t", "q"));
  EXPECT_EQ(dialogs::Prompt(nullptr, "t", "l", "i"), QStringLiteral("文字"));
  EXPECT_EQ(dialogs::PendingAnswers(), 0);
}

TEST_F(DialogQueues, MessagesAndErrorsAreRecordedInOrder) {
  dialogs::Message(nullptr, QStringLiteral("下载完成"));
  dialogs::Error(nullptr, QStringLiteral("无法连接 <http://a/>"));
  dialogs::Message(nullptr, QStringLiteral("下载完成"));
  EXPECT_EQ(dialogs::TakeMessages(),
            (std::vector<QString>{QStringLiteral("下载完成"), QStringLiteral("无法连接 <http://a/>"),
                                  QStringLiteral("下载完成")}));
  EXPECT_TRUE(dialogs::TakeMessages().empty()) << "taking empties the record";
}

TEST_F(DialogQueues, ClearQueuesDropsAnswersAndMessages) {
  dialogs::QueueYesNo(true);
  dialogs::QueueText(QStringLiteral("x"));
  dialogs::QueueFileName(QStringLiteral("/x"));
  dialogs::Message(nullptr, QStringLiteral("m"));
  dialogs::ClearQueues();
  EXPECT_EQ(dialogs::PendingAnswers(), 0);
  EXPECT_TRUE(dialogs::TakeMessages().empty());
  EXPECT_FALSE(dialogs::YesNo(nullptr, "t", "q"));
}

// ---------------------------------------------------------------------------
// The real dialogs (test mode off), driven from their own event loop.

class RealDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dialogs::TestMode());
    // A dialog left open (an action that did not close it, or one that Qt
    // opened on top) fails the test instead of hanging it.
    QObject::connect(&watchdog_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal != lastModal_) {
        lastModal_ = modal;
        openFor_.start();
      } else if (modal && openFor_.elapsed() > 3000) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ADD_FAILURE() << "a dialog stayed open: " << modal->metaObject()->className() << " \""
                      << modal->windowTitle().toStdString() << "\" " << (box ? box->text().toStdString() : "");
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
      }
    });
    openFor_.start();
    watchdog_.start(50);
  }

 private:
  QTimer watchdog_;
  QPointer<QWidget> lastModal_;
  QElapsedTimer openFor_;
};

struct BoxCase {
  const char* name;
  void (*show)(QWidget*, const QString&);
  QMessageBox::Icon icon;
};

class RealMessageBox : public RealDialogs, public ::testing::WithParamInterface<BoxCase> {};

// The title is the program's name, and the text is shown as it is: markup in a
// message (a page fragment, an address in angle brackets) is not rendered.
TEST_P(RealMessageBox, ShowsPlainTextUnderTheProgramsName) {
  const QString text = QStringLiteral("<b>不是粗体</b> <http://a/> ");
  bool seen = false;
  WhenDialogOpens<QMessageBox>([&](QMessageBox* box) {
    seen = true;
    EXPECT_EQ(box->windowTitle(), kAppName);
    EXPECT_EQ(box->text(), text);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->icon(), GetParam().icon);
    box->accept();
  });
  GetParam().show(nullptr, text);
  EXPECT_TRUE(seen);
}

INSTANTIATE_TEST_SUITE_P(Boxes, RealMessageBox,
                         ::testing::Values(BoxCase{"Message", &dialogs::Message, QMessageBox::Information},
                                           BoxCase{"Error", &dialogs::Error, QMessageBox::Critical}),
                         [](const auto& info) { return std::string(info.param.name); });

struct YesNoCase {
  const char* name;
  const char* click;  // the button's text; nullptr closes the box with Escape
  bool expected;
};

class RealYesNo : public RealDialogs, public ::testing::WithParamInterface<YesNoCase> {};

TEST_P(RealYesNo, AnswersWhatWasClicked) {
  WhenDialogOpens<QMessageBox>([&](QMessageBox* box) {
    EXPECT_EQ(box->windowTitle(), QStringLiteral("删除"));
    EXPECT_EQ(box->text(), QStringLiteral("删除《江湖》？"));
    if (!GetParam().click) {
      box->reject();
      return;
    }
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == QString::fromUtf8(GetParam().click)) return button->click();
    }
    ADD_FAILURE() << "no button " << GetParam().click;
    box->reject();
  });
  EXPECT_EQ(dialogs::YesNo(nullptr, QStringLiteral("删除"), QStringLiteral("删除《江湖》？")), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Answers, RealYesNo,
                         ::testing::Values(YesNoCase{"Yes", "是", true}, YesNoCase{"No", "否", false},
                                           YesNoCase{"EscapeIsNo", nullptr, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Caption, label (trailing spaces and markup included) and the initial text
// reach the dialog; OK returns the typed text, Cancel nothing.
TEST_F(RealDialogs, PromptShowsItsLabelExactly) {
  const QString label = QStringLiteral("请输入<b>书名</b>：  ");
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    WhenDialogOpens<QInputDialog>([&](QInputDialog* dialog) {
      EXPECT_EQ(dialog->windowTitle(), QStringLiteral("新书"));
      EXPECT_EQ(dialog->labelText(), label);
      bool shown = false;
      for (QLabel* l : dialog->findChildren<QLabel*>()) {
        if (l->text() == label) shown = l->textFormat() == Qt::PlainText;
      }
      EXPECT_TRUE(shown) << "the label is shown as plain text";
      EXPECT_EQ(dialog->textValue(), QStringLiteral("旧名"));
      dialog->setTextValue(QStringLiteral("新名 "));
      ok ? dialog->accept() : dialog->reject();
    });
    const std::optional<QString> answer =
        dialogs::Prompt(nullptr, QStringLiteral("新书"), label, QStringLiteral("旧名"));
    if (ok) {
      EXPECT_EQ(answer, QStringLiteral("新名 "));
    } else {
      EXPECT_EQ(answer, std::nullopt);
    }
  }
}

// Types a name into the file dialog's name field, as the user would (selectFile
// leaves a focused field alone and waits for the folder to be read).
void TypeFileName(QFileDialog* dialog, const QString& name) {
  auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(field, nullptr);
  field->setText(name);
}

// The save dialog appends the default suffix to a name typed without one.
TEST_F(RealDialogs, SaveFileAddsTheDefaultSuffix) {
  TempDir dir;
  WhenDialogOpens<QFileDialog>([&](QFileDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("另存皮肤"));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    TypeFileName(dialog, QStringLiteral("我的"));
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog's own accept, which is protected there
  });
  EXPECT_EQ(dialogs::SaveFile(nullptr, QStringLiteral("另存皮肤"), Q(dir.path()), QStringLiteral("皮肤文件 (*.skn)"),
                              QStringLiteral("skn")),
            Q(dir.path() / "我的.skn"));
}

TEST_F(RealDialogs, OpenFileReturnsTheChosenFileOrNothing) {
  TempDir dir;
  const QString file = Q(dir.path() / "青瓷.skn");
  WriteFile(file, "QLabel {}");
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "Open" : "Cancel");
    WhenDialogOpens<QFileDialog>([&](QFileDialog* dialog) {
      EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
      EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
      TypeFileName(dialog, QStringLiteral("青瓷.skn"));
      ok ? static_cast<QDialog*>(dialog)->accept() : dialog->reject();
    });
    const std::optional<QString> chosen = dialogs::OpenFile(nullptr, QStringLiteral("打开皮肤"), Q(dir.path()),
                                                            QStringLiteral("皮肤文件 (*.skn)"), QStringLiteral("skn"));
    if (ok) {
      EXPECT_EQ(chosen, file);
    } else {
      EXPECT_EQ(chosen, std::nullopt);
    }
  }
}

// ---------------------------------------------------------------------------
// The skin engine.

class SkinTest : public ::testing::Test {
 protected:
  void TearDown() override { qApp->setStyleSheet({}); }
  QString File(const char* name) const { return Q(dir_.path() / name); }
  TempDir dir_;
};

struct ActivateCase {
  const char* name;
  std::function<QString(const TempDir&)> prepare;  // makes the skin file, returns its path
  bool ok;
  QString sheet;  // in effect afterwards
};

class SkinActivate : public SkinTest, public ::testing::WithParamInterface<ActivateCase> {};

// Whatever skin was on before, afterwards exactly the new sheet is in effect,
// or none at all when the file cannot be read.
TEST_P(SkinActivate, LeavesOnlyTheNewSheet) {
  const ActivateCase& c = GetParam();
  qApp->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
  SkinEngine engine;
  const QString path = c.prepare(dir_);
  engine.SetSkinFile(path);
  QString error;
  EXPECT_EQ(engine.Activate(&error), c.ok);
  EXPECT_EQ(engine.active(), c.ok);
  EXPECT_EQ(engine.styleSheet(), c.sheet);
  EXPECT_EQ(qApp->styleSheet(), c.sheet);
  if (c.ok) {
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  } else {
    EXPECT_TRUE(error.contains(QFileInfo(path).fileName())) << "the error names the file: " << error.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SkinActivate,
    ::testing::Values(ActivateCase{"NoSkinFile", [](const TempDir&) { return QString(); }, true, {}},
                      ActivateCase{"EmptyFile",
                                   [](const TempDir& d) {
                                     const QString p = Q(d.path() / "空.skn");
                                     WriteFile(p, {});
                                     return p;
                                   },
                                   true,
                                   {}},
                      ActivateCase{"Utf8Sheet",
                                   [](const TempDir& d) {
                                     const QString p = Q(d.path() / "试.skn");
                                     WriteFile(p, "/* Quillbay skin: 试 */\nQLabel { color: #123456; }\n");
                                     return p;
                                   },
                                   true, QStringLiteral("/* Quillbay skin: 试 */\nQLabel { color: #123456; }\n")},
                      ActivateCase{"ByteOrderMarkIsDropped",
                                   [](const TempDir& d) {
                                     const QString p = Q(d.path() / "bom.skn");
                                     WriteFile(p, "\xEF\xBB\xBFQLabel { color: blue; }");
                                     return p;
                                   },
                                   true, QStringLiteral("QLabel { color: blue; }")},
                      ActivateCase{"MissingFile", [](const TempDir& d) { return Q(d.path() / "没有.skn"); }, false, {}},
                      ActivateCase{"Folder",
                                   [](const TempDir& d) {
                                     const QString p = Q(d.path() / "夹.skn");
                                     QDir().mkpath(p);
                                     return p;
                                   },
                                   false,
                                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SkinTest, DeactivateUnskins) {
  const QString path = File("a.skn");
  WriteFile(path, "QLabel { color: green; }");
  SkinEngine engine;
  engine.SetSkinFile(path);
  ASSERT_TRUE(engine.Activate());
  ASSERT_FALSE(qApp->styleSheet().isEmpty());
  engine.Deactivate();
  EXPECT_FALSE(engine.active());
  EXPECT_TRUE(engine.styleSheet().isEmpty());
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

QStringList BundledSkinNames() {
  QStringList names;
  QDirIterator it(QStringLiteral(":/skins"), {QStringLiteral("*.skn")}, QDir::Files);
  while (it.hasNext()) names << QFileInfo(it.next()).fileName();
  names.sort();
  return names;
}

TEST_F(SkinTest, InstallCreatesTheFolderAndCopiesEveryBundledSkin) {
  const QString folder = File("甲/乙/Skin");
  SkinEngine::InstallBundledSkins(folder);
  const QStringList bundled = BundledSkinNames();
  EXPECT_GE(bundled.size(), 4);
  const QStringList installed = QDir(folder).entryList({QStringLiteral("*.skn")}, QDir::Files, QDir::Name);
  EXPECT_EQ(installed, bundled);
  for (const QString& name : bundled) {
    SCOPED_TRACE(name.toStdString());
    const QString copy = QDir(folder).filePath(name);
    EXPECT_EQ(ReadAll(copy), ReadAll(":/skins/" + name));
    // The copies are the user's to edit; resource files are read-only.
    EXPECT_TRUE(QFileInfo(copy).permissions() & QFileDevice::WriteOwner);
  }
}

// A file of the same name is the user's: neither the first install nor a later
// one replaces it, while the missing skins are still added.
TEST_F(SkinTest, InstallNeverOverwritesAUsersFile) {
  const QStringList bundled = BundledSkinNames();
  ASSERT_GE(bundled.size(), 2);
  const QString folder = File("Skin");
  QDir().mkpath(folder);
  const QString mine = QDir(folder).filePath(bundled[0]);
  WriteFile(mine, "/* mine */");

  SkinEngine::InstallBundledSkins(folder);
  EXPECT_EQ(ReadAll(mine), "/* mine */");
  const QString second = QDir(folder).filePath(bundled[1]);
  EXPECT_EQ(ReadAll(second), ReadAll(":/skins/" + bundled[1]));

  WriteFile(second, "/* edited */");
  SkinEngine::InstallBundledSkins(folder);
  EXPECT_EQ(ReadAll(mine), "/* mine */");
  EXPECT_EQ(ReadAll(second), "/* edited */");
}

// Every style sheet warning Qt prints while a test runs.
class WarningCatcher final {
 public:
  WarningCatcher() { previous_ = qInstallMessageHandler(&Handle); }
  ~WarningCatcher() { qInstallMessageHandler(previous_); }
  static QStringList& Seen() {
    static QStringList seen;
    return seen;
  }

 private:
  static void Handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // The offscreen platform's notices about window features are no skin's fault.
    if (type == QtDebugMsg || type == QtInfoMsg || text.startsWith(QStringLiteral("This plugin does not support")))
      return;
    Seen() << text;
  }
  QtMessageHandler previous_ = nullptr;
};

// A classic window with every kind of widget the skins style.
std::unique_ptr<QMainWindow> SampleWindow() {
  auto window = std::make_unique<QMainWindow>();
  window->menuBar()->addMenu(QStringLiteral("文件(&F)"))->addAction(QStringLiteral("打开"));
  auto* central = new QWidget;
  auto* row = new QHBoxLayout(central);
  auto* list = new ListBox;
  std::vector<std::string> lines;
  for (int i = 0; i < 50; ++i) lines.push_back(Gbk("第" + std::to_string(i + 1) + "章"));
  list->SetItems(lines);
  list->SetItemIndex(1);
  row->addWidget(list);
  auto* panel = new QFrame;
  panel->setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(panel);
  column->addWidget(new QLabel(QStringLiteral("书名")));
  column->addWidget(new QLineEdit(QStringLiteral("搜索")));
  column->addWidget(new QComboBox);
  column->addWidget(new QSpinBox);
  column->addWidget(new QCheckBox(QStringLiteral("勾选")));
  column->addWidget(new QRadioButton(QStringLiteral("单选")));
  column->addWidget(new QPushButton(QStringLiteral("下载")));
  auto* progress = new QProgressBar;
  progress->setValue(40);
  column->addWidget(progress);
  row->addWidget(panel);
  window->setCentralWidget(central);
  window->statusBar()->showMessage(QStringLiteral("就绪"));
  window->resize(480, 320);
  return window;
}

QString SkinTestName(const QString& file) {
  static const std::map<QString, std::string> pinyin = {{QStringLiteral("青瓷.skn"), "Qingci"},
                                                        {QStringLiteral("墨夜.skn"), "Moye"},
                                                        {QStringLiteral("宣纸.skn"), "Xuanzhi"},
                                                        {QStringLiteral("海蓝.skn"), "Hailan"}};
  const auto found = pinyin.find(file);
  if (found != pinyin.end()) return QString::fromStdString(found->second);
  return QString::fromLatin1(file.toUtf8().toHex());
}

class BundledSkin : public SkinTest, public ::testing::WithParamInterface<QString> {};

// Installed and activated, a bundled skin is in effect exactly as written, Qt
// parses it without a complaint, and every picture it names exists.
TEST_P(BundledSkin, AppliesCleanly) {
  const QString folder = File("Skin");
  SkinEngine::InstallBundledSkins(folder);
  const QString path = QDir(folder).filePath(GetParam());
  SkinEngine engine;
  engine.SetSkinFile(path);
  QString error;
  ASSERT_TRUE(engine.Activate(&error)) << error.toStdString();
  const QString text = QString::fromUtf8(ReadAll(path));
  EXPECT_EQ(qApp->styleSheet(), text);
  EXPECT_TRUE(text.startsWith("/* Quillbay skin: " + QFileInfo(path).completeBaseName() + " */"));

  WarningCatcher::Seen().clear();
  {
    WarningCatcher catcher;
    std::unique_ptr<QMainWindow> window = SampleWindow();
    window->show();
    window->grab();
  }
  EXPECT_TRUE(WarningCatcher::Seen().isEmpty()) << WarningCatcher::Seen().join('\n').toStdString();

  static const QRegularExpression url(QStringLiteral(R"(url\(([^)]+)\))"));
  for (auto match = url.globalMatch(text); match.hasNext();) {
    const QString picture = match.next().captured(1);
    EXPECT_TRUE(QFile::exists(picture)) << picture.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Bundled, BundledSkin, ::testing::ValuesIn(BundledSkinNames()),
                         [](const auto& info) { return SkinTestName(info.param).toStdString(); });

// ---------------------------------------------------------------------------
// Tool-tip timing and the list box's tip.

// The show delay comes from the application's style, also once a style sheet
// wraps that style.
TEST(HintTimings, ShowDelaySurvivesAStyleSheet) {
  SetHintTimings(123, 4000);
  EXPECT_EQ(HintHideMs(), 4000);
  QWidget widget;
  EXPECT_EQ(qApp->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, &widget), 123);

  qApp->setStyleSheet(QStringLiteral("QToolTip { color: red; }"));
  QWidget styled;
  styled.ensurePolished();
  EXPECT_EQ(qApp->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, &styled), 123);
  EXPECT_EQ(styled.style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, &styled), 123);

  SetHintTimings(456, 100);
  EXPECT_EQ(qApp->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, &styled), 456);
  EXPECT_EQ(HintHideMs(), 100);
  qApp->setStyleSheet({});
}

// What the tip label shows, as plain text (line breaks as "\n").
QString ShownTip() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* label = qobject_cast<QLabel*>(widget);
    if (!label || widget->objectName() != QStringLiteral("qtooltip_label")) continue;
    if (!Qt::mightBeRichText(label->text())) return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText().replace(QChar(0x2028), QLatin1Char('\n'));
  }
  return {};
}

class ListBoxTip : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHintTimings(0, 60000);
    list_.SetItems({"a", "b"});
    list_.resize(200, 120);
    list_.show();
    list_.activateWindow();
    // Activation and focus events close any tip: let them pass first.
    ASSERT_TRUE(WaitFor([&] { return list_.isActiveWindow(); }));
    WaitFor([] { return false; }, 50);
  }
  void TearDown() override {
    QToolTip::hideText();
    WaitFor([] { return !QToolTip::isVisible(); });
    // A closed tip label is deleted later, and its destructor forgets whichever
    // label is current: let that happen before the next test shows one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void Hover() {
    const QPoint at = list_.viewport()->rect().center();
    QHelpEvent event(QEvent::ToolTip, at, list_.viewport()->mapToGlobal(at));
    QApplication::sendEvent(list_.viewport(), &event);
  }
  ListBox list_;
};

struct TipCase {
  const char* name;
  std::string hint;  // UTF-8 here, GBK in the list
  QString shown;
};

class ListBoxTipText : public ListBoxTip, public ::testing::WithParamInterface<TipCase> {};

TEST_P(ListBoxTipText, ShowsTheHintAsWritten) {
  list_.SetHint(Gbk(GetParam().hint));
  Hover();
  ASSERT_TRUE(WaitFor([] { return QToolTip::isVisible(); }));
  EXPECT_EQ(ShownTip(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Hints, ListBoxTipText,
    ::testing::Values(TipCase{"OneLine", "最新：第十章", QStringLiteral("最新：第十章")},
                      TipCase{"AmpersandOnOneLine", "甲 & 乙 &amp;", QStringLiteral("甲 & 乙 &amp;")},
                      TipCase{"MarkupIsText", "<b>粗</b> <br>", QStringLiteral("<b>粗</b> <br>")},
                      TipCase{"CrLfLines", "第一行\r\n第二行\r\n第三行", QStringLiteral("第一行\n第二行\n第三行")},
                      TipCase{"LfAndCrLines", "一\n二\r三", QStringLiteral("一\n二\n三")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListBoxTip, TipHidesAfterTheHideTime) {
  SetHintTimings(0, 400);
  list_.SetHint(Gbk("简介"));
  QElapsedTimer clock;
  clock.start();
  Hover();
  ASSERT_TRUE(QToolTip::isVisible());
  // Qt's own hide time would keep it for ten seconds.
  EXPECT_TRUE(WaitFor([] { return !QToolTip::isVisible(); }, 3000));
  EXPECT_GE(clock.elapsed(), 300) << "not before its time (Qt's coarse timers may be 5% early)";
}

TEST_F(ListBoxTip, EmptyHintHidesTheTip) {
  QToolTip::showText(list_.viewport()->mapToGlobal(QPoint(5, 5)), QStringLiteral("别的提示"), list_.viewport());
  WaitFor([] { return false; }, 100);
  ASSERT_TRUE(QToolTip::isVisible());
  list_.SetHint("");
  Hover();
  EXPECT_TRUE(WaitFor([] { return !QToolTip::isVisible(); }));
}

// ---------------------------------------------------------------------------
// The list box keeps GBK lines byte for byte.

TEST(ListBoxLines, KeepEveryByte) {
  const std::vector<std::string> lines = {
      Gbk("第一章 风起"),
      "bad \xFF byte",         // 0xFF is no GBK byte
      "half \x81",             // a lead byte without its trail byte
      "\xB6\xE0\x80\x81\x5C",  // 多, the euro byte, a character with trail byte 0x5C
      "",
  };
  ListBox list;
  list.SetItems(lines);
  EXPECT_EQ(list.Items(), lines);
  list.Add("add \xFE\xFF");
  ASSERT_EQ(list.Count(), 6);
  EXPECT_EQ(list.Line(5), "add \xFE\xFF");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list.Line(i), lines[static_cast<size_t>(i)]) << i;
  // The invalid byte is shown as a replacement character, not dropped.
  EXPECT_EQ(list.model()->index(1, 0).data().toString(), QString::fromUtf8("bad \xEF\xBF\xBD byte"));
}

class ListBoxSelection : public ::testing::Test {
 protected:
  void SetUp() override { list_.SetItems({"0", "1", "2", "3", "4"}); }
  ListBox list_;
};

TEST_F(ListBoxSelection, ItemIndexFollowsSetItemIndex) {
  EXPECT_EQ(list_.ItemIndex(), -1) << "nothing selected at first";
  struct Step {
    int set;
    int expected;
  };
  for (const Step step : {Step{3, 3}, Step{0, 0}, Step{4, 4}, Step{-1, -1}, Step{2, 2}, Step{5, -1}, Step{99, -1}}) {
    list_.SetItemIndex(step.set);
    EXPECT_EQ(list_.ItemIndex(), step.expected) << "SetItemIndex(" << step.set << ")";
  }
  list_.SetItemIndex(2);
  list_.SetItems({"x", "y", "z"});
  EXPECT_EQ(list_.ItemIndex(), -1) << "new lines clear the selection";
}

TEST_F(ListBoxSelection, DeleteRemovesOneLineAndKeepsTheSelectedLine) {
  list_.SetItemIndex(3);
  list_.Delete(1);
  EXPECT_EQ(list_.Items(), (std::vector<std::string>{"0", "2", "3", "4"}));
  EXPECT_EQ(list_.ItemIndex(), 2) << "line \"3\" stays selected";
  EXPECT_EQ(list_.Line(list_.ItemIndex()), "3");

  list_.Delete(-1);
  list_.Delete(4);
  EXPECT_EQ(list_.Items(), (std::vector<std::string>{"0", "2", "3", "4"})) << "out of range: nothing happens";
  EXPECT_EQ(list_.ItemIndex(), 2);
}

// Deleting the selected line leaves no line selected, so a second "delete"
// without a new choice removes nothing (Qt's list view alone would select the
// next row).
TEST_F(ListBoxSelection, DeletingTheSelectedLineLeavesNoSelection) {
  list_.SetItemIndex(3);
  list_.Delete(3);
  EXPECT_EQ(list_.Items(), (std::vector<std::string>{"0", "1", "2", "4"}));
  EXPECT_EQ(list_.ItemIndex(), -1);
}

// ---------------------------------------------------------------------------
// The page-turn sound's wave reader.

QByteArray Le(uint32_t value, int bytes) {
  QByteArray out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

QByteArray Chunk(const char* id, const QByteArray& body, int64_t declared = -1) {
  QByteArray out = QByteArray(id, 4) + Le(static_cast<uint32_t>(declared < 0 ? body.size() : declared), 4) + body;
  if (declared < 0 && body.size() % 2) out += '\0';  // padded to an even length
  return out;
}

QByteArray Fmt(int encoding, int channels, int rate, int bits) {
  const int frame = channels * bits / 8;
  return Chunk("fmt ", Le(encoding, 2) + Le(channels, 2) + Le(rate, 4) + Le(rate * frame, 4) + Le(frame, 2) +
                           Le(bits, 2));
}

QByteArray Riff(const QByteArray& chunks) { return "RIFF" + Le(4 + chunks.size(), 4) + "WAVE" + chunks; }

struct WaveCase {
  const char* name;
  QByteArray file;
  bool read;
  int rate, channels, bits;
  qsizetype sampleBytes;
};

class WaveReading : public ::testing::TestWithParam<WaveCase> {};

TEST_P(WaveReading, TakesIntegerPcmAndNothingElse) {
  const WaveCase& c = GetParam();
  const std::optional<Wave> wave = ReadWave(c.file);
  ASSERT_EQ(wave.has_value(), c.read);
  if (!c.read) return;
  EXPECT_EQ(wave->sampleRate, c.rate);
  EXPECT_EQ(wave->channels, c.channels);
  EXPECT_EQ(wave->bits, c.bits);
  EXPECT_EQ(wave->samples.size(), c.sampleBytes);
}

const QByteArray kSamples(1000, '\x11');

INSTANTIATE_TEST_SUITE_P(
    Files, WaveReading,
    ::testing::Values(
        WaveCase{"Mono16", Riff(Fmt(1, 1, 22050, 16) + Chunk("data", kSamples)), true, 22050, 1, 16, 1000},
        // A chunk of odd length before the samples, padded as the format wants.
        WaveCase{"OddChunkBeforeTheSamples",
                 Riff(Fmt(1, 2, 44100, 16) + Chunk("LIST", "abc") + Chunk("data", kSamples)), true, 44100, 2, 16,
                 1000},
        WaveCase{"Stereo8BitsHalfAFrameDropped", Riff(Fmt(1, 2, 8000, 8) + Chunk("data", kSamples.left(999))), true,
                 8000, 2, 8, 998},
        // The file ends before the samples its header announces: those that are there.
        WaveCase{"SamplesCutShort", Riff(Fmt(1, 1, 22050, 16) + Chunk("data", kSamples.left(101), 5000)), true,
                 22050, 1, 16, 100},
        WaveCase{"Extensible32Bits", Riff(Fmt(0xFFFE, 1, 48000, 32) + Chunk("data", kSamples)), true, 48000, 1, 32,
                 1000},
        WaveCase{"FloatSamples", Riff(Fmt(3, 1, 22050, 32) + Chunk("data", kSamples)), false, 0, 0, 0, 0},
        WaveCase{"TwentyFourBits", Riff(Fmt(1, 1, 22050, 24) + Chunk("data", kSamples)), false, 0, 0, 0, 0},
        WaveCase{"SamplesBeforeTheFormat", Riff(Chunk("data", kSamples) + Fmt(1, 1, 22050, 16)), false, 0, 0, 0, 0},
        WaveCase{"NoSamples", Riff(Fmt(1, 1, 22050, 16)), false, 0, 0, 0, 0},
        WaveCase{"EmptySamples", Riff(Fmt(1, 1, 22050, 16) + Chunk("data", {})), false, 0, 0, 0, 0},
        WaveCase{"FormatCutShort", Riff(Chunk("fmt ", Le(1, 2) + Le(1, 2), 16)), false, 0, 0, 0, 0},
        WaveCase{"NotRiff", "RIFX" + Riff(Fmt(1, 1, 22050, 16) + Chunk("data", kSamples)).mid(4), false, 0, 0, 0, 0},
        WaveCase{"Empty", QByteArray(), false, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The wave the program plays.
TEST(WaveFile, TheBundledPageTurnSound) {
  QFile file(QString::fromLatin1(kPageTurnSoundResource));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const std::optional<Wave> wave = ReadWave(file.readAll());
  ASSERT_TRUE(wave);
  EXPECT_EQ(wave->sampleRate, 22050);
  EXPECT_EQ(wave->channels, 1);
  EXPECT_EQ(wave->bits, 16);
  EXPECT_EQ(wave->samples.size(), file.size() - 44);
}

// ---------------------------------------------------------------------------
// The tray icon.

class TrayTest : public ::testing::Test {
 protected:
  void TearDown() override {
    TrayIcon::SetUnavailableForTests(false);
    QApplication::setWindowIcon(QIcon());
  }
};

TEST_F(TrayTest, AddFailsWithoutATray) {
  TrayIcon::SetUnavailableForTests(true);
  TrayIcon tray;
  EXPECT_FALSE(tray.Add(QStringLiteral("书湾")));
  EXPECT_FALSE(tray.visible());
  TrayIcon::SetUnavailableForTests(false);
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    EXPECT_FALSE(tray.Add(QStringLiteral("书湾"))) << "the desktop has no tray";
    EXPECT_FALSE(tray.visible());
  }
}

struct ActivationCase {
  const char* name;
  QSystemTrayIcon::ActivationReason reason;
  int restores;
};

class TrayActivation : public TrayTest, public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(TrayActivation, OnlyALeftClickRestores) {
  TrayIcon tray;
  int restores = 0;
  QObject::connect(&tray, &TrayIcon::restoreRequested, [&] { ++restores; });
  auto* icon = tray.findChild<QSystemTrayIcon*>();
  ASSERT_NE(icon, nullptr);
  emit icon->activated(GetParam().reason);
  EXPECT_EQ(restores, GetParam().restores);
}

INSTANTIATE_TEST_SUITE_P(Clicks, TrayActivation,
                         ::testing::Values(ActivationCase{"LeftClick", QSystemTrayIcon::Trigger, 1},
                                           ActivationCase{"ContextMenu", QSystemTrayIcon::Context, 0},
                                           ActivationCase{"DoubleClick", QSystemTrayIcon::DoubleClick, 0},
                                           ActivationCase{"MiddleClick", QSystemTrayIcon::MiddleClick, 0},
                                           ActivationCase{"Unknown", QSystemTrayIcon::Unknown, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrayTest, UsesTheWindowIconOrOurOwn) {
  {
    ASSERT_TRUE(QApplication::windowIcon().isNull());
    TrayIcon tray;
    const QIcon icon = tray.findChild<QSystemTrayIcon*>()->icon();
    EXPECT_FALSE(icon.isNull()) << "the program's own icon from the resources";
    EXPECT_FALSE(icon.pixmap(16, 16).isNull());
  }
  QPixmap red(32, 32);
  red.fill(Qt::red);
  QApplication::setWindowIcon(QIcon(red));
  TrayIcon tray;
  const QImage shown = tray.findChild<QSystemTrayIcon*>()->icon().pixmap(32, 32).toImage();
  EXPECT_EQ(shown.pixelColor(16, 16), QColor(Qt::red));
}

// Whether a missing X server or tray fails the case instead of skipping it.
bool DisplayRequired() { return !qEnvironmentVariableIsEmpty("QB_REQUIRE_DISPLAY"); }

// Leaves the current test (or SetUp) for want of `what`: a skip, or a failure
// where the display is required.
#define QB_NEEDS_DISPLAY(what)                                                              \
  do {                                                                                      \
    if (DisplayRequired()) FAIL() << "needs " << what << ", and QB_REQUIRE_DISPLAY is set"; \
    GTEST_SKIP() << "needs " << what;                                                       \
  } while (false)

// Only where a desktop offers a tray (run under Xvfb with a window manager
// that has one). The window manager may still be starting its tray: where the
// tray is required it is given a few seconds.
TEST_F(TrayTest, ShowsAndHidesOnARealTray) {
  if (!WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, DisplayRequired() ? 10000 : 0)) {
    QB_NEEDS_DISPLAY("a system tray (QT_QPA_PLATFORM=xcb and a window manager with a tray)");
  }
  TrayIcon tray;
  ASSERT_TRUE(tray.Add(QStringLiteral("书湾")));
  EXPECT_TRUE(tray.visible());
  EXPECT_EQ(tray.findChild<QSystemTrayIcon*>()->toolTip(), QStringLiteral("书湾"));
  ASSERT_TRUE(tray.Add(QStringLiteral("书湾 2")));
  EXPECT_EQ(tray.findChildren<QSystemTrayIcon*>().size(), 1) << "one icon, however often it is added";
  tray.Remove();
  EXPECT_FALSE(tray.visible());
}

// What the X server says of one window: where it lies in its parent, where on
// the screen, and whether it is mapped with all its ancestors.
struct XPlace {
  xcb_window_t parent = XCB_NONE;
  QRect inParent;
  QPoint onScreen;
  bool viewable = false;
};

std::optional<XPlace> PlaceOf(xcb_connection_t* c, xcb_window_t window) {
  XPlace place;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  xcb_get_window_attributes_reply_t* attributes =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
  const bool known = tree && geometry && attributes;
  if (known) {
    place.parent = tree->parent;
    place.inParent = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
    place.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    xcb_translate_coordinates_reply_t* moved =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, tree->root, 0, 0), nullptr);
    if (moved) place.onScreen = QPoint(moved->dst_x, moved->dst_y);
    std::free(moved);
  }
  std::free(tree);
  std::free(geometry);
  std::free(attributes);
  if (!known) return std::nullopt;
  return place;
}

// The share of the pixels in `area` of the screen that are mostly red.
double RedShareOnScreen(xcb_connection_t* c, const QRect& area) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_get_image_reply_t* image = xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(area.x()), static_cast<int16_t>(area.y()),
                    static_cast<uint16_t>(area.width()), static_cast<uint16_t>(area.height()), ~0u),
      nullptr);
  if (!image) return 0;
  // Xvfb's 24-bit screen: four bytes a pixel, blue, green, red, unused.
  const int length = xcb_get_image_data_length(image);
  const uint8_t* data = xcb_get_image_data(image);
  int red = 0;
  const int pixels = length / 4;
  for (int i = 0; i < pixels; ++i) {
    const uint8_t* p = data + 4 * i;
    if (p[2] > 180 && p[1] < 80 && p[0] < 80) ++red;
  }
  std::free(image);
  return pixels ? static_cast<double>(red) / pixels : 0;
}

// The tray takes the icon's window in as the child of a slot of its own. The
// program watches its windows to keep them on the screen; that watch must not
// move the icon's window to its place on the screen inside the slot (where
// it would lie outside the slot and show nothing until the tray lays itself
// out again). Looked at on the real X server: the window lies inside its slot,
// is mapped, and its pixels are on the screen, at once.
TEST_F(TrayTest, IconShowsInsideItsTraySlotAtOnce) {
  if (!WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, DisplayRequired() ? 10000 : 0)) {
    QB_NEEDS_DISPLAY("a system tray (QT_QPA_PLATFORM=xcb and a window manager with a tray)");
  }
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_TRUE(x11 && x11->connection());
  xcb_connection_t* c = x11->connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  KeepWindowsOnScreen();  // as the program does at start
  QPixmap red(64, 64);
  red.fill(Qt::red);
  QApplication::setWindowIcon(QIcon(red));

  TrayIcon tray;
  ASSERT_TRUE(tray.Add(QStringLiteral("书湾")));
  QWidget* iconWindow = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QLatin1String("QSystemTrayIconSys")) iconWindow = w;
  }
  ASSERT_NE(iconWindow, nullptr) << "the icon is drawn in a window of its own (XEmbed tray)";
  const auto window = static_cast<xcb_window_t>(iconWindow->winId());

  // Taken in by the tray: the window's parent is no longer the root window.
  std::optional<XPlace> place;
  EXPECT_TRUE(WaitFor(
      [&] {
        place = PlaceOf(c, window);
        return place && place->parent != root && place->viewable;
      },
      5000))
      << "the tray did not take the icon in";
  ASSERT_TRUE(place);
  // Let the program's window watch and the tray trade their moves.
  WaitFor([] { return false; }, 1500);
  place = PlaceOf(c, window);
  ASSERT_TRUE(place);
  const std::optional<XPlace> slot = PlaceOf(c, place->parent);
  ASSERT_TRUE(slot);
  const QRect slotRect(QPoint(0, 0), slot->inParent.size());
  EXPECT_TRUE(slotRect.contains(place->inParent))
      << "icon window at " << place->inParent.x() << "," << place->inParent.y() << " " << place->inParent.width()
      << "x" << place->inParent.height() << " in a slot of " << slotRect.width() << "x" << slotRect.height();
  EXPECT_TRUE(place->viewable);

  // Its pixels are on the screen where the slot is.
  const QRect onScreen(slot->onScreen, slot->inParent.size());
  double share = 0;
  WaitFor(
      [&] {
        share = RedShareOnScreen(c, onScreen);
        return share > 0.3;
      },
      3000);
  EXPECT_GT(share, 0.3) << "the icon's slot on the screen shows little of the red icon";
  tray.Remove();
}

// ---------------------------------------------------------------------------
// The browser hook.

TEST(Browser, TheHookGetsTheAddressAsGiven) {
  std::vector<std::string> opened;
  for (const bool result : {true, false}) {
    SetBrowserOpenerForTests([&](const std::string& address) {
      opened.push_back(address);
      return result;
    });
    EXPECT_EQ(OpenInBrowser("http://www.example.com/book/1.html?q=%E5%A4%9A&x=1#top"), result);
  }
  SetBrowserOpenerForTests(nullptr);
  EXPECT_EQ(opened, (std::vector<std::string>(2, "http://www.example.com/book/1.html?q=%E5%A4%9A&x=1#top")));
}

// ---------------------------------------------------------------------------
// The global hot key.

// The X11 connection when the program runs on the xcb platform, else nullptr.
QNativeInterface::QX11Application* X11App() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (QGuiApplication::platformName() != QLatin1String("xcb") || !x11 || !x11->display()) return nullptr;
  return x11;
}

TEST(GlobalHotKeyWithoutX11, RegisterFails) {
  if (X11App()) GTEST_SKIP() << "an X11 display is here; see HotKeyX11";
  GlobalHotKey key;
  EXPECT_FALSE(key.Register(kKeyF7));
  EXPECT_FALSE(key.registered());
  key.Unregister();
  EXPECT_FALSE(key.registered());
}

// Against a real X server: DISPLAY=:99 QT_QPA_PLATFORM=xcb platform_tests --gtest_filter='HotKeyX11*'
class HotKeyX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!X11App()) QB_NEEDS_DISPLAY("an X11 display (QT_QPA_PLATFORM=xcb)");
    xdotool_ = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    display_ = X11App()->display();
    keycode_ = XKeysymToKeycode(display_, kKeyF7);
    ASSERT_NE(keycode_, 0u);
    // A second client, standing for another program on the same desktop.
    other_ = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(other_), 0);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(other_)).data->root;
    // A program that an earlier test on this display ended may hold F7 a
    // moment longer: the server lets its grabs go when it handles the
    // disconnect. Wait (up to 5 s) until every variant is free.
    const auto free = [this] {
      for (const std::uint16_t m : kVariants)
        if (!OtherCanGrab(m)) return false;
      return true;
    };
    for (int i = 0; i < 100 && !free(); ++i) QThread::msleep(50);
  }
  void TearDown() override {
    if (other_) xcb_disconnect(other_);
  }

  // Whether the other client can grab F7 with these modifiers (and lets go again).
  bool OtherCanGrab(std::uint16_t modifiers) {
    const xcb_void_cookie_t cookie = xcb_grab_key_checked(
        other_, 1, root_, modifiers, static_cast<xcb_keycode_t>(keycode_), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    if (xcb_generic_error_t* error = xcb_request_check(other_, cookie)) {
      std::free(error);
      return false;
    }
    xcb_ungrab_key(other_, static_cast<xcb_keycode_t>(keycode_), root_, modifiers);
    xcb_flush(other_);
    return true;
  }

  bool Press(const QString& keys) { return QProcess::execute(xdotool_, {QStringLiteral("key"), keys}) == 0; }

  std::uint16_t ModifierState() {
    xcb_connection_t* c = X11App()->connection();
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root_), nullptr);
    const std::uint16_t mask = reply ? reply->mask : 0;
    std::free(reply);
    return mask;
  }

  static constexpr std::uint16_t kVariants[] = {0, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK,
                                                XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK};
  QString xdotool_;
  Display* display_ = nullptr;
  unsigned int keycode_ = 0;
  xcb_connection_t* other_ = nullptr;
  xcb_window_t root_ = 0;
};

// F7 fires whatever the state of CapsLock and NumLock.
TEST_F(HotKeyX11, PressActivatesWithEveryLockState) {
  if (xdotool_.isEmpty()) QB_NEEDS_DISPLAY("xdotool");
  GlobalHotKey key;
  ASSERT_TRUE(key.Register(kKeyF7));
  int activations = 0;
  QObject::connect(&key, &GlobalHotKey::activated, [&] { ++activations; });
  struct Lock {
    const char* name;
    const char* key;  // toggled before and after; nullptr for none
    std::uint16_t mask;
  };
  for (const Lock lock : {Lock{"none", nullptr, 0}, Lock{"CapsLock", "Caps_Lock", XCB_MOD_MASK_LOCK},
                          Lock{"NumLock", "Num_Lock", XCB_MOD_MASK_2}}) {
    SCOPED_TRACE(lock.name);
    // xdotool may have exited before the server handled its events: the
    // lock state is waited for, not read once.
    const auto locks = [&] { return ModifierState() & (XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK); };
    if (lock.key) {
      ASSERT_TRUE(Press(QString::fromLatin1(lock.key)));
    }
    EXPECT_TRUE(WaitFor([&] { return locks() == lock.mask; }, 3000)) << "lock state " << locks();
    const int before = activations;
    ASSERT_TRUE(Press(QStringLiteral("F7")));
    EXPECT_TRUE(WaitFor([&] { return activations == before + 1; }, 3000));
    if (lock.key) {
      ASSERT_TRUE(Press(QString::fromLatin1(lock.key)));
      EXPECT_TRUE(WaitFor([&] { return locks() == 0; }, 3000)) << "lock state " << locks();
    }
  }
  key.Unregister();
  const int before = activations;
  ASSERT_TRUE(Press(QStringLiteral("F7")));
  WaitFor([] { return false; }, 300);
  EXPECT_EQ(activations, before) << "no activation after Unregister";
}

// While registered every variant is held; Unregister and the destructor let
// all of them go.
TEST_F(HotKeyX11, HoldsEveryVariantUntilReleased) {
  {
    GlobalHotKey key;
    ASSERT_TRUE(key.Register(kKeyF7));
    for (const std::uint16_t variant : kVariants) EXPECT_FALSE(OtherCanGrab(variant)) << variant;
    key.Unregister();
    EXPECT_FALSE(key.registered());
    for (const std::uint16_t variant : kVariants) EXPECT_TRUE(OtherCanGrab(variant)) << variant;
    ASSERT_TRUE(key.Register(kKeyF7));
  }
  for (const std::uint16_t variant : kVariants) EXPECT_TRUE(OtherCanGrab(variant)) << "after destruction: " << variant;
}

// Another program holds the last variant: registration fails and the three
// variants grabbed before are let go again.
TEST_F(HotKeyX11, KeyHeldElsewhereFailsAndRollsBack) {
  const std::uint16_t last = XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK;
  const xcb_void_cookie_t cookie = xcb_grab_key_checked(other_, 1, root_, last, static_cast<xcb_keycode_t>(keycode_),
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  ASSERT_EQ(xcb_request_check(other_, cookie), nullptr);

  GlobalHotKey key;
  EXPECT_FALSE(key.Register(kKeyF7));
  EXPECT_FALSE(key.registered());
  for (const std::uint16_t variant : {kVariants[0], kVariants[1], kVariants[2]}) {
    EXPECT_TRUE(OtherCanGrab(variant)) << "left grabbed: " << variant;
  }

  xcb_ungrab_key(other_, static_cast<xcb_keycode_t>(keycode_), root_, last);
  xcb_flush(other_);
  EXPECT_TRUE(key.Register(kKeyF7)) << "free again";
}

// Within the program one key has one owner; the X server itself would let the
// second grab pass silently.
TEST_F(HotKeyX11, SecondObjectForTheSameKeyFails) {
  GlobalHotKey first;
  ASSERT_TRUE(first.Register(kKeyF7));
  GlobalHotKey second;
  EXPECT_FALSE(second.Register(kKeyF7));
  EXPECT_FALSE(second.registered());
  EXPECT_TRUE(first.registered());
  first.Unregister();
  EXPECT_TRUE(second.Register(kKeyF7));
}

}  // namespace
}  // namespace qb

int main(int argc, char** argv) {
  // Headless unless a display is named; the X11 cases run only on a real server.
  // Asked for xcb with no server named, they skip offscreen, or stop here with
  // the reason where the display is required.
  const bool noDisplay = qEnvironmentVariableIsEmpty("DISPLAY");
  if (noDisplay && qgetenv("QT_QPA_PLATFORM") == "xcb" && qb::DisplayRequired()) {
    qCritical(
        "platform_tests: QT_QPA_PLATFORM=xcb and QB_REQUIRE_DISPLAY are set, but DISPLAY is not: "
        "start an X server (scripts/test.sh starts Xvfb) or unset QB_REQUIRE_DISPLAY");
    return 1;
  }
  if (noDisplay && (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || qgetenv("QT_QPA_PLATFORM") == "xcb")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  Q_INIT_RESOURCE(resources);  // the bundled skins are listed while the tests are set up
  ::testing::InitGoogleTest(&argc, argv);
  // The file dialog tests drive Qt's own dialog, whatever the desktop offers.
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  QApplication app(argc, argv);
  QApplication::setApplicationName(qb::kAppName);
  return RUN_ALL_TESTS();
}
