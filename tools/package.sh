#!/usr/bin/env bash
# Builds the Debian package of both programs from the CMake build
# (build/vantilo_<version>_amd64.deb) and checks it with lintian, whose
# findings are listed; they do not fail the script, the package is still
# worth looking at. Not part of ./test.
set -euo pipefail
cd "$(dirname "$0")/.."

# dpkg-shlibdeps computes the package's Depends from the programs' libraries.
missing=()
command -v dpkg-shlibdeps >/dev/null || missing+=(dpkg-dev)
command -v lintian >/dev/null || missing+=(lintian)
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

flock /tmp/vantilo-build.lock tools/build.sh
(cd build && cpack -G DEB)

deb=$(ls -t build/vantilo_*_amd64.deb | head -n 1)
echo "Package: $deb"
dpkg-deb --field "$deb"
echo "Lintian:"
# --tag-display-limit 0 shows every finding; lintian exits non-zero when it
# finds errors, which is reported here rather than stopping the script.
lintian --display-info --tag-display-limit 0 "$deb" || echo "(lintian exited with status $?)"
