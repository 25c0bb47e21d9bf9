#!/usr/bin/env bash
# The release zip for mod authors, used under wine as an author and then a
# player use it: its listing (the three programs side by side, the README and
# the licences in CR LF, the licences the source tree's own); unzipped into a
# folder whose path has spaces, an apostrophe and non-ASCII letters, its
# mpqtovrane-pack.exe alone runs the README's own command lines on a mod
# folder written here (build, check, a try on a copy of the target and its
# undo, bundle --zip); the players' zip, unzipped elsewhere, gives a window
# that patches the target (Browse..., the path typed into the prompt, Open,
# Patch !) and an undo window that takes the mod out again. smpq, the Linux
# side's own reader, makes the target and reads it back.
#
#   run_release.sh RELEASE_ZIP OUT_DIR
#
# WINEPREFIX must name a prefix whose server runs (scripts/windows.sh). Saves
# OUT_DIR/win32-release-failure.png when a step fails.
set -euo pipefail

release_zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
out_dir=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
readonly title='Tovrane release mod' undo_title='MPQ tovrane undo' dialog_title='Browse for target mpq'
# Without a banner the window's buttons sit at y 80, the undo window's at 120.
readonly button_y=$((80 + 12)) undo_y=$((120 + 12))
readonly browse_x=$((8 + 32)) patch_x=$((80 + 32)) exit_x=$((256 + 36)) undo_x=$((80 + 32))
# Wine turns the Unix side's paths into Windows ones by the locale's
# character set: without UTF-8 it cannot even enter the folder below.
export LC_ALL=C.UTF-8

failure_shot=win32-release-failure.png
source "$(dirname "$0")/xvfb_session.sh"

# --- what the zip holds: one folder, named after the zip
name=$(basename "$release_zip" .zip)
[[ $name =~ ^mpqtovrane-[0-9]+\.[0-9]+\.[0-9]+-windows$ ]] || fail "the release is named $name"
listing=$(cmake -E tar tf "$release_zip" | sort)
expected=$(printf "$name/%s\n" '' mpqtovrane-pack.exe mpqtovrane.exe mpqtovrane-undo.exe README.txt \
  mpqtovrane.LICENSE.txt THIRD-PARTY-NOTICES.txt | sort)
[[ $listing == "$expected" ]] || fail "the release holds: $(tr '\n' ' ' <<<"$listing")"

author="$work/Dossier d'auteur é ü"
mkdir -p "$author"
(cd "$author" && cmake -E tar xf "$release_zip") || fail "the release does not unzip"
release=$author/$name
for program in mpqtovrane-pack mpqtovrane mpqtovrane-undo; do
  file "$release/$program.exe" | grep -q 'PE32 executable.*Intel 80386.*MS Windows' \
    || fail "$program.exe is no 32-bit Windows program: $(file -b "$release/$program.exe")"
done
# Notepad's line ends throughout, and the texts the source tree holds.
for text in README.txt mpqtovrane.LICENSE.txt THIRD-PARTY-NOTICES.txt; do
  ! grep -q $'[^\r]$\|^$' "$release/$text" || fail "$text has a line without CR LF"
  [[ $(tail -c 2 "$release/$text" | od -An -tx1) == ' 0d 0a' ]] || fail "$text does not end in CR LF"
done
cmp -s <(tr -d '\r' <"$release/mpqtovrane.LICENSE.txt") "$source_dir/LICENSE" || fail "the licence is not LICENSE"
cmp -s <(tr -d '\r' <"$release/THIRD-PARTY-NOTICES.txt") "$source_dir/THIRD-PARTY-NOTICES-WINDOWS" \
  || fail "the notices are not THIRD-PARTY-NOTICES-WINDOWS"
readme=$(tr -d '\r' <"$release/README.txt")
[[ $readme == *"Version ${name//[!0-9.]/}."* ]] || fail "the README does not name the version"

# --- the author's mod, laid out as the README lays it out: a replaced
# entry, an added one in a new folder and a binary one
mkdir -p "$release/mymod/units/human" "$release/mymod/sound/music" "$work/game/units/human"
printf 'Footman, mod' >"$release/mymod/units/human/footman.txt"
printf 'Knight, mod' >"$release/mymod/units/human/knight.txt"
head -c 20000 /dev/urandom >"$release/mymod/sound/music/theme.bin"
printf '[Tovrane]\r\nTitle=%s\r\nText=Une démonstration, éditée à Zürich.\r\nUndo=1\r\n' "$title" \
  >"$release/mpqtovrane.ini"
printf 'Footman, game' >"$work/game/units/human/footman.txt"
printf 'Unit data' >"$work/game/units/unitdata.slk"
target=$work/game/war3.mpq
(cd "$work/game" && smpq -c -M 1 war3.mpq units/human/footman.txt units/unitdata.slk >/dev/null 2>&1) \
  || fail "smpq could not make the target"

# The README's command lines for mpqtovrane-pack.exe, word for word, each run
# in the release's folder by the release's program alone; the README's copy
# of the game's archive is made here.
cp "$target" "$release/try.mpq"
mapfile -t commands < <(sed -n 's/^    \(mpqtovrane-pack\.exe .*\)$/\1/p' <<<"$readme")
((${#commands[@]} >= 6)) || fail "the README shows ${#commands[@]} command lines"
for command in "${commands[@]}"; do
  read -ra words <<<"$command"
  (cd "$release" && wine "${words[@]}" >"$work/command.log" 2>&1) \
    || { cat "$work/command.log" >&2; fail "the README's command fails: $command"; }
  echo "$command" >>"$work/commands.log"
  tr -d '\r' <"$work/command.log" >>"$work/commands.log"
done
for step in ' build mymod ' ' check mod.mpq' ' --target try.mpq --dry-run' ' undo --target try.mpq' \
  ' bundle mod.mpq -o MyMod-1.2 --zip'; do
  grep -q -e "^mpqtovrane-pack.exe.*$step" "$work/commands.log" || fail "the README shows no command with '$step'"
done
grep -qx 'verdict: *accepted' "$work/commands.log" || fail "check does not accept the package"
[[ $(entry "$release/try.mpq" 'units\human\footman.txt') == 'Footman, game' ]] \
  || fail "the README's undo did not restore the try's replaced entry"
! entry "$release/try.mpq" 'units\human\knight.txt' >/dev/null 2>&1 || fail "the README's undo left the try's added entry"
[[ -f $release/MyMod-1.2.zip ]] || fail "bundle --zip wrote no MyMod-1.2.zip"

# --- the player's side: the players' zip, unzipped elsewhere
player=$work/Joueur
mkdir -p "$player"
(cd "$player" && cmake -E tar xf "$release/MyMod-1.2.zip") || fail "the players' zip does not unzip"
folder=$player/MyMod-1.2
for file in mod.exe mod-undo.exe mod.mpq README.txt licenses/mpqtovrane.LICENSE.txt licenses/THIRD-PARTY-NOTICES.txt; do
  [[ -f $folder/$file ]] || fail "the players' zip lacks $file"
done
cmp -s "$folder/mod.exe" "$release/mpqtovrane.exe" || fail "the bundle's window is not the release's"
cmp -s "$folder/mod-undo.exe" "$release/mpqtovrane-undo.exe" || fail "the bundle's undo window is not the release's"

# Browse..., the target's path typed into the prompt, Open.
browse_to() { # WINDOW Y PATH
  click "$1" "$browse_x" "$2"
  local prompt
  prompt=$(window_of "$dialog_title") || fail "Browse... opened no prompt"
  sleep 1
  pick_in_prompt "$prompt" "Z:${3//\//\\}"
  gone "$dialog_title" || fail "Open did not close the prompt"
  sleep 0.5
}

(cd "$folder" && exec wine mod.exe >"$work/window.log" 2>&1) &
main=$(window_of "$title") || fail "the bundle's window did not appear"
sleep 0.5
browse_to "$main" "$button_y" "$target"
# Whether the target holds every entry of the mod as the mod has it.
holds_mod() {
  local installed
  for installed in 'units\human\footman.txt' 'units\human\knight.txt' 'sound\music\theme.bin'; do
    entry "$target" "$installed" 2>/dev/null | cmp -s - "$release/mymod/${installed//\\//}" || return 1
  done
}
click_until "$main" "$patch_x" "$button_y" holds_mod || true
holds_mod || fail "Patch ! did not install the mod's entries"
[[ $(entry "$target" 'units\unitdata.slk') == 'Unit data' ]] || fail "Patch ! lost an entry the mod never touched"
click "$main" "$exit_x" "$button_y"
gone "$title" || fail "Exit did not close the window"

(cd "$folder" && exec wine mod-undo.exe >"$work/undo.log" 2>&1) &
undo=$(window_of "$undo_title") || fail "the bundle's undo window did not appear"
sleep 0.5
browse_to "$undo" "$undo_y" "$target"
knight_gone() { ! entry "$target" 'units\human\knight.txt' >/dev/null 2>&1; }
click_until "$undo" "$undo_x" "$undo_y" knight_gone || true
[[ $(entry "$target" 'units\human\footman.txt') == 'Footman, game' ]] || fail "Undo ! did not restore the replaced entry"
for added in 'units\human\knight.txt' 'sound\music\theme.bin'; do
  ! entry "$target" "$added" >/dev/null 2>&1 || fail "Undo ! left $added"
done
# Undo ! handed the focus on to Exit once there was nothing more to undo.
xdotool mousemove --window "$undo" 200 20
xdotool key Return
gone "$undo_title" || fail "Return did not close the undo window"

echo "PASS: the release zip under wine, from the author's commands to the player's patch and undo"
