// TPicShow: the picture-transition widget of the reader's page area. It plays
// one of 172 numbered transition styles from an old picture to a new one,
// one frame every 40 ms, 4 % further each frame, driven by a timer (no frame
// holds up the event loop for longer than its own drawing).
//
// Style 0 is the custom style; with no drawing of its own it shows the new
// picture as soon as the transition starts (the old one only at progress 0),
// while keeping the usual 25 frames and 1 s before finished(). Styles 14 and
// 15 unroll the new picture from the left and from the right edge.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>

class QPainter;

namespace qb {

inline constexpr int kTransitionStyles = 172;  // styles 0..171
inline constexpr int kTransitionFrameMs = 40;  // one frame every 40 ms
inline constexpr int kTransitionFrames = 25;   // 4 % each frame: 25 frames, 1 s

// The styles the page buttons pick.
inline constexpr int kStyleUnrollFromLeft = 14;   // page back
inline constexpr int kStyleUnrollFromRight = 15;  // page forward (the initial style)

// Short English name of a style ("Wipe right", "Iris circle out", ...), for
// menus and benchmark labels; empty for numbers out of range.
QString TransitionStyleName(int style);

// Draws transition frames from two snapshots kept at one size, ready for
// painting (opaque 32-bit copies, texture brushes of both and the per-pixel
// threshold map of the current style, built once and reused for every frame).
// TPicShow draws through one; the benchmark times it directly.
class TransitionRenderer final {
 public:
  TransitionRenderer();
  ~TransitionRenderer();
  TransitionRenderer(const TransitionRenderer&) = delete;
  TransitionRenderer& operator=(const TransitionRenderer&) = delete;

  // Keeps `from` and `to` scaled to `size` (a null picture counts as black).
  void SetPictures(const QImage& from, const QImage& to, QSize size);
  QSize Size() const;
  // Builds what `style` needs before its first frame (its threshold map), so
  // that no frame pays for it.
  void Prepare(int style);
  // Paints the frame of `style` at `progress` 0..1 over the rectangle
  // (0, 0, Size()) of the painter's device.
  void Draw(QPainter& painter, int style, double progress);

 private:
  struct State;
  std::unique_ptr<State> d_;
};

// The reader window holds one, under the object name "PicShow1".
class TPicShow final : public QWidget {
  Q_OBJECT
 public:
  explicit TPicShow(QWidget* parent = nullptr);
  ~TPicShow() override;

  void SetStyle(int style);  // 0..171; out of range is clamped
  int Style() const;
  // The transition goes from `from` to `to` (both scaled to the widget's size when they differ).
  void SetPictures(const QImage& from, const QImage& to);
  // Starts: one frame every 40 ms, each 4 % further (25 frames, 1 s); emits finished() after the last.
  // Called while busy it starts over from the old picture, and only the new run reports finished().
  void Execute();
  bool Busy() const;        // true from Execute until finished
  void Stop();              // ends at once, showing the new picture; emits finished() if it was busy
  int FramesDrawn() const;  // frames painted by the last Execute
  // Pure: the frame of `style` at `progress` 0..1 (0 shows `from`, 1 shows `to`), the size of `from`.
  static QImage RenderFrame(int style, const QImage& from, const QImage& to, double progress);

  // Fraction of the transition shown, 0..1: 0 before the first Execute of a
  // new pair of pictures, 1 once a transition has ended.
  double Progress() const;

 signals:
  void finished();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Tick();
  void Finish();
  void PrepareSnapshots();

  int style_ = kStyleUnrollFromRight;
  QImage from_;  // as given
  QImage to_;
  bool snapshots_stale_ = true;  // renderer_ not yet built for these pictures and this size
  QTimer timer_;
  int step_ = 0;          // 0..kTransitionFrames: how far the transition has come
  int frames_drawn_ = 0;  // frames painted by the last Execute
  int painted_step_ = 0;  // the step last counted in frames_drawn_ (repaints of it are not new frames)
  bool busy_ = false;
  std::unique_ptr<TransitionRenderer> renderer_;
};

}  // namespace qb
