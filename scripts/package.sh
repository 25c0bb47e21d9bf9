#!/usr/bin/env bash
# Builds the Debian package: installs what is missing, builds the programs in
# build-package (Release, the tests left out) and runs cpack. Prints the
# package's path.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-package -j"$(nproc)" --target mpqtovrane mpqtovrane-pack icons man_pages changelog
(cd build-package && cpack -G DEB >/dev/null)
ls "$PWD"/build-package/mpqtovrane_*.deb
