/*
 * Speaks a list of sentences through speech-dispatcher and turns its reports into Qt signals.
 * Speak stores the list and SpeakFrom sends it, from a given sentence on, as one SSML message with
 * a mark before each sentence. Reports come in on libspeechd's thread, are matched to a client by
 * connection id, and are queued to that client's own thread, where Take updates the state and
 * emits. message_ decides which reports count: Pause, Respeak and Stop set it to -1 before they
 * cancel, so late reports match nothing.
 */
#include "desktop/speech.h"

#include <libspeechd.h>

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace qb {

// The live clients by their connection's client id: libspeechd's callbacks
// carry no user data, only that id.
struct SpeechEvents {
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  // Shared by all clients and by libspeechd's threads, so it is touched only with Lock() held.
  static std::map<size_t, SpeechClient*>& Clients() {
    static std::map<size_t, SpeechClient*> clients;
    return clients;
  }
  // On libspeechd's thread: handed to the client's thread. The lock keeps the
  // client alive until the call is queued; a client deleted afterwards drops it.
  static void Post(size_t message, size_t client, int kind, const char* mark) {
    std::lock_guard lock(Lock());
    const auto it = Clients().find(client);
    if (it == Clients().end()) return;
    SpeechClient* c = it->second;
    // The text is copied here because the queued call runs later, when the library's mark pointer
    // may no longer be valid.
    const QString name = mark ? QString::fromUtf8(mark) : QString();
    QMetaObject::invokeMethod(
        c, [c, message, kind, name] { c->Take(static_cast<long>(message), kind, name); }, Qt::QueuedConnection);
  }
  static void Event(size_t message, size_t client, SPDNotificationType type) {
    Post(message, client, static_cast<int>(type), nullptr);
  }
  static void Mark(size_t message, size_t client, SPDNotificationType type, char* mark) {
    Post(message, client, static_cast<int>(type), mark);
  }
};

namespace {

SPDConnection* AsConnection(void* c) { return static_cast<SPDConnection*>(c); }

}  // namespace

SpeechClient::SpeechClient(const QString& address, QObject* parent) : QObject(parent) {
  char* error = nullptr;
  QString wanted = address;
  const bool explicitAddress = !wanted.isEmpty() || !qEnvironmentVariableIsEmpty("SPEECHD_ADDRESS");
  if (wanted.isEmpty()) wanted = qEnvironmentVariable("SPEECHD_ADDRESS");
  SPDConnectionAddress* where = nullptr;
  // The prefix is 12 characters long, so "unix_socket:/run/x" leaves the path "/run/x". The struct
  // and its path come from calloc and strdup because SPDConnectionAddress__free below releases
  // them with free.
  if (wanted.startsWith(QLatin1String("unix_socket:"))) {
    where = static_cast<SPDConnectionAddress*>(calloc(1, sizeof(SPDConnectionAddress)));
    where->method = SPD_METHOD_UNIX_SOCKET;
    where->unix_socket_name = strdup(wanted.mid(12).toLocal8Bit().constData());
  } else {
    where = spd_get_default_address(&error);
    free(error);
    error = nullptr;
  }
  if (!where) {
    error_ = QStringLiteral("no address of the speech service");
    return;
  }
  // Only the user's own service is started on demand; a named one must be running.
  SPDConnection* c =
      spd_open2("quillbay", "reader", nullptr, SPD_MODE_THREADED, where, explicitAddress ? 0 : 1, &error);
  SPDConnectionAddress__free(where);
  connection_ = c;
  if (!c) {
    error_ = error ? QString::fromUtf8(error) : QStringLiteral("cannot connect to the speech service");
    free(error);
    return;
  }
  const int id = spd_get_client_id(c);
  {
    // The client is registered before the callbacks are set, since Post drops a report whose id is
    // not in the map.
    std::lock_guard lock(SpeechEvents::Lock());
    SpeechEvents::Clients()[static_cast<size_t>(id)] = this;
  }
  c->callback_begin = SpeechEvents::Event;
  c->callback_end = SpeechEvents::Event;
  c->callback_cancel = SpeechEvents::Event;
  c->callback_pause = SpeechEvents::Event;
  c->callback_resume = SpeechEvents::Event;
  c->callback_im = SpeechEvents::Mark;
  spd_set_notification_on(c, SPD_ALL);
  // In this mode the service reads the text as SSML; without it the marks that SsmlOf writes would
  // not be taken as marks.
  spd_set_data_mode(c, SPD_DATA_SSML);
  SetVoice(QString());
}

SpeechClient::~SpeechClient() {
  if (!connection_) return;
  {
    // Once the entry is gone, Post finds no client and queues nothing more. The lock is released
    // before the cancel and the close, because a callback on libspeechd's thread may be waiting
    // for it.
    std::lock_guard lock(SpeechEvents::Lock());
    for (auto it = SpeechEvents::Clients().begin(); it != SpeechEvents::Clients().end();) {
      if (it->second == this)
        it = SpeechEvents::Clients().erase(it);
      else
        ++it;
    }
  }
  spd_cancel(AsConnection(connection_));
  spd_close(AsConnection(connection_));
}

// A case-sensitive prefix test: "zh-CN" and "cmn" pass, "ZH" does not.
bool SpeechClient::IsChinese(const QString& language) {
  return language.startsWith(QLatin1String("zh")) || language.startsWith(QLatin1String("cmn")) ||
         language.startsWith(QLatin1String("yue")) || language.startsWith(QLatin1String("hak"));
}

QString SpeechClient::InstallHint() {
  return QStringLiteral(
      "没有找到语音服务。请安装 speech-dispatcher 和 speech-dispatcher-espeak-ng"
      "（sudo apt install speech-dispatcher speech-dispatcher-espeak-ng）；装好后再打开菜单即可朗读。");
}

std::vector<SpeechClient::Voice> SpeechClient::Voices() const {
  std::vector<Voice> chinese, others;
  if (!connection_) return chinese;
  SPDVoice** list = spd_list_synthesis_voices(AsConnection(connection_));
  // The list ends with a null pointer, and a null list yields no voices. Each group keeps the
  // service's order.
  for (SPDVoice** v = list; v && *v; ++v) {
    Voice voice{QString::fromUtf8((*v)->name), QString::fromUtf8((*v)->language),
                QString::fromUtf8((*v)->variant ? (*v)->variant : "")};
    (IsChinese(voice.language) ? chinese : others).push_back(std::move(voice));
  }
  free_spd_voices(list);
  chinese.insert(chinese.end(), others.begin(), others.end());
  return chinese;
}

void SpeechClient::SetRate(int rate) {
  if (connection_) spd_set_voice_rate(AsConnection(connection_), std::clamp(rate, -100, 100));
}

void SpeechClient::SetPitch(int pitch) {
  if (connection_) spd_set_voice_pitch(AsConnection(connection_), std::clamp(pitch, -100, 100));
}

void SpeechClient::SetVoice(const QString& name) {
  if (!connection_) return;
  voice_ = name;
  if (!name.isEmpty()) {
    spd_set_synthesis_voice(AsConnection(connection_), name.toUtf8().constData());
    return;
  }
  // The synthesiser's first Chinese voice without a variant, else the language alone.
  QString chosen;
  // Voices puts the Chinese voices first, so the first other language ends the search.
  for (const Voice& v : Voices()) {
    if (!IsChinese(v.language)) break;
    if (v.variant.isEmpty() || v.variant == QLatin1String("none")) {
      chosen = v.name;
      break;
    }
  }
  voice_ = chosen;
  if (chosen.isEmpty())
    spd_set_language(AsConnection(connection_), "zh");
  else
    spd_set_synthesis_voice(AsConnection(connection_), chosen.toUtf8().constData());
}

// Marks count from 0 within this message, not within the whole reading; Take adds base_ to get
// back. Escaping keeps "&" or "<" in a sentence from being read as SSML.
QString SpeechClient::SsmlOf(const QStringList& sentences) {
  QString ssml = QStringLiteral("<speak>");
  for (qsizetype i = 0; i < sentences.size(); ++i)
    ssml += QStringLiteral("<mark name=\"qb%1\"/>").arg(i) + sentences[i].toHtmlEscaped() + u' ';
  ssml += QStringLiteral("</speak>");
  return ssml;
}

bool SpeechClient::Speak(const QStringList& sentences) {
  if (!connection_ || sentences.isEmpty()) return false;
  // Stop clears sentences_, so it has to run before the new list is stored.
  Stop();
  sentences_ = sentences;
  current_ = 0;
  return SpeakFrom(0);
}

// message_ and base_ change only once the service has accepted the message. A report that
// overtakes the return of spd_say still finds message_ set, because it waits in the event queue of
// the client's thread.
bool SpeechClient::SpeakFrom(int from) {
  const QStringList rest = sentences_.mid(from);
  if (rest.isEmpty()) return false;
  const int id = spd_say(AsConnection(connection_), SPD_TEXT, SsmlOf(rest).toUtf8().constData());
  if (id < 0) return false;
  message_ = id;
  base_ = from;
  return true;
}

void SpeechClient::Pause() {
  if (!connection_ || message_ < 0 || paused_) return;
  // The message goes; its cancel report is dropped (it is no longer the current one).
  message_ = -1;
  spd_cancel(AsConnection(connection_));
  // With message_ at -1, this flag alone keeps Speaking() true; sentences_ and current_ stay as
  // they are for Resume.
  paused_ = true;
  emit pausedChanged(true);
}

void SpeechClient::Resume() {
  if (!connection_ || !paused_) return;
  paused_ = false;
  emit pausedChanged(false);
  if (!SpeakFrom(current_)) emit cancelled();
}

void SpeechClient::Respeak() {
  // Nothing to do while paused: Resume sends a new message anyway, which takes the new settings.
  if (!connection_ || message_ < 0 || paused_) return;
  message_ = -1;  // the cancel report of the message cut off is dropped
  spd_cancel(AsConnection(connection_));
  if (!SpeakFrom(current_)) emit cancelled();
}

// Neither finished nor cancelled follows for the message cut off here; a paused reading emits only
// pausedChanged(false).
void SpeechClient::Stop() {
  if (!connection_) return;
  // Reports of the message still on their way are dropped: it is no longer the current one.
  const bool speaking = message_ >= 0;
  message_ = -1;
  sentences_.clear();
  if (paused_) {
    paused_ = false;
    emit pausedChanged(false);
  }
  if (speaking) spd_cancel(AsConnection(connection_));
}

void SpeechClient::Take(long message, int kind, const QString& mark) {
  if (message != message_) return;
  switch (static_cast<SPDNotificationType>(kind)) {
    case SPD_EVENT_INDEX_MARK:
      if (mark.startsWith(QLatin1String("qb"))) {
        bool ok = false;
        const int index = mark.mid(2).toInt(&ok);
        if (ok) {
          // After a resume at sentence 3, base_ is 3, so the mark "qb2" means sentence 5 of the
          // reading.
          current_ = base_ + index;
          emit sentenceStarted(current_);
        }
      }
      break;
    case SPD_EVENT_END:
      // The state is reset before the signal, so a slot connected directly can call Speak at once
      // without its new message being overwritten here.
      message_ = -1;
      paused_ = false;
      emit finished();
      break;
    case SPD_EVENT_CANCEL:
      message_ = -1;
      paused_ = false;
      emit cancelled();
      break;
    // Begin, pause and resume reports change nothing; paused_ follows this class's own Pause and
    // Resume.
    default:
      break;
  }
}

}  // namespace qb
