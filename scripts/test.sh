#!/usr/bin/env bash
# Builds everything and runs the whole test suite: unit, end-to-end (the programs against the
# instrument simulator over pseudo-terminals) and the offscreen Qt tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
bash "$root/scripts/build.sh"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" --timeout 300
