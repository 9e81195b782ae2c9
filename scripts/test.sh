#!/usr/bin/env bash
# Builds Marivell and runs the whole test suite: every test on its own through ctest, then
# each test binary once as a whole, so that no test depends on running in a fresh process.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel 2
cd build
# The soak run (label "soak") takes minutes and is started by hand; see the README.
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel 2 --timeout 300 -LE soak
for binary in tests/marivell_core_tests tests/marivell_ui_tests; do
  if [ -x "$binary" ]; then
    echo "== $binary (one process)"
    QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy "./$binary"
  fi
done
