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
# The tests follow the program's number rule: the core binary once more under a locale that
# writes a decimal comma (built with localedef when the machine lacks it).
locale_env=(LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8)
if ! locale -a | grep -qix 'de_DE.utf-\?8'; then
  locales=$(mktemp -d)
  trap 'rm -rf "$locales"' EXIT
  localedef -i de_DE -f UTF-8 "$locales/de_DE.UTF-8" || [ -d "$locales/de_DE.UTF-8" ]
  locale_env+=(LOCPATH="$locales")
fi
echo "== tests/marivell_core_tests (one process, de_DE.UTF-8)"
env "${locale_env[@]}" QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy ./tests/marivell_core_tests
