#!/usr/bin/env bash
# Drives the real window on an X server of its own, the way a player does:
# start-up, Browse..., the file dialog, Patch !, Exit. Widget texts cannot be
# read from outside, so the run is judged by what it leaves on disk, read
# back with smpq rather than the program's own archive layer. Two more starts
# check the window's name as the window manager reads it, for captions that
# Qt would otherwise change: an empty one and one holding "[*]".
#
#   run_e2e.sh MAKE_DEMO MPQTOVRANE OUT_DIR
#   run_e2e.sh MAKE_DEMO MPQTOVRANE OUT_DIR --bundle PACK_TOOL HIDE_SYSTEM_LIBRARIES
#
# With --bundle the window runs from a folder that PACK_TOOL's bundle made of
# the demo package, in a mount namespace where the system's copies of every
# library the folder carries, and Qt's plugins, are hidden; the run also
# checks that the window loads every library the folder carries.
#
# Saves OUT_DIR/e2e-startup.png (and e2e-failure.png when a step fails).
# Exits 77, CTest's skip code here, when Xvfb or xdotool is not installed, or
# with --bundle when the system gives no mount namespace (it needs root).
set -euo pipefail

if ! [[ $# == 3 || ($# == 6 && $4 == --bundle) ]]; then
  echo "usage: run_e2e.sh MAKE_DEMO MPQTOVRANE OUT_DIR [--bundle PACK_TOOL HIDE_SYSTEM_LIBRARIES]" >&2
  exit 2
fi
make_demo=$1
program=$2
out_dir=$(cd "$3" && pwd)
pack_tool=${5:-}
hide_libraries=${6:-}

for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
for tool in import convert smpq xprop; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

readonly title='Tovrane demo patch'
# The window's file name, and the caption of its error boxes derived from it.
if [[ -n $pack_tool ]]; then
  readonly base=tovrane-demo app_title=Tovrane-demo
else
  readonly base=mpqtovrane app_title=mpqtovrane
fi
readonly dialog_title='Browse for target mpq'
readonly screen_width=1024 screen_height=768
# The layout of src/gui/main.cpp: a 333 x 111 window whose controls all move
# down by the banner's height; the demo's banner is 80 high.
readonly window_width=333 design_height=111 banner_height=80
readonly button_centre_y=$((80 + 12))
readonly browse_x=$((8 + 32)) patch_x=$((80 + 32)) exit_x=$((256 + 36))

work=$(mktemp -d "${TMPDIR:-/tmp}/tovrane-e2e.XXXXXX")
demo=$work/demo
target=$demo/demo-target.mpq
# Where the window and its package are: the demo folder, or the bundle of it.
folder=$demo
launcher=()
if [[ -n $pack_tool ]]; then
  folder=$work/bundle
  launcher=("$hide_libraries" "$folder")
  if ! "$hide_libraries" --check 2>"$work/namespace.log"; then
    [[ $(cat "$work/namespace.log") == *"no mount namespace"* ]] || { cat "$work/namespace.log" >&2; exit 1; }
    echo "SKIP: $(cat "$work/namespace.log")"
    exit 77
  fi
fi
xvfb_pid=
tool_pid=
window=

# A child that ended stays a zombie until waited for, and kill -0 still reaches it.
alive() {
  [[ -n $1 && $(ps -o stat= -p "$1" 2>/dev/null) == [^Z]* ]]
}

# Only the processes this script started are stopped, by their own ids.
stop() {
  local pid=$1
  alive "$pid" || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    alive "$pid" || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
  local rc=$?
  stop "$tool_pid"
  stop "$xvfb_pid"
  if ((rc == 0)); then
    rm -rf "$work"
  else
    echo "Left for inspection: $work"
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "FAIL: $*" >&2
  if [[ -n ${DISPLAY:-} ]] && timeout 15 import -window root "$out_dir/e2e-failure.png" 2>/dev/null; then
    echo "Screen at the failure: $out_dir/e2e-failure.png" >&2
  fi
  if [[ -s $work/tool.log ]]; then
    echo "--- program output:" >&2
    cat "$work/tool.log" >&2
  fi
  exit 1
}

tool_running() {
  alive "$tool_pid"
}

error_box_shown() {
  # An error box is a window of its own, captioned with the program's name.
  xdotool search --onlyvisible --name "^$app_title\$" >/dev/null 2>&1
}

# wait_for SECONDS WHAT COMMAND...: polls COMMAND until it succeeds, failing
# at once when the program dies or shows an error box meanwhile (unless
# watch_tool is 0).
watch_tool=1
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    if [[ -n $tool_pid && $watch_tool == 1 ]]; then
      tool_running || fail "the program ended while waiting for $what"
      ! error_box_shown || fail "an error box appeared while waiting for $what"
    fi
    ((SECONDS < deadline)) || fail "no $what within ${seconds}s"
    sleep 0.1
  done
}

find_window() {
  xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1
}

window_shown() {
  [[ -n $(find_window "$1") ]]
}

window_gone() {
  [[ -z $(find_window "$1") ]]
}

# X calls that wait for the server (--sync, screenshots) are bounded too.
bounded() {
  timeout 15 "$@"
}

click() {
  bounded xdotool mousemove --window "$window" --sync "$1" "$2" click 1 || fail "cannot click at $1,$2"
}

# A window that is mapped may not be painted yet: a blank one has a single colour.
screenshot_painted() {
  bounded import -window root -crop "$1" +repage "$2" 2>/dev/null \
    && (($(convert "$2" -format %k info:) > 100))
}

# Patch's inner face holds black text once enabled, only grey before.
patch_enabled() {
  bounded import -window root -crop "57x17+$((x + 84))+$((y + top + 84))" +repage "$work/patch.png" 2>/dev/null \
    && [[ $(convert "$work/patch.png" -format '%[fx:minima.intensity < 0.4]' info:) == 1 ]]
}

patch_finished() {
  ! cmp -s "$target" "$work/original.mpq" && [[ ! -e $target.patching ]]
}

tool_ended() {
  ! tool_running
}

# The program's own visible window, found by its process: a window whose
# name is empty cannot be found by name.
tool_window() {
  xdotool search --onlyvisible --pid "$tool_pid" 2>/dev/null | head -n 1
}

tool_window_shown() {
  [[ -n $(tool_window) ]]
}

# window_name WINDOW PROPERTY: the text of WM_NAME or _NET_WM_NAME as xprop
# reads it; fails when the property is not set.
window_name() {
  local line
  line=$(bounded xprop -notype -id "$1" "$2") || fail "xprop cannot read $2 of window $1"
  case $line in
    "$2 = \""*\") line=${line#"$2 = \""}; printf '%s' "${line%\"}" ;;
    "$2 = ") ;;
    *) fail "no $2 on window $1: $line" ;;
  esac
}

# start_tool PROGRAM: starts it from the work folder on the X server. Its own
# configuration folder keeps the file dialog's history out of the user's, and
# no desktop settings may swap in a native dialog.
start_tool() {
  (
    cd "$work"
    exec env -u WAYLAND_DISPLAY -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u GNOME_DESKTOP_SESSION_ID \
      -u KDE_FULL_SESSION -u QT_QPA_PLATFORMTHEME \
      QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
      "${launcher[@]}" "$1"
  ) >"$work/tool.log" 2>&1 &
  tool_pid=$!
}

# --- the demo folder: the program, its package and a target
"$make_demo" "$demo" "$program" >/dev/null
cp "$target" "$work/original.mpq"
if [[ -n $pack_tool ]]; then
  "$pack_tool" bundle "$demo/mpqtovrane.mpq" -o "$folder" --name "$base" >"$work/bundle.log" 2>&1 \
    || { cat "$work/bundle.log" >&2; fail "bundle refused the demo package"; }
fi

# --- an X server of its own: it picks a free display number and reports it
# once it accepts connections. -noreset: by default the server resets when its
# last client leaves, and a poll by xdotool that ends before the program has
# connected would make the program's connection fail during that reset.
unset DISPLAY
Xvfb -displayfd 3 -screen 0 "${screen_width}x${screen_height}x24" -nolisten tcp -noreset \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
xvfb_ready() {
  alive "$xvfb_pid" || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
  grep -qx '[0-9][0-9]*' "$work/display"
}
wait_for 15 "display from Xvfb" xvfb_ready
DISPLAY=":$(cat "$work/display")"
export DISPLAY

# --- start-up
mkdir -m 700 "$work/config" "$work/runtime"
start_tool "$folder/$base"

wait_for 30 "window titled '$title'" window_shown "$title"
window=$(find_window "$title")
name=$(xdotool getwindowname "$window")
[[ $name == "$title" ]] || fail "window title is '$name', expected '$title'"

declare -A geometry
while IFS='=' read -r key value; do
  geometry[$key]=$value
done < <(xdotool getwindowgeometry --shell "$window")
x=${geometry[X]} y=${geometry[Y]} width=${geometry[WIDTH]} height=${geometry[HEIGHT]}
expected_height=$((design_height + banner_height))
[[ $width == "$window_width" && $height == "$expected_height" ]] \
  || fail "window is ${width}x$height, expected ${window_width}x$expected_height with the banner shown"
[[ $x == $(((screen_width - width) / 2)) && $y == $(((screen_height - height) / 2)) ]] \
  || fail "window at $x,$y is not centred on the ${screen_width}x$screen_height screen"
[[ -f $folder/$base.ini ]] || fail "no settings file extracted beside the program while it runs"

if [[ -n $pack_tool ]]; then
  # Every file the bundle carries is in use: the window maps each one from
  # the folder (the system's copies are hidden), and nothing is carried idle.
  carried=0
  while IFS= read -r -d '' file; do
    grep -qF " $(readlink -f "$file")" "/proc/$tool_pid/maps" || fail "the bundle carries ${file#"$folder"/}, which the window never loads"
    carried=$((carried + 1))
  done < <(find "$folder/lib" -type f -print0)
  echo "The window loads all $carried libraries and plugins the bundle carries; from the system only:"
  awk '{print $6}' "/proc/$tool_pid/maps" | grep '\.so' | grep -vF "$(readlink -f "$folder")/" | sort -u | sed 's/^/  /'
fi

shot=$out_dir/e2e-${pack_tool:+bundle-}startup.png
wait_for 15 "painted window" screenshot_painted "${width}x$height+$x+$y" "$shot"
echo "Screenshot after start-up: $shot"

# --- Browse... and the file dialog
top=$((height - design_height))
click "$browse_x" $((top + button_centre_y))
wait_for 20 "file dialog '$dialog_title'" window_shown "$dialog_title"
dialog=$(find_window "$dialog_title")
# Without a window manager nothing gives the dialog the keyboard.
bounded xdotool windowfocus --sync "$dialog" || fail "the file dialog never got the keyboard focus"
bounded xdotool type --delay 5 "$target"
bounded xdotool key Return
wait_for 20 "closing of the file dialog" window_gone "$dialog_title"
# The dialog's window goes before its handler ends and enables Patch, and a
# click in between is handled and lost; Patch painted enabled means it is over.
wait_for 20 "Patch ! enabled for the chosen target" patch_enabled

# --- Patch ! then Exit. Exit only once the target was replaced: the run lets
# clicks through between entries.
click "$patch_x" $((top + button_centre_y))
wait_for 60 "patched target (the target unchanged or its working copy still there)" patch_finished
click "$exit_x" $((top + button_centre_y))
watch_tool=0
wait_for 20 "end of the program after Exit" tool_ended
status=0
wait "$tool_pid" || status=$?
tool_pid=
((status == 0)) || fail "the program exited with status $status"

for leftover in "$folder/$base.ini" "$folder/${base}temp" "$folder/${base}temp.jpg" \
  "$target.patching" "$target.patching.tmp"; do
  [[ ! -e $leftover ]] || fail "left behind: $leftover"
done

# --- the target's content, read by smpq
extract() { # extract DIR ARCHIVE [ENTRY...]: every listed entry when none is named
  local dir=$1 archive=$2
  shift 2
  mkdir -p "$dir"
  (cd "$dir" && smpq -x -f -n -q "$archive" "$@") >/dev/null 2>&1 || true
}
entries_in() { # the names of the files under DIR, with the archive's backslashes
  (cd "$1" && find . -type f -printf '%P\n' | sed 's|/|\\|g' | LC_ALL=C sort)
}

extract "$work/package" "$demo/mpqtovrane.mpq"
extract "$work/before" "$work/original.mpq"
[[ -f $work/package/mpqtovrane.ini ]] || fail "smpq found no settings in the package"
image=$(sed -n 's/^Image=//p' "$work/package/mpqtovrane.ini" | tr -d '\r')
[[ -n $image ]] || fail "the demo settings name no banner"

mapfile -t payload < <(entries_in "$work/package" | grep -vxF -e mpqtovrane.ini -e "$image")
mapfile -t kept < <(entries_in "$work/before" | grep -vxF -f <(printf '%s\n' "${payload[@]}"))
((${#payload[@]} > 0 && ${#kept[@]} > 0)) || fail "the demo has no payload or no entry of the target's own"

# Asked for by name, so that what is checked is the entries themselves,
# whatever the target's list file names.
extract "$work/after" "$target" "${payload[@]}" "${kept[@]}" mpqtovrane.ini "$image"
for name in "${payload[@]}"; do
  file=${name//\\//}
  [[ -f $work/after/$file ]] || fail "'$name' is missing from the target"
  cmp -s "$work/package/$file" "$work/after/$file" || fail "'$name' differs between package and target"
done
for name in "${kept[@]}"; do
  file=${name//\\//}
  cmp -s "$work/before/$file" "$work/after/$file" || fail "the target's own '$name' did not survive unchanged"
done
for name in mpqtovrane.ini "$image"; do
  [[ ! -e $work/after/${name//\\//} ]] || fail "'$name' belongs to the package only but was installed"
done

# --- captions as the settings give them, in both names a window manager
# reads: Qt names a window without a title after the program, and takes
# "[*]" for the place of its modified marker.
captions=("" "Mod [*] 2")
if [[ -n $pack_tool ]]; then
  echo "PASS: from the bundle, with the system's libraries hidden: ${#payload[@]} entries installed, ${#kept[@]} of the target's own kept"
  exit 0
fi
for i in "${!captions[@]}"; do
  caption=${captions[$i]}
  "$make_demo" "$work/caption$i" "$program" "$caption" >/dev/null
  start_tool "$work/caption$i/mpqtovrane"
  wait_for 30 "window of the program started with Title=$caption" tool_window_shown
  shown=$(tool_window)
  for property in WM_NAME _NET_WM_NAME; do
    name=$(window_name "$shown" "$property")
    [[ $name == "$caption" ]] || fail "$property is '$name' for Title=$caption"
  done
  stop "$tool_pid"
  tool_pid=
done

echo "PASS: ${#payload[@]} entries installed, ${#kept[@]} of the target's own kept; captions shown as given"
