#!/usr/bin/env bash
# Builds Marivell and starts it. Arguments are passed on (for example --dev).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARIVELL_BUILD_TESTS=OFF
cmake --build build --parallel 2 --target marivell
exec build/marivell "$@"
