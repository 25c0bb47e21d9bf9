#!/usr/bin/env bash
# mpqtovrane-pack preview --screenshot, as an author without a display runs
# it: the demo package's window as a PNG, at the design's places and, where
# the window's own e2e run left its screenshot, the same picture to the
# pixel; a package without its settings still gives the picture, with the
# error box's message on standard error and exit code 1; a missing package
# gives a message and nothing else.
#
#   run_preview.sh MAKE_DEMO MPQTOVRANE PACK_TOOL OUT_DIR
set -euo pipefail

make_demo=$1
window=$2
pack_tool=$3
out_dir=$(cd "$4" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tovrane-preview.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v convert >/dev/null || { echo "SKIP: ImageMagick's convert is missing"; exit 77; }

"$make_demo" "$work/demo" "$window" >/dev/null
unset DISPLAY
"$pack_tool" preview "$work/demo/mpqtovrane.mpq" --screenshot "$work/shot.png" 2>"$work/err" \
  || fail "preview failed: $(cat "$work/err")"
[[ $(identify -format '%wx%h' "$work/shot.png") == 333x191 ]] || fail "the screenshot measures $(identify -format '%wx%h' "$work/shot.png")"
bash "$(dirname "$0")/../windows/check_layout.sh" "$work/shot.png" 0 0 >/dev/null || fail "the controls leave their places"
cp "$work/shot.png" "$out_dir/preview.png"
if [[ -f $out_dir/e2e-startup.png ]]; then
  cmp -s <(convert "$work/shot.png" rgb:-) <(convert "$out_dir/e2e-startup.png" rgb:-) \
    || fail "the preview differs from the window the e2e run drove"
fi
# Nothing is left of the preview's own folder, nor beside the package.
[[ -z $(find "${TMPDIR:-/tmp}" -maxdepth 1 -name 'mpqtovrane-preview.*' -newer "$work/demo" 2>/dev/null) ]] \
  || fail "the preview's folder outlived it"
[[ $(ls "$work/demo") == $'demo-target.mpq\nfonts\nmpqtovrane\nmpqtovrane.mpq' ]] || fail "the demo folder changed: $(ls "$work/demo")"

smpq -d "$work/demo/mpqtovrane.mpq" mpqtovrane.ini >/dev/null 2>&1 || fail "smpq could not take the settings out"
if "$pack_tool" preview "$work/demo/mpqtovrane.mpq" --screenshot "$work/failed.png" 2>"$work/err"; then
  fail "a package without its settings previewed without a word"
fi
grep -q "^mpqtovrane: Invalid mpq tovrane file: " "$work/err" || fail "the error box's message is not on standard error: $(cat "$work/err")"
grep -qx "mpqtovrane-pack: the window of $work/demo/mpqtovrane.mpq said what is above of the copy it was previewed from" "$work/err" \
  || fail "preview does not name the package: $(cat "$work/err")"
[[ -f $work/failed.png ]] || fail "no screenshot of the window in its failure mode"

if "$pack_tool" preview "$work/none.mpq" 2>"$work/err"; then
  fail "a missing package previewed"
fi
grep -qx "mpqtovrane-pack: there is no package $work/none.mpq to preview (no such file)" "$work/err" \
  || fail "a missing package says: $(cat "$work/err")"
echo "PASS: preview"
