#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, and
# only those that are missing, so that repeated runs cost nothing. Packages
# named as arguments are installed as well (fuzzing needs clang's runtime).
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev libxcb1-dev
  libstorm-dev libtomcrypt-dev libbz2-dev libjpeg62-turbo-dev zlib1g-dev
  smpq valgrind doctest-dev unzip
  dpkg-dev file lintian desktop-file-utils man-db
  xvfb xauth xdotool x11-utils imagemagick
  fonts-dejavu-core
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
