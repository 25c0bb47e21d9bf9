#!/usr/bin/env bash
# Builds the Debian package: installs what is missing, cross-builds the
# Windows windows (scripts/windows.sh --build-only, in TOVRANE_WINDOWS_BUILD,
# build-windows by default) for the package to carry, builds the programs in
# build-package (Release, the tests left out) and runs cpack. Prints the
# package's path. CMAKE_BUILD_PARALLEL_LEVEL, where set, caps the jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/windows.sh --build-only >/dev/null
windows=$(cd "${TOVRANE_WINDOWS_BUILD:-build-windows}/stripped" && pwd)
# cpack builds only what the package holds, which is built here: not the
# tests and tools of "all" that its install step would otherwise build first.
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DTOVRANE_WINDOWS_WINDOWS="$windows" \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build build-package -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  --target mpqtovrane mpqtovrane-pack mpqtovrane-undo icons man_pages changelog
(cd build-package && cpack -G DEB >/dev/null)
ls "$PWD"/build-package/mpqtovrane_*.deb
