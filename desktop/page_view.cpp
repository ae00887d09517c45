#include "desktop/page_view.h"

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/net_address.h"
#include "base/paths.h"
#include "desktop/browser.h"
#include "desktop/qtext.h"

namespace qb {
namespace {

constexpr char kBlank[] = "about:blank";
// A remote picture larger than this is not shown (the transfer is cut off).
constexpr qint64 kMaxImageBytes = 8 * 1024 * 1024;
constexpr int kImageTimeoutMs = 20000;
constexpr int kMaxImageRedirects = 10;

bool IsBlank(const std::string& address) {
  return address.size() == sizeof kBlank - 1 && std::equal(address.begin(), address.end(), kBlank, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

bool IsRemote(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// What a picture that is not there (yet) shows: nothing. A null image would make
// the text layout draw a placeholder icon instead.
const QImage& NoImage() {
  static const QImage none = [] {
    QImage img(1, 1, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    return img;
  }();
  return none;
}

}  // namespace

TPageView::TPageView(QWidget* parent) : QTextBrowser(parent) {
  setFrameShape(QFrame::NoFrame);
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setUndoRedoEnabled(false);
  setAcceptDrops(false);
  setFocusPolicy(Qt::StrongFocus);
  // The page brings its own colours; a skin's palette must not show through.
  QPalette pal = palette();
  pal.setColor(QPalette::Base, Qt::white);
  pal.setColor(QPalette::Text, Qt::black);
  pal.setColor(QPalette::Link, QColor(0x00, 0x00, 0xEE));
  setPalette(pal);
  document()->setDocumentMargin(0);  // the page holds its margins
  connect(this, &QTextBrowser::anchorClicked, this, &TPageView::OpenLink);
}

TPageView::~TPageView() { AbortImages(); }

void TPageView::Navigate(const std::string& gbkPathOrBlank) {
  MarkRange(0, 0);  // a sentence being read aloud belongs to the page before
  AbortImages();
  images_.clear();
  readyState_ = 1;
  loadFailed_ = false;
  address_ = gbkPathOrBlank;
  source_.clear();
  if (IsBlank(gbkPathOrBlank)) {
    pageUrl_ = QUrl(QString::fromLatin1(kBlank));
  } else {
    const std::filesystem::path path = RealPath(gbkPathOrBlank);
    pageUrl_ = QUrl::fromLocalFile(QString::fromStdString(path.string()));
    std::ifstream in(path, std::ios::binary);
    if (in) {
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      source_ = ToQ(bytes);
    } else {
      loadFailed_ = true;
    }
  }
  ShowHtml(NormalisePageForDisplay(source_, zoom_));
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  hasDocument_ = true;
  readyState_ = 4;
  emit loaded();
}

QString TPageView::PositionedText(int* chapterEnd) const {
  // toPlainText keeps one character per position: frame and block boundaries become "\n".
  const QString text = document()->toPlainText();
  if (chapterEnd) {
    *chapterEnd = static_cast<int>(text.size());
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
      // The normalised page draws a rule as a paragraph of one no-break space
      // on its dark grey line (page_view_html.cpp, RuleLine).
      const bool drawnRule =
          b.text() == QString(QChar::Nbsp) && b.blockFormat().background().color() == QColor(0x9a, 0x9a, 0x9a);
      if (drawnRule || b.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) {
        *chapterEnd = b.position();
        break;
      }
    }
  }
  return text;
}

void TPageView::MarkRange(int from, int length) {
  const int size = document()->characterCount();
  from = std::clamp(from, 0, std::max(0, size - 1));
  length = std::clamp(length, 0, std::max(0, size - 1 - from));
  marked_ = {from, length};
  if (length == 0) {
    setExtraSelections({});
    return;
  }
  QTextEdit::ExtraSelection mark;
  mark.cursor = QTextCursor(document());
  mark.cursor.setPosition(from);
  mark.cursor.setPosition(from + length, QTextCursor::KeepAnchor);
  // A light amber behind the text, whatever colours the page has.
  mark.format.setBackground(QColor(255, 214, 102, 190));
  setExtraSelections({mark});
  // Kept in view: a sentence outside the visible part comes to a third of the height.
  QTextCursor start(document());
  start.setPosition(from);
  QTextCursor end(document());
  end.setPosition(from + length);
  const QRect top = cursorRect(start);
  const QRect bottom = cursorRect(end);
  const int height = viewport()->height();
  if (top.top() < 0 || bottom.bottom() > height) {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + top.top() - height / 3);
  }
}

int TPageView::FirstVisiblePosition() const { return cursorForPosition(QPoint(0, 0)).position(); }

void TPageView::ShowHtml(const QString& html) {
  document()->setBaseUrl(pageUrl_);
  // The page holds its margins. Set before the page goes in: set after it, the
  // whole page is laid out a second time.
  document()->setDocumentMargin(0);
  setHtml(html);
  // The page's background fills the whole view, also below a short page.
  QColor background = Qt::white;
  const QBrush brush = document()->rootFrame()->frameFormat().background();
  if (brush.style() != Qt::NoBrush) background = brush.color();
  QPalette pal = palette();
  pal.setColor(QPalette::Base, background);
  setPalette(pal);
  // Remote pictures are asked for now, not when the page is first painted, so
  // that they arrive as soon as they can even while the view is hidden.
  if (!fetchRemote_) return;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat format = it.fragment().charFormat();
      if (!format.isImageFormat()) continue;
      const QUrl url = pageUrl_.resolved(QUrl(format.toImageFormat().name()));
      if (IsRemote(url) && !images_.contains(url)) FetchImage(url);
    }
  }
}

void TPageView::Stop() { AbortImages(); }

bool TPageView::SetZoom(int level) {
  if (level < kMinZoom || level > kMaxZoom) return false;
  if (level == zoom_) return true;
  zoom_ = level;
  if (!hasDocument_) return true;
  // Lay the page out again with the new sizes, keeping the reading position.
  QScrollBar* bar = verticalScrollBar();
  const double at = bar->maximum() > 0 ? static_cast<double>(bar->value()) / bar->maximum() : 0;
  ShowHtml(NormalisePageForDisplay(source_, zoom_));
  bar->setValue(static_cast<int>(std::lround(at * bar->maximum())));
  return true;
}

void TPageView::Activate() { setFocus(Qt::OtherFocusReason); }

TPageView::BodyMeasures TPageView::Measures() const {
  BodyMeasures m;
  m.offsetHeight = viewport()->height();
  m.scrollTop = verticalScrollBar()->value();
  // The scroll bar's range is the page's height less the visible height.
  const int whole = static_cast<int>(std::ceil(document()->documentLayout()->documentSize().height()));
  m.scrollHeight = std::max({m.offsetHeight, whole, verticalScrollBar()->maximum() + m.offsetHeight});
  return m;
}

void TPageView::ScrollBy(int dx, int dy) {
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() + dx);
  verticalScrollBar()->setValue(verticalScrollBar()->value() + dy);
}

QImage TPageView::Snapshot() const {
  QImage image(size(), QImage::Format_RGB32);
  image.fill(palette().color(QPalette::Base));
  const_cast<TPageView*>(this)->render(&image);
  return image;
}

QImage TPageView::RenderFile(const std::string& gbkPath, QSize size, int zoomLevel) {
  TPageView view;
  view.fetchRemote_ = false;
  view.resize(size);
  view.SetZoom(zoomLevel);
  view.Navigate(gbkPath);
  return view.Snapshot();
}

QVariant TPageView::loadResource(int type, const QUrl& name) {
  if (type != QTextDocument::ImageResource) return QTextBrowser::loadResource(type, name);
  const QUrl url = name.isRelative() ? pageUrl_.resolved(name) : name;
  if (IsRemote(url)) {
    if (const auto it = images_.constFind(url); it != images_.constEnd()) return *it;
    if (fetchRemote_) FetchImage(url);
    return NoImage();
  }
  // A picture written into the address itself: the document decodes it.
  if (url.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0) return {};
  QImage image;
  if (url.isLocalFile()) image.load(url.toLocalFile());
  if (image.isNull()) return NoImage();
  return image;
}

void TPageView::FetchImage(const QUrl& url) {
  for (const QUrl& u : std::as_const(pending_))
    if (u == url) return;
  if (lookups_.contains(url) || refused_.contains(url)) return;
  FetchChecked(url, url, 0);
}

void TPageView::FetchChecked(const QUrl& key, const QUrl& url, int hops) {
  if (localAllowed_) {
    StartImageRequest(key, url, hops);
    return;
  }
  const QString host = url.host();
  const int port = url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
  if (QHostAddress(host).isNull() == false) {
    if (IsLocalAddress(host.toStdString(), port)) return RefuseImage(key);
    StartImageRequest(key, url, hops);
    return;
  }
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
      host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive))
    return RefuseImage(key);
  // A name: every address it resolves to must be public.
  lookups_.append(key);
  const int generation = generation_;
  QHostInfo::lookupHost(host, this, [this, key, url, hops, port, generation](const QHostInfo& info) {
    if (generation != generation_) return;  // a page no longer shown
    lookups_.removeOne(key);
    const auto addresses = info.addresses();
    const bool local = addresses.isEmpty() || std::any_of(addresses.begin(), addresses.end(), [&](const QHostAddress& a) {
                         return IsLocalAddress(a.toString().toStdString(), port);
                       });
    if (local) return RefuseImage(key);
    StartImageRequest(key, url, hops);
  });
}

void TPageView::StartImageRequest(const QUrl& key, const QUrl& url, int hops) {
  if (!network_) network_ = new QNetworkAccessManager(this);
  QNetworkRequest request(url);
  request.setTransferTimeout(kImageTimeoutMs);
  // Where local addresses are refused, each redirect comes back here to have its host checked.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       localAllowed_ ? QNetworkRequest::NoLessSafeRedirectPolicy : QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply = network_->get(request);
  pending_.insert(reply, key);
  hops_.insert(reply, hops);
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    if (received > kMaxImageBytes) reply->abort();
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply] { ImageReplyFinished(reply); });
}

void TPageView::RefuseImage(const QUrl& key) {
  refused_.append(key);
  emit imageFinished(key, false);
}

void TPageView::ImageReplyFinished(QNetworkReply* reply) {
  reply->deleteLater();
  const auto it = pending_.find(reply);
  if (it == pending_.end()) return;  // a picture of a page no longer shown
  const QUrl url = it.value();
  pending_.erase(it);
  const int hops = hops_.take(reply);
  const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
  if (!localAllowed_ && target.isValid()) {
    const QUrl next = reply->url().resolved(target);
    if (hops < kMaxImageRedirects && IsRemote(next)) {
      FetchChecked(url, next, hops + 1);
    } else {
      RefuseImage(url);
    }
    return;
  }
  QImage image;
  if (reply->error() == QNetworkReply::NoError) image.loadFromData(reply->readAll());
  const bool shown = !image.isNull();
  if (shown) {
    images_.insert(url, image);
    document()->addResource(QTextDocument::ImageResource, url, image);
    // Lay the page out again around the picture's real size.
    document()->markContentsDirty(0, document()->characterCount());
    viewport()->update();
  }
  emit imageFinished(url, shown);
}

void TPageView::AbortImages() {
  ++generation_;
  lookups_.clear();
  refused_.clear();
  const auto replies = pending_.keys();
  pending_.clear();
  hops_.clear();
  for (QNetworkReply* reply : replies) {
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
  }
}

void TPageView::OpenLink(const QUrl& url) {
  if (url.scheme().compare(QLatin1String("javascript"), Qt::CaseInsensitive) == 0) return;
  const QUrl target = url.isRelative() ? pageUrl_.resolved(url) : url;
  if (target.matches(pageUrl_, QUrl::RemoveFragment) && target.hasFragment()) {
    scrollToAnchor(target.fragment());  // a place on this page
    return;
  }
  // Every link of a page opens in the desktop's browser, never in the view.
  (void)OpenInBrowser(target.toEncoded().toStdString());  // a browser that does not start shows nothing here
}

}  // namespace qb
