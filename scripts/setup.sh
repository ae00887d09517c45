#!/usr/bin/env bash
# Installs the Debian packages the build needs (when missing), then configures
# and builds Quillbay into build/. Used by scripts/run.sh and scripts/test.sh.
# Xvfb, icewm (a window manager with a system tray), x11-utils and xdotool give
# the tests of the hot key and the tray a real X server; binutils has readelf.
# librsvg2-bin renders the icon (resources/icons/make-pngs.sh); xwd (x11-apps)
# and imagemagick take the screenshots of scripts/screenshots.sh.
# The rule-file engine (rules/) reads JSON with nlohmann-json, matches with
# PCRE2 and guesses charsets with uchardet; python3-jsonschema checks the rule
# schema in the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  g++ cmake ninja-build pkg-config
  libcurl4-openssl-dev libxml2-dev qt6-base-dev qt6-multimedia-dev qt6-translations-l10n libx11-dev libxcb1-dev fonts-wqy-microhei
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  libzip-dev epubcheck desktop-file-utils appstream dpkg-dev file
  zlib1g-dev  # raw deflate for the EPUB's zip writer (libzip-dev reads the books back in the tests)
  xvfb icewm x11-utils xdotool binutils
  librsvg2-bin imagemagick x11-apps
  pulseaudio  # a sound server of the tests' own, with a null sink, for the page-turn sound tests
  pulseaudio-utils  # pactl and parec: set that sink up and record what it plays
  # scripts/kill_test.sh holds up the renames of the runs it kills, so that
  # kills fall between the two renames of a pair
  strace
  nlohmann-json3-dev libpcre2-dev libuchardet-dev python3-jsonschema
  curl  # the command-line tool the parallel export benchmark compares with (curl --parallel)
  # The sync of the reading places over WebDAV:
  libssl-dev  # SHA-256 of the place file names and of a server certificate's fingerprint
  libsecret-1-dev  # the command line reads the password from the desktop's secret store (no Qt)
  qtkeychain-qt6-dev  # the window keeps the password in the desktop's secret store
  apache2  # a real WebDAV server (mod_dav, Basic authentication) for the sync tests
  apache2-utils  # htpasswd for that server's users
  openssl  # a self-signed certificate for the https sync test
  dbus  # a private session bus (dbus-daemon) for the secret store tests
  gnome-keyring  # a real Secret Service on that bus
  libsecret-tools  # secret-tool, to look into the store by hand
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
