#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need, when missing.
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config
  qt6-base-dev libarchive-dev zlib1g-dev nlohmann-json3-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libavfilter-dev libsdl2-dev ffmpeg
  libgtest-dev libgmock-dev libbenchmark-dev fonts-noto-cjk qt6-translations-l10n locales
  liblo-dev librtmidi-dev jackd2 dbus-daemon appstream desktop-file-utils shared-mime-info)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
