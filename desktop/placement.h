// Keeps the program's windows inside the screen: a window is no larger than
// the screen's available area (the desktop without panels), never smaller than
// its minimum size, and its frame, title bar included, lies inside that area
// whatever the scale factor. Dialogs are fitted the same way as they come up.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace qb {

// Where a window goes: its client size and the top-left corner of its frame.
struct WindowPlace {
  QSize size;
  QPoint frameTopLeft;
};

// The place for a window that wants `wanted` (client size) with a frame of
// `frame` around it in `area`: the size is bounded by the area less the frame
// but not below `minimum`; centred in the area, or else starting from
// `frameTopLeft`, it is moved just far enough to lie inside. A window larger
// than the area keeps its top-left corner (title bar and menu) on the screen.
WindowPlace FitPlace(const QRect& area, const QMargins& frame, QSize wanted, QSize minimum, bool centre,
                     QPoint frameTopLeft = {});

// Sizes `window` to `wanted` and centres it on its screen, both within the
// screen's available area. For a window that is not shown yet.
void PlaceCentred(QWidget* window, QSize wanted);
// Centres a window of its present size on its screen, within the area.
void Centre(QWidget* window);
// From now on the window keeps the place it has (or is given) when it is
// shown again: it is still kept on the screen, but no longer centred at the
// size PlaceCentred gave it.
void KeepOwnPlace(QWidget* window);
// Bounds a window's size and position to its screen's available area,
// without centring it; a maximised or full-screen window is left alone.
void KeepOnScreen(QWidget* window);

// The frame the window system puts around `window`: the real one once the
// window has been shown, else the last one seen, else an estimate.
QMargins FrameMargins(const QWidget* window);

// Installs (once) an application-wide watch that fits every window and dialog
// as it is shown, and once more when the window manager has framed it.
void KeepWindowsOnScreen();

}  // namespace qb
