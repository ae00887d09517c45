#include "gui/catalogue/intro_thread.h"

#include "desktop/dialogs.h"
#include "desktop/list_box.h"
#include "desktop/qtext.h"
#include "harvest/intro.h"
#include "net/client_context.h"
#include "net/http_client.h"

namespace qb {

IntroThread::IntroThread(std::string introFile, std::string introAddress, const Site& site, Settings settings,
                     std::string appDir, ListBox* hintList, QObject* parent)
    : QThread(parent),
      IntroFile(std::move(introFile)),
      IntroAddress(std::move(introAddress)),
      site_(site),
      settings_(std::move(settings)),
      appDir_(std::move(appDir)),
      HintList(hintList) {
  connect(this, &QThread::finished, this, &QObject::deleteLater);
  start();
}

IntroThread::~IntroThread() {
  Stop();
  wait();
}

void IntroThread::run() {
  std::optional<std::string> text;
  try {
    // A client of its own, with this thread's stop flag: the window's shared
    // client may be busy with a page.
    HttpClient client(WithFetchLimits(HttpOptions::Shared(), settings_));
    client.SetStopFlag(&stop_);
    text = FetchIntroText(site_, settings_, client, appDir_, IntroAddress);
  } catch (const std::exception&) {
    text.reset();
  }
  const bool wanted = text && !stop_.load();
  const bool written = wanted && WriteIntroFile(IntroFile, *text);
  // On the main thread, where the list's pointer is read: the hint, and always
  // (also after a failure) the end of the busy mark. A cache file that cannot
  // be written is said so; the hint shows the text all the same.
  QMetaObject::invokeMethod(
      this,
      [this, written, hint = wanted ? std::optional<std::string>(*text) : std::nullopt] {
        ListBox* list = HintList.data();
        if (!list) return;
        if (hint) list->SetHint(*hint);
        list->Tag = 0;
        if (hint && !written) dialogs::Error(list, QStringLiteral("无法写入文件：") + ToQ(IntroFile));
      },
      Qt::QueuedConnection);
}

}  // namespace qb
