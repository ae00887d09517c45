#!/usr/bin/env bash
# Builds the .deb with CPack from a configured and built tree and checks it:
# the file list is exactly what an installation needs, the libraries come from
# dpkg-shlibdeps, the desktop entry and the AppStream file inside pass their
# validators, and the packaged programs, unpacked into a prefix of their own,
# start and keep their files in the user's data folder.
# Usage: check-package.sh SOURCE_DIR BUILD_DIR SCRATCH_DIR
set -euo pipefail
src=$1 build=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"
fail() { echo "check-package: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
debs=("$scratch"/out/quillbay_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single quillbay_*.deb in $scratch/out"
deb=${debs[0]}

# The files of the package, without the folders.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort >"$scratch/files"
{
  echo usr/bin/quillbay
  echo usr/bin/quillbay-cli
  echo usr/share/applications/org.quillbay.Quillbay.desktop
  echo usr/share/metainfo/org.quillbay.Quillbay.metainfo.xml
  echo usr/share/icons/hicolor/scalable/apps/quillbay.svg
  for size in 16 32 48 64 128 256; do echo "usr/share/icons/hicolor/${size}x${size}/apps/quillbay.png"; done
  for skin in "$src"/resources/skins/*.skn; do echo "usr/share/quillbay/skins/$(basename "$skin")"; done
  for rule in "$src"/resources/sites/*.json; do echo "usr/share/quillbay/sites/$(basename "$rule")"; done
} | sort >"$scratch/expected"
diff -u "$scratch/expected" "$scratch/files" || fail "the package's files differ from the expected list (- expected, + packaged)"

# The package names in Depends, one a line, without their versions.
dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | sed 's/(.*//; s/ //g' >"$scratch/depends"
for lib in libqt6widgets6 libqt6multimedia6 libcurl4 libxml2 qt6-qpa-plugins; do
  grep -qx "$lib" "$scratch/depends" || fail "Depends lacks $lib: $(dpkg-deb -f "$deb" Depends)"
done
[ "$(dpkg-deb -f "$deb" Package)" = quillbay ] || fail "the package is not called quillbay"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
desktop="$root/usr/share/applications/org.quillbay.Quillbay.desktop"
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.quillbay.Quillbay.metainfo.xml" >"$scratch/appstream.log" 2>&1 ||
  { cat "$scratch/appstream.log" >&2; fail "appstreamcli validate failed"; }
exec_cmd=$(sed -n 's/^Exec=//p' "$desktop")
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -x "$root/usr/bin/${exec_cmd%% *}" ] || fail "the menu entry's command $exec_cmd is not in usr/bin"
[ -f "$root/usr/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "the menu entry's icon $icon is not packaged"

# The packaged programs in a prefix of their own: their files go to the user's
# data folder, never beside them, even when that folder is writable.
home="$scratch/home"
mkdir -p "$home"
HOME=$home "$root/usr/bin/quillbay-cli" --demo categories 飞库 >"$scratch/categories" 2>"$scratch/cli.log" ||
  { cat "$scratch/cli.log" >&2; fail "the packaged quillbay-cli failed"; }
[ -s "$home/.local/share/quillbay/demo-home/飞库/fenlei.ml" ] || fail "quillbay-cli wrote no catalogue to the user's data folder"
status=0
HOME=$home QT_QPA_PLATFORM=offscreen timeout 3 "$root/usr/bin/quillbay" >"$scratch/gui.log" 2>&1 || status=$?
[ "$status" -eq 124 ] || { cat "$scratch/gui.log" >&2; fail "the packaged quillbay did not keep running (status $status)"; }
for skin in "$src"/resources/skins/*.skn; do
  [ -f "$home/.local/share/quillbay/skn/$(basename "$skin")" ] || fail "the skin $(basename "$skin") was not put in place"
done
[ -f "$home/.local/share/quillbay/set/settings.ini" ] || fail "no settings file in the user's data folder"
leftovers=$(find "$root/usr/bin" -mindepth 1 -not -name quillbay -not -name quillbay-cli)
[ -z "$leftovers" ] || fail "files were written beside the programs: $leftovers"
echo "check-package: $(basename "$deb") ok ($(wc -l <"$scratch/files") files)"
