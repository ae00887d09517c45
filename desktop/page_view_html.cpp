// Rewriting a page as HTML that QTextBrowser lays out like a browser.
//
// The page is read as a browser reads it (tokens, then a small model of the
// open elements), and written out flat: one <p> per run of inline content, every
// text run in a <span> that carries the complete style, tables with their
// spacing, padding and alignment spelt out. QTextBrowser then has nothing to
// inherit and nothing to guess. Pages without a doctype are laid out as a
// browser does in its compatibility mode: a table starts again from the default
// font size and weight and from left-aligned text (colour and face carry on),
// and the default top margin of the first block in the page or a cell is dropped.
#include <QColor>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "desktop/page_view.h"

namespace qb {

double ZoomFactor(int level) {
  static constexpr double kFactors[] = {0.75, 0.875, 1.0, 1.25, 1.5};
  return kFactors[std::clamp(level, kMinZoom, kMaxZoom)];
}

namespace {

// ---------------------------------------------------------------------------
// Tokens

struct Attribute {
  QString name;   // lower case
  QString value;  // character references decoded
};

struct Token {
  enum Kind { kText, kStart, kEnd } kind = kText;
  QString name;  // tag name, lower case
  QString text;  // kText: the text as written (character references kept)
  std::vector<Attribute> attributes;

  std::optional<QString> Attr(QLatin1StringView attrName) const {
    for (const Attribute& a : attributes)
      if (a.name == attrName) return a.value;
    return std::nullopt;
  }
};

bool IsAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsHtmlSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }

// The character references an address or colour may hold.
QString DecodeReferences(const QString& s) {
  if (!s.contains(u'&')) return s;
  QString out;
  out.reserve(s.size());
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] != u'&') {
      out += s[i];
      continue;
    }
    const qsizetype semi = s.indexOf(u';', i + 1);
    const QString ref = semi > i && semi - i <= 10 ? s.mid(i + 1, semi - i - 1) : QString();
    char32_t cp = 0;
    if (ref.startsWith(u'#')) {
      bool ok = false;
      const uint v = ref.startsWith(u"#x", Qt::CaseInsensitive) ? ref.mid(2).toUInt(&ok, 16) : ref.mid(1).toUInt(&ok);
      if (ok && v > 0 && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) cp = v;
    } else if (ref == u"amp") {
      cp = u'&';
    } else if (ref == u"lt") {
      cp = u'<';
    } else if (ref == u"gt") {
      cp = u'>';
    } else if (ref == u"quot") {
      cp = u'"';
    } else if (ref == u"apos") {
      cp = u'\'';
    } else if (ref == u"nbsp") {
      cp = 0xA0;
    }
    if (cp == 0) {
      out += s[i];
      continue;
    }
    out += QString::fromUcs4(&cp, 1);
    i = semi;
  }
  return out;
}

// Splits a page into text and tags the way a browser's tokenizer does, for the
// cases pages have: comments, doctypes and processing instructions are skipped,
// a "<" that starts no tag is text, a tag cut off by the end of the page is
// dropped, and the content of script, style and title is skipped.
class Tokenizer {
 public:
  explicit Tokenizer(const QString& page) : s_(page) {}

  bool Next(Token* token) {
    const qsizetype n = s_.size();
    while (i_ < n) {
      if (!skipUntilEndOf_.isEmpty()) {
        const qsizetype end = s_.indexOf(QLatin1String("</") + skipUntilEndOf_, i_, Qt::CaseInsensitive);
        skipUntilEndOf_.clear();
        if (end < 0) {
          i_ = n;
          return false;
        }
        i_ = end;
      }
      if (s_[i_] != u'<' || !StartsMarkup(i_)) {
        qsizetype j = i_ + 1;
        while (j < n && (s_[j] != u'<' || !StartsMarkup(j))) ++j;
        *token = Token{};
        token->kind = Token::kText;
        token->text = s_.mid(i_, j - i_);
        i_ = j;
        return true;
      }
      const QChar next = s_[i_ + 1];
      if (next == u'!') {
        if (s_.mid(i_, 4) == u"<!--") {
          const qsizetype end = s_.indexOf(u"-->", i_ + 4);
          i_ = end < 0 ? n : end + 3;
          continue;
        }
        const qsizetype end = s_.indexOf(u'>', i_);
        const QString decl = s_.mid(i_ + 2, (end < 0 ? n : end) - i_ - 2).simplified().toLower();
        if (decl == u"doctype html") standards_ = true;
        i_ = end < 0 ? n : end + 1;
        continue;
      }
      if (next == u'?' || (next == u'/' && !(i_ + 2 < n && IsAsciiLetter(s_[i_ + 2])))) {
        const qsizetype end = s_.indexOf(u'>', i_);
        i_ = end < 0 ? n : end + 1;
        continue;
      }
      if (ReadTag(token)) return true;
    }
    return false;
  }

  // A page that declares itself HTML5 is laid out without the compatibility rules.
  bool Standards() const { return standards_; }

 private:
  bool StartsMarkup(qsizetype at) const {
    if (at + 1 >= s_.size()) return false;
    const QChar c = s_[at + 1];
    return IsAsciiLetter(c) || c == u'/' || c == u'!' || c == u'?';
  }

  bool ReadTag(Token* token) {
    const qsizetype n = s_.size();
    qsizetype j = i_ + 1;
    *token = Token{};
    token->kind = Token::kStart;
    if (s_[j] == u'/') {
      token->kind = Token::kEnd;
      ++j;
    }
    const qsizetype nameStart = j;
    while (j < n && !IsHtmlSpace(s_[j]) && s_[j] != u'/' && s_[j] != u'>') ++j;
    token->name = s_.mid(nameStart, j - nameStart).toLower();
    // Attributes: name, name=value, name="value", name='value'.
    while (true) {
      while (j < n && (IsHtmlSpace(s_[j]) || s_[j] == u'/')) ++j;
      if (j >= n) {
        i_ = n;  // a tag cut off by the end of the page is dropped
        return false;
      }
      if (s_[j] == u'>') {
        ++j;
        break;
      }
      const qsizetype an = j;
      ++j;  // a name may start with "="
      while (j < n && !IsHtmlSpace(s_[j]) && s_[j] != u'/' && s_[j] != u'>' && s_[j] != u'=') ++j;
      Attribute attr{s_.mid(an, j - an).toLower(), {}};
      while (j < n && IsHtmlSpace(s_[j])) ++j;
      if (j < n && s_[j] == u'=') {
        ++j;
        while (j < n && IsHtmlSpace(s_[j])) ++j;
        if (j < n && (s_[j] == u'"' || s_[j] == u'\'')) {
          const QChar quote = s_[j];
          const qsizetype end = s_.indexOf(quote, j + 1);
          if (end < 0) {
            i_ = n;
            return false;
          }
          attr.value = DecodeReferences(s_.mid(j + 1, end - j - 1));
          j = end + 1;
        } else {
          const qsizetype vs = j;
          while (j < n && !IsHtmlSpace(s_[j]) && s_[j] != u'>') ++j;
          attr.value = DecodeReferences(s_.mid(vs, j - vs));
        }
      }
      const bool seen = std::any_of(token->attributes.begin(), token->attributes.end(),
                                    [&](const Attribute& a) { return a.name == attr.name; });
      if (!seen) token->attributes.push_back(std::move(attr));  // the first of a name counts
    }
    i_ = j;
    if (token->kind == Token::kStart &&
        (token->name == u"script" || token->name == u"style" || token->name == u"title" || token->name == u"textarea" ||
         token->name == u"iframe" || token->name == u"noframes" || token->name == u"noembed" ||
         token->name == u"xmp")) {
      skipUntilEndOf_ = token->name;
    }
    return true;
  }

  const QString& s_;
  qsizetype i_ = 0;
  QString skipUntilEndOf_;
  bool standards_ = false;
};

// ---------------------------------------------------------------------------
// Styles

// A browser's sizes for <font size=1..7>, in pixels.
double FontSizePixels(int htmlSize) {
  static constexpr double kPixels[] = {10, 13, 16, 18, 24, 32, 48};
  return kPixels[std::clamp(htmlSize, 1, 7) - 1];
}

constexpr double kDefaultPixels = 16;
// Tables nested deeper than this are laid out as plain text (the layout of
// nested tables gets slow, and no page needs so many).
constexpr size_t kMaxTableDepth = 8;
constexpr size_t kMaxInlineDepth = 256;
const QColor kLinkColour(0x00, 0x00, 0xEE);

// A colour as browsers read a legacy colour attribute: a name, "#RGB",
// "#RRGGBB", or the hex digits without "#".
std::optional<QColor> ParseColour(QString value) {
  value = value.trimmed();
  if (value.isEmpty()) return std::nullopt;
  if (QColor::isValidColorName(value)) {
    const QColor c = QColor::fromString(value);
    if (c.isValid()) return c;
  }
  static const QRegularExpression hex(QStringLiteral("^#?([0-9A-Fa-f]{6}|[0-9A-Fa-f]{3})$"));
  const QRegularExpressionMatch m = hex.match(value);
  if (m.hasMatch()) return QColor::fromString(u'#' + m.captured(1));
  return std::nullopt;
}

struct Style {
  QColor colour{Qt::black};
  double pixels = kDefaultPixels;
  QStringList faces;  // empty: the default face
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  QString href;  // inside a link
};

// What one element changes in the style of what it holds.
struct StyleChange {
  std::optional<QColor> colour;
  std::optional<double> pixels;  // an absolute size
  double scale = 1;              // a size relative to the parent's (headings)
  std::optional<QStringList> faces;
  std::optional<bool> bold, italic, underline, strike;
  std::optional<QString> href;

  Style Apply(Style s) const {
    if (colour) s.colour = *colour;
    if (pixels) s.pixels = *pixels;
    s.pixels *= scale;
    if (faces) s.faces = *faces;
    if (bold) s.bold = *bold;
    if (italic) s.italic = *italic;
    if (underline) s.underline = *underline;
    if (strike) s.strike = *strike;
    if (href) {
      s.href = *href;
      s.colour = kLinkColour;
      s.underline = true;
    }
    return s;
  }
};

QString HexColour(const QColor& c) { return c.name(QColor::HexRgb); }

QString Px(double v) { return QString::number(std::lround(v)) + QLatin1String("px"); }

QString EscapeAttribute(const QString& s) {
  QString out = s;
  out.replace(u'&', QLatin1String("&amp;")).replace(u'"', QLatin1String("&quot;")).replace(u'<', QLatin1String("&lt;"));
  return out;
}

// An installed family with Chinese characters, quoted for CSS; empty when
// there is none. A browser falls back to such a font for each Chinese
// character that its face lacks; naming it in the list spares the view that
// search for every glyph, which made laying out a long chapter several times
// slower.
const QString& ChineseFallback() {
  static const QString family = [] {
    if (!QGuiApplication::instance()) return QString();
    const QStringList families = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    for (const QString& f : families) {
      if (!QFontDatabase::isPrivateFamily(f)) return u'\'' + QString(f).remove(u'\'') + u'\'';
    }
    return QString();
  }();
  return family;
}

// Faces as a CSS font-family list; the browser's default face follows as the
// fallback, as a browser falls back to it for a face that is not installed.
QString FamilyList(const QStringList& faces) {
  QStringList families;
  for (QString f : faces) {
    // Qt's style parser reads no escaped backslash, and a semicolon could end the declaration.
    f.remove(u'\\').remove(u';');
    f = f.trimmed();
    if (f.isEmpty()) continue;
    // A quote in the name is escaped inside the CSS string; the list stands in
    // a double-quoted style attribute, which takes '"', '&' and '<' as references.
    f.replace(u'\'', QLatin1String("\\'"));
    families << u'\'' + EscapeAttribute(f) + u'\'';
  }
  families << QStringLiteral("'Times New Roman'");
  if (!ChineseFallback().isEmpty()) families << ChineseFallback();
  families << QStringLiteral("serif");
  return families.join(u',');
}

// <font face="A, B"> names several faces.
QStringList SplitFaces(const QString& face) {
  QStringList faces;
  for (const QString& f : face.split(u',', Qt::SkipEmptyParts))
    if (!f.trimmed().isEmpty()) faces << f.trimmed();
  return faces;
}

// ---------------------------------------------------------------------------
// The layout model

enum class Align { kNone, kLeft, kCenter, kRight };

Align ParseAlign(const std::optional<QString>& value) {
  if (!value) return Align::kNone;
  const QString v = value->trimmed().toLower();
  if (v == u"left") return Align::kLeft;
  if (v == u"center" || v == u"middle") return Align::kCenter;
  if (v == u"right") return Align::kRight;
  return Align::kNone;
}

QLatin1StringView AlignName(Align a) {
  switch (a) {
    case Align::kCenter:
      return QLatin1StringView("center");
    case Align::kRight:
      return QLatin1StringView("right");
    default:
      return QLatin1StringView("left");
  }
}

int HeadingLevel(const QString& tag) {
  if (tag.size() == 2 && tag[0] == u'h' && tag[1] >= u'1' && tag[1] <= u'6') return tag[1].unicode() - u'0';
  return 0;
}

bool IsBlockContainer(const QString& tag) {
  static const QStringList kTags = {"div",     "center", "blockquote", "ul",       "ol",   "li",       "dl",
                                    "dt",      "dd",     "pre",        "address",  "form", "fieldset", "section",
                                    "article", "nav",    "header",     "footer",   "main", "aside",    "figure",
                                    "menu",    "dir",    "listing",    "plaintext"};
  return kTags.contains(tag);
}

class PageWriter {
 public:
  PageWriter(bool standards, double zoom) : standards_(standards), zoom_(zoom) { frames_.push_back(Frame{}); }

  void Feed(const Token& t) {
    if (t.kind == Token::kText) return Text(t.text);
    const QString& tag = t.name;
    if (t.kind == Token::kStart) return Start(t, tag);
    End(tag);
  }

  QString Finish() {
    FlushParagraph();
    while (!tables_.empty()) CloseTable();
    // The body's margins above and below the page: QTextBrowser drops the top
    // margin of a document's first block, so the page starts with a block of one
    // pixel and its first real block has the rest of the margin (bodyTop_); a
    // block of one pixel below the rest ends the page.
    const QString pixel =
        QStringLiteral("<p style=\"margin-top:%1px;margin-bottom:0px;font-size:1px;line-height:50%\">&nbsp;</p>");
    return QStringLiteral("<html><body bgcolor=\"%1\">").arg(HexColour(background_.value_or(Qt::white))) +
           pixel.arg(0) + out_ + pixel.arg(kBodyMargin - 1 + static_cast<int>(bodyTop_)) +
           QLatin1String("</body></html>");
  }

  void SetBaseHref(const QString& href) { base_ = QUrl(href.trimmed()); }

 private:
  struct InlineEntry {
    QString tag;
    StyleChange change;
    Style style;  // the style inside the element
  };
  struct BlockEntry {
    QString tag;
    Align align = Align::kNone;
  };
  // The body, or one table cell: the text inside starts from `base`.
  struct Frame {
    Style base;
    size_t inlineBase = 0;  // entries of inline_ below this belong to the outside
    Align defaultAlign = Align::kLeft;
    std::vector<BlockEntry> blocks;
    std::vector<double> headingMargins;  // the bottom margins of the open headings
    bool atStart = true;                 // nothing shown in the frame yet
  };
  // There is one frame for the body and one for each table whose cell is open.
  struct TableEntry {
    bool rowOpen = false;
    bool cellOpen = false;
    bool anyCell = false;
    int padding = 1;
    Style outside;
    Align outsideAlign = Align::kLeft;
  };

  Frame& frame() { return frames_.back(); }

  Style CurrentStyle() const {
    const Frame& f = frames_.back();
    return inline_.size() > f.inlineBase ? inline_.back().style : f.base;
  }

  Align CurrentAlign() const {
    const Frame& f = frames_.back();
    for (auto it = f.blocks.rbegin(); it != f.blocks.rend(); ++it)
      if (it->align != Align::kNone) return it->align;
    return f.defaultAlign;
  }

  void PushInline(const QString& tag, const StyleChange& change) {
    // A page that opens formatting without end would make every later end tag
    // costly; past a depth no page needs, more of it is let go.
    if (inline_.size() - frame().inlineBase >= kMaxInlineDepth) return;
    inline_.push_back(InlineEntry{tag, change, change.Apply(CurrentStyle())});
  }

  // Ends the latest open element `tag` of the current frame; what was opened
  // inside it stays open (as a browser reopens it) without the ended element's style.
  bool PopInline(const QString& tag) {
    const size_t base = frame().inlineBase;
    for (size_t k = inline_.size(); k > base; --k) {
      if (inline_[k - 1].tag != tag) continue;
      inline_.erase(inline_.begin() + static_cast<std::ptrdiff_t>(k - 1));
      for (size_t m = k - 1; m < inline_.size(); ++m)
        inline_[m].style = inline_[m].change.Apply(m > base ? inline_[m - 1].style : frame().base);
      return true;
    }
    return false;
  }

  bool PopInlineHeading() {
    for (size_t k = inline_.size(); k > frame().inlineBase; --k)
      if (HeadingLevel(inline_[k - 1].tag) > 0) return PopInline(QString(inline_[k - 1].tag));
    return false;
  }

  // Pops the latest block `tag` (and the blocks inside it) of the current frame.
  bool PopBlock(const QString& tag) {
    auto& blocks = frame().blocks;
    for (size_t k = blocks.size(); k > 0; --k) {
      const bool match = tag == u"h*" ? HeadingLevel(blocks[k - 1].tag) > 0 : blocks[k - 1].tag == tag;
      if (!match) continue;
      blocks.resize(k - 1);
      return true;
    }
    return false;
  }

  bool BlockOpen(const QString& tag) const {
    for (const BlockEntry& b : frames_.back().blocks)
      if (b.tag == tag) return true;
    return false;
  }

  // Directly inside a table, between its cells.
  bool InTable() const { return !tables_.empty() && !tables_.back().cellOpen; }
  // Inside a cell of the innermost table.
  bool InCell() const { return !tables_.empty() && tables_.back().cellOpen; }
  // Content between the cells of a table goes into a cell of its own.
  void EnsureFlow() {
    if (InTable()) OpenCell({});
  }

  // ---- output of inline content

  QString SpanCss(const Style& s) const {
    QString css = QStringLiteral("color:%1;font-size:%2;font-family:%3")
                      .arg(HexColour(s.colour), Px(s.pixels * zoom_), FamilyList(s.faces));
    if (s.bold) css += QLatin1String(";font-weight:bold");
    if (s.italic) css += QLatin1String(";font-style:italic");
    if (s.underline || s.strike) {
      css += QLatin1String(";text-decoration:");
      if (s.underline) css += QLatin1String(" underline");
      if (s.strike) css += QLatin1String(" line-through");
    }
    return css;
  }

  void OpenParagraph() {
    if (paraOpen_) return;
    EnsureFlow();
    const Style s = CurrentStyle();
    const double top = TakeTopMargin();
    paraOpen_ = true;
    paraHasInk_ = false;
    para_.clear();
    lastBrAt_ = -1;
    paraHead_ =
        QStringLiteral(
            "<p align=\"%1\" style=\"margin-top:%2;margin-bottom:0px;margin-left:%3;"
            "margin-right:%3;text-indent:0px;font-size:%4;font-family:%5\">")
            .arg(AlignName(CurrentAlign()), Px(top), Px(SideMargin()), Px(s.pixels * zoom_), FamilyList(s.faces));
  }

  void CloseSpan() {
    if (spanCss_.isEmpty()) return;
    para_ += QLatin1String("</span>");
    if (!spanHref_.isEmpty()) para_ += QLatin1String("</a>");
    spanCss_.clear();
    spanHref_.clear();
  }

  void EnsureSpan(const Style& s, bool keepSpaces = false) {
    QString css = SpanCss(s);
    if (keepSpaces) css += QLatin1String(";white-space:pre-wrap");
    if (css == spanCss_ && s.href == spanHref_) return;
    CloseSpan();
    if (!s.href.isEmpty()) para_ += QStringLiteral("<a href=\"%1\">").arg(EscapeAttribute(s.href));
    para_ += QStringLiteral("<span style=\"%1\">").arg(css);
    spanCss_ = css;
    spanHref_ = s.href;
  }

  void FlushParagraph() {
    if (!paraOpen_) return;
    CloseSpan();
    // A line break that ends a block ends the block's last line; it adds no line.
    // A block of nothing but that break is still one empty line.
    if (lastBrAt_ >= 0) para_.replace(lastBrAt_, 6, paraHasInk_ ? QString() : QStringLiteral("&nbsp;"));
    out_ += paraHead_ + para_ + QLatin1String("</p>");
    paraOpen_ = false;
    para_.clear();
    lastBrAt_ = -1;
  }

  // The space above the block that starts now: the margins collapsed into it;
  // a default margin at the start of the body or a cell is dropped (as in a
  // browser's compatibility mode), and the first block has the body's margin.
  double TakeTopMargin() {
    double top = pendingMargin_;
    if (frame().atStart && pendingQuirky_ && !standards_) top = 0;
    pendingMargin_ = 0;
    pendingQuirky_ = false;
    frame().atStart = false;
    top += bodyTop_;
    bodyTop_ = 0;
    return top;
  }

  void AddMargin(double pixels, bool quirky) {
    if (pixels > pendingMargin_) {
      pendingMargin_ = pixels;
      pendingQuirky_ = quirky;
    }
  }

  void Text(const QString& raw) {
    const bool blank = std::all_of(raw.begin(), raw.end(), IsHtmlSpace);
    if (blank) {
      if (paraOpen_) para_ += u' ';
      return;
    }
    OpenParagraph();
    const Style style = CurrentStyle();
    QString text = raw;
    text.replace(u'<', QLatin1String("&lt;"));
    // QTextBrowser collapses the ideographic space (U+3000) like a blank; a
    // browser keeps it, and chapters indent their paragraphs with it.
    qsizetype i = 0;
    while (i < text.size()) {
      const bool ideographic = text[i] == QChar(0x3000);
      qsizetype j = i;
      while (j < text.size() && (text[j] == QChar(0x3000)) == ideographic) ++j;
      EnsureSpan(style, ideographic);
      para_ += QStringView(text).mid(i, j - i);
      i = j;
    }
    paraHasInk_ = true;
    lastBrAt_ = -1;
  }

  void Break() {
    OpenParagraph();
    EnsureSpan(CurrentStyle());
    lastBrAt_ = para_.size();
    para_ += QLatin1String("<br />");
  }

  // An address as a browser reads it: a backslash stands for a slash (paths
  // are built with both), and a relative address starts from <base href>.
  QString Resolve(const QString& address) const {
    QString a = address.trimmed();
    const qsizetype colon = a.indexOf(u':');
    const QString scheme = colon > 0 ? a.left(colon).toLower() : QString();
    if (scheme.isEmpty() || scheme == u"http" || scheme == u"https" || scheme == u"file") a.replace(u'\\', u'/');
    if (base_.isEmpty() || a.isEmpty()) return a;
    return base_.resolved(QUrl(a)).toString();
  }

  void Image(const Token& t) {
    const std::optional<QString> src = t.Attr(QLatin1StringView("src"));
    if (!src || src->trimmed().isEmpty()) return;
    OpenParagraph();
    const Style s = CurrentStyle();
    CloseSpan();
    if (!s.href.isEmpty()) para_ += QStringLiteral("<a href=\"%1\">").arg(EscapeAttribute(s.href));
    QString img = QStringLiteral("<img src=\"%1\"").arg(EscapeAttribute(Resolve(*src)));
    static const QRegularExpression number(QStringLiteral("^\\s*(\\d+)"));
    for (const char* dim : {"width", "height"}) {
      if (const auto v = t.Attr(QLatin1StringView(dim))) {
        const QRegularExpressionMatch m = number.match(*v);
        if (m.hasMatch()) img += QStringLiteral(" %1=\"%2\"").arg(QLatin1String(dim), m.captured(1));
      }
    }
    const Align a = ParseAlign(t.Attr(QLatin1StringView("align")));
    if (a == Align::kLeft || a == Align::kRight) img += QStringLiteral(" align=\"%1\"").arg(AlignName(a));
    para_ += img + QLatin1String(" />");
    if (!s.href.isEmpty()) para_ += QLatin1String("</a>");
    paraHasInk_ = true;
    lastBrAt_ = -1;
  }

  // The body's margin at the left and right of what stands directly in the
  // body. (The page's document has no margin of its own at the sides: a table
  // centred in a document margin comes out off-centre in QTextBrowser.)
  double SideMargin() const { return frames_.size() == 1 ? kBodyMargin : 0; }

  // One line of a rule: a block of one pixel in a colour.
  QString RuleLine(const QString& colour, double top) const {
    return QStringLiteral(
               "<p style=\"margin-top:%1;margin-bottom:0px;margin-left:%3;margin-right:%3;font-size:1px;"
               "line-height:50%;background-color:%2\">&nbsp;</p>")
        .arg(Px(top), colour, Px(SideMargin()));
  }

  // A rule: a browser draws it as an inset line of two pixels (a dark and a
  // light one) across the block, with half a line of space above and below.
  void Rule(const Token& t) {
    EnsureFlow();
    FlushParagraph();
    const double em = CurrentStyle().pixels * zoom_;
    AddMargin(em / 2, false);
    const double top = TakeTopMargin();
    const QString lines = RuleLine(QStringLiteral("#9a9a9a"), 0) + RuleLine(QStringLiteral("#eeeeee"), 0);
    const std::optional<QString> width = LengthAttr(t, "width");
    if (!width || *width == u"100%") {
      out_ += RuleLine(QStringLiteral("#9a9a9a"), top) + RuleLine(QStringLiteral("#eeeeee"), 0);
    } else {
      // A narrower rule stands in a table of its width, centred unless aligned.
      Align align = ParseAlign(t.Attr(QLatin1StringView("align")));
      if (align == Align::kNone) align = Align::kCenter;
      out_ += TableOpenTag(*width, align, 0, 0, 0, top, QString()) + QLatin1String("<tr><td>") + lines +
              QLatin1String("</td></tr></table>");
    }
    AddMargin(em / 2, false);
  }

  // The opening tag of a table. A table in the body keeps the body's margins at
  // its sides; QTextBrowser counts them into a width in pixels.
  QString TableOpenTag(QString width, Align align, int border, int spacing, int padding, double top,
                       const QString& background) const {
    const double side = SideMargin();
    if (side > 0 && !width.isEmpty() && !width.endsWith(u'%'))
      width = QString::number(std::lround(width.toDouble() + 2 * side));
    QString html = QStringLiteral(
                       "<table border=\"%1\" cellspacing=\"%2\" cellpadding=\"%3\" "
                       "style=\"margin-top:%4;margin-left:%5;margin-right:%5\"")
                       .arg(border)
                       .arg(spacing)
                       .arg(padding)
                       .arg(Px(top), Px(side));
    if (align == Align::kCenter || align == Align::kRight)
      html += QStringLiteral(" align=\"%1\"").arg(AlignName(align));
    if (!width.isEmpty()) html += QStringLiteral(" width=\"%1\"").arg(width);
    if (!background.isEmpty()) html += QStringLiteral(" bgcolor=\"%1\"").arg(background);
    return html + u'>';
  }

  // ---- blocks

  void StartBlock(const QString& tag, Align align, double margin, bool quirky) {
    EnsureFlow();
    FlushParagraph();
    if (margin > 0) AddMargin(margin, quirky);
    frame().blocks.push_back(BlockEntry{tag, align});
  }

  void EndBlock(const QString& tag, double margin, bool quirky) {
    FlushParagraph();
    PopBlock(tag);
    if (margin > 0) AddMargin(margin, quirky);
  }

  void ClosePIfOpen() {
    if (!BlockOpen(QStringLiteral("p"))) return;
    EndBlock(QStringLiteral("p"), CurrentStyle().pixels * zoom_, true);
  }

  void StartHeading(const Token& t, int level) {
    static constexpr double kScale[] = {2, 1.5, 1.17, 1, 0.83, 0.67};
    static constexpr double kMargin[] = {0.67, 0.83, 1, 1.33, 1.67, 2.33};
    ClosePIfOpen();
    if (PopBlock(QStringLiteral("h*"))) {  // a heading does not hold a heading
      FlushParagraph();
      EndHeadingMargins();
    }
    StyleChange change;
    change.scale = kScale[level - 1];
    change.bold = true;
    EnsureFlow();
    const double pixels = CurrentStyle().pixels * change.scale * zoom_;
    StartBlock(t.name, ParseAlign(t.Attr(QLatin1StringView("align"))), pixels * kMargin[level - 1], true);
    frame().headingMargins.push_back(pixels * kMargin[level - 1]);
    PushInline(t.name, change);
  }

  void EndHeadingMargins() {
    PopInlineHeading();
    auto& margins = frame().headingMargins;
    if (!margins.empty()) {
      AddMargin(margins.back(), true);
      margins.pop_back();
    }
  }

  void EndHeading() {
    if (!PopBlock(QStringLiteral("h*"))) return;
    FlushParagraph();
    EndHeadingMargins();
  }

  // ---- tables

  void StartTable(const Token& t) {
    if (tables_.size() >= kMaxTableDepth) {  // deeper tables only hold what they hold
      ++ignoredTables_;
      return;
    }
    if (InTable()) CloseTable();  // a table directly in a table ends the first one
    if (standards_) ClosePIfOpen();
    FlushParagraph();
    Align align = ParseAlign(t.Attr(QLatin1StringView("align")));
    if (align == Align::kNone && CurrentAlign() != Align::kLeft) align = CurrentAlign();  // <center> centres a table
    const double top = TakeTopMargin();
    QString background;
    if (const auto bg = t.Attr(QLatin1StringView("bgcolor")))
      if (const auto c = ParseColour(*bg)) background = HexColour(*c);
    const int padding = NumberAttr(t, "cellpadding", 1);
    out_ += TableOpenTag(LengthAttr(t, "width").value_or(QString()), align, NumberAttr(t, "border", 0),
                         NumberAttr(t, "cellspacing", 2), padding, top, background);
    TableEntry table;
    table.padding = padding;
    table.outside = CurrentStyle();
    table.outsideAlign = CurrentAlign();
    tables_.push_back(table);
  }

  static int NumberAttr(const Token& t, const char* name, int fallback) {
    bool ok = false;
    const int v = t.Attr(QLatin1StringView(name)).value_or(QString()).trimmed().toInt(&ok);
    return ok && v >= 0 ? std::min(v, 100) : fallback;
  }

  static std::optional<QString> LengthAttr(const Token& t, const char* name) {
    const auto v = t.Attr(QLatin1StringView(name));
    if (!v) return std::nullopt;
    static const QRegularExpression length(QStringLiteral("^\\s*(\\d+(?:\\.\\d+)?%?)"));
    const QRegularExpressionMatch m = length.match(*v);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1);
  }

  void OpenRow() {
    TableEntry& table = tables_.back();
    if (table.rowOpen) return;
    out_ += QLatin1String("<tr>");
    table.rowOpen = true;
  }

  void CloseRow() {
    CloseCell();
    TableEntry& table = tables_.back();
    if (!table.rowOpen) return;
    out_ += QLatin1String("</tr>");
    table.rowOpen = false;
  }

  void OpenCell(const Token& t) {
    CloseCell();
    OpenRow();
    TableEntry& table = tables_.back();
    const bool header = t.name == u"th";
    QString html = QStringLiteral("<td");
    // A browser's cell width leaves out the padding, QTextBrowser's takes it in.
    if (auto w = LengthAttr(t, "width")) {
      if (!w->endsWith(u'%')) w = QString::number(std::lround(w->toDouble()) + 2 * table.padding);
      html += QStringLiteral(" width=\"%1\"").arg(*w);
    }
    if (const auto bg = t.Attr(QLatin1StringView("bgcolor")))
      if (const auto c = ParseColour(*bg)) html += QStringLiteral(" bgcolor=\"%1\"").arg(HexColour(*c));
    for (const char* span : {"colspan", "rowspan"}) {
      const int n = NumberAttr(t, span, 1);
      if (n > 1) html += QStringLiteral(" %1=\"%2\"").arg(QLatin1String(span)).arg(n);
    }
    const auto valign = t.Attr(QLatin1StringView("valign")).value_or(QStringLiteral("middle")).trimmed().toLower();
    html += QStringLiteral(" valign=\"%1\"")
                .arg(valign == u"top" || valign == u"bottom" ? valign : QStringLiteral("middle"));
    out_ += html + u'>';
    table.cellOpen = true;
    table.anyCell = true;
    Frame cell;
    cell.base = table.outside;
    cell.base.href = table.outside.href;
    if (!standards_) {  // a table starts from the default size, weight and alignment
      cell.base.pixels = kDefaultPixels;
      cell.base.bold = false;
      cell.base.italic = false;
    }
    if (header) cell.base.bold = true;
    cell.inlineBase = inline_.size();
    Align align = ParseAlign(t.Attr(QLatin1StringView("align")));
    if (align == Align::kNone) align = header ? Align::kCenter : standards_ ? table.outsideAlign : Align::kLeft;
    cell.defaultAlign = align;
    frames_.push_back(cell);
    pendingMargin_ = 0;
    pendingQuirky_ = false;
  }

  void CloseCell() {
    TableEntry& table = tables_.back();
    if (!table.cellOpen) return;
    FlushParagraph();
    inline_.resize(frame().inlineBase);
    frames_.pop_back();
    out_ += QLatin1String("</td>");
    table.cellOpen = false;
    pendingMargin_ = 0;
    pendingQuirky_ = false;
  }

  void CloseTable() {
    CloseRow();
    if (!tables_.back().anyCell) out_ += QLatin1String("<tr><td></td></tr>");
    out_ += QLatin1String("</table>");
    tables_.pop_back();
    pendingMargin_ = 0;
    pendingQuirky_ = false;
  }

  // ---- tags

  void Start(const Token& t, const QString& tag) {
    if (tag == u"br") return Break();
    if (tag == u"img" || tag == u"image") return Image(t);
    if (tag == u"font") {
      StyleChange change;
      if (const auto c = t.Attr(QLatin1StringView("color"))) change.colour = ParseColour(*c);
      if (const auto size = t.Attr(QLatin1StringView("size"))) {
        const QString v = size->trimmed();
        bool ok = false;
        const int n = QString(v).remove(u'+').remove(u'-').toInt(&ok);
        if (ok) {
          const int htmlSize = v.startsWith(u'+') ? 3 + n : v.startsWith(u'-') ? 3 - n : n;
          change.pixels = FontSizePixels(htmlSize);
        }
      }
      if (const auto face = t.Attr(QLatin1StringView("face"))) {
        const QStringList faces = SplitFaces(*face);
        if (!faces.isEmpty()) change.faces = faces;
      }
      return PushInline(tag, change);
    }
    if (tag == u"a") {
      PopInline(tag);  // a link does not hold a link
      StyleChange change;
      if (const auto href = t.Attr(QLatin1StringView("href"))) change.href = Resolve(*href);
      return PushInline(tag, change);
    }
    if (tag == u"b" || tag == u"strong") {
      StyleChange change;
      change.bold = true;
      return PushInline(tag, change);
    }
    if (tag == u"i" || tag == u"em" || tag == u"cite" || tag == u"var") {
      StyleChange change;
      change.italic = true;
      return PushInline(tag, change);
    }
    if (tag == u"u" || tag == u"ins") {
      StyleChange change;
      change.underline = true;
      return PushInline(tag, change);
    }
    if (tag == u"s" || tag == u"strike" || tag == u"del") {
      StyleChange change;
      change.strike = true;
      return PushInline(tag, change);
    }
    if (tag == u"body") {
      if (const auto bg = t.Attr(QLatin1StringView("bgcolor")); bg && !background_) background_ = ParseColour(*bg);
      if (const auto text = t.Attr(QLatin1StringView("text")))
        if (const auto c = ParseColour(*text)) frames_.front().base.colour = *c;
      return;
    }
    if (tag == u"base") {
      if (const auto href = t.Attr(QLatin1StringView("href")); href && base_.isEmpty()) SetBaseHref(*href);
      return;
    }
    if (const int level = HeadingLevel(tag)) return StartHeading(t, level);
    if (tag == u"p") {
      ClosePIfOpen();
      return StartBlock(tag, ParseAlign(t.Attr(QLatin1StringView("align"))), CurrentStyle().pixels * zoom_, true);
    }
    if (tag == u"hr") {
      ClosePIfOpen();
      return Rule(t);
    }
    if (tag == u"center") {
      ClosePIfOpen();
      return StartBlock(tag, Align::kCenter, 0, false);
    }
    if (IsBlockContainer(tag)) {
      ClosePIfOpen();
      return StartBlock(tag, ParseAlign(t.Attr(QLatin1StringView("align"))), 0, false);
    }
    if (tag == u"table") return StartTable(t);
    if (tag == u"tr") {
      if (tables_.empty()) return;
      return CloseRow();  // the row opens with its first cell
    }
    if (tag == u"td" || tag == u"th") {
      if (tables_.empty()) return;
      return OpenCell(t);  // a cell ends the one before it
    }
    // Anything else (html, head, meta, span, tbody and the like) only holds what it holds.
  }

  void End(const QString& tag) {
    if (tag == u"br") return Break();  // a browser reads </br> as <br>
    if (tag == u"font" || tag == u"a" || tag == u"b" || tag == u"strong" || tag == u"i" || tag == u"em" ||
        tag == u"cite" || tag == u"var" || tag == u"u" || tag == u"ins" || tag == u"s" || tag == u"strike" ||
        tag == u"del") {
      PopInline(tag);
      return;
    }
    if (HeadingLevel(tag) > 0) return EndHeading();
    if (tag == u"p") {
      if (BlockOpen(tag)) return EndBlock(tag, CurrentStyle().pixels * zoom_, true);
      FlushParagraph();  // a stray </p> stands for an empty paragraph
      AddMargin(CurrentStyle().pixels * zoom_, true);
      return;
    }
    if (tag == u"center" || IsBlockContainer(tag)) {
      if (BlockOpen(tag)) EndBlock(tag, 0, false);
      return;
    }
    if (tag == u"td" || tag == u"th") {
      if (InCell()) CloseCell();
      return;
    }
    if (tag == u"tr") {
      if (!tables_.empty()) CloseRow();
      return;
    }
    if (tag == u"table") {
      if (ignoredTables_ > 0) {
        --ignoredTables_;
      } else if (!tables_.empty()) {
        CloseTable();
      }
      return;
    }
  }

  const bool standards_;
  const double zoom_;
  std::optional<QColor> background_;
  QUrl base_;
  std::vector<Frame> frames_;
  std::vector<InlineEntry> inline_;
  std::vector<TableEntry> tables_;
  int ignoredTables_ = 0;  // tables nested deeper than kMaxTableDepth, still open

  QString out_;
  bool paraOpen_ = false;
  bool paraHasInk_ = false;  // the open paragraph shows text or a picture
  QString paraHead_;
  QString para_;
  qsizetype lastBrAt_ = -1;
  QString spanCss_;
  QString spanHref_;
  double pendingMargin_ = 0;
  bool pendingQuirky_ = false;
  double bodyTop_ = kBodyMargin - 1;  // the body's margin, until the first block takes it
};

}  // namespace

QString NormalisePageForDisplay(const QString& page, int zoomLevel) {
  Tokenizer tokens(page);
  std::vector<Token> all;
  Token t;
  while (tokens.Next(&t)) all.push_back(std::move(t));
  PageWriter writer(tokens.Standards(), ZoomFactor(zoomLevel));
  for (const Token& token : all) writer.Feed(token);
  return writer.Finish();
}

}  // namespace qb
