#!/usr/bin/env bash
# Installs the Debian packages (Debian 12 or later, apt) of the sets named,
# when they are missing. As root it uses apt-get; otherwise it names what to
# install. On a fresh Debian 12, server is about 96 packages (430 MB),
# build about 270 (770 MB), with test about 420 (1.3 GB), and with web as well
# about 470 (2.8 GB: chromium, emscripten).
#   server   the compiler and the libraries of the program without its window
#            (make server, make package); comes with every other set
#   build    also the window's libraries (make run, make build)
#   package  building the Debian package (make package)
#   test     the tests (make test and the other test targets); needs build
#   web      the web page and its browser tests (make web, make test-web)
#   compat   the terminals that need OpenGL or a session bus (make compat)
# No set named: build and test.
set -euo pipefail
declare -A sets=(
  [server]="build-essential cmake ninja-build pkg-config libsoxr-dev libebur128-dev nlohmann-json3-dev nettle-dev"
  [build]="libsdl2-dev libsdl2-ttf-dev libx11-dev fonts-pc"
  [package]="dpkg-dev file"
  [test]="libsdl2-dev libsdl2-ttf-dev libx11-dev fonts-pc
          googletest libgtest-dev clang-format clang-tidy libvterm-dev libpng-dev xvfb openbox clang
          libclang-rt-14-dev strace bindfs fuse3 python3 xterm rxvt-unicode tmux x11-apps x11-utils xdotool
          screen stterm mlterm
          fonts-dejavu-core ansilove xinetd man-db systemd dpkg-dev file"
  [web]="emscripten chromium python3 lighttpd lighttpd-mod-deflate"
  [compat]="alacritty kitty zutty libegl-mesa0 libgl1-mesa-dri konsole xfce4-terminal dbus-daemon"
)
wanted=("$@")
[ ${#wanted[@]} -eq 0 ] && wanted=(build test)
read -ra packages <<<"${sets[server]}"
for set in "${wanted[@]}"; do
  if [ -z "${sets[$set]+x}" ]; then
    echo "install-deps.sh: no set \"$set\" (server, build, package, test, web, compat)" >&2
    exit 2
  fi
  read -ra more <<<"${sets[$set]}"
  packages+=("${more[@]}")
done
missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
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
