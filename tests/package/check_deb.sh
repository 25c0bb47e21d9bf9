#!/usr/bin/env bash
# Builds the Debian package from the build tree as "cpack -G DEB" does, checks
# what it holds and what lintian, desktop-file-validate and man say of it.
# Where asked to (CI=true, as CI sets it, or TOVRANE_INSTALL_DEB=1), as root
# with apt-get, and only when the package is not installed already, it then
# installs it system-wide, uses the installed programs, removes it again and
# checks that nothing of it is left; otherwise it says that it only
# inspected the package.
#
#   check_deb.sh BUILD_DIR MAKE_DEMO
set -euo pipefail

if (($# != 2)); then
  echo "usage: check_deb.sh BUILD_DIR MAKE_DEMO" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
make_demo=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/tovrane-deb.XXXXXX")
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

for tool in cpack dpkg-deb lintian desktop-file-validate man; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh installs it)"
done

# --- the package, made into a folder of its own
cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack could not make the package"; }
deb=$(find "$work/out" -maxdepth 1 -name 'mpqtovrane_*_*.deb')
[[ -f $deb ]] || fail "cpack made no mpqtovrane_*.deb"
echo "Package: ${deb##*/}, $(stat -c %s "$deb") bytes"

# --- its control fields: the libraries the programs link, found by
# dpkg-shlibdeps, and the platform plugin that only the run loads
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libc6 libqt6core6 libqt6gui6 libqt6widgets6 libstorm9 libjpeg62-turbo zlib1g qt6-qpa-plugins; do
  [[ ", $depends" == *", $needed"[\ ,]* || ", $depends" == *", $needed" ]] || fail "Depends lacks $needed"
done
[[ $(dpkg-deb -f "$deb" Package) == mpqtovrane ]] || fail "the package is not named mpqtovrane"
[[ $(dpkg-deb -f "$deb" Suggests) == *bash-completion* ]] || fail "the package does not suggest bash-completion"
[[ -z $(dpkg-deb -f "$deb" Homepage) ]] || fail "the package names a placeholder Homepage"

# --- its files
dpkg-deb -c "$deb" | awk '{print $1 " " $2 " " $6}' >"$work/contents"
expect() { # expect MODE PATH
  grep -qxF -e "$1 root/root ./$2" "$work/contents" || fail "the package lacks $2 as $1 root/root"
}
expect -rwxr-xr-x usr/bin/mpqtovrane
expect -rwxr-xr-x usr/bin/mpqtovrane-pack
expect -rwxr-xr-x usr/bin/mpqtovrane-undo
expect -rw-r--r-- usr/share/man/man1/mpqtovrane.1.gz
expect -rw-r--r-- usr/share/man/man1/mpqtovrane-undo.1.gz
expect -rw-r--r-- usr/share/man/man1/mpqtovrane-pack.1.gz
expect -rw-r--r-- usr/share/bash-completion/completions/mpqtovrane-pack
expect -rw-r--r-- usr/share/applications/mpqtovrane.desktop
for size in 16 32 48; do
  expect -rw-r--r-- "usr/share/icons/hicolor/${size}x$size/apps/mpqtovrane.png"
done
expect -rw-r--r-- usr/share/doc/mpqtovrane/copyright
expect -rw-r--r-- usr/share/doc/mpqtovrane/changelog.gz
expect -rw-r--r-- usr/share/doc/mpqtovrane/THIRD-PARTY-NOTICES
if grep -v ' \./usr/' "$work/contents" | grep -vqx 'drwxr-xr-x root/root \./'; then
  fail "files outside /usr: $(grep -v ' \./usr/' "$work/contents")"
fi

dpkg-deb -x "$deb" "$work/root"
root=$work/root
grep -q 'Permission is hereby granted' "$root/usr/share/doc/mpqtovrane/copyright" || fail "copyright lacks the MIT licence"
for library in Qt StormLib libjpeg-turbo zlib; do
  grep -q "^$library" "$root/usr/share/doc/mpqtovrane/copyright" || fail "copyright does not name $library"
done
for size in 16 32 48; do
  file "$root/usr/share/icons/hicolor/${size}x$size/apps/mpqtovrane.png" | grep -q "PNG image data, $size x $size" \
    || fail "the ${size}px icon is not a $size x $size PNG"
done

# --- what Debian's tools say
echo "--- lintian"
lintian --display-info "$deb" 2>&1 | grep -v 'running with root privileges' | tee "$work/lintian.log" || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"
echo "--- desktop-file-validate"
desktop-file-validate "$root/usr/share/applications/mpqtovrane.desktop" || fail "desktop-file-validate refuses the desktop entry"
grep -qx 'NoDisplay=true' "$root/usr/share/applications/mpqtovrane.desktop" \
  || fail "the desktop entry is a menu item, which fails without a package beside /usr/bin/mpqtovrane"
echo "--- man"
for page in mpqtovrane mpqtovrane-pack; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man warns about $page.1: $warnings"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$root/usr/share/man/man1/$page.1.gz" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION SETTINGS 'EXIT STATUS' EXAMPLES 'SEE ALSO'; do
    grep -q "^$section" <<<"$text" || fail "$page.1 has no $section section"
  done
  for key in Text Title Image RequiredFile Url Undo Compression Locale AllLocales; do
    grep -q "^ *$key\b" <<<"$text" || fail "$page.1 does not explain the setting $key"
  done
done
# The undo window has no settings of its own to explain.
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/mpqtovrane-undo.1.gz" 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "man warns about mpqtovrane-undo.1: $warnings"
undo_page=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$root/usr/share/man/man1/mpqtovrane-undo.1.gz" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION 'EXIT STATUS' 'SEE ALSO'; do
  grep -q "^$section" <<<"$undo_page" || fail "mpqtovrane-undo.1 has no $section section"
done
pack_page=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$root/usr/share/man/man1/mpqtovrane-pack.1.gz" 2>/dev/null)
for command in build check list apply undo history bundle; do
  grep -q "^ *$command " <<<"$pack_page" || fail "mpqtovrane-pack.1 does not describe $command"
done
echo "--- bash completion"
completions=$(bash -c '
  source "$1"
  complete_words() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _mpqtovrane_pack; echo "${COMPREPLY[*]}"; }
  complete_words mpqtovrane-pack bu
  complete_words mpqtovrane-pack apply --d
  complete_words mpqtovrane-pack bundle x.mpq --
  complete_words mpqtovrane-pack h
  complete_words mpqtovrane-pack undo --' _ "$root/usr/share/bash-completion/completions/mpqtovrane-pack")
expected=$'build bundle\n--dry-run\n--output --name --windows --tar --zip --help\nhistory\n--target --dry-run --quiet --help'
[[ $completions == "$expected" ]] || fail "the completion offers: $completions"

# --- installed, used and removed, where asked for and this machine allows it.
# The install changes the whole machine, under every other program and
# developer on it: only a machine of its own for the run (CI) or one whose
# owner says so takes it.
if [[ ${CI:-} != true && ${TOVRANE_INSTALL_DEB:-0} != 1 ]]; then
  echo "NOTE: the package was inspected but not installed system-wide: CI=true or TOVRANE_INSTALL_DEB=1 asks for that"
  echo "PASS: the package's fields and files, lintian, desktop-file-validate, man and the completion"
  exit 0
fi
if [[ $(id -u) != 0 ]] || ! command -v apt-get >/dev/null; then
  echo "NOTE: not root with apt-get, so the package was inspected but not installed"
  echo "PASS: the package's fields and files, lintian, desktop-file-validate, man and the completion"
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

version=$(cd / && mpqtovrane-pack --version)
[[ $version == "mpqtovrane-pack $(dpkg-deb -f "$deb" Version) "* ]] || fail "the installed program says: $version"
[[ $(command -v mpqtovrane-pack) == /usr/bin/mpqtovrane-pack ]] || fail "mpqtovrane-pack is not on PATH from /usr/bin"
"$make_demo" "$work/demo" /usr/bin/mpqtovrane >/dev/null
/usr/bin/mpqtovrane-pack check "$work/demo/mpqtovrane.mpq" >"$work/check.log" || { cat "$work/check.log" >&2; fail "the installed check refuses the demo package"; }
grep -qx 'verdict: *accepted' "$work/check.log" || fail "the installed check does not say accepted"
/usr/bin/mpqtovrane-pack bundle "$work/demo/mpqtovrane.mpq" -o "$work/bundle" >/dev/null || fail "the installed bundle fails"
cmp -s /usr/bin/mpqtovrane "$work/bundle/mpqtovrane" || fail "the installed bundle does not carry the installed window"
# A package that keeps undo records takes the installed undo window along.
mkdir -p "$work/undomod/units"
echo data >"$work/undomod/units/a.txt"
printf '[Tovrane]\r\nTitle=Undoable\r\nUndo=1\r\n' >"$work/undo.ini"
/usr/bin/mpqtovrane-pack build "$work/undomod" --settings "$work/undo.ini" -o "$work/undoable.mpq" >/dev/null \
  || fail "the installed build fails"
/usr/bin/mpqtovrane-pack bundle "$work/undoable.mpq" -o "$work/undo-bundle" >/dev/null || fail "the installed bundle of an Undo=1 package fails"
cmp -s /usr/bin/mpqtovrane-undo "$work/undo-bundle/undoable-undo" \
  || fail "the installed bundle of an Undo=1 package does not carry the installed undo window"
[[ $(man -w mpqtovrane-pack) == /usr/share/man/man1/mpqtovrane-pack.1.gz ]] || fail "man does not find the installed page"
echo "Installed: $version; check, build and bundle work from /usr/bin"

apt-get purge -y -qq mpqtovrane >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get cannot remove the package"; }
installed=0
! dpkg-query -W -f='${Status}' mpqtovrane 2>/dev/null | grep -q 'installed' || fail "dpkg still counts the package as installed"
left=()
while IFS= read -r path; do
  [[ -e $path && ! -d $path ]] && left+=("$path")
done <"$work/listed"
[[ ! -e /usr/share/doc/mpqtovrane ]] || left+=(/usr/share/doc/mpqtovrane)
((${#left[@]} == 0)) || fail "left behind after removal: ${left[*]}"
echo "PASS: installed, used from /usr/bin and removed without a trace; lintian, desktop-file-validate and man accept it"
