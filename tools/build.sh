#!/usr/bin/env bash
# Builds the web interface (when it has changed or was never built) and the
# native programs into build/. Used by ./run and ./test.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -f renderer/package.json ]]; then
  # npm ci is skipped while node_modules matches the lock file.
  if [[ ! -f renderer/node_modules/.package-lock.json ]] ||
     ! cmp -s renderer/package-lock.json renderer/node_modules/.vantilo-lock.json 2>/dev/null; then
    (cd renderer && npm ci --no-audit --no-fund && cp package-lock.json node_modules/.vantilo-lock.json)
  fi
  (cd renderer && npm run build)
fi

jobs=${VANTILO_JOBS:-2}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build -j "$jobs"
