#!/usr/bin/env bash
# Remakes the screenshots of the three windows (docs/screenshots/ unless a
# folder is given): the catalogue window, the progress window while a book's
# chapter list is harvested, and the reader. Runs build/quillbay on the bundled
# sample sites, with a catalogue made by build/quillbay-cli, under a private
# Xvfb with the icewm window manager, and drives it with xdotool keys.
#   scripts/screenshots.sh [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshots}
[ -x build/quillbay ] && [ -x build/quillbay-cli ] || scripts/setup.sh
mkdir -p "$out"

work=$(mktemp -d)
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Runs "$@" every 0.1 s until it succeeds; fails after $1 seconds.
wait_until() {
  local tries=$(($1 * 10))
  shift
  until "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# The X server and the window manager, with a title font that has Chinese.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_until 30 test -s "$work/display" || { cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
mkdir "$work/icewm"
cat >"$work/icewm/preferences" <<'EOF'
TitleFontNameXft="WenQuanYi Micro Hei:size=11"
NormalTaskBarFontNameXft="WenQuanYi Micro Hei:size=11"
ActiveTaskBarFontNameXft="WenQuanYi Micro Hei:bold:size=11"
ShowTaskBar=1
EOF
ICEWM_PRIVCFG="$work/icewm" icewm >"$work/icewm.log" 2>&1 &
pids+=($!)
wait_until 30 sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id # 0x'" ||
  { cat "$work/icewm.log" >&2; exit 1; }

# A catalogue of 小说阅读网: its categories and the books of the first one.
home="$work/home"
build/quillbay-cli --demo --home "$home" categories 小说阅读网 >"$work/categories"
first=$(head -n 1 "$work/categories" | cut -f 1)
build/quillbay-cli --demo --home "$home" books 小说阅读网 "$first" >/dev/null 2>&1
printf '%s\r\n' "$(printf '小说阅读网' | iconv -t GBK)" "$(printf '%s' "$first" | iconv -t GBK).ml" \
  "$(printf '%s' "$first" | iconv -t GBK).ml.list" 2 >"$home/set/default.0"

# The visible window of the program whose title begins with $1.
window() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$program" 2>/dev/null); do
    case "$(xdotool getwindowname "$w")" in "$1"*) echo "$w"; return 0 ;; esac
  done
  return 1
}

# The whole screen, or with a window id the window with its frame, as PNG $1.
shot() {
  local file=$1 w=${2:-} frame parent geometry
  if [ -z "$w" ]; then
    xwd -root -silent | convert xwd:- png:"$file"
    return
  fi
  # The window manager's frame: the ancestor just below the root.
  frame=$w
  while parent=$(xwininfo -tree -id "$frame" | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p') &&
    [ -n "$parent" ] && ! xwininfo -id "$parent" | grep -q '(the root window)'; do
    frame=$parent
  done
  geometry=$(xwininfo -id "$frame" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
    /Width:/ { w = $2 } /Height:/ { h = $2 } END { printf "%dx%d+%d+%d", w, h, x, y }')
  xwd -root -silent | convert xwd:- -crop "$geometry" +repage png:"$file"
}

build/quillbay --demo --home "$home" >"$work/quillbay.log" 2>&1 &
program=$!
pids+=("$program")
wait_until 20 window "Quillbay 全本小说阅读器" || { cat "$work/quillbay.log" >&2; exit 1; }
catalogue=$(window "Quillbay 全本小说阅读器")
sleep 1
shot "$out/catalogue.png" "$catalogue"

# Tab takes the keys to the books, Enter opens the first one. The chapter list
# comes in a moment over loopback: the program is held still now and then, so
# that the progress window stays long enough for a picture, taken while the
# program is held.
xdotool windowfocus --sync "$catalogue"
xdotool key Tab
sleep 0.5
kill -STOP "$program"
xdotool key Return
seen=0
for _ in $(seq 1 400); do
  kill -CONT "$program"
  sleep 0.005
  kill -STOP "$program"
  if progress=$(window "数据下载中"); then
    seen=$((seen + 1))
    if [ "$seen" -eq 3 ]; then
      shot "$out/progress.png" "$progress"
      break
    fi
  fi
  sleep 0.02
done
kill -CONT "$program"
[ "$seen" -ge 3 ] || { echo "screenshots.sh: the progress window did not show" >&2; exit 1; }

wait_until 20 window "看小说" || { cat "$work/quillbay.log" >&2; exit 1; }
# The first entry is the book's own page; Enter turns to the first chapter.
sleep 1.5
reader=$(window "看小说")
xdotool windowfocus --sync "$reader"
xdotool key Return
sleep 2  # the page is presented
shot "$out/reader.png"

xdotool key Escape
wait_until 10 window "Quillbay 全本小说阅读器"
xdotool windowfocus --sync "$(window "Quillbay 全本小说阅读器")"
xdotool key Escape
wait_until 10 sh -c "! kill -0 $program"
echo "screenshots.sh: $out/catalogue.png, $out/progress.png, $out/reader.png"
