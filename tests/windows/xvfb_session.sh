# Sourced by the scripts that drive the Win32 window: a work folder and an X
# server of their own, both gone at the end, and the xdotool steps they
# share. Before sourcing, set out_dir and failure_shot (the screenshot's name
# when a step fails).

work=$(mktemp -d "${TMPDIR:-/tmp}/tovrane-win32.XXXXXX")
xvfb_pid=
cleanup() {
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  import -window root "$out_dir/$failure_shot" 2>/dev/null || true
  exit 1
}

# The server picks a free display number itself and writes it once it
# accepts connections; until then no step may reach another display.
unset DISPLAY
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 75); do
  grep -qx '[0-9][0-9]*' "$work/display" && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
  sleep 0.2
done
grep -qx '[0-9][0-9]*' "$work/display" || fail "Xvfb gave no display number within 15 s"
export DISPLAY=":$(cat "$work/display")"

# The steps before ran wine without a display, and its desktop process
# outlives their last program by a moment: a window started meanwhile lands
# on that desktop, which shows nothing, and never appears. Its end is awaited.
for _ in $(seq 50); do
  pgrep -u "$(id -u)" -f 'explorer.exe /desktop' >/dev/null || break
  sleep 0.2
done

# Whether smpq lists NAME in ARCHIVE. The listing is taken whole before it is
# searched: `smpq -l | grep -q` is no test under pipefail, as grep leaves at
# its first match and smpq, which writes a line at a time, then dies of
# SIGPIPE on the next line, failing the pipeline with the name found.
lists() { # ARCHIVE NAME
  local listing
  listing=$(smpq -l "$1" 2>/dev/null) || return 1
  [[ $listing == *"$2"* ]]
}
# The entry's content as smpq reads it; fails when it is missing.
entry() { # ARCHIVE NAME
  local out=$work/read
  rm -rf "$out" && mkdir -p "$out"
  (cd "$out" && smpq -x "$1" "$2" >/dev/null 2>&1) || return 1
  cat "$out/${2//\\//}"
}
window_of() { # TITLE: the visible window of that title, polled for up to 15 s
  local w
  for _ in $(seq 75); do
    w=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [[ -n $w ]] && { echo "$w"; return 0; }
    sleep 0.2
  done
  return 1
}
gone() { # TITLE: polled until no visible window has it
  for _ in $(seq 75); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.2
  done
  return 1
}
geometry() { # WINDOW: "X Y W H"
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}
click() { # WINDOW X Y
  xdotool mousemove --window "$1" "$2" "$3" click 1
}
# Clicks at X Y until COMMAND succeeds, three times at most, polling it for
# 5 s after each: the first click after a prompt may only bring the window
# back to the front. For buttons that leave a second click alone once they
# have done their work (disabled, or behind a box).
click_until() { # WINDOW X Y COMMAND...
  local w=$1 x=$2 y=$3
  shift 3
  for _ in 1 2 3; do
    click "$w" "$x" "$y"
    for _ in $(seq 25); do
      "$@" && return 0
      sleep 0.2
    done
  done
  return 1
}
# The open-file prompt: a typed path over the one it offers, then a click
# on Open.
pick_in_prompt() { # PROMPT WINDOWS_PATH
  local _x _y pw ph
  read -r _x _y pw ph <<<"$(geometry "$1")"
  click "$1" $((pw - 300)) $((ph - 53))
  xdotool key End shift+Home Delete
  xdotool type --delay 10 "$2"
  click "$1" $((pw - 53)) $((ph - 52))
}
