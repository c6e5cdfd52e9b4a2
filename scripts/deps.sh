#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the run and the package
# builds (dpkg-dev and file for CPack's dependency list) need, if any is
# missing.  Safe to call again: it does nothing when all are present.
set -euo pipefail
packages=(cmake ninja-build g++ clang libclang-rt-14-dev clang-format-14 ccache pkg-config python3
          libgtest-dev libgmock-dev libbenchmark-dev
          libfuse3-dev fuse3 dosfstools mtools
          qt6-base-dev dpkg-dev file)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
