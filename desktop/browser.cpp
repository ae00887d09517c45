#include "desktop/browser.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QUrl>
#include <utility>

namespace qb {
namespace {

std::function<bool(const std::string&)>& TestOpener() {
  static std::function<bool(const std::string&)> opener;
  return opener;
}

}  // namespace

bool OpenInBrowser(const std::string& address) {
  if (const auto& opener = TestOpener()) return opener(address);
  QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(address));
  // "www.example.com/..." has no scheme: a browser would take it as http, the
  // desktop's opener would look for a local file.
  if (url.isRelative()) url = QUrl::fromEncoded("http://" + QByteArray::fromStdString(address));
  return QDesktopServices::openUrl(url);
}

bool OpenLocalPath(const std::string& utf8Path) {
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(utf8Path));
  if (const auto& opener = TestOpener()) return opener(url.toEncoded().toStdString());
  return QDesktopServices::openUrl(url);
}

void SetBrowserOpenerForTests(std::function<bool(const std::string&)> opener) { TestOpener() = std::move(opener); }

}  // namespace qb
