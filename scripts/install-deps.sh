#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12; with "demo" also the Korean fonts the
# window needs on a desktop, with "screenshots" also the virtual display and the tools that drive it,
# with "windows-qt" what building Qt for Windows needs, with "windows" the cross toolchain, Wine
# and what packs and signs the release.
# Safe to run again. Usage: scripts/install-deps.sh [demo] [screenshots] [windows-qt] [windows]
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-serialport-dev qt6-translations-l10n libgl-dev zlib1g-dev libdeflate-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix
)
for extra in "$@"; do
  case "$extra" in
    demo) packages+=(fonts-noto-cjk) ;;
    screenshots) packages+=(fonts-noto-cjk xvfb xauth xdotool imagemagick) ;;
    windows-qt) packages+=(dpkg-dev g++-mingw-w64-x86-64-posix libz-mingw-w64-dev perl python3) ;;
    windows) packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev mingw-w64-tools wine wine64
                        xvfb xauth fonts-noto-cjk binutils-mingw-w64-x86-64 nsis python3
                        osslsigncode openssl) ;;
    *) echo "install-deps: unknown group '$extra' (known: demo, screenshots, windows-qt, windows)" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
