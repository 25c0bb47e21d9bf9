#!/usr/bin/env bash
# Builds the tool, lays out a demo (the tool beside a generated patch package
# and a target archive) in ./demo and starts it. Without a display it runs
# under Xvfb and saves a screenshot instead.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target mpqtovrane make_demo
rm -rf demo
build/scripts/demo/make_demo demo build/bin/mpqtovrane

if [[ -n "${DISPLAY:-}" ]]; then
  exec demo/mpqtovrane
fi

# The server picks a free display number itself and writes it once it
# accepts connections.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>demo/xvfb-display >demo/xvfb.log 2>&1 &
xvfb=$!
tool=
trap 'kill $tool "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 75); do
  grep -qx '[0-9][0-9]*' demo/xvfb-display && break
  kill -0 "$xvfb" 2>/dev/null || { cat demo/xvfb.log >&2; echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.2
done
grep -qx '[0-9][0-9]*' demo/xvfb-display || { echo "Xvfb gave no display number within 15 s" >&2; exit 1; }
display=:$(cat demo/xvfb-display)
DISPLAY=$display demo/mpqtovrane >demo/mpqtovrane.log 2>&1 &
tool=$!
for _ in $(seq 50); do
  if DISPLAY=$display xdotool search --onlyvisible --name '^Tovrane demo patch$' >/dev/null 2>&1; then
    break
  fi
  sleep 0.2
done
sleep 0.5
DISPLAY=$display import -window root demo/screenshot.png
echo "No display: the tool ran under Xvfb. Screenshot: $(pwd)/demo/screenshot.png"
