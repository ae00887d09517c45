#!/usr/bin/env bash
# Builds Quillbay (installing what is missing) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2
exec build/quillbay-cli "${@:---help}"
