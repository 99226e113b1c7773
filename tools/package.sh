#!/usr/bin/env bash
# Builds the Debian package of both programs from the CMake build
# (build/vantilo_<version>_amd64.deb) and checks it with lintian, failing when
# lintian reports an error or a warning (its informational tags are listed
# only). Used by tools/package-test.sh, which ./test runs.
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

# CPack installs the build into its staging folder, and builds whatever is out
# of date first, so it runs under the build lock too.
flock /tmp/vantilo-build.lock sh -c 'tools/build.sh && cd build && cpack -G DEB'

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build/CPackConfig.cmake)
deb=build/vantilo_${version}_amd64.deb
[[ -f $deb ]] || { echo "package.sh: $deb was not made" >&2; exit 1; }
echo "Package: $deb"
dpkg-deb --field "$deb"
echo "Lintian:"
# --tag-display-limit 0 shows every finding, information included; only
# errors and warnings fail.
lintian --display-info --tag-display-limit 0 --fail-on error,warning "$deb"
echo "Lintian: no errors or warnings."
