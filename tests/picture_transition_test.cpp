// The picture-transition widget: every style's frames from two textured
// pictures, the two unrolls of the page buttons, and the timed run offscreen.
#include "desktop/picture_transition.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <climits>
#include <cstdlib>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using qb::TPicShow;

// Two pictures that differ at every pixel and change in both directions, so
// that a moved, scaled or mirrored copy never matches the original.
QImage OldPicture(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, ((x * 7) ^ (y * 3)) & 0x7F));
  return img;
}

QImage NewPicture(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.setPixel(x, y, qRgb(255 - y * 200 / h, 128 + ((x * 5 + y * 11) & 0x7F), 255 - x * 255 / w));
  return img;
}

QImage Rgb32(const QImage& img) { return img.convertToFormat(QImage::Format_RGB32); }

int DifferingPixels(const QImage& a, const QImage& b) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y) {
    const QRgb* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const QRgb* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) n += (pa[x] & 0xFFFFFF) != (pb[x] & 0xFFFFFF);
  }
  return n;
}

double MeanDistance(const QImage& a, const QImage& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb pa = a.pixel(x, y), pb = b.pixel(x, y);
      sum += std::abs(qRed(pa) - qRed(pb)) + std::abs(qGreen(pa) - qGreen(pb)) + std::abs(qBlue(pa) - qBlue(pb));
    }
  return sum / (a.width() * a.height());
}

constexpr int kW = 192;
constexpr int kH = 144;

std::string StyleCaseName(int style) {
  std::string name = "S" + std::to_string(1000 + style).substr(1) + "_";
  for (QChar c : qb::TransitionStyleName(style))
    if (c.isLetterOrNumber()) name += char(c.toLatin1());
  return name;
}

// ---------------------------------------------------------------- every style

class EveryStyle : public ::testing::TestWithParam<int> {
 protected:
  const QImage from_ = OldPicture(kW, kH);
  const QImage to_ = NewPicture(kW, kH);
};

TEST_P(EveryStyle, StartsAtTheOldPictureEndsAtTheNewAndMovesBetween) {
  const int style = GetParam();
  EXPECT_FALSE(qb::TransitionStyleName(style).isEmpty());
  const QImage start = TPicShow::RenderFrame(style, from_, to_, 0.0);
  const QImage mid = TPicShow::RenderFrame(style, from_, to_, 0.5);
  const QImage end = TPicShow::RenderFrame(style, from_, to_, 1.0);
  ASSERT_EQ(start.size(), from_.size());
  ASSERT_EQ(mid.size(), from_.size());
  EXPECT_EQ(DifferingPixels(start, from_), 0);
  EXPECT_EQ(DifferingPixels(end, to_), 0);
  if (style == 0) {
    // The custom style without drawing of its own shows the new picture at once.
    EXPECT_EQ(DifferingPixels(mid, to_), 0);
    return;
  }
  // Half way, a real effect: a visible part of neither picture as it is.
  EXPECT_GT(DifferingPixels(mid, from_), kW * kH / 20);
  EXPECT_GT(DifferingPixels(mid, to_), kW * kH / 20);
  // Near the end the frame is nearer the new picture than near the start.
  const QImage early = TPicShow::RenderFrame(style, from_, to_, 0.04);
  const QImage late = TPicShow::RenderFrame(style, from_, to_, 0.96);
  EXPECT_LT(MeanDistance(late, to_), MeanDistance(early, to_));
  EXPECT_LT(MeanDistance(early, from_), MeanDistance(late, from_));
}

TEST_P(EveryStyle, SameFrameEveryTimeAndFromPicturesOfAnotherSize) {
  const int style = GetParam();
  // The frame is a pure function of its arguments (fixed seeds, no state)...
  EXPECT_EQ(TPicShow::RenderFrame(style, from_, to_, 0.37), TPicShow::RenderFrame(style, from_, to_, 0.37));
  // ...and a new picture of another size is scaled to the old one's.
  const QImage small = NewPicture(kW / 2, kH / 3);
  const QImage end = TPicShow::RenderFrame(style, from_, small, 1.0);
  EXPECT_EQ(DifferingPixels(end, Rgb32(small.scaled(kW, kH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))), 0);
}

INSTANTIATE_TEST_SUITE_P(Styles, EveryStyle, ::testing::Range(0, qb::kTransitionStyles),
                         [](const auto& info) { return StyleCaseName(info.param); });

// No two styles share their half-way frame; a pair differs in at least 1 % of
// the pixels. Checked at two sizes, the second of another aspect.
class MidFrames : public ::testing::TestWithParam<QSize> {};

TEST_P(MidFrames, NoTwoStylesAlike) {
  const QSize size = GetParam();
  const QImage from = OldPicture(size.width(), size.height());
  const QImage to = NewPicture(size.width(), size.height());
  std::vector<QImage> mids;
  for (int s = 0; s < qb::kTransitionStyles; ++s) mids.push_back(TPicShow::RenderFrame(s, from, to, 0.5));
  const int least = size.width() * size.height() / 100;
  int closest = INT_MAX, closestA = -1, closestB = -1;
  for (int a = 0; a < qb::kTransitionStyles; ++a)
    for (int b = a + 1; b < qb::kTransitionStyles; ++b) {
      const int d = DifferingPixels(mids[a], mids[b]);
      EXPECT_GE(d, least) << "styles " << a << " (" << qb::TransitionStyleName(a).toStdString() << ") and " << b << " ("
                          << qb::TransitionStyleName(b).toStdString() << ")";
      if (d < closest) closest = d, closestA = a, closestB = b;
    }
  RecordProperty("closest_pair", std::to_string(closestA) + "/" + std::to_string(closestB));
  RecordProperty("closest_pixels", closest);
  // With QB_TRANSITION_SHOTS=DIR the half-way frames are also written to DIR
  // as one contact sheet, 12 styles a row, for looking at them by eye.
  if (const char* dir = std::getenv("QB_TRANSITION_SHOTS")) {
    constexpr int kPerRow = 12;
    const int rows = (qb::kTransitionStyles + kPerRow - 1) / kPerRow;
    QImage sheet(kPerRow * (size.width() + 4), rows * (size.height() + 4), QImage::Format_RGB32);
    sheet.fill(Qt::darkGray);
    QPainter g(&sheet);
    for (int s = 0; s < qb::kTransitionStyles; ++s)
      g.drawImage((s % kPerRow) * (size.width() + 4) + 2, (s / kPerRow) * (size.height() + 4) + 2, mids[s]);
    g.end();
    sheet.save(QString::fromLocal8Bit(dir) + QString("/transitions_%1x%2.png").arg(size.width()).arg(size.height()));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MidFrames, ::testing::Values(QSize(kW, kH), QSize(250, 130)), [](const auto& info) {
  return "W" + std::to_string(info.param.width()) + "H" + std::to_string(info.param.height());
});

// ---------------------------------------------------------------- the unrolls

struct UnrollCase {
  const char* name;
  int style;
  bool horizontal;  // grows along the width
  bool fromFar;     // from the right or bottom edge
};

void PrintTo(const UnrollCase& c, std::ostream* os) { *os << c.name << " (style " << c.style << ")"; }

class Unrolls : public ::testing::TestWithParam<UnrollCase> {};

// How far from the starting edge the lines (columns or rows) that differ from
// `ref` reach, and how far the lines equal to `ref2` reach; lines ordered from
// the starting edge.
std::vector<bool> LineDiffers(const QImage& img, const QImage& ref, const UnrollCase& c) {
  const int n = c.horizontal ? img.width() : img.height();
  std::vector<bool> out(n);
  for (int i = 0; i < n; ++i) {
    const int line = c.fromFar ? n - 1 - i : i;
    bool differs = false;
    const int m = c.horizontal ? img.height() : img.width();
    for (int j = 0; j < m && !differs; ++j) {
      const QPoint pt = c.horizontal ? QPoint(line, j) : QPoint(j, line);
      differs = (img.pixel(pt) & 0xFFFFFF) != (ref.pixel(pt) & 0xFFFFFF);
    }
    out[i] = differs;
  }
  return out;
}

// The length of the leading run of `value`, and whether nothing after it is `value`.
std::pair<int, bool> LeadingRun(const std::vector<bool>& v, bool value) {
  int n = 0;
  while (n < int(v.size()) && v[n] == value) ++n;
  for (int i = n; i < int(v.size()); ++i)
    if (v[i] == value) return {n, false};
  return {n, true};
}

TEST_P(Unrolls, ChangedPartGrowsFromItsEdge) {
  const UnrollCase c = GetParam();
  const QImage from = OldPicture(kW, kH);
  const QImage to = NewPicture(kW, kH);
  const int len = c.horizontal ? kW : kH;
  int lastChanged = 0, lastFlat = -1;
  for (double p : {0.15, 0.35, 0.55, 0.75}) {
    const QImage frame = TPicShow::RenderFrame(c.style, from, to, p);
    // Changed lines: one run from the starting edge; the rest is the old picture untouched.
    const auto [changed, changedContiguous] = LeadingRun(LineDiffers(frame, from, c), true);
    EXPECT_TRUE(changedContiguous) << "p=" << p;
    EXPECT_GT(changed, lastChanged) << "p=" << p;
    EXPECT_LT(changed, len) << "p=" << p;
    // Behind the roll the new picture lies flat: a run of lines equal to it,
    // from the same edge, ending before the changed part ends (the roll).
    const auto [flat, flatContiguous] = LeadingRun(LineDiffers(frame, to, c), false);
    EXPECT_TRUE(flatContiguous) << "p=" << p;
    EXPECT_GT(flat, lastFlat) << "p=" << p;
    EXPECT_LT(flat, changed) << "p=" << p;
    lastChanged = changed;
    lastFlat = flat;
  }
}

INSTANTIATE_TEST_SUITE_P(Styles, Unrolls,
                         ::testing::Values(UnrollCase{"PageBackFromLeft", qb::kStyleUnrollFromLeft, true, false},
                                           UnrollCase{"PageForwardFromRight", qb::kStyleUnrollFromRight, true, true},
                                           UnrollCase{"FromTop", 16, false, false},
                                           UnrollCase{"FromBottom", 17, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Unroll, PageButtonStylesAreTheTwoUnrollsAndDiffer) {
  EXPECT_EQ(qb::TransitionStyleName(14), "Unroll from left");
  EXPECT_EQ(qb::TransitionStyleName(15), "Unroll from right");
  const QImage from = OldPicture(kW, kH);
  const QImage to = NewPicture(kW, kH);
  EXPECT_GT(DifferingPixels(TPicShow::RenderFrame(14, from, to, 0.5), TPicShow::RenderFrame(15, from, to, 0.5)),
            kW * kH / 2);
}

// ---------------------------------------------------------------- styles in range

struct ClampCase {
  const char* name;
  int given;
  int kept;
};

void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.given << " -> " << c.kept; }

class StyleClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(StyleClamp, SetStyleKeepsTheNearestStyle) {
  const ClampCase c = GetParam();
  TPicShow show;
  EXPECT_EQ(show.Style(), qb::kStyleUnrollFromRight);  // the style a new widget starts with
  show.SetStyle(c.given);
  EXPECT_EQ(show.Style(), c.kept);
  // RenderFrame takes the same nearest style.
  const QImage from = OldPicture(64, 48);
  const QImage to = NewPicture(64, 48);
  EXPECT_EQ(TPicShow::RenderFrame(c.given, from, to, 0.5), TPicShow::RenderFrame(c.kept, from, to, 0.5));
}

INSTANTIATE_TEST_SUITE_P(Values, StyleClamp,
                         ::testing::Values(ClampCase{"Lowest", INT_MIN, 0}, ClampCase{"MinusOne", -1, 0},
                                           ClampCase{"Zero", 0, 0}, ClampCase{"Fourteen", 14, 14},
                                           ClampCase{"Last", 171, 171}, ClampCase{"OnePast", 172, 171},
                                           ClampCase{"Highest", INT_MAX, 171}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the timed run

class Running : public ::testing::Test {
 protected:
  void SetUp() override {
    show_.resize(kW, kH);
    show_.SetPictures(from_, to_);
    show_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&show_));
  }
  QImage Shown() { return Rgb32(show_.grab().toImage()); }

  const QImage from_ = OldPicture(kW, kH);
  const QImage to_ = NewPicture(kW, kH);
  TPicShow show_;
};

TEST_F(Running, TwentyFiveFramesInAboutOneSecondThenFinished) {
  EXPECT_EQ(DifferingPixels(Shown(), from_), 0);  // before the start: the old picture
  QSignalSpy finished(&show_, &TPicShow::finished);
  QElapsedTimer clock;
  clock.start();
  show_.Execute();
  EXPECT_TRUE(show_.Busy());
  QTest::qWait(400);
  EXPECT_TRUE(show_.Busy());
  EXPECT_EQ(finished.count(), 0);
  const double midway = show_.Progress();
  EXPECT_GT(midway, 0.1);
  EXPECT_LT(midway, 0.9);
  const QImage during = Shown();
  EXPECT_GT(DifferingPixels(during, from_), 0);
  EXPECT_GT(DifferingPixels(during, to_), 0);
  ASSERT_TRUE(finished.wait(5000) || finished.count() == 1);
  const qint64 ms = clock.elapsed();
  EXPECT_EQ(finished.count(), 1);
  EXPECT_FALSE(show_.Busy());
  EXPECT_GE(ms, 900);
  EXPECT_LE(ms, 3000);
  EXPECT_GE(show_.FramesDrawn(), 22);
  EXPECT_LE(show_.FramesDrawn(), qb::kTransitionFrames);
  EXPECT_EQ(DifferingPixels(Shown(), to_), 0);
  // Nothing more comes after the end.
  QTest::qWait(150);
  EXPECT_EQ(finished.count(), 1);
}

TEST_F(Running, StopEndsAtOnceOnTheNewPicture) {
  QSignalSpy finished(&show_, &TPicShow::finished);
  show_.SetStyle(1);
  show_.Execute();
  QTest::qWait(200);
  ASSERT_TRUE(show_.Busy());
  const int framesAtStop = show_.FramesDrawn();
  EXPECT_GT(framesAtStop, 0);
  show_.Stop();
  EXPECT_FALSE(show_.Busy());
  EXPECT_EQ(finished.count(), 1);  // emitted within Stop
  EXPECT_EQ(DifferingPixels(Shown(), to_), 0);
  QTest::qWait(200);
  EXPECT_EQ(finished.count(), 1);
  EXPECT_EQ(show_.FramesDrawn(), framesAtStop);
  // Stopping again, when idle, reports nothing.
  show_.Stop();
  EXPECT_EQ(finished.count(), 1);
}

TEST_F(Running, RestartedWhileRunningFinishesOnce) {
  QSignalSpy finished(&show_, &TPicShow::finished);
  show_.SetStyle(qb::kStyleUnrollFromLeft);
  show_.Execute();
  QTest::qWait(300);
  show_.Execute();  // starts over from the old picture
  EXPECT_TRUE(show_.Busy());
  EXPECT_LT(show_.Progress(), 0.05);
  ASSERT_TRUE(finished.wait(5000) || finished.count() == 1);
  QTest::qWait(100);
  EXPECT_EQ(finished.count(), 1);
  EXPECT_GE(show_.FramesDrawn(), 22);
}

TEST(PicturesOfAnotherSize, ScaledToTheWidget) {
  TPicShow show;
  show.resize(kW, kH);
  const QImage small = NewPicture(kW / 2, kH / 2);
  show.SetPictures(OldPicture(kW / 3, kH / 3), small);
  show.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&show));
  QSignalSpy finished(&show, &TPicShow::finished);
  show.SetStyle(0);
  show.Execute();
  ASSERT_TRUE(finished.wait(5000));
  EXPECT_EQ(DifferingPixels(Rgb32(show.grab().toImage()),
                            Rgb32(small.scaled(kW, kH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))),
            0);
}

}  // namespace
