#!/usr/bin/env bash
# Holds a screenshot of the main window to the design: every button's and
# the bar's border lies on its design rectangle (moved down by the banner's
# 80 pixels), and the banner fills its place. Fonts may differ between the
# systems; sizes and places may not. Run on the Win32 window's screenshot and
# on the Qt window's, it shows that they agree.
#
#   check_layout.sh SCREENSHOT LEFT TOP     (the client area's place in it)
set -euo pipefail
shot=$1
left=$2
top=$3
readonly banner=80

pixel() { # X Y in client coordinates: the colour there
  convert "$shot" -crop "1x1+$((left + $1))+$((top + $2))" -depth 8 txt:- | tail -1 | awk '{print $3}'
}
failures=0
differs() { # X Y X2 Y2 WHAT: the two pixels must differ
  if [[ $(pixel "$1" "$2") == $(pixel "$3" "$4") ]]; then
    echo "FAIL: $5 ($1,$2 looks like $3,$4)" >&2
    failures=$((failures + 1))
  fi
}
# A bordered control: its left and right border columns differ from the
# face beside them, two pixels out, at a quarter of its height (below any
# text); its top and bottom rows likewise at a quarter of its width.
bordered() { # NAME X Y W H
  local x=$2 y=$(($3 + banner)) w=$4 h=$5
  local qy=$((y + h / 4)) qx=$((x + w / 4))
  differs "$x" "$qy" $((x - 2)) "$qy" "$1: its left border"
  differs $((x + w - 1)) "$qy" $((x + w + 1)) "$qy" "$1: its right border"
  differs "$qx" "$y" "$qx" $((y - 2)) "$1: its top border"
  differs "$qx" $((y + h - 1)) "$qx" $((y + h + 1)) "$1: its bottom border"
}
bordered Browse 8 80 65 25
bordered Patch 80 80 65 25
bordered About 184 80 65 25
bordered Exit 256 80 73 25
bordered pro 8 64 321 9
# The banner: its picture reaches its last row and column, not one past.
differs 327 79 330 79 "Pic: its right edge"
differs 100 79 100 82 "Pic: its bottom edge"
((failures == 0)) || exit 1
echo "PASS: $shot keeps the design's places"
