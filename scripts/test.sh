#!/usr/bin/env bash
# Builds Marivell and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel 2
cd build
# The soak run (label "soak") takes minutes and is started by hand; see the README.
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel 2 --timeout 300 -LE soak
