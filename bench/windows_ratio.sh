#!/usr/bin/env bash
# The Windows program under wine against the Linux one, on the same machine
# and bench_patch's workloads (its packages and targets, written by
# `bench_patch --prepare`): each run is `apply --no-undo` of the workload's
# package to a fresh copy of its target, the two programs taking turns.
# Prints the median of each and their ratio, with wine's start-up (the
# median of `mpqtovrane-pack.exe --version`) taken off the Windows time.
#
#   bash scripts/test.sh -R none; bash scripts/windows.sh -R none
#   bash bench/windows_ratio.sh [ROUNDS] [KEY...]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
shift || true
linux=$PWD/build/bin/mpqtovrane-pack
windows=$PWD/build-windows/bin/mpqtovrane-pack.exe
export WINEPREFIX=$PWD/build-windows/wine WINEDEBUG=-all QT_QPA_PLATFORM=offscreen
wineserver -p 2>/dev/null || true # one server for every run, unless one runs already
work=$(mktemp -d /tmp/tovrane-windows-ratio.XXXXXX)
trap 'wineserver -k || true; rm -rf "$work"' EXIT
build/bench/bench_patch --prepare "$work" >/dev/null 2>&1

seconds() { # command... : wall seconds of one run
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || echo "failed: $*" >&2
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
run() { # side folder
  local side=$1 dir=$2 args=()
  [[ -f $dir/compression ]] && args=(--compression "$(cat "$dir/compression")")
  cp "$dir/target-original.mpq" "$dir/t.mpq"
  sync "$dir/t.mpq"
  if [[ $side == linux ]]; then
    seconds "$linux" apply --package "$dir/setup.mpq" --target "$dir/t.mpq" --no-undo --quiet "${args[@]}"
  else
    seconds wine "$windows" apply --package "$dir/setup.mpq" --target "$dir/t.mpq" --no-undo --quiet "${args[@]}"
  fi
}

startup=$(for _ in $(seq "$rounds"); do seconds wine "$windows" --version; done | median)
printf 'wine start-up: %.3f s\n' "$startup"
keys=("$@")
((${#keys[@]})) || keys=(text random huge pkware text-copy pkware-copy large entries entries-2 entries-3)
for key in "${keys[@]}"; do
  dir=$work/$key
  : >"$work/linux.times"
  : >"$work/windows.times"
  run linux "$dir" >/dev/null # warm-up: the target's pages in memory
  for round in $(seq "$rounds"); do
    if ((round % 2)); then order=(linux windows); else order=(windows linux); fi
    for side in "${order[@]}"; do run "$side" "$dir" >>"$work/$side.times"; done
  done
  l=$(median <"$work/linux.times")
  w=$(median <"$work/windows.times")
  printf '%-12s linux %7.3f s, windows under wine %7.3f s (%7.3f without start-up), ratio %.2f\n' \
    "$key" "$l" "$w" "$(echo "$w - $startup" | bc -l)" "$(echo "($w - $startup) / $l" | bc -l)"
done
