#!/usr/bin/env bash
# Installs the Debian packages that building and testing Vantilo need, when
# they are missing. Safe to run again: it does nothing when all are present.
set -euo pipefail

# Build: compiler, CMake, Ninja, the codec libraries, JSON, Brotli, GTK/WebKit.
BUILD_PACKAGES=(
  g++ cmake ninja-build pkg-config git
  nlohmann-json3-dev
  libpng-dev libjpeg62-turbo-dev libwebp-dev libgif-dev libtiff-dev zlib1g-dev libdeflate-dev
  libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
)

# Running: a font with the interface's Chinese glyphs. Without one every
# Chinese character of the window is drawn as an empty box.
RUN_PACKAGES=(
  fonts-noto-cjk
)

# Tests: GoogleTest, Google Benchmark, the formatter, clang for the fuzzers,
# Xvfb and the WebDriver for the end-to-end tests, Pillow as a resampling reference;
# for the Debian package's test (tools/package-test.sh): the package tools and
# lintian, the desktop file and AppStream validators, xwininfo and a session bus;
# for the Windows build (tools/windows-test.sh): mingw-w64 with POSIX threads,
# NASM for libjpeg-turbo's SIMD code, Wine to run the tests (dpkg-dev's
# dpkg-source unpacks the libraries' Debian source packages).
TEST_PACKAGES=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format libclang-rt-14-dev
  xvfb xauth webkit2gtk-driver dbus-x11
  python3 python3-pil time
  util-linux
  dpkg-dev lintian desktop-file-utils appstream x11-utils dbus-daemon
  g++-mingw-w64-x86-64-posix nasm wine64
)

want=("${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}")
if [[ "${1:-}" == "--test" ]]; then
  want+=("${TEST_PACKAGES[@]}")
fi

missing=()
for package in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

# Node.js and npm build the web interface. A machine that already has them
# (from any source) keeps its own; otherwise Debian's are installed.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    SUDO=sudo
  else
    SUDO=
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
