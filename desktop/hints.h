// Tool-tip timing for the whole program: how long the mouse rests before a tip
// shows, and how long a list's tip stays.
#pragma once

namespace qb {

// The show delay takes effect through a proxy style installed on the
// application the first time this is called; call it before any style sheet is
// set so the sheet's style wraps it. The hide time is read by ListBox.
void SetHintTimings(int showMs, int hideMs);
int HintShowMs();
int HintHideMs();

}  // namespace qb
