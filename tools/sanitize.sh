#!/usr/bin/env bash
# Builds the backend, the command line and the unit tests with AddressSanitizer
# and UndefinedBehaviorSanitizer into build-asan/ and runs the unit tests there.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${VANTILO_JOBS:-2}
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTILO_SANITIZE=ON -DVANTILO_BUILD_SHELL=OFF \
  -DVANTILO_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs" --target vantilo_tests vantilo-cli
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# One process for the whole suite: per-test processes would pay the
# sanitizers' start-up cost eight hundred times.
build-asan/tests/vantilo_tests --gtest_brief=1
