#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, as many
# at once as the machine has cores (CTest's own options after it: -j 1 runs
# them one by one, -LE slow leaves the long ones out).
# With TOVRANE_SANITIZE=1: the same under AddressSanitizer, LeakSanitizer and
# UBSan, in build-asan so that the normal build stays as it is.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
sanitize=OFF
if [[ ${TOVRANE_SANITIZE:-0} == 1 ]]; then
  build="build-asan"
  sanitize=ON
  # Reports go to files: a child program that a test expects to fail (exit
  # code 1, ASan's own) would otherwise hide one from the test.
  reports=$PWD/$build/sanitizer-reports
  rm -rf "$reports"
  mkdir -p "$reports"
  export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:log_path=$reports/asan
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan
  # Only leaks inside the desktop libraries under Qt are suppressed.
  export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
fi

bash scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVRANE_SANITIZE="$sanitize" >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build"
status=0
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" "$@" || status=$?

if [[ $sanitize == ON ]] && compgen -G "$reports/*" >/dev/null; then
  echo "Sanitizer reports (also in $reports):"
  cat "$reports"/*
  status=1
fi
exit "$status"
