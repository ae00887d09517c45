#!/usr/bin/env bash
# Checks that the command-line program runs without a desktop: neither its own
# dynamic section (readelf -d, NEEDED) nor the libraries it loads in the end
# (ldd, which follows the dependencies of dependencies) name Qt or X11.
# Usage: check_cli_linkage.sh PATH_TO_QUILLBAY_CLI
set -uo pipefail

binary=${1:-}
if [ -z "$binary" ] || [ ! -f "$binary" ]; then
  echo "usage: $0 PATH_TO_QUILLBAY_CLI (no such file: '${binary}')" >&2
  exit 2
fi

# Qt (Core, Gui, Widgets and the rest) and the X11 client libraries.
forbidden='^(libQt6[A-Za-z]*|libX11[-a-z]*|libxcb[-a-z0-9]*)\.so'

if ! needed=$(readelf -d "$binary" 2>&1); then
  echo "FAIL: readelf -d $binary failed: $needed" >&2
  exit 2
fi
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p' <<<"$needed")
if [ -z "$needed" ]; then
  echo "FAIL: readelf -d $binary lists no NEEDED library; is it a dynamically linked program?" >&2
  exit 2
fi

if ! loaded=$(ldd "$binary" 2>&1); then
  echo "FAIL: ldd $binary failed: $loaded" >&2
  exit 2
fi
loaded=$(awk '{print $1}' <<<"$loaded" | sed 's|.*/||')

status=0
bad=$(grep -E "$forbidden" <<<"$needed" || true)
if [ -n "$bad" ]; then
  echo "FAIL: $binary links directly against:" $bad >&2
  status=1
fi
bad=$(grep -E "$forbidden" <<<"$loaded" || true)
if [ -n "$bad" ]; then
  echo "FAIL: $binary loads (through its dependencies):" $bad >&2
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "quillbay-cli must build without Qt and X11: link it only against the non-desktop libraries." >&2
  exit 1
fi
echo "OK: $binary needs neither Qt nor X11; NEEDED:" $needed
