/*
 * Connects the sync engine to a menu and to the reader's signals, all on the window's thread
 * except for one background thread. Places travel through the state file: page changes and closes
 * are recorded there, each sync loads it, merges it with the folder and writes it back. Foreground
 * syncs block the window and may ask questions; background syncs work on copies that are merged
 * once the thread has finished. Edits made through the menu are overlaid on the catalogue's
 * settings each time they are used.
 */
#include "gui/sync_menu.h"

#include "shelf/shelf_sync.h"

#include <QAction>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "base/gbk.h"
#include "base/positions.h"
#include "desktop/dialogs.h"
#include "desktop/qtext.h"
#include "gui/reader/reader_window.h"
#include "desktop/list_box.h"
#include "sync/config.h"
#include "sync/engine.h"
#include "sync/keychain.h"
#include "sync/state.h"

namespace qb {
namespace {

QString U(const std::string& utf8) { return QString::fromStdString(utf8); }

// The window waits for the sync: shorter time-outs than a page fetch's.
sync::DavOptions WindowOptions(const Settings& s) {
  // These are upper bounds, so a shorter configured time-out stays: a connect time-out of 3000 ms
  // remains 3000, while 30000 becomes 5000.
  sync::DavOptions o = sync::DavOptionsFrom(s);
  o.connectTimeoutMs = std::min(o.connectTimeoutMs, 5000L);
  o.readTimeoutMs = std::min(o.readTimeoutMs, 10000L);
  o.deadlineMs = std::min(o.deadlineMs, 15000L);
  return o;
}

QString PlaceText(const sync::BookPlace& p) {
  // Chapters count from 0 inside and from 1 on screen: chapter 0 reads 第1章.
  QString s = QStringLiteral("第%1章").arg(p.chapter + 1);
  if (!p.chapterTitle.empty()) s += QStringLiteral("（%1）").arg(U(p.chapterTitle));
  return s;
}

}  // namespace

// The folder, settings and site name are kept as references, so the caller's objects must outlive
// this one; passing a temporary would leave them dangling.
SyncMenu::SyncMenu(QWidget* window, QMenu* menu, const std::string& setDir, const Settings& settings,
                   const std::string& siteName)
    : QObject(window), window_(window), setDir_(setDir), settings_(settings), siteName_(siteName) {
  nowAction = menu->addAction(QStringLiteral("立即同步"));
  nowAction->setObjectName("SyncNow");
  connect(nowAction, &QAction::triggered, this, &SyncMenu::SyncNow);
  settingsAction = menu->addAction(QStringLiteral("同步设置。。"));
  settingsAction->setObjectName("SyncSettings");
  connect(settingsAction, &QAction::triggered, this, &SyncMenu::EditSettings);
  menu->addSeparator();
  stateAction = menu->addAction(QString());
  stateAction->setObjectName("SyncState");
  stateAction->setEnabled(false);
  // Worked out anew at each opening of the menu, so the empty text given above is never what the
  // user sees there.
  connect(menu, &QMenu::aboutToShow, this, [this] { stateAction->setText(StateText()); });
  // Created idle: opening a book starts it and closing the book stops it. Each tick records the
  // place first, because the sync reads its places from the state file.
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, [this] {
    RecordCurrentPlace();
    SyncInBackground();
  });
}

// The thread's request points at stop_, so the thread must have ended before the members go. A
// thread_ still set here means the finished handler has not run, so its merge is skipped and the
// deletion falls to this destructor.
SyncMenu::~SyncMenu() {
  stop_ = true;
  if (thread_) {
    thread_->wait();
    delete thread_;
  }
}

void SyncMenu::SetReader(ReaderWindow* reader) {
  reader_ = reader;
  if (!reader_) return;
  connect(reader_, &ReaderWindow::bookOpening, this, [this] {
    // This sync finishes before the state is loaded below, so a place just taken from another
    // device is the one the reader resumes at.
    if (sync::SyncConfigured(Current())) Run(Scope::OpenedBook, false);
    resume_.reset();
    const sync::SyncState state = sync::LoadSyncState(setDir_);
    const auto it = state.places.find(sync::PlaceFileName(GbkToUtf8(siteName_), GbkToUtf8(reader_->BookName)));
    // An offset of 0 is the top of the page, which needs no scrolling, so resume_ stays empty.
    if (it != state.places.end() && it->second.local && it->second.local->offset > 0)
      resume_ = std::pair(it->second.local->chapter, it->second.local->offset);
    // The timer counts in milliseconds: 5 minutes give 300000. An interval of 0 or less starts
    // nothing.
    if (const int minutes = sync::SyncIntervalMinutes(Current()); minutes > 0) timer_->start(minutes * 60 * 1000);
  });
  connect(reader_, &ReaderWindow::pageShown, this, [this] {
    // The first page of an opened book goes to the place in the page it was left at, here or elsewhere.
    if (resume_ && reader_->ChapterIndex == resume_->first) reader_->ScrollToPagePlace(resume_->second);
    // Dropped after the first page even when its chapter did not match, so a later page is never
    // moved. Recording comes after the scroll; otherwise the top of the page would replace the
    // saved place.
    resume_.reset();
    RecordCurrentPlace();
  });
  connect(reader_, &ReaderWindow::bookClosing, this, &SyncMenu::RecordCurrentPlace);
  connect(reader_, &ReaderWindow::bookClosed, this, [this] {
    timer_->stop();
    SyncInBackground();
  });
  // Places a sync of an earlier run could not send go out now.
  if (sync::SyncConfigured(Current()) && sync::LoadSyncState(setDir_).PendingCount() > 0) SyncInBackground();
}

void SyncMenu::SyncInBackground() {
  const Settings settings = Current();
  // thread_ is set and cleared on the window's thread, so it needs no lock. Locked() stands last
  // because it writes to the state item, which should happen only when a sync would otherwise have
  // started.
  if (thread_ || !sync::SyncConfigured(settings) || Locked()) return;
  std::string why;
  const auto password = Password(&why);
  if (!password) return ShowState(QStringLiteral("同步失败：没有密码"));
  auto request = std::make_shared<sync::SyncRequest>();
  request->dav = WindowOptions(settings);
  request->dav.password = *password;
  request->dav.stop = &stop_;
  request->device = sync::DeviceName(GbkToUtf8(settings.syncDevice));
  // The thread works on copies; what it found is merged into what the
  // window did meanwhile when it ends.
  struct Work {
    Lines positions;
    sync::SyncState started, state;
    sync::SyncResult result;
  };
  auto work = std::make_shared<Work>();
  work->positions = reader_ ? reader_->PositionEntries() : LoadPositions(setDir_);
  work->state = sync::LoadSyncState(setDir_);
  sync::RefreshLocalPlaces(work->positions, work->state, request->device);
  // The snapshot is taken before the thread starts; the merge compares against it to see which
  // books the reader moved in meanwhile.
  work->started = work->state;
  // The shelf merges on the thread: its file is read and written under its own lock.
  auto shelf = std::make_shared<ShelfDocument>(setDir_);
  request->documents = {shelf.get()};
  // The request holds only a raw pointer to the shelf document, so the lambda captures the shared
  // pointer to keep it alive. No decider is set, as a question could not be asked from this
  // thread.
  thread_ = QThread::create(
      [work, request, shelf] { work->result = sync::Synchronise(work->positions, work->state, *request); });
  // With this object as the context, the handler runs on the window's thread, where the reader and
  // the state item may be touched.
  connect(thread_, &QThread::finished, this, [this, work] {
    thread_->deleteLater();
    thread_ = nullptr;
    const sync::SyncResult& r = work->result;
    if (!r.ok && r.failure == sync::DavError::Kind::Auth) {
      ShowState(QStringLiteral("同步失败：登录被拒绝"));
      emit backgroundDone();
      return;
    }
    // The window's own places since the start stay; the folder's agreement and the places taken come in.
    sync::SyncState now = sync::LoadSyncState(setDir_);
    Lines positions = reader_ ? reader_->PositionEntries() : LoadPositions(setDir_);
    bool listChanged = false;
    // Example: the sync started with chapter 4 and took chapter 9 from the folder. If the reader
    // went on to 5 meanwhile, 5 stays as the local place and only the base is updated; if it did
    // not move, 9 becomes the local place and goes into the position list.
    for (const auto& [file, done] : work->state.places) {
      sync::PlaceState& cur = now.places[file];
      const auto before = work->started.places.find(file);
      const bool movedMeanwhile =
          before != work->started.places.end() && before->second.local && cur.local && !cur.local->SamePlace(*before->second.local);
      cur.base = done.base;
      if (movedMeanwhile) continue;
      const bool taken = std::find(r.takenFiles.begin(), r.takenFiles.end(), file) != r.takenFiles.end();
      if (taken && done.local && sync::ApplyPlace(positions, *done.local)) listChanged = true;
      if (done.local) cur.local = done.local;
    }
    now.last = work->state.last;
    if (listChanged) {
      if (const std::string failed = SavePositions(setDir_, positions); !failed.empty())
        ShowState(QStringLiteral("无法写入文件：") + ToQ(failed));
      if (reader_) reader_->ReplacePositionEntries(positions);
    }
    // Not written: the places stay as they were and go out again next time.
    static_cast<void>(sync::SaveSyncState(setDir_, now));
    if (r.ok)
      ShowState(QStringLiteral("上次同步：%1 成功（发送 %2，取回 %3）").arg(U(now.last.time)).arg(r.sent).arg(r.taken));
    else
      ShowState(QStringLiteral("同步失败（%1 个位置待发送）：%2").arg(now.PendingCount()).arg(U(r.error)));
    emit backgroundDone();
  });
  thread_->start();
}

// Edits win over the catalogue's settings, which this class never changes. An edit to an empty
// text counts too, since only an unset optional is passed over.
Settings SyncMenu::Current() const {
  Settings s = settings_;
  if (url_) s.syncUrl = *url_;
  if (user_) s.syncUser = *user_;
  if (fingerprint_) s.syncFingerprint = *fingerprint_;
  return s;
}

// A non-empty environment variable wins; an empty one counts as unset. The keychain entry is keyed
// by user and folder, so changing either looks up another password.
std::optional<std::string> SyncMenu::Password(std::string* error) const {
  if (const char* env = std::getenv(sync::kPasswordVariable); env && *env) return std::string(env);
  const sync::DavOptions o = sync::DavOptionsFrom(Current());
  return sync::ReadKeychainPassword(sync::PasswordKey(o.user, o.folder), error);
}

// Missing configuration comes first, then this session's latest message, and the saved result of
// the last sync only when there is no message.
QString SyncMenu::StateText() const {
  if (!sync::SyncConfigured(Current())) return QStringLiteral("未设置同步文件夹");
  if (!state_.isEmpty()) return state_;
  const sync::SyncState s = sync::LoadSyncState(setDir_);
  if (s.last.time.empty()) return QStringLiteral("尚未同步");
  return QStringLiteral("上次同步：%1 %2").arg(U(s.last.time), s.last.result == "ok" ? QStringLiteral("成功") : U(s.last.result));
}

// The text is kept in state_ as well, because opening the menu sets the item again from
// StateText().
void SyncMenu::ShowState(const QString& text) {
  state_ = text;
  if (stateAction) stateAction->setText(text);
}

void SyncMenu::RecordCurrentPlace() {
  if (!reader_ || reader_->BookName.empty() || reader_->ChapterIndex < 0 || siteName_.empty()) return;
  if (reader_->BookName == LastReadName() || reader_->BookName == SavedFileName()) return;
  sync::BookPlace p;
  p.name = GbkToUtf8(reader_->BookName);
  p.site = GbkToUtf8(siteName_);
  p.address = GbkToUtf8(reader_->BookAddress);
  p.chapter = reader_->ChapterIndex;
  // A chapter beyond the list is still recorded by its number, only without a title.
  if (reader_->ChapterIndex < reader_->ListBox1->Count()) p.chapterTitle = GbkToUtf8(reader_->ListBox1->Line(reader_->ChapterIndex));
  p.offset = reader_->PagePlace();
  const Settings s = Current();
  // Loaded, changed and saved in one go, so the places of the other books in the file are kept.
  sync::SyncState state = sync::LoadSyncState(setDir_);
  sync::RecordPlace(state, p, sync::DeviceName(GbkToUtf8(s.syncDevice)));
  // A state that cannot be written only loses the place in the page: the chapter is in AutoMark.
  static_cast<void>(sync::SaveSyncState(setDir_, state));
}

bool SyncMenu::Locked() const {
  if (!reader_ || reader_->PopMarkLockTag != 1) return false;
  const_cast<SyncMenu*>(this)->ShowState(QStringLiteral("位置列表已锁定，未同步"));
  return true;
}

void SyncMenu::SyncNow() {
  // One sync at a time: the background one's merge would undo this one's agreement.
  if (thread_) return dialogs::Message(window_, QStringLiteral("正在同步，请稍候再试。"));
  Run(Scope::All, true);
}

// Runs the whole sync on the calling thread and returns true only when it succeeded. When not
// loud, failures go to the state item at most, though the decider may still ask its question.
bool SyncMenu::Run(Scope scope, bool loud) {
  const Settings settings = Current();
  if (!sync::SyncConfigured(settings)) {
    if (loud) dialogs::Message(window_, QStringLiteral("请先在“同步设置”中填写 WebDAV 文件夹的地址和用户名。"));
    return false;
  }
  if (Locked()) {
    if (loud) dialogs::Message(window_, QStringLiteral("列表已锁定！"));
    return false;
  }
  std::string why;
  const auto password = Password(&why);
  if (!password) {
    ShowState(QStringLiteral("同步失败：没有密码"));
    if (loud) dialogs::Error(window_, QStringLiteral("没有同步密码：请在“同步设置”中填写，或设置环境变量 QUILLBAY_SYNC_PASSWORD。\n系统的密钥库：%1").arg(U(why)));
    return false;
  }
  sync::SyncRequest request;
  request.dav = WindowOptions(settings);
  request.dav.password = *password;
  request.device = sync::DeviceName(GbkToUtf8(settings.syncDevice));
  if (scope != Scope::All) {
    if (!reader_ || reader_->BookName.empty() || siteName_.empty()) return false;
    request.onlyFile = sync::PlaceFileName(GbkToUtf8(siteName_), GbkToUtf8(reader_->BookName));
  }
  request.decider = [this](const sync::BookPlace& local, const sync::BookPlace& remote) {
    return dialogs::YesNo(window_, QStringLiteral("同步"),
                          QStringLiteral("《%1》在 %2 上读到 %3，比这里的 %4 靠前。\n要回到那里吗？")
                              .arg(U(local.name), U(remote.device), PlaceText(remote), PlaceText(local)));
  };
  ShelfDocument shelf(setDir_);  // the shelf, beside the places
  request.documents = {&shelf};
  Lines positions = reader_ ? reader_->PositionEntries() : LoadPositions(setDir_);
  sync::SyncState state = sync::LoadSyncState(setDir_);
  sync::SyncResult result = sync::Synchronise(positions, state, request);
  // A quiet run skips this question and is reported below as an ordinary failure.
  if (!result.ok && result.failure == sync::DavError::Kind::Certificate && !result.fingerprint.empty() && loud) {
    const bool accept = dialogs::YesNo(
        window_, QStringLiteral("同步"),
        QStringLiteral("服务器的证书不受信任：\n%1\n\n只有当这正是你自己服务器的证书时才接受它。接受吗？").arg(U(result.error)));
    if (!accept) {
      ShowState(QStringLiteral("同步失败：证书未被接受"));
      return false;
    }
    // Set before the retry, so that Current() hands it to the next attempt even when settings.ini
    // cannot be written. The retry starts from freshly loaded places; those of the failed attempt
    // are dropped.
    fingerprint_ = Utf8ToGbk(result.fingerprint);
    if (!sync::WriteSetting(setDir_, "sync.fingerprint", result.fingerprint))
      dialogs::Error(window_, QStringLiteral("无法写入文件：") + ToQ(setDir_ + "settings.ini"));
    return Run(scope, loud);
  }
  if (!result.ok && result.failure == sync::DavError::Kind::Auth) {
    // A refused login changes nothing here.
    ShowState(QStringLiteral("同步失败：登录被拒绝"));
    if (loud) dialogs::Error(window_, QStringLiteral("同步失败：") + U(result.error));
    return false;
  }
  if (result.listChanged) {
    if (const std::string failed = SavePositions(setDir_, positions); !failed.empty())
      dialogs::Error(window_, QStringLiteral("无法写入文件：") + ToQ(failed));
    if (reader_) reader_->ReplacePositionEntries(positions);
  }
  // Written before the result is looked at, so a failed sync also keeps its pending places.
  if (!sync::SaveSyncState(setDir_, state))
    dialogs::Error(window_, QStringLiteral("无法写入文件：") + ToQ(sync::SyncStateFile(setDir_)));
  if (!result.ok) {
    ShowState(QStringLiteral("同步失败（%1 个位置待发送）：%2").arg(state.PendingCount()).arg(U(result.error)));
    if (loud) dialogs::Error(window_, QStringLiteral("同步失败，位置会在下次同步时发送：") + U(result.error));
    return false;
  }
  ShowState(QStringLiteral("上次同步：%1 成功（发送 %2，取回 %3）").arg(U(state.last.time)).arg(result.sent).arg(result.taken));
  if (loud && !result.notes.empty()) {
    QString notes;
    for (const std::string& n : result.notes) notes += U(n) + "\n";
    dialogs::Message(window_, notes.trimmed());
  }
  return true;
}

// Nothing is changed until all three prompts are answered; cancelling any of them leaves the
// settings as they were.
void SyncMenu::EditSettings() {
  const Settings s = Current();
  const auto url = dialogs::Prompt(window_, QStringLiteral("同步设置"), QStringLiteral("WebDAV 文件夹的地址："),
                                   ToQ(s.syncUrl));
  if (!url) return;
  const auto user = dialogs::Prompt(window_, QStringLiteral("同步设置"), QStringLiteral("用户名："), ToQ(s.syncUser));
  if (!user) return;
  std::optional<QString> password;
  if (dialogs::TestMode()) {
    password = dialogs::Prompt(window_, QStringLiteral("同步设置"), QStringLiteral("密码（留空则不改）："), QString());
  } else {
    bool ok = false;
    const QString typed = QInputDialog::getText(window_, QStringLiteral("同步设置"), QStringLiteral("密码（留空则不改）："),
                                                QLineEdit::Password, QString(), &ok);
    if (ok) password = typed;
  }
  // Cancelling gives no value and ends here; an empty answer goes on and keeps the stored
  // password.
  if (!password) return;
  url_ = FromQ(url->trimmed());
  user_ = FromQ(user->trimmed());
  const bool written = sync::WriteSetting(setDir_, "sync.url", url->trimmed().toStdString()) &&
                       sync::WriteSetting(setDir_, "sync.user", user->trimmed().toStdString());
  if (!written) dialogs::Error(window_, QStringLiteral("无法写入文件：") + ToQ(setDir_ + "settings.ini"));
  if (!password->isEmpty()) {
    // Read after url_ and user_ are set, so the password is stored under the key that Password()
    // will look up.
    const sync::DavOptions o = sync::DavOptionsFrom(Current());
    std::string why;
    if (!sync::WriteKeychainPassword(sync::PasswordKey(o.user, o.folder), password->toStdString(), &why))
      dialogs::Error(window_, QStringLiteral("密码无法存入系统的密钥库：") + U(why));
  }
  // The old message belongs to the former settings; without it the item falls back to the saved
  // state.
  state_.clear();
}

}  // namespace qb
