// The picture-transition widget and its frame drawing.
//
// Every frame is painted with QPainter from two opaque snapshots of the
// widget's size: the old picture is drawn, then the new one is laid over it
// through a shape (a texture brush of the new picture fills the shape, so its
// pixels stay in place), moved, scaled or faded. Effects that reveal pixels in
// a random order keep a per-pixel threshold map, built once per style and size,
// and pick each pixel from the two snapshots.
//
// Style 0 is the custom style. With no drawing of its own it shows the old
// picture at progress 0 and the new picture at once for any later progress, so
// the page is never left standing stale for a second; the transition still
// takes its 25 frames and 1 s, and finished() comes at the usual time.
#include "desktop/picture_transition.h"

#include <QBrush>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <unordered_map>
#include <vector>

namespace qb {
namespace {

enum class Kind {
  kCustom,   // no drawing of its own
  kWipe,     // a = direction (0..7)
  kSlideIn,  // a = direction: the new picture slides in over the old
  kCrossFade,
  kUnroll,        // a = direction 0..3: the new picture unrolls from an edge
  kPush,          // a = direction 0..3
  kUncover,       // a = direction: the old picture slides away
  kStagger,       // a = direction 0..3: bands slide in one after another
  kSoftWipe,      // a = direction 0..3
  kBlinds,        // a = 0 horizontal slats / 1 vertical, b = slats
  kBlindsCentre,  // as kBlinds, each slat opening from its middle
  kChecker,       // a = 0 across / 1 down, b = columns
  kIris,          // a = shape (0 circle, 1 diamond, 2 rectangle, 3 cross, 4 star), b = 0 out / 1 in
  kCornerCircle,  // a = corner (0 TL, 1 TR, 2 BL, 3 BR)
  kClock,         // a = start (0 twelve, 1 three, 2 six, 3 nine), b = 0 clockwise / 1 counter
  kDoubleClock,
  kWindmill,  // b = 0 clockwise / 1 counter
  kFan,
  kSpiral,       // a = 0 inward / 1 outward, b = 0 clockwise / 1 counter
  kStaircase,    // a = corner
  kDissolve,     // a = block size in pixels, b = seed
  kFadeThrough,  // a = 0 black / 1 white
  kZoomIn,
  kZoomOut,
  kZoomCorner,  // a = corner
  kZoomFade,
  kBarnDoor,      // a = 0 horizontal / 1 vertical, b = 0 open / 1 close
  kSplitUncover,  // a = 0 horizontal / 1 vertical
  kSplitSlide,    // a = 0 horizontal / 1 vertical
  kCornersUncover,
  kCornersSlide,
  kRandomBars,  // a = 0 horizontal / 1 vertical, b = thickness in pixels
  kComb,        // a = 0 horizontal / 1 vertical, b = stripes
  kStretch,     // a = direction 0..3
  kSqueeze,     // a = direction 0..3
  kFlip,        // a = 0 horizontal / 1 vertical
  kPixelate,
  kRotate,           // b = 0 clockwise / 1 counter
  kWave,             // a = 0 horizontal / 1 vertical
  kCircles,          // b = columns
  kDiamonds,         // b = columns
  kCascade,          // b = sections
  kInterlace,        // a = 0 horizontal / 1 vertical
  kDiagonalStripes,  // a = 0 rising / 1 falling, b = stripes
  kZigzag,           // a = 0 horizontal / 1 vertical
  kBoxes,            // b = columns
  kDissolveSweep,    // a = 0 horizontal / 1 vertical
  kFourClocks,       // b = 0 all clockwise / 1 alternating
  kRectCorner,       // a = corner
  kAlternateBlinds,  // b = slats
  kCellFlip,         // a = 0 vertical slats / 1 horizontal slats
  kRing,
  kHexIris,
  kSlideFade,  // a = 0 from left / 1 from right
  kZoomFromLarge,
  kRandomSectors,
};

struct StyleDef {
  Kind kind;
  int a;
  int b;
  const char* name;
};

// Directions 0..7 as the motion of the effect: right, left, down, up,
// down-right, down-left, up-right, up-left.
inline constexpr int kDirX[8] = {1, -1, 0, 0, 1, -1, 1, -1};
inline constexpr int kDirY[8] = {0, 0, 1, -1, 1, 1, -1, -1};

inline constexpr std::array<StyleDef, 172> kStyles = {{
    {Kind::kCustom, 0, 0, "Custom (no drawing)"},
    {Kind::kWipe, 0, 0, "Wipe right"},
    {Kind::kWipe, 1, 0, "Wipe left"},
    {Kind::kWipe, 2, 0, "Wipe down"},
    {Kind::kWipe, 3, 0, "Wipe up"},
    {Kind::kWipe, 4, 0, "Wipe down-right"},
    {Kind::kWipe, 5, 0, "Wipe down-left"},
    {Kind::kWipe, 6, 0, "Wipe up-right"},
    {Kind::kWipe, 7, 0, "Wipe up-left"},
    {Kind::kSlideIn, 0, 0, "Slide in from left"},
    {Kind::kSlideIn, 1, 0, "Slide in from right"},
    {Kind::kSlideIn, 2, 0, "Slide in from top"},
    {Kind::kSlideIn, 3, 0, "Slide in from bottom"},
    {Kind::kCrossFade, 0, 0, "Cross-fade"},
    {Kind::kUnroll, 0, 0, "Unroll from left"},
    {Kind::kUnroll, 1, 0, "Unroll from right"},
    {Kind::kUnroll, 2, 0, "Unroll from top"},
    {Kind::kUnroll, 3, 0, "Unroll from bottom"},
    {Kind::kPush, 0, 0, "Push right"},
    {Kind::kPush, 1, 0, "Push left"},
    {Kind::kPush, 2, 0, "Push down"},
    {Kind::kPush, 3, 0, "Push up"},
    {Kind::kSlideIn, 4, 0, "Slide in from top-left"},
    {Kind::kSlideIn, 5, 0, "Slide in from top-right"},
    {Kind::kSlideIn, 6, 0, "Slide in from bottom-left"},
    {Kind::kSlideIn, 7, 0, "Slide in from bottom-right"},
    {Kind::kUncover, 0, 0, "Uncover right"},
    {Kind::kUncover, 1, 0, "Uncover left"},
    {Kind::kUncover, 2, 0, "Uncover down"},
    {Kind::kUncover, 3, 0, "Uncover up"},
    {Kind::kUncover, 4, 0, "Uncover down-right"},
    {Kind::kUncover, 5, 0, "Uncover down-left"},
    {Kind::kUncover, 6, 0, "Uncover up-right"},
    {Kind::kUncover, 7, 0, "Uncover up-left"},
    {Kind::kStagger, 0, 0, "Staggered bands from left"},
    {Kind::kStagger, 1, 0, "Staggered bands from right"},
    {Kind::kStagger, 2, 0, "Staggered bands from top"},
    {Kind::kStagger, 3, 0, "Staggered bands from bottom"},
    {Kind::kSoftWipe, 0, 0, "Soft wipe right"},
    {Kind::kSoftWipe, 1, 0, "Soft wipe left"},
    {Kind::kSoftWipe, 2, 0, "Soft wipe down"},
    {Kind::kSoftWipe, 3, 0, "Soft wipe up"},
    {Kind::kBlinds, 0, 4, "Horizontal blinds 4"},
    {Kind::kBlinds, 0, 8, "Horizontal blinds 8"},
    {Kind::kBlinds, 0, 16, "Horizontal blinds 16"},
    {Kind::kBlinds, 0, 32, "Horizontal blinds 32"},
    {Kind::kBlinds, 1, 4, "Vertical blinds 4"},
    {Kind::kBlinds, 1, 8, "Vertical blinds 8"},
    {Kind::kBlinds, 1, 16, "Vertical blinds 16"},
    {Kind::kBlinds, 1, 32, "Vertical blinds 32"},
    {Kind::kBlindsCentre, 0, 6, "Horizontal blinds from centre 6"},
    {Kind::kBlindsCentre, 0, 12, "Horizontal blinds from centre 12"},
    {Kind::kBlindsCentre, 1, 6, "Vertical blinds from centre 6"},
    {Kind::kBlindsCentre, 1, 12, "Vertical blinds from centre 12"},
    {Kind::kChecker, 0, 8, "Checkerboard across 8"},
    {Kind::kChecker, 0, 16, "Checkerboard across 16"},
    {Kind::kChecker, 1, 8, "Checkerboard down 8"},
    {Kind::kChecker, 1, 16, "Checkerboard down 16"},
    {Kind::kIris, 0, 0, "Iris circle out"},
    {Kind::kIris, 0, 1, "Iris circle in"},
    {Kind::kIris, 1, 0, "Iris diamond out"},
    {Kind::kIris, 1, 1, "Iris diamond in"},
    {Kind::kIris, 2, 0, "Iris rectangle out"},
    {Kind::kIris, 2, 1, "Iris rectangle in"},
    {Kind::kIris, 3, 0, "Iris cross out"},
    {Kind::kIris, 3, 1, "Iris cross in"},
    {Kind::kIris, 4, 0, "Iris star out"},
    {Kind::kIris, 4, 1, "Iris star in"},
    {Kind::kCornerCircle, 0, 0, "Circle from top-left"},
    {Kind::kCornerCircle, 1, 0, "Circle from top-right"},
    {Kind::kCornerCircle, 2, 0, "Circle from bottom-left"},
    {Kind::kCornerCircle, 3, 0, "Circle from bottom-right"},
    {Kind::kClock, 0, 0, "Clock from 12, clockwise"},
    {Kind::kClock, 1, 0, "Clock from 3, clockwise"},
    {Kind::kClock, 2, 0, "Clock from 6, clockwise"},
    {Kind::kClock, 3, 0, "Clock from 9, clockwise"},
    {Kind::kClock, 0, 1, "Clock from 12, counter-clockwise"},
    {Kind::kClock, 1, 1, "Clock from 3, counter-clockwise"},
    {Kind::kClock, 2, 1, "Clock from 6, counter-clockwise"},
    {Kind::kClock, 3, 1, "Clock from 9, counter-clockwise"},
    {Kind::kDoubleClock, 0, 0, "Double clock"},
    {Kind::kWindmill, 0, 0, "Windmill clockwise"},
    {Kind::kWindmill, 0, 1, "Windmill counter-clockwise"},
    {Kind::kFan, 0, 0, "Fan from bottom"},
    {Kind::kSpiral, 0, 0, "Spiral in, clockwise"},
    {Kind::kSpiral, 1, 0, "Spiral out, clockwise"},
    {Kind::kSpiral, 0, 1, "Spiral in, counter-clockwise"},
    {Kind::kSpiral, 1, 1, "Spiral out, counter-clockwise"},
    {Kind::kStaircase, 0, 0, "Diagonal steps from top-left"},
    {Kind::kStaircase, 1, 0, "Diagonal steps from top-right"},
    {Kind::kStaircase, 2, 0, "Diagonal steps from bottom-left"},
    {Kind::kStaircase, 3, 0, "Diagonal steps from bottom-right"},
    {Kind::kDissolve, 1, 11, "Dissolve pixels"},
    {Kind::kDissolve, 2, 23, "Dissolve 2-pixel blocks"},
    {Kind::kDissolve, 4, 37, "Dissolve 4-pixel blocks"},
    {Kind::kDissolve, 8, 41, "Dissolve 8-pixel blocks"},
    {Kind::kDissolve, 16, 53, "Dissolve 16-pixel blocks"},
    {Kind::kDissolve, 32, 67, "Dissolve 32-pixel blocks"},
    {Kind::kFadeThrough, 0, 0, "Fade through black"},
    {Kind::kFadeThrough, 1, 0, "Fade through white"},
    {Kind::kZoomIn, 0, 0, "Zoom in"},
    {Kind::kZoomOut, 0, 0, "Zoom out"},
    {Kind::kZoomCorner, 0, 0, "Zoom in from top-left"},
    {Kind::kZoomCorner, 1, 0, "Zoom in from top-right"},
    {Kind::kZoomCorner, 2, 0, "Zoom in from bottom-left"},
    {Kind::kZoomCorner, 3, 0, "Zoom in from bottom-right"},
    {Kind::kZoomFade, 0, 0, "Zoom and fade out"},
    {Kind::kBarnDoor, 0, 0, "Barn doors open horizontally"},
    {Kind::kBarnDoor, 1, 0, "Barn doors open vertically"},
    {Kind::kBarnDoor, 0, 1, "Barn doors close horizontally"},
    {Kind::kBarnDoor, 1, 1, "Barn doors close vertically"},
    {Kind::kSplitUncover, 0, 0, "Split apart horizontally"},
    {Kind::kSplitUncover, 1, 0, "Split apart vertically"},
    {Kind::kSplitSlide, 0, 0, "Split slide in horizontally"},
    {Kind::kSplitSlide, 1, 0, "Split slide in vertically"},
    {Kind::kCornersUncover, 0, 0, "Four corners apart"},
    {Kind::kCornersSlide, 0, 0, "Four corners slide in"},
    {Kind::kRandomBars, 0, 1, "Random horizontal lines"},
    {Kind::kRandomBars, 0, 4, "Random horizontal bars"},
    {Kind::kRandomBars, 1, 1, "Random vertical lines"},
    {Kind::kRandomBars, 1, 4, "Random vertical bars"},
    {Kind::kComb, 0, 8, "Horizontal comb 8"},
    {Kind::kComb, 0, 16, "Horizontal comb 16"},
    {Kind::kComb, 1, 8, "Vertical comb 8"},
    {Kind::kComb, 1, 16, "Vertical comb 16"},
    {Kind::kStretch, 0, 0, "Stretch from left"},
    {Kind::kStretch, 1, 0, "Stretch from right"},
    {Kind::kStretch, 2, 0, "Stretch from top"},
    {Kind::kStretch, 3, 0, "Stretch from bottom"},
    {Kind::kSqueeze, 0, 0, "Squeeze from left"},
    {Kind::kSqueeze, 1, 0, "Squeeze from right"},
    {Kind::kSqueeze, 2, 0, "Squeeze from top"},
    {Kind::kSqueeze, 3, 0, "Squeeze from bottom"},
    {Kind::kFlip, 0, 0, "Flip horizontally"},
    {Kind::kFlip, 1, 0, "Flip vertically"},
    {Kind::kPixelate, 0, 0, "Pixelate"},
    {Kind::kRotate, 0, 0, "Spin in clockwise"},
    {Kind::kRotate, 0, 1, "Spin in counter-clockwise"},
    {Kind::kWave, 0, 0, "Wave wipe right"},
    {Kind::kWave, 1, 0, "Wave wipe down"},
    {Kind::kCircles, 0, 8, "Circles 8"},
    {Kind::kCircles, 0, 16, "Circles 16"},
    {Kind::kDiamonds, 0, 8, "Diamonds 8"},
    {Kind::kDiamonds, 0, 16, "Diamonds 16"},
    {Kind::kCascade, 0, 8, "Cascade 8"},
    {Kind::kCascade, 0, 16, "Cascade 16"},
    {Kind::kInterlace, 0, 0, "Interlaced rows"},
    {Kind::kInterlace, 1, 0, "Interlaced columns"},
    {Kind::kDiagonalStripes, 0, 8, "Rising stripes 8"},
    {Kind::kDiagonalStripes, 0, 16, "Rising stripes 16"},
    {Kind::kDiagonalStripes, 1, 8, "Falling stripes 8"},
    {Kind::kDiagonalStripes, 1, 16, "Falling stripes 16"},
    {Kind::kZigzag, 0, 0, "Zigzag wipe right"},
    {Kind::kZigzag, 1, 0, "Zigzag wipe down"},
    {Kind::kBoxes, 0, 8, "Boxes 8"},
    {Kind::kBoxes, 0, 16, "Boxes 16"},
    {Kind::kDissolveSweep, 0, 0, "Dissolve sweep right"},
    {Kind::kDissolveSweep, 1, 0, "Dissolve sweep down"},
    {Kind::kFourClocks, 0, 0, "Four clocks"},
    {Kind::kFourClocks, 0, 1, "Four clocks alternating"},
    {Kind::kRectCorner, 0, 0, "Box from top-left"},
    {Kind::kRectCorner, 3, 0, "Box from bottom-right"},
    {Kind::kAlternateBlinds, 0, 8, "Alternating blinds 8"},
    {Kind::kAlternateBlinds, 0, 16, "Alternating blinds 16"},
    {Kind::kCellFlip, 0, 0, "Flipping columns"},
    {Kind::kCellFlip, 1, 0, "Flipping rows"},
    {Kind::kRing, 0, 0, "Ring out"},
    {Kind::kHexIris, 0, 0, "Iris hexagon out"},
    {Kind::kSlideFade, 0, 0, "Slide and fade from left"},
    {Kind::kSlideFade, 1, 0, "Slide and fade from right"},
    {Kind::kZoomFromLarge, 0, 0, "Zoom down into place"},
    {Kind::kRandomSectors, 0, 0, "Random sectors"},
}};

constexpr double kPi = std::numbers::pi;

double Clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }
int Round(double v) { return static_cast<int>(std::lround(v)); }

// Fisher-Yates on the generator's raw output, so a seed gives the same order
// with every standard library.
std::vector<int> ShuffledOrder(int n, unsigned seed) {
  std::vector<int> order(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) order[i] = i;
  std::mt19937 rng(seed);
  for (int i = n - 1; i > 0; --i) std::swap(order[i], order[rng() % static_cast<unsigned>(i + 1)]);
  return order;
}

// A well-mixed 8-bit value for a pixel, for the pixel dissolve (a full
// shuffle of two million pixels would cost more than the whole transition).
uint8_t PixelHash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return static_cast<uint8_t>(h >> 24);
}

// Thresholds 0..255 for `n` items revealed one after another in a seeded
// random order: item i shows the new picture once progress * 256 exceeds it.
std::vector<uint8_t> RankedThresholds(int n, unsigned seed) {
  const std::vector<int> order = ShuffledOrder(n, seed);
  std::vector<uint8_t> thr(static_cast<size_t>(n));
  for (int rank = 0; rank < n; ++rank) thr[order[rank]] = static_cast<uint8_t>(static_cast<int64_t>(rank) * 256 / n);
  return thr;
}

// Effects drawn pixel by pixel from a threshold map: the random ones, and the
// ones made of hundreds of small shapes, whose map holds each pixel's distance
// from its shape's middle (the same geometry, without filling the shapes).
bool UsesThresholdMap(Kind k) {
  return k == Kind::kDissolve || k == Kind::kRandomBars || k == Kind::kDissolveSweep || k == Kind::kCircles ||
         k == Kind::kDiamonds || k == Kind::kBoxes || k == Kind::kDiagonalStripes;
}

uint8_t Level(double fraction) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, fraction * 256.0))); }

}  // namespace

QString TransitionStyleName(int style) {
  if (style < 0 || style >= kTransitionStyles) return {};
  return QString::fromLatin1(kStyles[style].name);
}

struct TransitionRenderer::State {
  QSize size;
  QImage from;  // opaque 32-bit, `size`
  QImage to;
  QBrush fromBrush;  // texture brushes: filling a shape shows the picture in place
  QBrush toBrush;
  QImage work;  // frame buffer of the per-pixel effects
  int mapStyle = -1;
  std::vector<uint8_t> map;  // per-pixel thresholds of mapStyle

  void BuildMap(int style);
};

void TransitionRenderer::State::BuildMap(int style) {
  if (mapStyle == style) return;
  const StyleDef& s = kStyles[style];
  const int w = size.width();
  const int h = size.height();
  map.assign(static_cast<size_t>(w) * h, 0);
  auto fill = [&](auto&& thresholdAt) {
    for (int y = 0; y < h; ++y) {
      uint8_t* row = map.data() + static_cast<size_t>(y) * w;
      for (int x = 0; x < w; ++x) row[x] = thresholdAt(x, y);
    }
  };
  if (s.kind == Kind::kDissolve && s.a == 1) {
    fill([&](int x, int y) { return PixelHash(x, y, s.b); });
  } else if (s.kind == Kind::kDissolve) {
    const int bs = s.a;
    const int nx = (w + bs - 1) / bs;
    const int ny = (h + bs - 1) / bs;
    const std::vector<uint8_t> thr = RankedThresholds(nx * ny, s.b);
    fill([&](int x, int y) { return thr[(y / bs) * nx + x / bs]; });
  } else if (s.kind == Kind::kRandomBars) {
    const bool horizontal = s.a == 0;
    const int t = s.b;
    const int n = ((horizontal ? h : w) + t - 1) / t;
    const std::vector<uint8_t> thr = RankedThresholds(n, 97u + t * 2u + s.a);
    fill([&](int x, int y) { return thr[(horizontal ? y : x) / t]; });
  } else if (s.kind == Kind::kDissolveSweep) {
    // Blocks of 8 pixels, mostly in order along the sweep, a third at random.
    const bool horizontal = s.a == 0;
    constexpr int bs = 8;
    const int nx = (w + bs - 1) / bs;
    const int ny = (h + bs - 1) / bs;
    std::mt19937 rng(5u + s.a);
    std::vector<uint8_t> thr(static_cast<size_t>(nx) * ny);
    for (int by = 0; by < ny; ++by)
      for (int bx = 0; bx < nx; ++bx) {
        const double pos = horizontal ? (bx + 0.5) / nx : (by + 0.5) / ny;
        const double rnd = (rng() >> 8) / double(1u << 24);
        thr[by * nx + bx] = static_cast<uint8_t>(std::min(255.0, (0.68 * pos + 0.32 * rnd) * 256.0));
      }
    fill([&](int x, int y) { return thr[(y / bs) * nx + x / bs]; });
  } else if (s.kind == Kind::kCircles || s.kind == Kind::kDiamonds || s.kind == Kind::kBoxes) {
    // Square cells, s.b across; a shape grows from each cell's middle until
    // it covers the cell: a circle (radius to the corner), a diamond, a square.
    const double cell = double(w) / s.b;
    const double reach = s.kind == Kind::kCircles ? cell * 0.7072 : s.kind == Kind::kDiamonds ? cell * 1.001 : cell / 2;
    fill([&](int x, int y) {
      const double dx = std::fabs(std::fmod(x + 0.5, cell) - cell / 2);
      const double dy = std::fabs(std::fmod(y + 0.5, cell) - cell / 2);
      const double d = s.kind == Kind::kCircles    ? std::hypot(dx, dy)
                       : s.kind == Kind::kDiamonds ? dx + dy
                                                   : std::max(dx, dy);
      return Level(d / reach);
    });
  } else if (s.kind == Kind::kDiagonalStripes) {
    // Stripes at 45 degrees, s.b across the diagonal, each widening from one side.
    const double period = double(w + h) / s.b;
    fill([&](int x, int y) {
      const double t = s.a == 0 ? x + y + 1.0 : x - y + h;
      return Level(std::fmod(t, period) / period);
    });
  }
  mapStyle = style;
}

TransitionRenderer::TransitionRenderer() : d_(std::make_unique<State>()) {}
TransitionRenderer::~TransitionRenderer() = default;

QSize TransitionRenderer::Size() const { return d_->size; }

namespace {

QImage Snapshot(const QImage& picture, QSize size) {
  if (picture.isNull()) {
    QImage black(size, QImage::Format_RGB32);
    black.fill(Qt::black);
    return black;
  }
  QImage scaled =
      picture.size() == size ? picture : picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return scaled.convertToFormat(QImage::Format_RGB32);
}

}  // namespace

void TransitionRenderer::SetPictures(const QImage& from, const QImage& to, QSize size) {
  d_->size = size.isValid() ? size : QSize();
  if (d_->size.isEmpty()) {
    d_->from = d_->to = QImage();
    d_->fromBrush = d_->toBrush = QBrush();
  } else {
    d_->from = Snapshot(from, d_->size);
    d_->to = Snapshot(to, d_->size);
    d_->fromBrush = QBrush(d_->from);
    d_->toBrush = QBrush(d_->to);
  }
  if (d_->work.size() != d_->size) d_->work = QImage();
  d_->mapStyle = -1;
  d_->map.clear();
}

void TransitionRenderer::Prepare(int style) {
  style = std::clamp(style, 0, kTransitionStyles - 1);
  if (d_->size.isEmpty() || !UsesThresholdMap(kStyles[style].kind)) return;
  d_->BuildMap(style);
  if (d_->work.size() != d_->size) d_->work = QImage(d_->size, QImage::Format_RGB32);
}

namespace {

// One frame being drawn: the painter, the two snapshots and the progress.
struct Frame {
  QPainter& g;
  const QImage& A;  // old picture
  const QImage& B;  // new picture
  const QBrush& brushA;
  const QBrush& brushB;
  int w;
  int h;
  double W;
  double H;
  double p;

  QPointF Centre() const { return {W / 2, H / 2}; }
  double MaxRadius() const { return std::hypot(W / 2, H / 2) * 1.01; }

  void Old() { g.drawImage(0, 0, A); }
  void New() { g.drawImage(0, 0, B); }
  // Rectangles are copied from the new picture: a plain blit, far cheaper
  // than filling tall thin rectangles span by span with a texture.
  void Reveal(const QRect& r) {
    const QRect c = r.intersected(QRect(0, 0, w, h));
    if (!c.isEmpty()) g.drawImage(c.topLeft(), B, c);
  }
  void Reveal(const QPainterPath& path) { g.fillPath(path, brushB); }
  void Reveal(const QPolygonF& poly) {
    g.setBrush(brushB);
    g.drawPolygon(poly);
  }
  // Pictures drawn scaled into a rectangle (zooms, stretches, flips).
  void Scaled(const QRectF& target, const QImage& image, const QRectF& source) {
    if (target.width() >= 0.5 && target.height() >= 0.5) g.drawImage(target, image, source);
  }
  void Scaled(const QRectF& target, const QImage& image) { Scaled(target, image, QRectF(image.rect())); }
};

// The rectangle between fractions f0 and f1 of the way along direction `dir`
// (0 right, 1 left, 2 down, 3 up), from the edge the motion starts at.
QRect Strip(const Frame& f, int dir, double f0, double f1) {
  f0 = Clamp01(f0);
  f1 = Clamp01(f1);
  const bool horizontal = dir < 2;
  const int len = horizontal ? f.w : f.h;
  int a = Round(f0 * len);
  int b = Round(f1 * len);
  if (dir == 1 || dir == 3) {
    const int a2 = len - b;
    b = len - a;
    a = a2;
  }
  return horizontal ? QRect(a, 0, b - a, f.h) : QRect(0, a, f.w, b - a);
}

QRect CornerRect(const Frame& f, int corner, double fw, double fh) {
  const int rw = Round(fw * f.w);
  const int rh = Round(fh * f.h);
  const int x = (corner == 1 || corner == 3) ? f.w - rw : 0;
  const int y = corner >= 2 ? f.h - rh : 0;
  return {x, y, rw, rh};
}

QPointF CornerPoint(const Frame& f, int corner) {
  return {(corner == 1 || corner == 3) ? f.W : 0.0, corner >= 2 ? f.H : 0.0};
}

QRectF Centred(const Frame& f, double sx, double sy) {
  return {f.W / 2 - sx * f.W / 2, f.H / 2 - sy * f.H / 2, sx * f.W, sy * f.H};
}

// A pie slice; angles in degrees counter-clockwise from three o'clock, the
// sweep negative for clockwise.
QPainterPath Sector(QPointF c, double r, double start, double sweep) {
  QPainterPath path;
  path.moveTo(c);
  path.arcTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), start, sweep);
  path.closeSubpath();
  return path;
}

// A clock hand sweeping once round from `start` (dir -1 clockwise, +1
// counter-clockwise) with a soft edge of 18 degrees fading the new picture in.
void Sweep(Frame& f, QPointF c, double r, double start, int dir) {
  constexpr double kFeather = 18.0;
  constexpr int kSteps = 6;
  const double lead = f.p * (360.0 + kFeather);
  const double full = std::min(360.0, lead - kFeather);
  if (full > 0) f.Reveal(Sector(c, r, start, dir * full));
  for (int k = 0; k < kSteps; ++k) {
    const double a0 = std::clamp(lead - kFeather + kFeather * k / kSteps, 0.0, 360.0);
    const double a1 = std::clamp(lead - kFeather + kFeather * (k + 1) / kSteps, 0.0, 360.0);
    if (a1 <= a0) continue;
    f.g.setOpacity(1.0 - (k + 0.5) / kSteps);
    f.Reveal(Sector(c, r, start + dir * a0, dir * (a1 - a0)));
  }
  f.g.setOpacity(1.0);
}

constexpr double kClockStart[4] = {90.0, 0.0, 270.0, 180.0};  // 12, 3, 6, 9 o'clock

// The new picture rolled up at an edge unrolls across the old one: flat
// behind the roll, wound (squeezed and shaded) inside it, with a shadow ahead.
void Unroll(Frame& f, int dir) {
  const bool horizontal = dir < 2;
  const bool reversed = dir == 1 || dir == 3;
  const double len = horizontal ? f.W : f.H;
  const double r = std::max(4.0, len / 10);
  const double shadow = r / 3;
  const double e = f.p * (len + r + shadow);  // the roll's leading edge
  auto pos = [&](double t) { return reversed ? len - t : t; };
  auto span = [&](double a, double b) {
    a = std::clamp(a, 0.0, len);
    b = std::clamp(b, 0.0, len);
    const double lo = std::min(pos(a), pos(b));
    const double hi = std::max(pos(a), pos(b));
    return horizontal ? QRectF(lo, 0, hi - lo, f.H) : QRectF(0, lo, f.W, hi - lo);
  };
  auto point = [&](double t) { return horizontal ? QPointF(pos(t), 0) : QPointF(0, pos(t)); };

  f.Old();
  const double start = e - r;
  if (start > 0) {
    const QRectF flat = span(0, start);
    f.Reveal(QRect(flat.toRect()));
  }
  // The roll shows the next stretch of the new picture, 1.6 times the roll's width.
  constexpr double kWound = 1.6;
  double t0 = std::max(start, 0.0);
  double t1 = std::min(e, len);
  t1 = std::min(t1, start + (len - start) / kWound);  // the paper ends inside the roll
  if (t1 > t0) {
    const double s0 = start + (t0 - start) * kWound;
    const double s1 = start + (t1 - start) * kWound;
    f.Scaled(span(t0, t1), f.B, span(s0, s1));
  }
  QLinearGradient shade(point(start), point(e));
  shade.setColorAt(0.0, QColor(0, 0, 0, 90));
  shade.setColorAt(0.3, QColor(255, 255, 255, 70));
  shade.setColorAt(0.55, QColor(0, 0, 0, 0));
  shade.setColorAt(1.0, QColor(0, 0, 0, 140));
  const QRectF band = span(start, e);
  if (!band.isEmpty()) f.g.fillRect(band, shade);
  QLinearGradient cast(point(e), point(e + shadow));
  cast.setColorAt(0.0, QColor(0, 0, 0, 90));
  cast.setColorAt(1.0, QColor(0, 0, 0, 0));
  const QRectF ahead = span(e, e + shadow);
  if (!ahead.isEmpty()) f.g.fillRect(ahead, cast);
}

// Whether a two-phase effect (flips) shows the old picture, and its scale:
// the old picture folds away during the first 40 %, the new one unfolds after.
std::pair<bool, double> FlipPhase(double p) {
  constexpr double kTurn = 0.4;
  if (p < kTurn) return {true, 1.0 - p / kTurn};
  return {false, (p - kTurn) / (1.0 - kTurn)};
}

// Local progress of item i of n that start one after another, spread over the
// first half of the transition, each taking half of it.
double Staggered(double p, int i, int n) {
  const double delay = n > 1 ? 0.5 * i / (n - 1) : 0.0;
  return Clamp01((p - delay) / 0.5);
}

std::vector<QPoint> SpiralCells(int cols, int rows, bool counter) {
  std::vector<QPoint> cells;
  int top = 0, bottom = rows - 1, left = 0, right = cols - 1;
  while (top <= bottom && left <= right) {
    if (!counter) {
      for (int x = left; x <= right; ++x) cells.emplace_back(x, top);
      for (int y = top + 1; y <= bottom; ++y) cells.emplace_back(right, y);
      if (top < bottom)
        for (int x = right - 1; x >= left; --x) cells.emplace_back(x, bottom);
      if (left < right)
        for (int y = bottom - 1; y > top; --y) cells.emplace_back(left, y);
    } else {
      for (int y = top; y <= bottom; ++y) cells.emplace_back(left, y);
      for (int x = left + 1; x <= right; ++x) cells.emplace_back(x, bottom);
      if (left < right)
        for (int y = bottom - 1; y >= top; --y) cells.emplace_back(right, y);
      if (top < bottom)
        for (int x = right - 1; x > left; --x) cells.emplace_back(x, top);
    }
    ++top, --bottom, ++left, --right;
  }
  return cells;
}

void Pixelated(Frame& f, const QImage& image, double block) {
  const int b = std::max(1, Round(block));
  if (b == 1) {
    f.g.drawImage(0, 0, image);
    return;
  }
  const int sw = (f.w + b - 1) / b;
  const int sh = (f.h + b - 1) / b;
  const QImage small = image.scaled(sw, sh, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  f.g.setRenderHint(QPainter::SmoothPixmapTransform, false);
  f.g.drawImage(QRectF(0, 0, sw * b, sh * b), small);
}

}  // namespace

namespace {

// Each pixel from the new picture once progress passes its threshold.
void ComposeByThreshold(const QImage& A, const QImage& B, const std::vector<uint8_t>& map, double p, QImage& out) {
  const int level = static_cast<int>(p * 256.0);
  const int w = A.width();
  for (int y = 0; y < A.height(); ++y) {
    const QRgb* a = reinterpret_cast<const QRgb*>(A.constScanLine(y));
    const QRgb* b = reinterpret_cast<const QRgb*>(B.constScanLine(y));
    const uint8_t* t = map.data() + static_cast<size_t>(y) * w;
    QRgb* o = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < w; ++x) o[x] = t[x] < level ? b[x] : a[x];
  }
}

void DrawStyle(Frame& f, const StyleDef& s) {
  QPainter& g = f.g;
  const double p = f.p;
  const double W = f.W;
  const double H = f.H;
  switch (s.kind) {
    case Kind::kCustom:
      f.New();
      break;

    case Kind::kWipe: {
      f.Old();
      if (s.a < 4) {
        f.Reveal(Strip(f, s.a, 0, p));
        break;
      }
      // Diagonal: the triangle u + v < 2p from the starting corner.
      auto at = [&](double u, double v) {
        return QPointF(kDirX[s.a] > 0 ? u * W : W - u * W, kDirY[s.a] > 0 ? v * H : H - v * H);
      };
      f.Reveal(QPolygonF({at(0, 0), at(2 * p, 0), at(0, 2 * p)}));
      break;
    }

    case Kind::kSlideIn:
      f.Old();
      g.drawImage(QPoint(Round(-(1 - p) * kDirX[s.a] * W), Round(-(1 - p) * kDirY[s.a] * H)), f.B);
      break;

    case Kind::kCrossFade:
      f.Old();
      g.setOpacity(p);
      f.New();
      break;

    case Kind::kUnroll:
      Unroll(f, s.a);
      break;

    case Kind::kPush:
      g.drawImage(QPoint(Round(p * kDirX[s.a] * W), Round(p * kDirY[s.a] * H)), f.A);
      g.drawImage(QPoint(Round((p - 1) * kDirX[s.a] * W), Round((p - 1) * kDirY[s.a] * H)), f.B);
      break;

    case Kind::kUncover:
      f.New();
      g.drawImage(QPoint(Round(p * kDirX[s.a] * W), Round(p * kDirY[s.a] * H)), f.A);
      break;

    case Kind::kStagger: {
      // Eight bands across the motion, each sliding in after the one before.
      f.Old();
      constexpr int n = 8;
      const bool rows = s.a < 2;
      const int len = rows ? f.h : f.w;
      for (int i = 0; i < n; ++i) {
        const int a = i * len / n;
        const int b = (i + 1) * len / n;
        const double q = Staggered(p, i, n);
        if (q <= 0) continue;
        const QRect band = rows ? QRect(0, a, f.w, b - a) : QRect(a, 0, b - a, f.h);
        const int off = Round(-(1 - q) * (rows ? W : H));
        const QPoint to = band.topLeft() + QPoint(kDirX[s.a] * off, kDirY[s.a] * off);
        g.drawImage(to, f.B, band);
      }
      break;
    }

    case Kind::kSoftWipe: {
      // The new picture fades in over a band of a fifth of the picture: the
      // band is copied once, given a smooth alpha gradient and laid over.
      constexpr double kBand = 0.2;
      f.Old();
      const double lead = p * (1 + kBand);
      f.Reveal(Strip(f, s.a, 0, lead - kBand));
      const QRect band = Strip(f, s.a, lead - kBand, lead);
      if (band.isEmpty()) break;
      QImage soft = f.B.copy(band).convertToFormat(QImage::Format_ARGB32_Premultiplied);
      // Opaque where the band meets the revealed part, clear at its leading
      // edge (even where the band runs past the picture).
      const double len = s.a < 2 ? W : H;
      auto at = [&](double fraction) {
        const double t = (s.a == 1 || s.a == 3) ? len - fraction * len : fraction * len;
        return (s.a < 2 ? QPointF(t, 0) : QPointF(0, t)) - QPointF(band.topLeft());
      };
      QLinearGradient fade(at(lead - kBand), at(lead));
      fade.setColorAt(0, QColor(0, 0, 0, 255));
      fade.setColorAt(1, QColor(0, 0, 0, 0));
      {
        QPainter m(&soft);
        m.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        m.fillRect(soft.rect(), fade);
      }
      g.drawImage(band.topLeft(), soft);
      break;
    }

    case Kind::kBlinds:
    case Kind::kBlindsCentre:
    case Kind::kAlternateBlinds: {
      f.Old();
      const bool horizontal = s.a == 0;
      const int len = horizontal ? f.h : f.w;
      for (int k = 0; k < s.b; ++k) {
        const int a = Round(double(k) * len / s.b);
        const int b = Round(double(k + 1) * len / s.b);
        const int open = Round(p * (b - a));
        int lo = a;
        if (s.kind == Kind::kBlindsCentre) lo = (a + b - open) / 2;
        if (s.kind == Kind::kAlternateBlinds && k % 2 == 1) lo = b - open;
        f.Reveal(horizontal ? QRect(0, lo, f.w, open) : QRect(lo, 0, open, f.h));
      }
      break;
    }

    case Kind::kChecker: {
      // Square cells; the even ones wipe in first, the odd ones overlap them.
      f.Old();
      const int cell = (f.w + s.b - 1) / s.b;
      for (int y = 0, j = 0; y < f.h; y += cell, ++j)
        for (int x = 0, i = 0; x < f.w; x += cell, ++i) {
          const double q = (i + j) % 2 == 0 ? Clamp01(p / 0.6) : Clamp01((p - 0.4) / 0.6);
          const int open = Round(q * cell);
          f.Reveal(s.a == 0 ? QRect(x, y, open, cell) : QRect(x, y, cell, open));
        }
      break;
    }

    case Kind::kIris: {
      const bool out = s.b == 0;
      const double k = out ? p : 1 - p;
      const QPointF c = f.Centre();
      QPainterPath shape;
      shape.setFillRule(Qt::WindingFill);
      switch (s.a) {
        case 0:
          shape.addEllipse(c, k * f.MaxRadius(), k * f.MaxRadius());
          break;
        case 1:
          shape.addPolygon(QPolygonF({c + QPointF(0, -k * H * 1.02), c + QPointF(k * W * 1.02, 0),
                                      c + QPointF(0, k * H * 1.02), c + QPointF(-k * W * 1.02, 0)}));
          break;
        case 2:
          shape.addRect(Centred(f, k, k));
          break;
        case 3:
          shape.addRect(QRectF(0, c.y() - k * H / 2, W, k * H));
          shape.addRect(QRectF(c.x() - k * W / 2, 0, k * W, H));
          break;
        default: {
          // A five-pointed star whose inner points reach the corners at the end.
          constexpr double kInner = 0.382;
          const double outer = k * f.MaxRadius() / kInner;
          QPolygonF star;
          for (int i = 0; i < 10; ++i) {
            const double r = i % 2 == 0 ? outer : outer * kInner;
            const double a = -kPi / 2 + i * kPi / 5;
            star << c + QPointF(r * std::cos(a), r * std::sin(a));
          }
          shape.addPolygon(star);
          break;
        }
      }
      shape.closeSubpath();
      if (out) {
        f.Old();
        f.Reveal(shape);
      } else {
        f.New();
        g.fillPath(shape, f.brushA);
      }
      break;
    }

    case Kind::kCornerCircle: {
      f.Old();
      const double r = p * std::hypot(W, H) * 1.01;
      QPainterPath path;
      path.addEllipse(CornerPoint(f, s.a), r, r);
      f.Reveal(path);
      break;
    }

    case Kind::kClock:
      f.Old();
      Sweep(f, f.Centre(), f.MaxRadius() * 1.2, kClockStart[s.a], s.b == 0 ? -1 : 1);
      break;

    case Kind::kDoubleClock:
      f.Old();
      f.Reveal(Sector(f.Centre(), f.MaxRadius() * 1.2, 90.0, -p * 180.0));
      f.Reveal(Sector(f.Centre(), f.MaxRadius() * 1.2, 270.0, -p * 180.0));
      break;

    case Kind::kWindmill:
      f.Old();
      for (double start : kClockStart)
        f.Reveal(Sector(f.Centre(), f.MaxRadius() * 1.2, start, (s.b == 0 ? -1 : 1) * p * 90.0));
      break;

    case Kind::kFan: {
      // Opens upwards from the middle of the bottom edge, both ways at once.
      f.Old();
      const QPointF c(W / 2, H);
      f.Reveal(Sector(c, std::hypot(W / 2, H) * 1.05, 90.0 - p * 90.0, 2 * p * 90.0));
      break;
    }

    case Kind::kSpiral: {
      f.Old();
      const int cell = (f.w + 11) / 12;
      const int cols = (f.w + cell - 1) / cell;
      const int rows = (f.h + cell - 1) / cell;
      std::vector<QPoint> cells = SpiralCells(cols, rows, s.b == 1);
      if (s.a == 1) std::reverse(cells.begin(), cells.end());
      const int shown = static_cast<int>(p * static_cast<double>(cells.size()));
      for (int i = 0; i < shown; ++i) f.Reveal(QRect(cells[i].x() * cell, cells[i].y() * cell, cell, cell));
      break;
    }

    case Kind::kStaircase: {
      f.Old();
      const int cell = (f.w + 15) / 16;
      const int cols = (f.w + cell - 1) / cell;
      const int rows = (f.h + cell - 1) / cell;
      const double reach = p * (cols + rows - 1);
      for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) {
          const int di = (s.a == 1 || s.a == 3) ? cols - 1 - i : i;
          const int dj = s.a >= 2 ? rows - 1 - j : j;
          if (di + dj < reach) f.Reveal(QRect(i * cell, j * cell, cell, cell));
        }
      break;
    }

    case Kind::kFadeThrough:
      g.fillRect(QRectF(0, 0, W, H), s.a == 0 ? Qt::black : Qt::white);
      if (p < 0.5) {
        g.setOpacity(1 - 2 * p);
        f.Old();
      } else {
        g.setOpacity(2 * p - 1);
        f.New();
      }
      break;

    case Kind::kZoomIn:
      f.Old();
      f.Scaled(Centred(f, p, p), f.B);
      break;

    case Kind::kZoomOut:
      f.New();
      f.Scaled(Centred(f, 1 - p, 1 - p), f.A);
      break;

    case Kind::kZoomCorner:
      f.Old();
      f.Scaled(QRectF(CornerRect(f, s.a, p, p)), f.B);
      break;

    case Kind::kZoomFade:
      f.New();
      g.setOpacity(1 - p);
      f.Scaled(Centred(f, 1 + p, 1 + p), f.A);
      break;

    case Kind::kZoomFromLarge:
      f.Old();
      g.setOpacity(std::min(1.0, 0.3 + p));
      f.Scaled(Centred(f, 3 - 2 * p, 3 - 2 * p), f.B);
      break;

    case Kind::kBarnDoor: {
      f.Old();
      const bool horizontal = s.a == 0;
      const int len = horizontal ? f.w : f.h;
      const int open = Round(p * len);
      auto rect = [&](int a, int n) { return horizontal ? QRect(a, 0, n, f.h) : QRect(0, a, f.w, n); };
      if (s.b == 0) {
        f.Reveal(rect((len - open) / 2, open));
      } else {
        f.Reveal(rect(0, open / 2));
        f.Reveal(rect(len - open / 2, open / 2));
      }
      break;
    }

    case Kind::kSplitUncover:
    case Kind::kSplitSlide: {
      const bool apart = s.kind == Kind::kSplitUncover;
      const bool horizontal = s.a == 0;
      const QImage& moving = apart ? f.A : f.B;
      if (apart)
        f.New();
      else
        f.Old();
      const double k = apart ? p : 1 - p;  // how far the halves are from the middle
      const int half = (horizontal ? f.w : f.h) / 2;
      const int off = Round(k * half);
      if (horizontal) {
        g.drawImage(QPoint(-off, 0), moving, QRect(0, 0, half, f.h));
        g.drawImage(QPoint(half + off, 0), moving, QRect(half, 0, f.w - half, f.h));
      } else {
        g.drawImage(QPoint(0, -off), moving, QRect(0, 0, f.w, half));
        g.drawImage(QPoint(0, half + off), moving, QRect(0, half, f.w, f.h - half));
      }
      break;
    }

    case Kind::kCornersUncover:
    case Kind::kCornersSlide: {
      const bool apart = s.kind == Kind::kCornersUncover;
      const QImage& moving = apart ? f.A : f.B;
      if (apart)
        f.New();
      else
        f.Old();
      const double k = apart ? p : 1 - p;
      const int hw = f.w / 2;
      const int hh = f.h / 2;
      const int ox = Round(k * hw);
      const int oy = Round(k * hh);
      g.drawImage(QPoint(-ox, -oy), moving, QRect(0, 0, hw, hh));
      g.drawImage(QPoint(hw + ox, -oy), moving, QRect(hw, 0, f.w - hw, hh));
      g.drawImage(QPoint(-ox, hh + oy), moving, QRect(0, hh, hw, f.h - hh));
      g.drawImage(QPoint(hw + ox, hh + oy), moving, QRect(hw, hh, f.w - hw, f.h - hh));
      break;
    }

    case Kind::kComb: {
      // Stripes slide in from alternate sides.
      f.Old();
      const bool horizontal = s.a == 0;
      const int len = horizontal ? f.h : f.w;
      const int travel = Round((1 - p) * (horizontal ? W : H));
      for (int k = 0; k < s.b; ++k) {
        const int a = k * len / s.b;
        const int b = (k + 1) * len / s.b;
        const int off = k % 2 == 0 ? -travel : travel;
        if (horizontal)
          g.drawImage(QPoint(off, a), f.B, QRect(0, a, f.w, b - a));
        else
          g.drawImage(QPoint(a, off), f.B, QRect(a, 0, b - a, f.h));
      }
      break;
    }

    case Kind::kStretch:
      f.Old();
      f.Scaled(QRectF(Strip(f, s.a, 0, p)), f.B);
      break;

    case Kind::kSqueeze:
      f.Scaled(QRectF(Strip(f, s.a, 0, p)), f.B);
      f.Scaled(QRectF(Strip(f, s.a, p, 1)), f.A);
      break;

    case Kind::kFlip: {
      g.fillRect(QRectF(0, 0, W, H), Qt::black);
      const auto [old, k] = FlipPhase(p);
      f.Scaled(s.a == 0 ? Centred(f, k, 1) : Centred(f, 1, k), old ? f.A : f.B);
      break;
    }

    case Kind::kCellFlip: {
      g.fillRect(QRectF(0, 0, W, H), Qt::black);
      const auto [old, k] = FlipPhase(p);
      constexpr int n = 8;
      const bool columns = s.a == 0;
      const int len = columns ? f.w : f.h;
      for (int i = 0; i < n; ++i) {
        const int a = i * len / n;
        const int b = (i + 1) * len / n;
        const double mid = (a + b) / 2.0;
        const double half = k * (b - a) / 2.0;
        const QRectF target = columns ? QRectF(mid - half, 0, 2 * half, H) : QRectF(0, mid - half, W, 2 * half);
        const QRectF source = columns ? QRectF(a, 0, b - a, H) : QRectF(0, a, W, b - a);
        f.Scaled(target, old ? f.A : f.B, source);
      }
      break;
    }

    case Kind::kPixelate: {
      const double most = std::max(4.0, W / 32);
      if (p < 0.5)
        Pixelated(f, f.A, 1 + (most - 1) * 2 * p);
      else
        Pixelated(f, f.B, most - (most - 1) * (2 * p - 1));
      break;
    }

    case Kind::kRotate: {
      // Spins in from the middle, half a turn, growing to full size.
      f.Old();
      g.setRenderHint(QPainter::SmoothPixmapTransform, false);
      g.translate(W / 2, H / 2);
      g.rotate((s.b == 0 ? 1 : -1) * (1 - p) * 180.0);
      g.scale(p, p);
      g.drawImage(QPointF(-W / 2, -H / 2), f.B);
      break;
    }

    case Kind::kWave:
    case Kind::kZigzag: {
      f.Old();
      const bool horizontal = s.a == 0;
      const double len = horizontal ? W : H;     // along the motion
      const double across = horizontal ? H : W;  // along the edge
      const double amp = len / (s.kind == Kind::kWave ? 24 : 20);
      const double lead = p * (len + 2 * amp) - amp;
      QPolygonF edge;
      auto add = [&](double along, double t) { edge << (horizontal ? QPointF(along, t) : QPointF(t, along)); };
      add(-1, -1);
      if (s.kind == Kind::kWave) {
        const double wavelength = across / 2.5;
        constexpr int kSegments = 64;
        for (int i = 0; i <= kSegments; ++i) {
          const double t = across * i / kSegments;
          add(lead + amp * std::sin(2 * kPi * t / wavelength + 2 * kPi * p), t);
        }
      } else {
        const double tooth = across / 16;
        for (int i = 0; i * tooth <= across + tooth; ++i) add(lead + (i % 2 == 0 ? amp : -amp), i * tooth);
      }
      add(-1, across + 1);
      f.Reveal(edge);
      break;
    }

    case Kind::kCascade: {
      // Columns wipe down one after another.
      f.Old();
      for (int i = 0; i < s.b; ++i) {
        const int a = i * f.w / s.b;
        const int b = (i + 1) * f.w / s.b;
        f.Reveal(QRect(a, 0, b - a, Round(Staggered(p, i, s.b) * H)));
      }
      break;
    }

    case Kind::kInterlace: {
      // Thin lines, every other one wiping in from the opposite side.
      f.Old();
      const bool rows = s.a == 0;
      const int len = rows ? f.h : f.w;
      const int span = rows ? f.w : f.h;
      const int t = std::max(1, Round((rows ? H : W) / 36));
      const int open = Round(p * span);
      for (int a = 0, k = 0; a < len; a += t, ++k) {
        const int lo = k % 2 == 0 ? 0 : span - open;
        f.Reveal(rows ? QRect(lo, a, open, t) : QRect(a, lo, t, open));
      }
      break;
    }

    case Kind::kFourClocks: {
      f.Old();
      const int hw = f.w / 2;
      const int hh = f.h / 2;
      const QRect quarters[4] = {QRect(0, 0, hw, hh), QRect(hw, 0, f.w - hw, hh), QRect(0, hh, hw, f.h - hh),
                                 QRect(hw, hh, f.w - hw, f.h - hh)};
      for (int q = 0; q < 4; ++q) {
        g.setClipRect(quarters[q]);
        const int dir = (s.b == 1 && (q == 1 || q == 2)) ? 1 : -1;
        Sweep(f, QRectF(quarters[q]).center(), std::hypot(W / 4, H / 4) * 1.2, 90.0, dir);
      }
      break;
    }

    case Kind::kRectCorner:
      f.Old();
      f.Reveal(CornerRect(f, s.a, p, p));
      break;

    case Kind::kRing: {
      // A ring from halfway out, widening inwards and outwards.
      f.Old();
      const double rmax = f.MaxRadius();
      const double mid = rmax / 2;
      const double outer = mid + p * (rmax - mid);
      const double inner = mid * (1 - p);
      QPainterPath path;
      path.setFillRule(Qt::OddEvenFill);
      path.addEllipse(f.Centre(), outer, outer);
      path.addEllipse(f.Centre(), inner, inner);
      f.Reveal(path);
      break;
    }

    case Kind::kHexIris: {
      f.Old();
      const double r = p * f.MaxRadius() / std::cos(kPi / 6);
      QPolygonF hex;
      for (int i = 0; i < 6; ++i) hex << f.Centre() + QPointF(r * std::cos(i * kPi / 3), r * std::sin(i * kPi / 3));
      f.Reveal(hex);
      break;
    }

    case Kind::kSlideFade:
      f.Old();
      g.setOpacity(p);
      g.drawImage(QPoint(Round((s.a == 0 ? -1 : 1) * (1 - p) * W / 3), 0), f.B);
      break;

    case Kind::kRandomSectors: {
      // 36 slices of ten degrees round the middle, in a fixed random order.
      f.Old();
      static const std::vector<int> order = ShuffledOrder(36, 71);
      const int shown = static_cast<int>(p * 36);
      for (int i = 0; i < shown; ++i) f.Reveal(Sector(f.Centre(), f.MaxRadius() * 1.2, order[i] * 10.0, 10.0));
      break;
    }

    case Kind::kDissolve:
    case Kind::kRandomBars:
    case Kind::kDissolveSweep:
    case Kind::kCircles:
    case Kind::kDiamonds:
    case Kind::kBoxes:
    case Kind::kDiagonalStripes:
      break;  // drawn from the threshold map
  }
}

}  // namespace

void TransitionRenderer::Draw(QPainter& g, int style, double progress) {
  State& d = *d_;
  if (d.size.isEmpty()) return;
  style = std::clamp(style, 0, kTransitionStyles - 1);
  const double p = std::isnan(progress) ? 0.0 : Clamp01(progress);
  g.save();
  g.setRenderHint(QPainter::Antialiasing, false);
  g.setRenderHint(QPainter::SmoothPixmapTransform, true);
  g.setPen(Qt::NoPen);
  g.setClipRect(QRect(QPoint(0, 0), d.size));
  Frame f{g,
          d.from,
          d.to,
          d.fromBrush,
          d.toBrush,
          d.size.width(),
          d.size.height(),
          double(d.size.width()),
          double(d.size.height()),
          p};
  if (p <= 0.0) {
    f.Old();
  } else if (p >= 1.0) {
    f.New();
  } else {
    const StyleDef& s = kStyles[style];
    if (UsesThresholdMap(s.kind)) {
      Prepare(style);
      ComposeByThreshold(d.from, d.to, d.map, p, d.work);
      g.drawImage(0, 0, d.work);
    } else {
      DrawStyle(f, s);
    }
  }
  g.restore();
}

// ---------------------------------------------------------------- TPicShow

TPicShow::TPicShow(QWidget* parent) : QWidget(parent), renderer_(std::make_unique<TransitionRenderer>()) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(kTransitionFrameMs);
  connect(&timer_, &QTimer::timeout, this, &TPicShow::Tick);
}

TPicShow::~TPicShow() = default;

void TPicShow::SetStyle(int style) { style_ = std::clamp(style, 0, kTransitionStyles - 1); }

int TPicShow::Style() const { return style_; }

void TPicShow::SetPictures(const QImage& from, const QImage& to) {
  from_ = from;
  to_ = to;
  snapshots_stale_ = true;
  if (!busy_) step_ = 0;
  update();
}

double TPicShow::Progress() const { return double(step_) / kTransitionFrames; }

bool TPicShow::Busy() const { return busy_; }

int TPicShow::FramesDrawn() const { return frames_drawn_; }

void TPicShow::PrepareSnapshots() {
  if (snapshots_stale_ || renderer_->Size() != size()) {
    renderer_->SetPictures(from_, to_, size());
    snapshots_stale_ = false;
  }
}

void TPicShow::Execute() {
  // A second Execute while running starts the transition again from the old
  // picture; the one interrupted reports no finished() of its own.
  PrepareSnapshots();
  renderer_->Prepare(style_);
  step_ = 0;
  frames_drawn_ = 0;
  painted_step_ = 0;
  busy_ = true;
  timer_.start();
}

void TPicShow::Tick() {
  if (!busy_) return;
  ++step_;
  // Painted now rather than at the next paint event, so every step is one
  // frame on the screen and the last one is there before finished().
  repaint();
  if (step_ >= kTransitionFrames) Finish();
}

void TPicShow::Finish() {
  timer_.stop();
  busy_ = false;
  step_ = kTransitionFrames;
  emit finished();
}

void TPicShow::Stop() {
  const bool wasBusy = busy_;
  timer_.stop();
  busy_ = false;
  step_ = kTransitionFrames;
  update();
  if (wasBusy) emit finished();
}

void TPicShow::paintEvent(QPaintEvent*) {
  QPainter g(this);
  PrepareSnapshots();
  if (renderer_->Size().isEmpty()) return;
  renderer_->Draw(g, style_, Progress());
  if (busy_ && step_ > 0 && step_ != painted_step_) {
    ++frames_drawn_;
    painted_step_ = step_;
  }
}

void TPicShow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  snapshots_stale_ = true;
}

QImage TPicShow::RenderFrame(int style, const QImage& from, const QImage& to, double progress) {
  if (from.isNull()) return {};
  TransitionRenderer renderer;
  renderer.SetPictures(from, to, from.size());
  QImage frame(from.size(), QImage::Format_RGB32);
  QPainter g(&frame);
  renderer.Draw(g, style, progress);
  g.end();
  return frame;
}

}  // namespace qb
