#!/usr/bin/env bash
# Drives mpqtovrane.exe under wine on an X server of its own, the way a
# player does: start-up with the demo's banner, About... with its link and
# OK, Browse... with a typed path and a click on Open (a refused target
# first, whose error box must appear; the focus stays on Browse..., and
# Tab and Return reach About... and its OK), Patch ! refused while a game
# holds the target and patching once it lets go, Exit; then starts with a
# banner the package lacks and one that is no JPEG (a box, then a usable
# window), a package that is no archive, one without its settings and none
# at all (a box, then the failure mode's closing by the mouse). Sizes and
# places are read with xdotool (without a window manager it reports client
# areas); the patch is judged by what it leaves on disk, read back with smpq.
#
#   run_window_e2e.sh MAKE_DEMO MPQTOVRANE_EXE OUT_DIR [PACK_TOOL]
#
# With PACK_TOOL the window runs from the folder that `PACK_TOOL bundle
# --windows --name "Mon mod"` makes of the demo package, as a player gets it.
#
# WINEPREFIX must name a prefix whose server runs (scripts/windows.sh). Saves
# OUT_DIR/win32-startup.png and win32-about.png (and win32-failure.png when a
# step fails).
set -euo pipefail

make_demo=$1
program=$2
out_dir=$(cd "$3" && pwd)
pack_tool=${4:-}
readonly title='Tovrane demo patch' about_title='About Tovrane' dialog_title='Browse for target mpq'
# The design: a 333 x 111 window whose controls move down by the banner's
# height (the demo's is 80), centred on a 1024 x 768 screen; buttons at y 80.
readonly screen_width=1024 window_width=333 window_height=$((111 + 80))
readonly button_y=$((80 + 80 + 12))
readonly browse_x=$((8 + 32)) patch_x=$((80 + 32)) about_x=$((184 + 32)) exit_x=$((256 + 36))

failure_shot=win32-failure.png
source "$(dirname "$0")/xvfb_session.sh"
demo=$work/demo

"$make_demo" "$demo" "$program" >/dev/null
mv "$demo/mpqtovrane" "$demo/mpqtovrane.exe"
# Where the window runs, under which name, and its error boxes' caption.
folder=$demo exe=mpqtovrane.exe caption=Mpqtovrane shots=win32
if [[ -n $pack_tool ]]; then
  folder=$work/bundle exe='Mon mod.exe' caption='Mon mod' shots=win32-bundle
  "$pack_tool" bundle "$demo/mpqtovrane.mpq" -o "$folder" --windows --name 'Mon mod' >/dev/null
fi
# The window as the Windows mpqtovrane-pack.exe previews it: a PNG of the
# demo's window, at the design's places, and the demo left as it was.
pack_exe=$(cd "$(dirname "$program")" && pwd)/mpqtovrane-pack.exe
if [[ -z $pack_tool && -f $pack_exe ]]; then
  before=$(ls -l "$demo")
  (cd "$demo" && wine "$pack_exe" preview mpqtovrane.mpq --screenshot preview.png >"$work/preview.log" 2>&1) \
    || fail "preview failed: $(cat "$work/preview.log")"
  mv "$demo/preview.png" "$out_dir/win32-preview.png"
  [[ $(identify -format '%wx%h' "$out_dir/win32-preview.png") == "${window_width}x$window_height" ]] \
    || fail "the preview measures $(identify -format '%wx%h' "$out_dir/win32-preview.png")"
  bash "$(dirname "$0")/check_layout.sh" "$out_dir/win32-preview.png" 0 0 >/dev/null || fail "the preview's controls leave their places"
  [[ $(ls -l "$demo") == "$before" ]] || fail "preview changed the demo folder"
fi

# Wine hands a web address to the desktop's xdg-open: this one only notes it.
mkdir -p "$work/desktop"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$work/opened" >"$work/desktop/xdg-open"
chmod +x "$work/desktop/xdg-open"
(cd "$folder" && PATH=$work/desktop:$PATH exec wine "$exe" >"$work/window.log" 2>&1) &

main=$(window_of "$title") || fail "the window did not appear"
sleep 0.5
read -r x y w h <<<"$(geometry "$main")"
[[ $w == "$window_width" && $h == "$window_height" ]] || fail "the window measures ${w}x$h"
[[ $x == $(((screen_width - window_width) / 2)) ]] || fail "the window is not centred: left $x"
import -window root "$out_dir/$shots-startup.png"
bash "$(dirname "$0")/check_layout.sh" "$out_dir/$shots-startup.png" "$x" "$y" >/dev/null || fail "the controls leave their places"

click "$main" "$about_x" "$button_y"
about=$(window_of "$about_title") || fail "About... opened nothing"
sleep 0.5
read -r ax _ aw ah <<<"$(geometry "$about")"
[[ $aw == 305 && $ah == 199 ]] || fail "the About box measures ${aw}x$ah"
[[ $ax == $((x + (window_width - 305) / 2)) ]] || fail "the About box is not centred over the window: left $ax"
import -window root "$out_dir/$shots-about.png"
# The link: the demo's web address goes to the desktop.
click "$about" $((80 + 20)) $((104 + 6))
for _ in $(seq 50); do
  [[ -s $work/opened ]] && break
  sleep 0.2
done
[[ $(cat "$work/opened" 2>/dev/null) == https://example.org/tovrane ]] || fail "the link opened: $(cat "$work/opened" 2>/dev/null)"
click "$about" $((240 + 32)) $((168 + 12))
gone "$about_title" || fail "OK did not close the About box"

# A file that is no archive, so without the entry the settings require:
# refused in a box.
click "$main" "$browse_x" "$button_y"
prompt=$(window_of "$dialog_title") || fail "Browse... opened no prompt"
sleep 1
pick_in_prompt "$prompt" "Z:${folder//\//\\}\\$exe"
gone "$dialog_title" || fail "Open did not close the prompt"
box=$(window_of "$caption") || fail "no error box for a refused target"
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool key Return
gone "$caption" || fail "the refusal's box did not close"

# Browse... kept the focus through the prompt and the box: Tab moves it to
# About..., Return presses that, and Return presses the box's OK.
xdotool mousemove --window "$main" 200 20
xdotool key Tab Return
about=$(window_of "$about_title") || fail "Tab and Return from Browse... did not open About..."
sleep 0.5
xdotool mousemove --window "$about" 150 60
xdotool key Return
gone "$about_title" || fail "Return did not close the About box"

click "$main" "$browse_x" "$button_y"
prompt=$(window_of "$dialog_title") || fail "Browse... opened no prompt"
sleep 1
pick_in_prompt "$prompt" "Z:${demo//\//\\}\\demo-target.mpq"
gone "$dialog_title" || fail "Open did not close the prompt"

# The game holds the target: Patch ! is refused in a box and changes
# nothing; once the game lets go, Patch ! patches without a restart.
holder=$(cd "$(dirname "$program")" && pwd)/hold_file.exe
cp "$demo/demo-target.mpq" "$work/before.mpq"
(cd "$work" && exec wine "$holder" "Z:${demo//\//\\}\\demo-target.mpq" 'Z:'"${work//\//\\}"'\released' >"$work/held" 2>&1) &
holder_pid=$!
for _ in $(seq 75); do
  grep -q held "$work/held" 2>/dev/null && break
  sleep 0.2
done
grep -q held "$work/held" || fail "the game's stand-in could not hold the target: $(cat "$work/held")"
click "$main" "$patch_x" "$button_y"
box=$(window_of "$caption") || fail "no error box while the game holds the target"
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool key Return
gone "$caption" || fail "the box for a held target did not close"
touch "$work/released"
for _ in $(seq 75); do
  kill -0 "$holder_pid" 2>/dev/null || break
  sleep 0.2
done
! kill -0 "$holder_pid" 2>/dev/null || fail "the game's stand-in did not let go"
cmp -s "$demo/demo-target.mpq" "$work/before.mpq" || fail "the refused run changed the target"

click "$main" "$patch_x" "$button_y"
for _ in $(seq 50); do
  lists "$demo/demo-target.mpq" units/demo/readme.txt && break
  sleep 0.2
done
lists "$demo/demo-target.mpq" units/demo/readme.txt || fail "Patch ! installed nothing"

click "$main" "$exit_x" "$button_y"
gone "$title" || fail "Exit did not close the window"
sleep 0.5
[[ ! -e $folder/${exe%.exe}.ini ]] || fail "the settings file outlived the window"

# The start-ups that fail are the window's own, wherever it runs: a bundle
# only needs to show that its window runs and patches.
if [[ -n $pack_tool ]]; then
  echo "PASS: the Win32 window under wine, bundled"
  exit 0
fi

# Starts the window, whose start-up must show its error box; closes the box.
start_with_box() { # WHAT
  (cd "$folder" && exec wine "$exe" >>"$work/start-up.log" 2>&1) &
  box=$(window_of "$caption") || fail "no error box for $1"
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  xdotool key Return
  gone "$caption" || fail "the error box for $1 did not close"
}

# Each failed start-up: the window starts in its failure mode, with an
# error box, and the mouse over its free surface closes it.
package="$folder/${exe%.exe}.mpq"
failed_start() { # WHAT
  start_with_box "$1"
  main=$(window_of Form1) || main=$(window_of "$title") || fail "the window did not stay after the box for $1"
  xdotool mousemove --window "$main" 2 50
  xdotool mousemove --window "$main" 4 60
  gone "$(xdotool getwindowname "$main")" || fail "the mouse did not close the window after $1"
}
# A banner that fails: its box, then the window stays, with the settings'
# text and caption, and closes by Exit.
banner_fails() { # WHAT
  start_with_box "$1"
  main=$(window_of "$title") || fail "the window lost its caption after $1"
  xdotool mousemove --window "$main" 2 50
  xdotool mousemove --window "$main" 4 60
  sleep 0.5
  xdotool search --onlyvisible --name "^$title\$" >/dev/null || fail "the mouse closed the window after $1"
  # Nothing moved down: the buttons sit at y 80.
  click "$main" "$exit_x" $((80 + 12))
  gone "$title" || fail "Exit did not close the window after $1"
}
smpq -d "$package" banner.jpg >/dev/null 2>&1 || fail "smpq could not take the banner out"
banner_fails "a banner the package lacks"
mkdir -p "$work/notjpeg"
printf 'not a picture' >"$work/notjpeg/banner.jpg"
(cd "$work/notjpeg" && smpq -a "$package" banner.jpg >/dev/null 2>&1) || fail "smpq could not add the banner"
banner_fails "a banner that is no JPEG"

printf 'no archive at all' >"$package"
failed_start "a package that is no archive"
"$make_demo" "$work/other" "$program" >/dev/null
smpq -d "$work/other/mpqtovrane.mpq" mpqtovrane.ini >/dev/null 2>&1 || fail "smpq could not take the settings out"
cp "$work/other/mpqtovrane.mpq" "$package"
failed_start "a package without its settings"
rm "$package"
failed_start "a missing package"
echo "PASS: the Win32 window under wine"
