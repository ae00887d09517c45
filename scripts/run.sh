#!/usr/bin/env bash
# Builds Quillbay (installing what is missing) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "quillbay: no display found (DISPLAY is not set); start it from a desktop session" >&2
  exit 1
fi
exec build/quillbay --demo "$@"
