#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when they are missing.
set -euo pipefail
pkgs=(cmake g++ ninja-build ccache clang libclang-rt-14-dev lld libgtest-dev libgmock-dev libbenchmark-dev
      zlib1g-dev libexpat1-dev iproute2
      qt6-base-dev xvfb xauth xdotool imagemagick fonts-dejavu-core libfftw3-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
