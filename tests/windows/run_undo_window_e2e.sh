#!/usr/bin/env bash
# Drives the Win32 undo window under wine on an X server of its own, as a
# Windows player does: a Windows bundle of a package with Undo=1, its window
# patches a target; the undo window then refuses while an entry the mod
# installed has changed since (a box, the target unchanged), takes the mod
# out once that entry is back (the entries read back by smpq as before the
# run, the record gone), and has nothing more to undo (Undo ! stays
# disabled: a click changes nothing and shows nothing). Return then presses
# Exit, which the focus moved to from the disabled Undo !.
#
#   run_undo_window_e2e.sh PACK_TOOL WINDOWS_BIN OUT_DIR
#
# PACK_TOOL is the Linux mpqtovrane-pack, which writes the package, the
# target and the bundle; WINDOWS_BIN holds mpqtovrane.exe and
# mpqtovrane-undo.exe. WINEPREFIX must name a prefix whose server runs
# (scripts/windows.sh). Saves OUT_DIR/win32-undo.png (and
# win32-undo-failure.png when a step fails).
set -euo pipefail

pack_tool=$1
windows_bin=$(cd "$2" && pwd)
out_dir=$(cd "$3" && pwd)
readonly title='Tovrane undo demo' undo_title='MPQ tovrane undo' dialog_title='Browse for target mpq'
readonly caption='Mon mod-undo'
# The undo window's buttons, on its 393 x 151 design; the mod's window has no banner.
readonly undo_y=$((120 + 12)) browse_x=$((8 + 32)) undo_x=$((80 + 32))

failure_shot=win32-undo-failure.png
source "$(dirname "$0")/xvfb_session.sh"

# The game's archive and the mod: one entry replaced, one added.
mkdir -p "$work/game/units" "$work/mod/units"
printf 'old a' >"$work/game/units/a.txt"
printf 'kept' >"$work/game/units/keep.txt"
printf 'new a' >"$work/mod/units/a.txt"
printf 'new b' >"$work/mod/units/b.txt"
printf '[Tovrane]\r\nTitle=%s\r\nText=Undo demo.\r\nUndo=1\r\n' "$title" >"$work/settings.ini"
"$pack_tool" build "$work/game" --settings "$work/settings.ini" -o "$work/game.mpq" --quiet
"$pack_tool" build "$work/mod" --settings "$work/settings.ini" -o "$work/mod.mpq" --quiet
target=$work/game.mpq
cp "$target" "$work/before.mpq"

# The bundle, from a copy of the pack tool installed as on a system.
mkdir -p "$work/prefix/bin" "$work/prefix/lib/mpqtovrane/windows"
cp "$pack_tool" "$work/prefix/bin/mpqtovrane-pack"
cp "$windows_bin/mpqtovrane.exe" "$windows_bin/mpqtovrane-undo.exe" "$work/prefix/lib/mpqtovrane/windows/"
folder=$work/bundle
"$work/prefix/bin/mpqtovrane-pack" bundle "$work/mod.mpq" -o "$folder" --windows --name 'Mon mod' >/dev/null
[[ -f "$folder/Mon mod-undo.exe" ]] || fail "the bundle holds no undo window"

# Browse..., the target's path typed into the prompt, Open.
browse_to() { # WINDOW X Y PATH
  click "$1" "$2" "$3"
  local prompt
  prompt=$(window_of "$dialog_title") || fail "Browse... opened no prompt"
  sleep 1
  pick_in_prompt "$prompt" "Z:${4//\//\\}"
  gone "$dialog_title" || fail "Open did not close the prompt"
  sleep 0.5
}

# --- the mod goes in through its window, which keeps the record
(cd "$folder" && exec wine 'Mon mod.exe' >"$work/window.log" 2>&1) &
main=$(window_of "$title") || fail "the mod's window did not appear"
sleep 0.5
browse_to "$main" 40 92 "$target"
added() { [[ $(entry "$target" 'units\b.txt' 2>/dev/null) == 'new b' ]]; }
taken_out() { ! entry "$target" 'units\b.txt' >/dev/null 2>&1; }
boxed() { xdotool search --onlyvisible --name "^$caption\$" >/dev/null 2>&1; }
click_until "$main" 112 92 added || fail "Patch ! installed nothing"
[[ $(entry "$target" 'units\a.txt') == 'new a' ]] || fail "Patch ! did not install the mod"
click "$main" $((256 + 36)) 92
gone "$title" || fail "Exit did not close the mod's window"
cp "$target" "$work/patched.mpq"

# --- the undo window
(cd "$folder" && exec wine 'Mon mod-undo.exe' >"$work/undo.log" 2>&1) &
undo=$(window_of "$undo_title") || fail "the undo window did not appear"
sleep 0.5
read -r x _ w h <<<"$(geometry "$undo")"
[[ $w == 393 && $h == 151 ]] || fail "the undo window measures ${w}x$h"
[[ $x == $(((1024 - 393) / 2)) ]] || fail "the undo window is not centred: left $x"

# An entry the mod installed, changed since: the undo is refused in a box
# and the target stays as it is.
mkdir -p "$work/changed/units"
printf 'changed' >"$work/changed/units/a.txt"
smpq -d "$target" 'units\a.txt' >/dev/null 2>&1 || fail "smpq could not delete the entry"
(cd "$work/changed" && smpq -a "$target" units/a.txt >/dev/null 2>&1) || fail "smpq could not change the entry"
cp "$target" "$work/changed.mpq"
browse_to "$undo" "$browse_x" "$undo_y" "$target"
import -window root "$out_dir/win32-undo.png"
click_until "$undo" "$undo_x" "$undo_y" boxed || fail "no error box for an undo over a changed entry"
box=$(window_of "$caption") || fail "no error box for an undo over a changed entry"
cmp -s "$target" "$work/changed.mpq" || fail "the refused undo changed the target"
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool key Return
gone "$caption" || fail "the refusal's box did not close"

# The entry as the mod left it: the undo takes the mod out.
cp "$work/patched.mpq" "$target"
browse_to "$undo" "$browse_x" "$undo_y" "$target"
click_until "$undo" "$undo_x" "$undo_y" taken_out || fail "Undo ! took nothing out"
! entry "$target" 'units\b.txt' >/dev/null 2>&1 || fail "Undo ! left the added entry"
[[ $(entry "$target" 'units\a.txt') == 'old a' ]] || fail "Undo ! did not restore the replaced entry"
[[ $(entry "$target" 'units\keep.txt') == 'kept' ]] || fail "Undo ! lost an entry the mod never touched"
history=$("$pack_tool" history --target "$target" --json | tr -d " \n")
[[ $history == *'"runs":[]'* ]] || fail "the record outlived the undo: $history"

# Nothing left to undo: Undo ! is disabled, so a click shows no box and
# changes nothing.
cp "$target" "$work/undone.mpq"
sleep 0.5
click "$undo" "$undo_x" "$undo_y"
sleep 1
! xdotool search --onlyvisible --name "^$caption\$" >/dev/null 2>&1 || fail "Undo ! answered with nothing to undo"
cmp -s "$target" "$work/undone.mpq" || fail "a click on a disabled Undo ! changed the target"

# Undo ! had the focus when it was disabled, and handed it on to the next
# button that takes it, Exit; Return presses Exit there, as Space would.
xdotool mousemove --window "$undo" 200 20
xdotool key Return
gone "$undo_title" || fail "Return on the focused Exit did not close the undo window"
echo "PASS: the Win32 undo window under wine"
