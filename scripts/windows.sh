#!/usr/bin/env bash
# Cross-builds the Windows programs on Debian into build-windows and runs their
# tests under wine: MinGW-w64 (32-bit, posix threads), StormLib from its
# pinned commit, or from the same snapshot in ../shared/third-party where it
# is (checked against its sha256 first); libjpeg-turbo the same way. Then the
# release zip for mod authors, build-windows/mpqtovrane-VERSION-windows.zip,
# tested under wine as authors and players use it, and the Debian package
# that carries the Windows windows (scripts/package.sh).
#
#   windows.sh [CTEST_OPTION...]   everything; with options, only CTest's tests
#   windows.sh --build-only        the programs and their stripped copies, no test
#   windows.sh --release           the programs and the release zip, tested
#
# TOVRANE_WINDOWS_BUILD names the build folder (build-windows), whose wine
# prefix is inside it; TOVRANE_LINUX_BUILD the Linux build that the later
# steps take their tools from and put the Windows windows into (build).
# CMAKE_BUILD_PARALLEL_LEVEL, where set, caps the build's jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=all
case ${1:-} in
  --build-only) mode=build; shift ;;
  --release) mode=release; shift ;;
esac
if [[ $mode != all ]] && (($# > 0)); then
  echo "usage: windows.sh [--build-only | --release | CTEST_OPTION...]" >&2
  exit 2
fi

missing=()
command -v i686-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-i686-posix mingw-w64-tools)
command -v wine >/dev/null || missing+=(wine wine32:i386)
[[ -f /usr/include/doctest/doctest.h ]] || missing+=(doctest-dev)
compgen -G '/usr/share/wine/fonts/sserife.fon' >/dev/null || missing+=(fonts-wine)
if ((${#missing[@]})); then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

mkdir -p "${TOVRANE_WINDOWS_BUILD:-build-windows}"
build=$(cd "${TOVRANE_WINDOWS_BUILD:-build-windows}" && pwd)
linux=${TOVRANE_LINUX_BUILD:-build}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
local_sources=()
third_party=../shared/third-party
if [[ -d $third_party ]]; then
  mkdir -p "$build/pinned"
  while read -r file sum dir var; do
    echo "$sum  $third_party/$file" | sha256sum --check --quiet
    [[ -d $build/pinned/$dir ]] || tar -xzf "$third_party/$file" -C "$build/pinned"
    local_sources+=("-DFETCHCONTENT_SOURCE_DIR_$var=$build/pinned/$dir")
  done <<'LIST'
StormLib-9.22.tar.gz f8bbaa382abda7f28c3eee935c7270e4535518274c7733202de01faed8d74ca6 StormLib-9.22 STORMLIB
libjpeg-turbo-2.1.5.tar.gz 73e1c6f5755d0278852e4ade9931173558b53eef0e0cc263821d115314f3c38c libjpeg-turbo-2.1.5 LIBJPEG_TURBO
LIST
fi

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
  "${local_sources[@]}" >/dev/null
cmake --build "$build" -j"$jobs"

# What ships, to authors in the release zip and to players in bundles (the
# Debian package carries these too): the programs without their symbol
# tables, a third of their size, stripped by the toolchain's own strip. Only
# a program built anew is stripped anew, as strip stamps the time into it.
strip_tool=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt")
shipped=(mpqtovrane-pack mpqtovrane mpqtovrane-undo)
mkdir -p "$build/stripped"
for program in "${shipped[@]}"; do
  [[ $build/stripped/$program.exe -nt $build/bin/$program.exe ]] \
    || "$strip_tool" -o "$build/stripped/$program.exe" "$build/bin/$program.exe"
done
[[ $mode == build ]] && exit 0

# The release for mod authors: the three programs side by side, as
# mpqtovrane-pack.exe bundle finds the windows beside itself, with a README
# and the licences in CR LF for Notepad.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
release=mpqtovrane-$version-windows
make_release() {
  local stage=$build/release
  rm -rf "$stage"
  mkdir -p "$stage/$release"
  for program in "${shipped[@]}"; do
    cp "$build/stripped/$program.exe" "$stage/$release/"
  done
  sed -e "s/@VERSION@/$version/g" -e 's/\r*$/\r/' data/windows/README.txt >"$stage/$release/README.txt"
  sed -e 's/\r*$/\r/' LICENSE >"$stage/$release/mpqtovrane.LICENSE.txt"
  sed -e 's/\r*$/\r/' THIRD-PARTY-NOTICES-WINDOWS >"$stage/$release/THIRD-PARTY-NOTICES.txt"
  rm -f "$build/$release.zip"
  (cd "$stage" && cmake -E tar cf "$build/$release.zip.partial" --format=zip "$release")
  mv "$build/$release.zip.partial" "$build/$release.zip"
  echo "Release: $build/$release.zip, $(stat -c %s "$build/$release.zip") bytes"
  for program in "${shipped[@]}"; do
    echo "  $program.exe: $(stat -c %s "$build/stripped/$program.exe") bytes (unstripped $(stat -c %s "$build/bin/$program.exe"))"
  done
}

# A wine prefix of the build's own; its server is started once for every
# test and stopped at the end.
export WINEPREFIX=$build/wine WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
wineserver -p || {
  echo "a wine server runs in $WINEPREFIX already (another run, or one left over: WINEPREFIX=$WINEPREFIX wineserver -k ends it)" >&2
  exit 1
}
trap 'wineserver -k || true' EXIT
wineboot -i >/dev/null 2>&1
# Wine looks for its own bitmap faces in the prefix's Fonts folder only:
# there "MS Sans Serif" is the 8-point bitmap face of Windows, whose widths
# the text check counts; without it a TrueType face of other widths stands in.
cp -n /usr/share/wine/fonts/*.fon "$WINEPREFIX/drive_c/windows/Fonts/"

have_x() { command -v Xvfb >/dev/null && command -v xdotool >/dev/null; }
if [[ $mode == release ]]; then
  make_release
  if have_x; then
    bash tests/windows/run_release.sh "$build/$release.zip" "$build"
  else
    echo "(Xvfb or xdotool is missing: the release was made but not tried; scripts/install-deps.sh installs them)"
  fi
  exit 0
fi

(cd "$build" && ctest --output-on-failure "$@")

# The Linux build's mpqtovrane-pack bundles the Windows windows from where a
# system install keeps them, beside its own bin folder.
if [[ -d $linux/bin ]]; then
  mkdir -p "$linux/lib/mpqtovrane/windows"
  cp "$build/bin/mpqtovrane.exe" "$build/bin/mpqtovrane-undo.exe" "$linux/lib/mpqtovrane/windows/"
fi

# The game-archive corpus through mpqtovrane-pack.exe, read back by the Linux
# side's StormLib and smpq: it needs the Linux build (scripts/test.sh). Not
# when CTest was given a choice of tests.
checker=$linux/tests/test_windows_program
if (($# > 0)); then
  :
elif [[ -x $checker ]]; then
  TOVRANE_WINDOWS_PACK=$build/bin/mpqtovrane-pack.exe "$checker" -silent
else
  echo "($checker is not built: run scripts/test.sh first to check the Windows program on every kind of target)"
fi

# The window, driven under Xvfb as a player would; it takes the Linux
# build's demo maker. Its screenshots land in the build folder.
make_demo=$linux/scripts/demo/make_demo
if (($# > 0)); then
  exit 0
elif [[ -x $make_demo ]] && have_x; then
  bash tests/windows/run_window_e2e.sh "$make_demo" "$build/bin/mpqtovrane.exe" "$build"
  bash tests/windows/run_window_e2e.sh "$make_demo" "$build/bin/mpqtovrane.exe" "$build" "$linux/bin/mpqtovrane-pack"
  bash tests/windows/run_window_answers.sh "$linux/bin/mpqtovrane-pack" "$build/bin/mpqtovrane.exe" "$build"
  bash tests/windows/run_undo_window_e2e.sh "$linux/bin/mpqtovrane-pack" "$build/bin" "$build"
  # The Qt window's screenshot from the Linux suite, held to the same places.
  if [[ -f $linux/tests/e2e-startup.png ]]; then
    bash tests/windows/check_layout.sh "$linux/tests/e2e-startup.png" 0 0
  fi
else
  echo "($make_demo, Xvfb or xdotool is missing: run scripts/test.sh first to drive the Windows window)"
fi

# The release, as an author unzips and uses it and a player receives its
# bundle; smpq makes and reads the target, so it needs no Linux build.
make_release
if have_x; then
  bash tests/windows/run_release.sh "$build/$release.zip" "$build"
else
  echo "(Xvfb or xdotool is missing: the release was made but not tried)"
fi

# The Debian package with the Windows windows in it, whose installed
# mpqtovrane-pack makes Windows bundles; installed only where check_deb.sh
# would install (CI=true or TOVRANE_INSTALL_DEB=1, as root).
if [[ -x $make_demo ]] && have_x; then
  TOVRANE_WINDOWS_BUILD=$build bash scripts/package.sh >/dev/null
  mkdir -p "$build/package"
  bash tests/package/check_deb_windows.sh build-package "$make_demo" "$build/bin" "$build/package"
else
  echo "($make_demo, Xvfb or xdotool is missing: the package with the Windows windows was not checked)"
fi
