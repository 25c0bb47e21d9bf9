#!/usr/bin/env bash
# A large mod through mpqtovrane.exe under wine: while the run copies the
# target and reads the mod back, the window still answers. About... is
# clicked as soon as the run has begun; its box must appear while the run's
# working copy is still beside the target, the window behind it must show
# the run to its end, and the run must end with the mod installed.
#
#   run_window_answers.sh PACK_TOOL MPQTOVRANE_EXE OUT_DIR
#
# PACK_TOOL is the Linux mpqtovrane-pack, which writes the package and the
# target. WINEPREFIX must name a prefix whose server runs.
set -euo pipefail

pack_tool=$1
program=$2
out_dir=$(cd "$3" && pwd)
readonly title='Tovrane large patch'

failure_shot=win32-answers-failure.png
source "$(dirname "$0")/xvfb_session.sh"

# A mod of 160 MiB that does not compress, and a 40 MiB target: the run
# goes through a copy of the target and reads all of the mod back.
mkdir -p "$work/mod/data" "$work/game" "$work/tool"
head -c $((160 << 20)) /dev/urandom >"$work/mod/data/movie.bin"
head -c $((40 << 20)) /dev/urandom >"$work/game/fill.bin"
printf '[Tovrane]\r\nTitle=%s\r\nText=A large mod.\r\n' "$title" >"$work/settings.ini"
"$pack_tool" build "$work/mod" --settings "$work/settings.ini" -o "$work/tool/mpqtovrane.mpq" --quiet
"$pack_tool" build "$work/game" --settings "$work/settings.ini" -o "$work/game.mpq" --quiet
cp "$program" "$work/tool/mpqtovrane.exe"
target=$work/game.mpq

(cd "$work/tool" && exec wine mpqtovrane.exe >"$work/window.log" 2>&1) &
main=$(window_of "$title") || fail "the window did not appear"
sleep 0.5
# Without a banner the buttons sit at y 80.
click "$main" 40 92
prompt=$(window_of 'Browse for target mpq') || fail "Browse... opened no prompt"
sleep 1
pick_in_prompt "$prompt" "Z:${target//\//\\}"
sleep 1

# The first click after the prompt may only bring the window back to the front.
for _ in 1 2 3; do
  click "$main" 112 92
  for _ in $(seq 40); do
    [[ -e $target.patching ]] && break 2
    sleep 0.05
  done
done
[[ -e $target.patching ]] || fail "the run did not begin"
click "$main" 216 92
about=$(window_of 'About Tovrane') || fail "the window did not answer About... during the run"
[[ -e $target.patching ]] || fail "the About box came only after the run (make the mod larger)"
import -window root "$out_dir/win32-answers.png"

# The box moved off the window, which must go on showing the run while the
# box stays open: its status line at the end of the run is not the one it
# showed when the box opened. ("Done !" waits for the box, as in the Qt
# window: the run's click ends only when the box does.)
xdotool windowmove "$about" 0 0
sleep 0.3
read -r x y _ _ <<<"$(geometry "$main")"
status_area() { # SHOT
  import -window root -crop "321x17+$((x + 8))+$((y + 40))" +repage "$1"
}
status_area "$work/status-early.png"
for _ in $(seq 300); do
  [[ -e $target.patching ]] || break
  sleep 0.1
done
[[ ! -e $target.patching ]] || fail "the run did not end"
sleep 1
status_area "$work/status-late.png"
! cmp -s <(convert "$work/status-early.png" rgb:-) <(convert "$work/status-late.png" rgb:-) \
  || fail "the window stood still behind the About box"
click "$about" $((240 + 32)) $((168 + 12))
gone 'About Tovrane' || fail "OK did not close the About box"
lists "$target" data/movie.bin || fail "the run did not install the mod"
echo "PASS: the Win32 window answers through a large run"
