#include "gui/catalogue/intro_thread.h"

#include "harvest/intro.h"
#include "net/http_client.h"
#include "desktop/list_box.h"

namespace qb {

TDownHint::TDownHint(std::string introFile, std::string introAddress, const Site& site, Settings settings,
                     std::string appDir, ListBox* hintList)
    : IntroFile(std::move(introFile)),
      IntroAddress(std::move(introAddress)),
      site_(site),
      settings_(std::move(settings)),
      appDir_(std::move(appDir)),
      HintList(hintList) {
  start();
}

TDownHint::~TDownHint() {
  Stop();
  wait();
}

void TDownHint::run() {
  std::optional<std::string> text;
  try {
    // A client of its own: the window's shared client may be busy with a page.
    HttpClient client(HttpOptions::Shared());
    client.SetStopFlag(&stop_);
    text = FetchIntroText(site_, settings_, client, appDir_, IntroAddress);
  } catch (const std::exception&) {
    text.reset();
  }
  ListBox* list = HintList.data();
  if (!list) return;
  if (text && !stop_.load()) {
    QMetaObject::invokeMethod(list, [list, hint = *text] { list->SetHint(hint); }, Qt::QueuedConnection);
    WriteIntroFile(IntroFile, *text);
  }
  // Always, also after a failure: the list is no longer busy.
  QMetaObject::invokeMethod(list, [list] { list->Tag = 0; }, Qt::QueuedConnection);
}

}  // namespace qb
