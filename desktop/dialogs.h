// Every message box, Yes/No box, text prompt and file dialog of the program goes
// through here, so that tests can queue the answers: a test calls one of the
// Queue... functions before it clicks, the code under test takes the answer, and
// no real dialog opens. While test mode is on, a prompt with no queued answer
// counts as cancelled, and every message shown is recorded.
#pragma once

#include <QColor>
#include <QFont>
#include <QLocale>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class QFileDialog;
class QWidget;

namespace qb::dialogs {

// A plain message box with an OK button (title: the application title).
void Message(QWidget* parent, const QString& text);
// An error box (title: the application title), for failures the user must see.
void Error(QWidget* parent, const QString& text);
// A Yes/No box; true for Yes.
bool YesNo(QWidget* parent, const QString& title, const QString& text);
// A message box with an OK button and one more, captioned `button` (title:
// the application title); true when that button was pressed. Recorded as a
// message in test mode.
bool MessageWithButton(QWidget* parent, const QString& text, const QString& button);
// A one-line text prompt; nullopt on cancel.
std::optional<QString> Prompt(QWidget* parent, const QString& caption, const QString& label, const QString& initial);
// A paste box of several lines, starting empty; nullopt on cancel. Takes its
// test answers from QueueText, as Prompt does.
std::optional<QString> PromptLines(QWidget* parent, const QString& caption, const QString& label);
// File dialogs; nullopt on cancel. `filter` is in Qt's form ("皮肤文件（*.skn） (*.skn)").
// `folder` is where the dialog opens: a real path (relative ones count from the working folder).
std::optional<QString> OpenFile(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                                const QString& defaultSuffix);
std::optional<QString> SaveFile(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                                const QString& defaultSuffix);
// The dialog those two run: Qt's own (a desktop's dialog would follow the
// system's locale), in Chinese whatever the system's locale is: Qt's texts
// (when the translations are installed), the caption "打开" or "另存为" when
// none is given, and the sizes, dates and folder types of its file list.
std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* parent, bool save, const QString& caption, const QString& folder,
                                            const QString& filter, const QString& defaultSuffix);
// The locale of the file dialogs: Chinese, China.
QLocale DialogLocale();

// The colour and font dialogs; nullopt on cancel.
std::optional<QColor> PickColor(QWidget* parent, const QColor& initial = Qt::black);
std::optional<QFont> PickFont(QWidget* parent, const QFont& initial = QFont());

// Test hooks.
void SetTestMode(bool on);
bool TestMode();
void QueueYesNo(bool yes);
void QueueButton(bool pressed);                 // for MessageWithButton; none queued: OK
void QueueText(std::optional<QString> text);  // for Prompt and PromptLines
// For OpenFile and SaveFile. An absolute path is returned as queued; a relative
// one is taken as a name typed into the dialog: in the folder it opens in, with
// the default suffix added when the name has none.
void QueueFileName(std::optional<QString> path);
void QueueColor(std::optional<QColor> colour);  // for PickColor
void QueueFont(std::optional<QFont> font);      // for PickFont
// The texts of Message and Error calls since the last call, oldest first.
std::vector<QString> TakeMessages();
// A file dialog asked for while test mode is on.
struct FileDialogRequest {
  bool save = false;
  QString caption;
  QString folder;
  QString filter;
  QString defaultSuffix;
};
// The file dialogs asked for since the last call, oldest first.
std::vector<FileDialogRequest> TakeFileDialogs();
// Queued answers that nobody took (a test can check it asked what it expected).
int PendingAnswers();
// Drops the queued answers and the recorded messages and file dialogs.
void ClearQueues();

}  // namespace qb::dialogs
