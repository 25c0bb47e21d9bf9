#!/usr/bin/env bash
# The Debian package that carries the Windows windows (a build configured
# with TOVRANE_WINDOWS_WINDOWS, as scripts/package.sh configures
# build-package): made by cpack as check_deb.sh makes it, it must hold both
# windows as plain files where mpqtovrane-pack looks for them, byte for byte
# as built, with their licences in the copyright file, and lintian must
# accept them. The unpacked package's mpqtovrane-pack bundles them from there.
# Where asked to (CI=true or TOVRANE_INSTALL_DEB=1), as root with apt-get and
# only when the package is not installed already, it then installs it
# system-wide, and the folder that /usr/bin/mpqtovrane-pack bundle --windows
# makes patches a target under wine, driven as a player would
# (tests/windows/run_window_e2e.sh); then it removes the package and checks
# that nothing of it is left. Otherwise it says that it only inspected it.
#
#   check_deb_windows.sh BUILD_DIR MAKE_DEMO WINDOWS_BIN OUT_DIR
#
# WINDOWS_BIN is the Windows build's bin folder, with the programs that the
# window's test starts beside the window (a game that holds its archive).
# WINEPREFIX must name a prefix whose server runs (scripts/windows.sh); the
# window's screenshots land in OUT_DIR.
set -euo pipefail

if (($# != 4)); then
  echo "usage: check_deb_windows.sh BUILD_DIR MAKE_DEMO WINDOWS_BIN OUT_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
make_demo=$2
windows_bin=$(cd "$3" && pwd)
out_dir=$(cd "$4" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/tovrane-deb-windows.XXXXXX")
installed=0
cleanup() {
  local rc=$?
  if ((installed)); then
    apt-get purge -y -qq mpqtovrane >/dev/null 2>&1 || true
  fi
  if ((rc == 0)); then rm -rf "$work"; else echo "Left for inspection: $work"; fi
  exit "$rc"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

windows=$(sed -n 's/^TOVRANE_WINDOWS_WINDOWS:PATH=//p' "$build/CMakeCache.txt")
[[ -n $windows ]] || fail "$build is not configured with TOVRANE_WINDOWS_WINDOWS (scripts/package.sh configures build-package so)"

cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack could not make the package"; }
deb=$(find "$work/out" -maxdepth 1 -name 'mpqtovrane_*_*.deb')
[[ -f $deb ]] || fail "cpack made no mpqtovrane_*.deb"
echo "Package: ${deb##*/}, $(stat -c %s "$deb") bytes"

# --- the windows as files, where the installed mpqtovrane-pack looks: its
# bin/../lib, not the multiarch library folder
readonly windows_dir=usr/lib/mpqtovrane/windows
dpkg-deb -c "$deb" | awk '{print $1 " " $2 " " $6}' >"$work/contents"
dpkg-deb -x "$deb" "$work/root"
root=$work/root
for window in mpqtovrane.exe mpqtovrane-undo.exe; do
  grep -qxF -e "-rw-r--r-- root/root ./$windows_dir/$window" "$work/contents" \
    || fail "the package lacks $windows_dir/$window as -rw-r--r-- root/root"
  cmp -s "$root/$windows_dir/$window" "$windows/$window" || fail "the package's $window is not the one in $windows"
  file -b "$root/$windows_dir/$window" | grep -q '^PE32 executable (GUI)' || fail "the package's $window is no Windows window"
done
[[ $(grep -c " \./$windows_dir/." "$work/contents") == 2 ]] || fail "$windows_dir holds more than the two windows"
# Their notices, the source tree's, in the doc folder and the copyright file.
notices=$here/../../THIRD-PARTY-NOTICES-WINDOWS
grep -qxF -e "-rw-r--r-- root/root ./usr/share/doc/mpqtovrane/THIRD-PARTY-NOTICES-WINDOWS" "$work/contents" \
  || fail "the package lacks the Windows windows' notices in its doc folder"
cmp -s "$root/usr/share/doc/mpqtovrane/THIRD-PARTY-NOTICES-WINDOWS" "$notices" \
  || fail "the package's THIRD-PARTY-NOTICES-WINDOWS is not the source tree's"
[[ $(<"$root/usr/share/doc/mpqtovrane/copyright") == *"$(<"$notices")"* ]] \
  || fail "the copyright file lacks the notices of the Windows windows"

echo "--- lintian"
lintian --display-info "$deb" 2>&1 | grep -v 'running with root privileges' | tee "$work/lintian.log" || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"
! grep -E "^[EW]: .*$windows_dir" "$work/lintian.log" || fail "lintian objects to the Windows windows"

# --- bundles from the unpacked package: its own mpqtovrane-pack finds both
# windows beside its bin folder; with Undo=1 the undo window comes along.
mkdir -p "$work/mod/units"
echo data >"$work/mod/units/a.txt"
bundle_case() { # UNDO_SETTING FILES...: the bundle of a package with that Undo holds FILES, the windows as packed
  local undo=$1 case_dir=$work/case-$1
  shift
  mkdir -p "$case_dir"
  printf '[Tovrane]\r\nTitle=Case\r\nUndo=%s\r\n' "$undo" >"$case_dir/settings.ini"
  "$root/usr/bin/mpqtovrane-pack" build "$work/mod" --settings "$case_dir/settings.ini" -o "$case_dir/mod.mpq" --quiet \
    || fail "the unpacked package's build fails"
  "$root/usr/bin/mpqtovrane-pack" bundle "$case_dir/mod.mpq" -o "$case_dir/bundle" --windows >/dev/null \
    || fail "the unpacked package's bundle --windows fails for Undo=$undo"
  local listed
  listed=$(cd "$case_dir/bundle" && find . -maxdepth 1 -name '*.exe' | LC_ALL=C sort | tr '\n' ' ')
  [[ $listed == "$*" ]] || fail "the bundle of a package with Undo=$undo holds $listed"
  cmp -s "$case_dir/bundle/mod.exe" "$root/$windows_dir/mpqtovrane.exe" || fail "the bundle's window is not the package's"
  if [[ -f $case_dir/bundle/mod-undo.exe ]]; then
    cmp -s "$case_dir/bundle/mod-undo.exe" "$root/$windows_dir/mpqtovrane-undo.exe" \
      || fail "the bundle's undo window is not the package's"
  fi
}
bundle_case 0 './mod.exe '
bundle_case 1 './mod-undo.exe ./mod.exe '

# --- installed, where asked for and this machine allows it (as check_deb.sh)
if [[ ${CI:-} != true && ${TOVRANE_INSTALL_DEB:-0} != 1 ]]; then
  echo "NOTE: the package was inspected and its unpacked mpqtovrane-pack bundled the windows, but it was not installed system-wide: CI=true or TOVRANE_INSTALL_DEB=1 asks for that"
  echo "PASS: the package carries the Windows windows, lintian accepts them, and bundle --windows finds them"
  exit 0
fi
if [[ $(id -u) != 0 ]] || ! command -v apt-get >/dev/null; then
  echo "NOTE: not root with apt-get, so the package was inspected but not installed"
  echo "PASS: the package carries the Windows windows, lintian accepts them, and bundle --windows finds them"
  exit 0
fi
if dpkg-query -W -f='${Status}' mpqtovrane 2>/dev/null | grep -q 'installed'; then
  echo "NOTE: mpqtovrane is installed on this machine already, so the package was inspected but not installed"
  exit 0
fi
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$work/apt.log" 2>&1 \
  || { cat "$work/apt.log" >&2; fail "apt-get cannot install the package"; }
dpkg -L mpqtovrane >"$work/listed"

# The installed mpqtovrane-pack bundles the installed window, which patches
# the demo's target under wine from that folder. The build's window only
# makes the demo and names the folder of the test's own helpers.
bash "$here/../windows/run_window_e2e.sh" "$make_demo" "$windows_bin/mpqtovrane.exe" "$out_dir" /usr/bin/mpqtovrane-pack \
  || fail "the window of the installed package's bundle --windows does not patch"
echo "Installed: /usr/bin/mpqtovrane-pack bundle --windows makes a folder whose window patches"

apt-get purge -y -qq mpqtovrane >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get cannot remove the package"; }
installed=0
left=()
while IFS= read -r path; do
  [[ -e $path && ! -d $path ]] && left+=("$path")
done <"$work/listed"
[[ ! -e /usr/lib/mpqtovrane ]] || left+=(/usr/lib/mpqtovrane)
((${#left[@]} == 0)) || fail "left behind after removal: ${left[*]}"
echo "PASS: the package carries the Windows windows, lintian accepts them, and installed, bundle --windows makes a folder whose window patches; removed without a trace"
