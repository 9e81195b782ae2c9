#!/usr/bin/env bash
# The show benchmark in a real X session (Xvfb) with the accessibility bus on, while
# atspi_answer.py times the window's answers to it. Needs xvfb, at-spi2-core, dbus and
# python3-gi (Debian packages).
#
#   bench/atspi_answer.sh BUILD_FOLDER BENCHMARK_FILTER
#   e.g. bench/atspi_answer.sh build 'BM_open_show/0'
set -euo pipefail
build=$(realpath "$1")
filter=$2
here=$(dirname "$(realpath "$0")")
number=90
while [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; do number=$((number + 1)); done
display=:$number
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.1; done
dbus-run-session -- bash -c '
  DISPLAY='"$display"' QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 \
    "'"$build"'/bench/marivell_bench_show" --benchmark_filter="'"$filter"'" >&2 &
  bench=$!
  /usr/bin/python3 "'"$here"'/atspi_answer.py" marivell_bench_show
  wait $bench
'
