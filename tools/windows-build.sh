#!/usr/bin/env bash
# Cross-builds vantilo-cli.exe and the backend's unit tests (vantilo_tests.exe)
# for 64-bit Windows into build-windows/build/, with Debian's mingw-w64 and the
# static libraries of tools/windows-deps.sh (built first when missing or out
# of date). The window program stays Linux-only (docs/windows.md).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/windows-deps.sh
jobs=${VANTILO_JOBS:-2}
cmake -S . -B build-windows/build -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DVANTILO_BUILD_SHELL=OFF -DVANTILO_BUILD_BENCH=OFF "$@" >/dev/null
nice cmake --build build-windows/build -j "$jobs" --target vantilo-cli vantilo_tests
