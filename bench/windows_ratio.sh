#!/usr/bin/env bash
# The Windows program under wine against the Linux one on the same machine
# and the same work: 2,000 text entries of 20 KiB installed into a 40 MiB
# target through a copy, and 1 MiB into a 256 MiB target in place. Prints the
# median of each, and their ratio with wine's start-up (the median of
# `mpqtovrane-pack.exe --version`) taken off the Windows time.
#
#   bash scripts/test.sh -R none; bash scripts/windows.sh -R none
#   bash bench/windows_ratio.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
linux=$PWD/build/bin/mpqtovrane-pack
windows=$PWD/build-windows/bin/mpqtovrane-pack.exe
export WINEPREFIX=$PWD/build-windows/wine WINEDEBUG=-all
wineserver -p
trap 'wineserver -k || true; rm -rf "$work"' EXIT
work=$(mktemp -d /tmp/tovrane-windows-ratio.XXXXXX)

mkdir -p "$work/text/units" "$work/one"
for i in $(seq 1 330); do echo "line $i of a unit's text table, with some words"; done >"$work/chunk"
for i in $(seq 1 2000); do
  { echo "table $i"; cat "$work/chunk"; } >"$work/text/units/t$i.txt"
done
head -c 1048576 /dev/urandom >"$work/one/big.bin"
printf '[Tovrane]\nTitle=Bench\nText=Bench.\n' >"$work/settings.ini"
"$linux" build "$work/text" --settings "$work/settings.ini" -o "$work/text.mpq" --quiet >/dev/null
"$linux" build "$work/one" --settings "$work/settings.ini" -o "$work/one.mpq" --quiet >/dev/null
# Targets: a package of random bytes is a valid archive of the size wanted.
for size in 40 256; do
  mkdir -p "$work/fill$size"
  head -c $((size << 20)) /dev/urandom >"$work/fill$size/fill.bin"
  "$linux" build "$work/fill$size" --settings "$work/settings.ini" -o "$work/target$size.mpq" --quiet >/dev/null
done

seconds() { # command... : wall seconds of one run
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

startup=$(for _ in $(seq "$rounds"); do seconds wine "$windows" --version; done | median)
printf 'wine start-up: %.3f s\n' "$startup"
for work_load in "text 40" "one 256"; do
  set -- $work_load
  for side in linux windows; do
    : >"$work/$side.times"
    for _ in $(seq "$rounds"); do
      cp "$work/target$2.mpq" "$work/t.mpq"
      if [[ $side == linux ]]; then
        seconds "$linux" apply --package "$work/$1.mpq" --target "$work/t.mpq" --no-undo --quiet >>"$work/$side.times"
      else
        seconds wine "$windows" apply --package "$work/$1.mpq" --target "$work/t.mpq" --no-undo --quiet >>"$work/$side.times"
      fi
    done
  done
  l=$(median <"$work/linux.times")
  w=$(median <"$work/windows.times")
  printf '%s into %s MiB: linux %.3f s, windows under wine %.3f s (%.3f without start-up), ratio %.2f\n' \
    "$1" "$2" "$l" "$w" "$(echo "$w - $startup" | bc -l)" "$(echo "($w - $startup) / $l" | bc -l)"
done
