#!/usr/bin/env bash
# The Windows program under wine against the Linux one, on the same machine
# and bench_patch's workloads (its packages and targets, written by
# `bench_patch --prepare`): each run is `apply --no-undo` of the workload's
# package to a fresh copy of its target. Each round runs the Linux program,
# the Windows one and wine's start-up (`mpqtovrane-pack.exe --version`), in
# an order that turns from round to round; the round's ratio is
# (windows - start-up) / linux. Printed are the median times and the median
# ratio with the smallest and largest: start-up alone varies by 20 ms from
# run to run, which is more than the smallest workloads take on Linux.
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

keys=("$@")
((${#keys[@]})) || keys=(text random huge pkware text-copy pkware-copy large entries entries-2 entries-3)
for key in "${keys[@]}"; do
  dir=$work/$key
  : >"$work/rounds"
  # Warm-up: the target's pages in memory, wine's server and its DLLs loaded.
  run linux "$dir" >/dev/null
  run windows "$dir" >/dev/null
  for round in $(seq "$rounds"); do
    sides=(linux windows startup)
    declare -A took=()
    for i in 0 1 2; do
      side=${sides[$(((i + round) % 3))]}
      if [[ $side == startup ]]; then
        took[$side]=$(seconds wine "$windows" --version)
      else
        took[$side]=$(run "$side" "$dir")
      fi
    done
    echo "${took[linux]} ${took[windows]} ${took[startup]}" >>"$work/rounds"
  done
  awk -v key="$key" '
    { l[NR] = $1; w[NR] = $2; s[NR] = $3; r[NR] = ($2 - $3) / $1 }
    function med(a, n,   i, j, t, b) {
      for (i = 1; i <= n; i++) b[i] = a[i]
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (b[j] < b[i]) { t = b[i]; b[i] = b[j]; b[j] = t }
      return b[int((n + 1) / 2)]
    }
    END {
      lo = hi = r[1]
      for (i = 2; i <= NR; i++) { if (r[i] < lo) lo = r[i]; if (r[i] > hi) hi = r[i] }
      printf "%-12s linux %7.3f s, windows under wine %7.3f s, start-up %5.3f s, ratio %.2f [%.2f, %.2f]\n",
        key, med(l, NR), med(w, NR), med(s, NR), med(r, NR), lo, hi
    }' "$work/rounds"
done
