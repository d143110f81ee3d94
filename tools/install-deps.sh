#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are
# missing. As root it uses apt-get; otherwise it names what to install.
# The terminals are for the compatibility test (tests/compat).
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config googletest libgtest-dev
          clang-format clang-tidy libsdl2-dev libsdl2-ttf-dev libsoxr-dev fonts-pc libvterm-dev xvfb openbox libx11-dev libpng-dev
          clang libclang-rt-14-dev strace emscripten chromium python3
          xterm rxvt-unicode tmux screen stterm mlterm x11-apps x11-utils xdotool fonts-dejavu-core ansilove)
# `--compat`: also the terminals that need OpenGL or a session bus, for make compat.
if [ "${1:-}" = "--compat" ]; then
  packages+=(alacritty kitty zutty libegl-mesa0 libgl1-mesa-dri konsole xfce4-terminal dbus-daemon)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
