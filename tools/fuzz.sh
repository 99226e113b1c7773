#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ and runs each one, one
# after the other, for SECONDS (default 30) with its seed corpus. Every crash,
# leak or timeout input is copied to tests/fuzz/regressions/<target>/, where
# the unit tests replay it; the script then fails.
#
#   tools/fuzz.sh [SECONDS] [TARGET...]      e.g. tools/fuzz.sh 600 bmp ico
#
# The Debian codec libraries are not instrumented, so the load and open_image
# targets mostly exercise our glue around them.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
build=build-fuzz
jobs=${VANTILO_JOBS:-2}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTILO_FUZZ=ON -DVANTILO_BUILD_SHELL=OFF -DVANTILO_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build "$build" -j "$jobs" --target vantilo_fuzz_all

fuzz_dir=$build/tests/fuzz

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=(bmp ico load metadata open_image bridge_args config pad_color slice_names templates)
fi

failed=()
for target in "${targets[@]}"; do
  echo "== fuzz $target for ${seconds}s"
  rm -rf "$fuzz_dir/artifacts/$target" && mkdir -p "$fuzz_dir/artifacts/$target"
  # The same command line as the CTest entry, with the run time given here.
  if ! ctest --test-dir "$build" -R "^fuzz_${target}\$" -V \
       --timeout $((seconds + 120)) >"$fuzz_dir/$target.log" 2>&1 ||
     ! grep -q "100% tests passed" "$fuzz_dir/$target.log"; then
    failed+=("$target")
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb|DONE +cov:|Done [0-9]+ runs" "$fuzz_dir/$target.log" | tail -3 || true
  shopt -s nullglob
  for artifact in "$fuzz_dir/artifacts/$target"/*; do
    mkdir -p "tests/fuzz/regressions/$target"
    cp "$artifact" "tests/fuzz/regressions/$target/"
    echo "kept tests/fuzz/regressions/$target/$(basename "$artifact")"
  done
  shopt -u nullglob
done

if [[ ${#failed[@]} -ne 0 ]]; then
  echo "fuzz targets that failed: ${failed[*]} (logs in $fuzz_dir/<target>.log)" >&2
  exit 1
fi
