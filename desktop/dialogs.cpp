/*
 * Shows modal message, question, input, file, colour and font dialogs, or answers for them without
 * a window while test mode is on. The functions that ask or tell the user check the shared
 * TestState first: in test mode they take the oldest answer queued for their kind, and messages
 * and file dialog requests are recorded. A test therefore switches the mode on and queues its
 * answers before the code under test asks, then collects the records. Queues and records outlive a
 * change of mode until they are taken or cleared.
 */
#include "desktop/dialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontDialog>
#include <QIdentityProxyModel>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <deque>
#include <utility>

namespace qb::dialogs {
namespace {

// The answers queued by tests and the messages recorded while test mode is on.
// Main thread only, like the dialogs themselves.
struct TestState {
  bool on = false;
  std::deque<bool> yesNo;
  // Kept apart from yesNo, so a message with an extra button never uses up the answer meant for a
  // question.
  std::deque<bool> buttons;
  // Serves both Prompt and PromptLines, so answers must be queued in the order in which the two
  // are called. An entry without a value is a cancel.
  std::deque<std::optional<QString>> texts;
  std::deque<std::optional<QString>> fileNames;
  std::deque<std::optional<QColor>> colours;
  std::deque<std::optional<QFont>> fonts;
  std::vector<QString> messages;
  std::vector<FileDialogRequest> fileDialogs;
};

// The one instance is made on first use and lives until the program ends.
TestState& State() {
  static TestState state;
  return state;
}

// The oldest queued answer; no answer counts as No or as a cancel.
bool TakeYesNo(std::deque<bool>& queue = State().yesNo) {
  if (queue.empty()) return false;
  const bool yes = queue.front();
  queue.pop_front();
  return yes;
}

// The text is moved out before pop_front destroys its entry. A queued empty string comes back as
// an empty string, which callers can tell from a cancel.
std::optional<QString> TakeText(std::deque<std::optional<QString>>& queue) {
  if (queue.empty()) return std::nullopt;
  const bool given = queue.front().has_value();
  QString text = given ? std::move(*queue.front()) : QString();
  queue.pop_front();
  if (!given) return std::nullopt;
  return text;
}

// The oldest queued answer of any other kind; none counts as a cancel.
template <class T>
std::optional<T> TakeAnswer(std::deque<std::optional<T>>& queue) {
  if (queue.empty()) return std::nullopt;
  std::optional<T> answer = std::move(queue.front());
  queue.pop_front();
  return answer;
}

QString ApplicationTitle() {
  // The display name falls back to the application name when none is set.
  return QGuiApplication::applicationDisplayName();
}

void ShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
  if (State().on) {
    // Only the text is kept, so the record does not tell a Message from an Error.
    State().messages.push_back(text);
    return;
  }
  QMessageBox box(icon, ApplicationTitle(), text, QMessageBox::Ok, parent);
  // Messages carry file names, addresses and page fragments: never read them as HTML.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

// The file list of a file dialog with its sizes and dates in the dialog's
// locale and a folder's type in Qt's texts: the file system model writes
// sizes and dates in the system's locale, and its folder type has no Chinese text.
class LocaleFileColumns final : public QIdentityProxyModel {
 public:
  LocaleFileColumns(const QLocale& locale, QObject* parent) : QIdentityProxyModel(parent), locale_(locale) {}

  // Only the displayed text of columns 1 to 3 is replaced; names, icons, sort order and other
  // roles come from the source model. Without a QFileSystemModel as source, everything passes
  // through.
  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || !files || !index.isValid()) return QIdentityProxyModel::data(index, role);
    // The file system model understands only its own indexes, so the proxy's index has to be
    // mapped before isDir, size or lastModified is asked.
    const QModelIndex source = mapToSource(index);
    switch (index.column()) {
      case 1:
        return files->isDir(source) ? QString() : locale_.formattedDataSize(files->size(source));
      case 2:
        // Looked up in Qt's own translation context with its disambiguation text; both must match
        // Qt's catalogue exactly, or the English word is shown.
        if (files->isDir(source)) return QCoreApplication::translate("QFileDialog", "Folder", "All other platforms");
        break;
      case 3:
        return locale_.toString(files->lastModified(source), QLocale::ShortFormat);
      default:
        break;
    }
    return QIdentityProxyModel::data(index, role);
  }

 private:
  QLocale locale_;
};

// A name queued as typed into the dialog: in its folder, with the default suffix when it has none.
QString AsTyped(const QString& name, const QString& folder, const QString& defaultSuffix) {
  // An absolute name is returned as it stands, with neither folder nor suffix added.
  if (QFileInfo(name).isAbsolute()) return name;
  QString path = QDir(folder).filePath(name);
  // With the folder /tmp and the suffix txt, "a" becomes /tmp/a.txt, while "a.md" becomes
  // /tmp/a.md.
  if (!defaultSuffix.isEmpty() && QFileInfo(name).suffix().isEmpty()) path += u'.' + defaultSuffix;
  return path;
}

std::optional<QString> RunFileDialog(QWidget* parent, bool save, const QString& caption, const QString& folder,
                                     const QString& filter, const QString& defaultSuffix) {
  if (State().on) {
    // Recorded before the answer is taken, so a cancelled dialog leaves its request behind as
    // well.
    State().fileDialogs.push_back({save, caption, folder, filter, defaultSuffix});
    std::optional<QString> name = TakeText(State().fileNames);
    if (!name) return std::nullopt;
    return AsTyped(*name, folder, defaultSuffix);
  }
  const std::unique_ptr<QFileDialog> dialog = MakeFileDialog(parent, save, caption, folder, filter, defaultSuffix);
  if (dialog->exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog->selectedFiles();
  // An accepted dialog without a usable name counts as a cancel, so callers never get an empty
  // path from a real dialog.
  if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
  return files.front();
}

}  // namespace

void Message(QWidget* parent, const QString& text) { ShowBox(parent, QMessageBox::Information, text); }

void Error(QWidget* parent, const QString& text) { ShowBox(parent, QMessageBox::Critical, text); }

// In test mode neither the title nor the text is recorded, and an empty queue answers No.
bool YesNo(QWidget* parent, const QString& title, const QString& text) {
  if (State().on) return TakeYesNo();
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  QPushButton* yes = box.addButton(QStringLiteral("是"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QStringLiteral("否"), QMessageBox::NoRole);
  box.setDefaultButton(yes);
  // Escape or closing the window counts as No, while Enter takes the default, Yes.
  box.setEscapeButton(no);
  box.exec();
  return box.clickedButton() == yes;
}

// True only when the extra button was pressed. In test mode the text joins the recorded messages
// and the answer comes from the buttons queue.
bool MessageWithButton(QWidget* parent, const QString& text, const QString& button) {
  if (State().on) {
    State().messages.push_back(text);
    return TakeYesNo(State().buttons);
  }
  QMessageBox box(QMessageBox::Information, ApplicationTitle(), text, QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  QPushButton* extra = box.addButton(button, QMessageBox::ActionRole);
  QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  // OK is both the default and the escape button, so Enter, Escape and closing the window all
  // return false.
  box.setEscapeButton(ok);
  box.exec();
  return box.clickedButton() == extra;
}

std::optional<QString> Prompt(QWidget* parent, const QString& caption, const QString& label, const QString& initial) {
  if (State().on) return TakeText(State().texts);
  QInputDialog dialog(parent);
  dialog.setWindowTitle(caption);
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setLabelText(label);
  dialog.setTextValue(initial);
  // The label is shown as it is given, spaces and angle brackets included.
  for (QLabel* shown : dialog.findChildren<QLabel*>()) shown->setTextFormat(Qt::PlainText);
  // Only a cancel gives nullopt; accepting an empty field gives an empty string.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue();
}

std::optional<QString> PromptLines(QWidget* parent, const QString& caption, const QString& label) {
  if (State().on) return TakeText(State().texts);
  QInputDialog dialog(parent);
  dialog.setWindowTitle(caption);
  dialog.setInputMode(QInputDialog::TextInput);
  // Swaps the single-line field for a multi-line editor; it applies to the text input mode set
  // above.
  dialog.setOption(QInputDialog::UsePlainTextEditForTextInput);
  dialog.setLabelText(label);
  dialog.resize(640, 420);
  // The search finds only labels that already exist, so it has to come after setLabelText.
  for (QLabel* shown : dialog.findChildren<QLabel*>()) shown->setTextFormat(Qt::PlainText);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue();
}

std::optional<QString> OpenFile(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                                const QString& defaultSuffix) {
  return RunFileDialog(parent, false, caption, folder, filter, defaultSuffix);
}

std::optional<QString> SaveFile(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                                const QString& defaultSuffix) {
  return RunFileDialog(parent, true, caption, folder, filter, defaultSuffix);
}

// A fixed locale, so the dialog's formats do not depend on the system's settings.
QLocale DialogLocale() { return QLocale(QLocale::Chinese, QLocale::China); }

// Builds the dialog without running it and without looking at test mode. The caller owns the
// result, even when a parent is given, and must destroy it before that parent.
std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* parent, bool save, const QString& caption, const QString& folder,
                                            const QString& filter, const QString& defaultSuffix) {
  auto dialog = std::make_unique<QFileDialog>(parent, caption, folder, filter);
  // The proxy model and the locale set below work only on Qt's own dialog, not on the platform's.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setLocale(DialogLocale());
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Saving may name a file that does not exist yet; opening requires an existing one.
  dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog->setDefaultSuffix(defaultSuffix);
  if (caption.isEmpty()) {
    dialog->setWindowTitle(save ? QCoreApplication::translate("QFileDialog", "Save As")
                                : QCoreApplication::translate("QFileDialog", "Open"));
  }
  // The dialog does not take ownership of a proxy model, so the dialog is made its parent and
  // deletes it.
  dialog->setProxyModel(new LocaleFileColumns(DialogLocale(), dialog.get()));
  return dialog;
}

std::optional<QColor> PickColor(QWidget* parent, const QColor& initial) {
  if (State().on) return TakeAnswer(State().colours);
  const QColor chosen = QColorDialog::getColor(initial, parent);
  // A cancelled colour dialog returns an invalid colour, which is turned into nullopt here.
  if (!chosen.isValid()) return std::nullopt;
  return chosen;
}

std::optional<QFont> PickFont(QWidget* parent, const QFont& initial) {
  if (State().on) return TakeAnswer(State().fonts);
  bool ok = false;
  const QFont chosen = QFontDialog::getFont(&ok, initial, parent);
  // On a cancel getFont still returns a usable font, the initial one, so only the flag tells a
  // cancel from a choice.
  if (!ok) return std::nullopt;
  return chosen;
}

// Flips the flag only; answers already queued and records already made stay as they are.
void SetTestMode(bool on) { State().on = on; }

bool TestMode() { return State().on; }

void QueueYesNo(bool yes) { State().yesNo.push_back(yes); }

void QueueButton(bool pressed) { State().buttons.push_back(pressed); }

void QueueText(std::optional<QString> text) { State().texts.push_back(std::move(text)); }

// A relative name is stored as given and joined to a folder only when a file dialog takes it,
// since that dialog supplies the folder and suffix.
void QueueFileName(std::optional<QString> path) { State().fileNames.push_back(std::move(path)); }

void QueueColor(std::optional<QColor> colour) { State().colours.push_back(std::move(colour)); }

void QueueFont(std::optional<QFont> font) { State().fonts.push_back(std::move(font)); }

// Hands over the list and leaves an empty one, so the next call returns only messages recorded
// since.
std::vector<QString> TakeMessages() { return std::exchange(State().messages, {}); }

std::vector<FileDialogRequest> TakeFileDialogs() { return std::exchange(State().fileDialogs, {}); }

// Counts answers nobody has taken yet, not the recorded messages or requests. With two yes/no
// answers and one file name queued, a single YesNo call leaves 2.
int PendingAnswers() {
  const TestState& state = State();
  return static_cast<int>(state.yesNo.size() + state.buttons.size() + state.texts.size() + state.fileNames.size() +
                          state.colours.size() + state.fonts.size());
}

// Empties answers and records alike but leaves test mode as it is. A queue added to TestState must
// be cleared here and counted in PendingAnswers.
void ClearQueues() {
  TestState& state = State();
  state.yesNo.clear();
  state.buttons.clear();
  state.texts.clear();
  state.fileNames.clear();
  state.colours.clear();
  state.fonts.clear();
  state.messages.clear();
  state.fileDialogs.clear();
}

}  // namespace qb::dialogs
