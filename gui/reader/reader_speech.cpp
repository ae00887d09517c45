// The reader's reading aloud (朗读) and its script (简繁): the menu items, the
// keys' commands, and how the reading follows the pages.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QTimer>
#include <memory>
#include <unordered_map>

#include "base/gbk.h"
#include "desktop/dialogs.h"
#include "desktop/list_box.h"
#include "desktop/page_view.h"
#include "desktop/qtext.h"
#include "desktop/speech.h"
#include "gui/reader/reader_window.h"

namespace qb {
namespace {

// Runs reading aloud as a loop between the page view and the speech service: SpeakPage splits the
// shown page into sentences and queues them, SentenceStarted marks the one being heard, and
// ChapterSpoken turns to the next chapter, whose pageShown signal leads back to SpeakPage. The
// callbacks check readingAloud_, and sentences_, firstSpoken_ and spoken_ describe the page being
// read. Voice choices go into voice_, to the service if there is one, and to the settings;
// ApplySpeechToMenus then redraws the menu from that state. BuildSpeechMenus has to run first, as
// it registers the actions looked up by name there.
struct Level {
  const char* name;
  const char* caption;
  int value;
};
constexpr Level kRates[] = {{"NRateSlowest", "很慢", -60}, {"NRateSlow", "较慢", -30},  {"NRateNormal", "正常", 0},
                            {"NRateFast", "较快", 30},     {"NRateFaster", "很快", 60}, {"NRateFastest", "最快", 100}};
constexpr Level kPitches[] = {{"NPitchLow", "较低", -40}, {"NPitchNormal", "正常", 0}, {"NPitchHigh", "较高", 40}};
constexpr Level kSleeps[] = {{"NSleepOff", "不定时", 0},
                             {"NSleep15", "15分钟后停止", 15},
                             {"NSleep30", "30分钟后停止", 30},
                             {"NSleep60", "60分钟后停止", 60},
                             {"NSleepChapter", "读完本章后停止", ReaderWindow::kSleepAtChapterEnd}};
// The name is both the object name and the key in menu[], so building the items and checking the
// current one walk the same table.
struct ScriptItem {
  const char* name;
  const char* caption;
  Script script;
};
constexpr ScriptItem kScripts[] = {{"NScriptOriginal", "原文（不转换）", Script::Original},
                                   {"NScriptS", "简体", Script::Simplified},
                                   {"NScriptT", "繁體", Script::Traditional},
                                   {"NScriptTW", "臺灣正體", Script::Taiwan},
                                   {"NScriptHK", "香港繁體", Script::HongKong}};

// The speech items, which need the service.
constexpr const char* kSpeechItems[] = {"NSpeakStart", "NSpeakPause", "NSpeakRate", "NSpeakPitch",
                                        "NSpeakVoice", "NSpeakNext",  "NSpeakSleep"};

}  // namespace

void ReaderWindow::BuildSpeechMenus(QMenu* m) {
  // Read before anything else, because the closing ApplySpeechToMenus shows these values and
  // FormCreate later converts the titles with script_.
  voice_ = ReadVoiceOptions(context_.settings);
  // A saved code that ParseScript does not know falls back to the unconverted text.
  script_ = ParseScript(voice_.script).value_or(Script::Original);
  const auto item = [this](QMenu* in, const char* name, const QString& caption) {
    QAction* a = in->addAction(caption);
    a->setObjectName(name);
    menu[name] = a;
    return a;
  };
  const auto sub = [this](QMenu* in, const char* name, const QString& caption) {
    QMenu* s = in->addMenu(caption);
    s->setObjectName(name);
    s->setToolTipsVisible(true);
    // The submenu is registered by its action, so ApplySpeechToMenus can enable or disable it like
    // a plain item.
    menu[name] = s->menuAction();
    return s;
  };
  m->addSeparator()->setObjectName("NSpeechSep");
  SpeechMenu = sub(m, "NSpeech", QStringLiteral("朗读"));
  QAction* hint = item(SpeechMenu, "NSpeakHint", QStringLiteral("没有语音服务（请安装 speech-dispatcher）"));
  hint->setEnabled(false);
  hint->setVisible(false);
  connect(item(SpeechMenu, "NSpeakStart", QStringLiteral("开始朗读\tF5")), &QAction::triggered, this,
          &ReaderWindow::ToggleReadingAloud);
  connect(item(SpeechMenu, "NSpeakPause", QStringLiteral("暂停朗读\tF6")), &QAction::triggered, this,
          &ReaderWindow::TogglePauseReading);
  SpeechMenu->addSeparator();
  // Builds one submenu of mutually exclusive choices from a table. Each action hands its row's
  // number to the setter, so NRateFast calls SetSpeechRate(30) and NSleep15 calls
  // SetSleepTimer(15).
  const auto levels = [&](const char* name, const QString& caption, const auto& table, auto set) {
    QMenu* s = sub(SpeechMenu, name, caption);
    auto* group = new QActionGroup(s);
    for (const Level& l : table) {
      QAction* a = item(s, l.name, QString::fromUtf8(l.caption));
      a->setCheckable(true);
      a->setProperty("Tag", l.value);
      group->addAction(a);
      connect(a, &QAction::triggered, this, [this, set, v = l.value] { (this->*set)(v); });
    }
  };
  levels("NSpeakRate", QStringLiteral("语速"), kRates, &ReaderWindow::SetSpeechRate);
  levels("NSpeakPitch", QStringLiteral("音调"), kPitches, &ReaderWindow::SetSpeechPitch);
  QMenu* voices = sub(SpeechMenu, "NSpeakVoice", QStringLiteral("声音"));
  // Filled from the service when the menu opens.
  connect(voices, &QMenu::aboutToShow, this, [this, voices] {
    // clear() deletes the actions of the previous opening, so these entries are kept out of
    // menu[], where their pointers would be left dangling.
    voices->clear();
    auto* group = new QActionGroup(voices);
    const auto add = [&](const QString& name, const QString& caption) {
      QAction* a = voices->addAction(caption);
      a->setCheckable(true);
      a->setChecked(QString::fromStdString(voice_.voice) == name);
      group->addAction(a);
      connect(a, &QAction::triggered, this, [this, name] { SetSpeechVoice(name); });
    };
    add(QString(), QStringLiteral("默认（中文）"));
    // The default entry is already in place, so without a connection the menu still offers that
    // one choice.
    if (!speech_ || !speech_->Connected()) return;
    // The Chinese voices with their variants here; the other languages' plain
    // voices in a submenu (a synthesiser may offer thousands of variants).
    QMenu* others = nullptr;
    for (const SpeechClient::Voice& v : speech_->Voices()) {
      const QString caption = v.name + QStringLiteral("（") + v.language + QStringLiteral("）");
      if (SpeechClient::IsChinese(v.language)) {
        add(v.name, caption);
        continue;
      }
      if (!v.variant.isEmpty() && v.variant != QLatin1String("none")) continue;
      // Created at the first voice that needs it, so no empty submenu appears.
      if (!others) others = voices->addMenu(QStringLiteral("其他语言"));
      QAction* a = others->addAction(caption);
      a->setCheckable(true);
      a->setChecked(QString::fromStdString(voice_.voice) == v.name);
      // The same group as the Chinese voices, so a choice in the submenu unchecks one outside it.
      group->addAction(a);
      connect(a, &QAction::triggered, this, [this, name = v.name] { SetSpeechVoice(name); });
    }
  });
  QAction* next = item(SpeechMenu, "NSpeakNext", QStringLiteral("读完本章后继续下一章"));
  next->setCheckable(true);
  // triggered comes from the user's click only; the setChecked calls in ApplySpeechToMenus do not
  // emit it and so cannot save the setting again.
  connect(next, &QAction::triggered, this, [this](bool on) { SetNextChapterFollows(on); });
  levels("NSpeakSleep", QStringLiteral("定时停止"), kSleeps, &ReaderWindow::SetSleepTimer);

  QMenu* scripts = sub(m, "NScript", QStringLiteral("简繁转换"));
  auto* group = new QActionGroup(scripts);
  for (const ScriptItem& s : kScripts) {
    QAction* a = item(scripts, s.name, QString::fromUtf8(s.caption));
    a->setCheckable(true);
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, script = s.script] { SetScript(script); });
  }

  SpeechSleep = new QTimer(this);
  SpeechSleep->setObjectName("SpeechSleep");
  SpeechSleep->setSingleShot(true);
  connect(SpeechSleep, &QTimer::timeout, this, &ReaderWindow::StopReadingAloud);
  // The service is asked for when the menu first opens (or a speech key is pressed), not at start.
  connect(m, &QMenu::aboutToShow, this, [this] { EnsureSpeech(); });
  // Every page shown while reading aloud is read from its start (or from the
  // sentence in view, when the reading starts there).
  connect(this, &ReaderWindow::pageShown, this, [this] {
    if (readingAloud_) SpeakPage();
  });
  ApplySpeechToMenus();
}

// Sets the menu from the current state and changes no state itself, so the commands here can end
// with it.
void ReaderWindow::ApplySpeechToMenus() {
  const bool connected = speech_ && speech_->Connected();
  for (const char* name : kSpeechItems) {
    QAction* a = menu[name];
    a->setEnabled(connected);
    a->setToolTip(connected ? QString() : SpeechClient::InstallHint());
    a->setStatusTip(a->toolTip());
  }
  // Shown only after a connection was tried and failed; before the first try speech_ is null and
  // the hint stays hidden.
  menu["NSpeakHint"]->setVisible(speech_ && !connected);
  menu["NSpeakStart"]->setText(readingAloud_ ? QStringLiteral("停止朗读\tF5") : QStringLiteral("开始朗读\tF5"));
  const bool paused = speech_ && speech_->Paused();
  menu["NSpeakPause"]->setText(paused ? QStringLiteral("继续朗读\tF6") : QStringLiteral("暂停朗读\tF6"));
  // Has to follow the loop above, which enables this item on the connection alone; pausing also
  // needs a reading in progress.
  menu["NSpeakPause"]->setEnabled(connected && readingAloud_);
  // A saved rate that matches no row, such as 45, leaves the group without a check mark.
  for (const Level& l : kRates) menu[l.name]->setChecked(voice_.rate == l.value);
  for (const Level& l : kPitches) menu[l.name]->setChecked(voice_.pitch == l.value);
  for (const Level& l : kSleeps) menu[l.name]->setChecked(sleepMinutes_ == l.value);
  menu["NSpeakNext"]->setChecked(voice_.nextChapter);
  for (const ScriptItem& s : kScripts) menu[s.name]->setChecked(script_ == s.script);
}

// Replaces a missing or disconnected client with a new one, so each call tries again and a service
// started later is found without reopening the window. After it speech_ is never null, though it
// may be unconnected.
bool ReaderWindow::EnsureSpeech() {
  if (!speech_ || !speech_->Connected()) {
    speech_ = std::make_unique<SpeechClient>();
    if (speech_->Connected()) {
      // A new client knows nothing of earlier choices, so they are passed on from voice_.
      speech_->SetRate(voice_.rate);
      speech_->SetPitch(voice_.pitch);
      speech_->SetVoice(QString::fromStdString(voice_.voice));
      connect(speech_.get(), &SpeechClient::sentenceStarted, this, &ReaderWindow::SentenceStarted);
      connect(speech_.get(), &SpeechClient::finished, this, &ReaderWindow::ChapterSpoken);
      connect(speech_.get(), &SpeechClient::cancelled, this, &ReaderWindow::StopReadingAloud);
      connect(speech_.get(), &SpeechClient::pausedChanged, this, &ReaderWindow::ApplySpeechToMenus);
    }
  }
  ApplySpeechToMenus();
  return speech_->Connected();
}

void ReaderWindow::ToggleReadingAloud() {
  if (readingAloud_)
    StopReadingAloud();
  else
    StartReadingAloud();
}

void ReaderWindow::StartReadingAloud() {
  if (readingAloud_ || !EnsureSpeech() || !WebBrowser1->HasDocument()) return;
  // Set before SpeakPage, which may end the reading at once: StopReadingAloud emits readingStopped
  // only if this was true.
  readingAloud_ = true;
  // Serves the first page only; SpeakPage clears it, so later pages are read from their start.
  fromView_ = true;
  // Auto-scroll stands aside while the reading keeps the sentence in view.
  Timer1->stop();
  // Minutes to milliseconds: 15 gives 900000. The count begins with the reading, and a pause does
  // not hold it.
  if (sleepMinutes_ > 0) SpeechSleep->start(sleepMinutes_ * 60000);
  SpeakPage();
}

// The common end for the user's command, the sleep timer, a cancelled service, the last chapter
// and the closing window. It may be called when nothing is being read; then readingStopped is not
// emitted.
void ReaderWindow::StopReadingAloud() {
  const bool was = readingAloud_;
  // Cleared before Stop(), so that a sentenceStarted or finished signal arriving late is ignored.
  readingAloud_ = false;
  SpeechSleep->stop();
  sleepMinutes_ = 0;  // a sleep timer serves one reading
  if (speech_) speech_->Stop();
  WebBrowser1->MarkRange(0, 0);
  sentences_.clear();
  spoken_ = -1;
  // StartReadingAloud stopped only Timer1 and left ScrollStopped alone, so the flag still tells
  // whether the user had scrolling on.
  if (!ScrollStopped) StartScrolling();  // auto-scroll goes on where it stood aside
  ApplySpeechToMenus();
  if (was) emit readingStopped();
}

void ReaderWindow::TogglePauseReading() {
  if (!readingAloud_ || !speech_) return;
  if (speech_->Paused())
    speech_->Resume();
  else
    speech_->Pause();
  ApplySpeechToMenus();
}

void ReaderWindow::SpeakPage() {
  int end = 0;
  const QString text = WebBrowser1->PositionedText(&end);
  // A view into the buffer of text, which must stay alive and unchanged while it is used. Both
  // count UTF-16 units, so the sentence offsets also fit text.mid and MarkRange.
  const std::u16string_view chapter(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(end));
  sentences_ = SplitSentences(chapter);
  spoken_ = -1;
  firstSpoken_ = 0;
  if (std::exchange(fromView_, false)) {
    // From the first sentence that ends below the top of the view.
    const auto top = static_cast<size_t>(WebBrowser1->FirstVisiblePosition());
    // With sentences covering 0 to 10 and 10 to 25 and the top at 12, the first ends at 10 and is
    // skipped, the second ends at 25 and is read first. If every sentence ends above the top,
    // nothing is left to say and the reading ends.
    while (firstSpoken_ < static_cast<int>(sentences_.size()) &&
           sentences_[firstSpoken_].at + sentences_[firstSpoken_].length <= top)
      ++firstSpoken_;
  }
  // Entry k of this list is sentence firstSpoken_ + k, the shift that SentenceStarted undoes.
  QStringList said;
  for (size_t i = static_cast<size_t>(firstSpoken_); i < sentences_.size(); ++i)
    said << text.mid(static_cast<qsizetype>(sentences_[i].at), static_cast<qsizetype>(sentences_[i].length));
  // A page with nothing to read (a blank page) ends the reading.
  if (said.isEmpty() || !speech_->Speak(said)) return StopReadingAloud();
  ApplySpeechToMenus();
}

void ReaderWindow::SentenceStarted(int offset) {
  // The service counts from the first sentence it was given: with firstSpoken_ at 3, offset 2 is
  // sentence 5. The range check below drops a signal that arrives after sentences_ was cleared.
  const int i = firstSpoken_ + offset;
  if (!readingAloud_ || i < 0 || i >= static_cast<int>(sentences_.size())) return;
  spoken_ = i;
  WebBrowser1->MarkRange(static_cast<int>(sentences_[i].at), static_cast<int>(sentences_[i].length));
  emit sentenceSpoken(i);
}

void ReaderWindow::ChapterSpoken() {
  if (!readingAloud_) return;
  // With 10 entries, index 9 gives 10 >= 10 and is the last.
  const bool last = ListBox1->ItemIndex() + 1 >= ListBox1->Count();
  // StopReadingAloud also resets the sleep choice, so stopping at the chapter's end works for one
  // reading.
  if (sleepMinutes_ == kSleepAtChapterEnd || !voice_.nextChapter || last) return StopReadingAloud();
  WebBrowser1->MarkRange(0, 0);
  // The old offsets mean nothing on the coming page. readingAloud_ stays true, which makes
  // pageShown go on with the reading and keeps page effects aside.
  sentences_.clear();
  spoken_ = -1;
  // The next chapter's page, once shown, is read from its start (pageShown).
  goOnClick(1);
}

void ReaderWindow::SetSleepTimer(int minutes) {
  // Not saved to the settings. Without a reading in progress it is only remembered, and
  // StartReadingAloud starts the count.
  sleepMinutes_ = minutes;
  SpeechSleep->stop();
  if (minutes > 0 && readingAloud_) SpeechSleep->start(minutes * 60000);
  ApplySpeechToMenus();
}

// A failed write is reported but not undone: the callers have already applied the value, which
// holds until the window goes.
void ReaderWindow::SaveVoiceSetting(const char* key, const std::string& utf8Value) {
  if (!SaveSettingValue(context_.setDir, key, utf8Value))
    dialogs::Error(this, QStringLiteral("无法写入文件：") + ToQ(context_.setDir + "settings.ini"));
}

void ReaderWindow::SetSpeechRate(int rate) {
  voice_.rate = rate;
  // Without a client the rate waits in voice_ until EnsureSpeech passes it on. It has to be set
  // before Respeak, which would otherwise repeat the sentence at the old rate.
  if (speech_) speech_->SetRate(rate);
  if (speech_ && readingAloud_) speech_->Respeak();  // heard from the current sentence on
  SaveVoiceSetting("speech.rate", std::to_string(rate));
  ApplySpeechToMenus();
}

void ReaderWindow::SetSpeechPitch(int pitch) {
  voice_.pitch = pitch;
  if (speech_) speech_->SetPitch(pitch);
  if (speech_ && readingAloud_) speech_->Respeak();  // heard from the current sentence on
  SaveVoiceSetting("speech.pitch", std::to_string(pitch));
  ApplySpeechToMenus();
}

void ReaderWindow::SetSpeechVoice(const QString& name) {
  // toStdString gives UTF-8, the form SaveVoiceSetting takes. The voices menu compares with this
  // value when it next opens.
  voice_.voice = name.toStdString();
  if (speech_) speech_->SetVoice(name);
  if (speech_ && readingAloud_) speech_->Respeak();  // heard from the current sentence on
  SaveVoiceSetting("speech.voice", voice_.voice);
  ApplySpeechToMenus();
}

void ReaderWindow::SetNextChapterFollows(bool follows) {
  // ChapterSpoken reads this at the chapter's end, so a change during a reading counts for the
  // current chapter.
  voice_.nextChapter = follows;
  SaveVoiceSetting("speech.after-chapter", follows ? "next" : "stop");
  ApplySpeechToMenus();
}

// Changes only what the list displays; its items keep their original titles, which the position
// files and page requests use.
void ReaderWindow::ShowTitlesInScript() {
  if (script_ == Script::Original) return ListBox1->SetShownText({});
  // Converted once per title and kept while the script stays.
  auto cache = std::make_shared<std::unordered_map<std::string, QString>>();
  // The shared pointer lets copies of this function use one cache. A change of script installs a
  // new function with an empty cache, so titles in two scripts never mix.
  ListBox1->SetShownText([cache, script = script_](const std::string& line) {
    auto [it, added] = cache->try_emplace(line);
    if (added) it->second = ToQ(ConvertScriptGbk(line, script));
    return it->second;
  });
}

void ReaderWindow::SetScript(Script script) {
  // Checked before anything changes, so a script that is not available leaves the titles, the
  // setting and the page as they were.
  if (std::string why; !ScriptAvailable(script, &why)) {
    // The click has already moved the check mark; this puts it back on script_.
    ApplySpeechToMenus();
    return dialogs::Error(this, QString::fromStdString(why));
  }
  // Set before the titles and the page are renewed, as both take the script from here.
  script_ = script;
  ShowTitlesInScript();
  SaveVoiceSetting("reader.script", std::string(ScriptCode(script)));
  ApplySpeechToMenus();
  // During a reading the renewed page is read again from its start.
  pReNewClick();  // the page again, in the new script
}

}  // namespace qb
