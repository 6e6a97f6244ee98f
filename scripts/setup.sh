#!/usr/bin/env bash
# Installs what building, testing and running Zendrix needs on Debian 12, as root.
# Quick when everything is already there: it only asks dpkg.
set -euo pipefail

# Each with its Depends only (no Recommends), so this list must name everything itself.
packages=(
  # building and testing
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev        # the fuzz targets (libFuzzer) and their sanitizers
  # the desktop app: Qt 6 Widgets, its form loader and its platform plugins (the offscreen
  # one for tests, xcb for a real display); the OpenGL headers are only a Recommends of
  # qt6-base-dev, but its CMake package refuses to load without them
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev libqt6uitools6 libqt6svg6 libgl-dev
  libqt6opengl6-dev qt6-qpa-plugins fonts-dejavu-core
  # installing the app for the desktop (update-mime-database, update-desktop-database), and
  # checking its AppStream metainfo (appstreamcli)
  shared-mime-info desktop-file-utils appstream
  # the Debian package (scripts/package.sh): cpack tells programs from other files with `file`;
  # dpkg-shlibdeps and dpkg-buildflags come with build-essential; lintian checks the package
  file lintian
  # the screenshot script: a virtual display, a window dump, the window's lookup by its title
  # (xwininfo), the keys it types into the window (xdotool) and a converter to PNG
  xvfb xauth x11-apps x11-utils xdotool imagemagick
  # the benchmark's peers, its timer, and the script checker
  gzip xz-utils zstd time shellcheck
  # the test that renders the manual pages without warnings
  man-db
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages: ${missing[*]}" >&2
  echo "setup: run as root (or install them) and try again" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
