// The reader's page view: shows the composed chapter page (a local GBK HTML file)
// in a QTextBrowser, with the operations the reader windows need: navigate, stop,
// ready state, five text-size levels, keyboard focus, the body measures and
// scrolling by pixels, and painting the page off-screen into a picture.
//
// QTextBrowser's HTML differs from a browser's in the points that matter for the
// composed pages (a font tag around a table loses its colour, size and face,
// `center` does not centre a table, a trailing <br> adds a line, heading and rule
// sizes, the page's margins), so the page is rewritten for display by
// NormalisePageForDisplay; the file on disk is only read.
#pragma once

#include <QHash>
#include <QImage>
#include <QSize>
#include <QString>
#include <QTextBrowser>
#include <QUrl>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;

namespace qb {

// The five text-size levels: 0 smallest, 2 normal, 4 largest.
inline constexpr int kMinZoom = 0;
inline constexpr int kNormalZoom = 2;
inline constexpr int kMaxZoom = 4;
// The page's margin on every side, in pixels (a browser's body margin). The
// normalised page holds it itself: its document is shown with no margin.
inline constexpr int kBodyMargin = 8;
// How much a text-size level scales every font size of the page (rules,
// pictures and column widths keep their size).
double ZoomFactor(int level);

// Rewrites a page (already decoded to Unicode) as HTML that QTextBrowser lays out
// the way a browser lays out the page itself: it is parsed with a browser's
// tolerance (upper-case tags and attributes, unquoted values, missing closing
// tags, a stray "<htm>", a second <body>), and every run of text is written with
// its full colour, pixel size and face, so that what a <font> outside a table
// chose reaches the text inside it. `center` and `align` centre tables;
// `<td width=N>` keeps its width; h1-h6, p, hr and br get a browser's sizes and
// margins; the default look is a browser's (black serif text of 16 pixels on
// white, body margin 8, held by the page: show it in a document without a
// margin of its own). Font sizes are scaled by ZoomFactor(zoomLevel). Links
// and pictures keep their addresses, resolved against a <base href> when the
// page has one; scripts, styles and comments are dropped.
QString NormalisePageForDisplay(const QString& page, int zoomLevel = kNormalZoom);

class TPageView final : public QTextBrowser {
  Q_OBJECT
 public:
  explicit TPageView(QWidget* parent = nullptr);
  ~TPageView() override;

  // "about:blank" shows an empty white page; anything else is the GBK path of a
  // local HTML file, read, decoded as GBK and shown. The page is loaded before
  // this returns: ReadyState() is then 4 and loaded() has been emitted. A file
  // that cannot be read shows the empty page and sets LoadFailed(). Remote
  // pictures of the page are fetched in the background and appear when they
  // arrive.
  void Navigate(const std::string& gbkPathOrBlank);
  // Abandons what the page is still loading (its remote pictures).
  void Stop();
  // True once a page (or the empty page) has been shown.
  bool HasDocument() const { return hasDocument_; }
  // 0 nothing loaded yet, 1 loading, 4 complete.
  int ReadyState() const { return readyState_; }
  // Whether the last Navigate could not read its file.
  bool LoadFailed() const { return loadFailed_; }
  // The address of the page shown: "about:blank", the GBK path given to
  // Navigate, or empty before the first page.
  const std::string& Address() const { return address_; }

  // The text size, kMinZoom..kMaxZoom; the level applies to the page shown and
  // to every later one. A level out of range is refused (false, nothing changes).
  bool SetZoom(int level);
  int Zoom() const { return zoom_; }

  // Gives the page the keyboard focus, so the scrolling keys act on it at once.
  void Activate();

  // In pixels: the visible height, how far the page is scrolled down, and the
  // height of the whole page (never less than the visible height).
  struct BodyMeasures {
    int offsetHeight = 0;
    int scrollTop = 0;
    int scrollHeight = 0;
  };
  BodyMeasures Measures() const;
  // Scrolls by pixels (right and down positive), kept inside the page.
  void ScrollBy(int dx, int dy);

  // The view as it is on screen (page and scroll bars), painted off-screen into
  // an image of the view's size.
  QImage Snapshot() const;
  // Shows the page file in a second, hidden view of `size` with the text size
  // `zoomLevel`, paints it into an image and releases the view. Remote pictures
  // are not fetched for it (the picture is needed at once).
  static QImage RenderFile(const std::string& gbkPath, QSize size, int zoomLevel = kNormalZoom);

  // Whether the page's pictures may come from this machine or its local
  // network (base/net_address.h): true (the default) for a page of a site
  // that lives there; false for a public site's page, whose pictures are then
  // refused when their host is, or resolves to, a local address, and whose
  // redirects are followed only to hosts that are not.
  void SetLocalNetworkAllowed(bool allowed) { localAllowed_ = allowed; }

  // Remote pictures of the page shown that are still being fetched.
  int PendingImages() const { return static_cast<int>(pending_.size()); }

  // --- reading aloud ---
  // The page's text with one UTF-16 unit per document position (breaks of
  // all kinds as "\n"); `chapterEnd` gets the position of the first rule,
  // where a chapter page's text ends and its banner begins (the text's
  // length on a page without one).
  QString PositionedText(int* chapterEnd = nullptr) const;
  // Highlights the characters [from, from + length) and, when they are not
  // in view, scrolls them to a third of the view's height; a length of 0
  // removes the highlight.
  void MarkRange(int from, int length);
  // The highlighted range (from, length); length 0 when there is none.
  std::pair<int, int> MarkedRange() const { return marked_; }
  // The document position shown at the top of the view.
  int FirstVisiblePosition() const;

 signals:
  // The page asked for by Navigate is complete.
  void loaded();
  // A remote picture arrived and is shown (or failed and shows nothing).
  void imageFinished(const QUrl& url, bool shown);

 protected:
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  void ShowHtml(const QString& html);
  void AbortImages();
  void FetchImage(const QUrl& url);
  // Fetches `url` for the picture `key` (a redirect's target for the picture
  // the page names), after checking its host where local addresses are refused.
  void FetchChecked(const QUrl& key, const QUrl& url, int hops);
  void StartImageRequest(const QUrl& key, const QUrl& url, int hops);
  void RefuseImage(const QUrl& key);
  void ImageReplyFinished(QNetworkReply* reply);
  void OpenLink(const QUrl& url);

  int readyState_ = 0;
  bool hasDocument_ = false;
  bool loadFailed_ = false;
  int zoom_ = kNormalZoom;
  bool fetchRemote_ = true;  // off for the hidden instance of RenderFile
  std::string address_;
  QString source_;  // the page as read (decoded), kept for a change of text size
  QUrl pageUrl_;
  QHash<QUrl, QImage> images_;  // remote pictures of this page that have arrived
  QHash<QNetworkReply*, QUrl> pending_;       // the picture each reply is for
  QHash<QNetworkReply*, int> hops_;           // the redirects followed to reach it
  QList<QUrl> lookups_;                       // pictures whose host is being looked up
  QList<QUrl> refused_;                       // pictures of this page refused for a local address
  bool localAllowed_ = true;
  std::pair<int, int> marked_{0, 0};  // the sentence being read aloud
  int generation_ = 0;  // counts the pages: a look-up that ends after its page is dropped
  QNetworkAccessManager* network_ = nullptr;  // created at the first remote picture
};

}  // namespace qb
