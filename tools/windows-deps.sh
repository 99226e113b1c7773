#!/usr/bin/env bash
# Builds the libraries of the Windows build (tools/windows-build.sh) as static
# archives for x86_64-w64-mingw32, from Debian's own source packages at the
# versions the Linux build links: zlib, libpng, libjpeg-turbo, libwebp,
# giflib, libtiff, libdeflate and brotli, fetched with `apt-get source`;
# GoogleTest from the googletest package's sources in /usr/src/googletest;
# nlohmann-json's headers copied from nlohmann-json3-dev.
#
# Everything lands in build-windows/deps/ (VANTILO_WINDOWS_DEPS moves it): the
# sources in src/, the archives and headers in lib/ and include/. A library
# is built again only when its package's version changes (stamps/), so a
# second run does nothing. Needs the packages tools/deps.sh --test
# installs, and root (or sudo) once, to add the source lists to apt.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=${VANTILO_WINDOWS_DEPS:-$root/build-windows/deps}
host=x86_64-w64-mingw32
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=${VANTILO_JOBS:-2}
# Raise when a recipe below changes, so that every library is built again.
recipe=2

mkdir -p "$deps"/{src,stamps,include,lib}
export VANTILO_WINDOWS_DEPS=$deps

sudo_if_needed() {
  if [[ $(id -u) -ne 0 ]]; then sudo "$@"; else "$@"; fi
}

# A deb-src entry beside each Debian deb entry apt already reads, in a file
# of its own, so that `apt-get source` finds the same versions.
source_list=/etc/apt/sources.list.d/vantilo-deb-src.sources
enable_source_lists() {
  local wanted
  wanted=$(/usr/bin/python3 - "$source_list" <<'PY'
import glob, re, sys
own = sys.argv[1]
stanzas = []
def add(uris, suites, components, signed_by):
    if any("debian" in uri for uri in uris):
        entry = {"Types": "deb-src", "URIs": " ".join(uris), "Suites": " ".join(suites),
                 "Components": " ".join(components)}
        if signed_by:
            entry["Signed-By"] = signed_by
        if entry not in stanzas:
            stanzas.append(entry)
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    if path == own:
        continue
    for block in re.split(r"\n\s*\n", open(path).read()):
        fields = {}
        for line in block.splitlines():
            if line.startswith("#") or ":" not in line or line[0].isspace():
                continue
            key, value = line.split(":", 1)
            fields[key.strip()] = value.strip()
        if "deb" in fields.get("Types", "").split() and fields.get("Enabled", "yes") != "no":
            add(fields.get("URIs", "").split(), fields.get("Suites", "").split(),
                fields.get("Components", "").split(), fields.get("Signed-By", ""))
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path).read().splitlines()
    except OSError:
        continue
    for line in lines:
        words = line.split("#", 1)[0].split()
        if len(words) < 3 or words[0] != "deb":
            continue
        signed_by = ""
        if words[1].startswith("["):
            options = []
            while words and not words[1].endswith("]"):
                options.append(words.pop(1))
            options.append(words.pop(1))
            match = re.search(r"signed-by=(\S+?)\]?$", " ".join(options).strip("[]"))
            signed_by = match.group(1) if match else ""
        add([words[1]], [words[2]], words[3:], signed_by)
print("# Debian's source packages for tools/windows-deps.sh: the same archives")
print("# and suites as the deb entries.")
print("\n\n".join("\n".join(f"{key}: {value}" for key, value in entry.items()) for entry in stanzas))
PY
)
  if [[ ! -f $source_list ]] || [[ "$(cat "$source_list")" != "$wanted" ]]; then
    echo "Adding Debian's source lists: $source_list"
    printf '%s\n' "$wanted" | sudo_if_needed tee "$source_list" >/dev/null
    sudo_if_needed apt-get update -qq
  fi
}

# The source package and version behind an installed binary package.
source_of() {
  dpkg-query -W -f='${source:Package} ${source:Version}' "$1"
}

# Whether the library `name` must be built: its stamp names another version.
needs_build() {
  [[ "$(cat "$deps/stamps/$1" 2>/dev/null)" != "$2 recipe $recipe" ]]
}

done_build() {
  echo "$2 recipe $recipe" >"$deps/stamps/$1"
}

# Unpacks the source package (with Debian's patches applied) into
# src/NAME-UPSTREAM and prints that folder. When the archive no longer holds
# the installed version (a security update replaced it), the newest source of
# the same upstream version is taken: what tools/deps.sh installs on a fresh
# machine, differing only in Debian's patches.
fetch() {
  local package=$1 version=$2
  local upstream=${version#*:}
  upstream=${upstream%-*}
  local folder="$deps/src/$package-$upstream"
  if [[ ! -d $folder ]]; then
    # apt may pick another suite's record for a version it has twice;
    # PACKAGE/SUITE asks for one suite's.
    local candidate suite
    for candidate in "$version" $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -rV); do
      local candidate_upstream=${candidate#*:}
      [[ ${candidate_upstream%-*} == "$upstream" ]] || continue
      if [[ $candidate != "$version" ]]; then
        echo "$package $version cannot be fetched; trying its source $candidate" >&2
      fi
      if (cd "$deps/src" && apt-get source -qq "$package=$candidate" >&2 2>/dev/null); then
        break
      fi
      for suite in $(sed -n 's/^Suites: //p' "$source_list"); do
        if [[ $(apt-get source --print-uris -qq "$package/$suite" 2>/dev/null | grep -c "_${candidate#*:}.dsc") -gt 0 ]] &&
          (cd "$deps/src" && apt-get source -qq "$package/$suite" >&2 2>/dev/null); then
          break 2
        fi
      done
    done
  fi
  [[ -d $folder ]] || { echo "apt-get source $package gave no $folder" >&2; exit 1; }
  echo "$folder"
}

# compile_archive SOURCE NAME ARCHIVE FILE...: the C files FILE.c of SOURCE
# compiled into lib/ARCHIVE.
compile_archive() {
  local source=$1 name=$2 archive=$3
  shift 3
  local work=$deps/work/$name
  rm -rf "$work" && mkdir -p "$work"
  local file
  for file in "$@"; do
    nice $host-gcc-posix -O2 -I"$source" -c "$source/$file.c" -o "$work/${file//\//_}.o"
  done
  rm -f "$deps/lib/$archive"
  $host-gcc-ar-posix rcs "$deps/lib/$archive" "$work"/*.o
}

cmake_library() {
  local source=$1 name=$2
  shift 2
  rm -rf "$deps/work/$name"
  nice cmake -S "$source" -B "$deps/work/$name" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" \
    -DCMAKE_INSTALL_LIBDIR="$deps/lib" -DBUILD_SHARED_LIBS=OFF "$@" >"$deps/work/$name.log"
  nice cmake --build "$deps/work/$name" -j "$jobs" >>"$deps/work/$name.log"
  cmake --install "$deps/work/$name" >>"$deps/work/$name.log"
}

# build NAME BINARY [installed]: BINARY is the -dev package whose source
# package is built; "installed" when its sources come with a package
# already on the machine instead of apt-get source.
build() {
  local name=$1 binary=$2 origin=${3:-fetch}
  local package version
  read -r package version <<<"$(source_of "$binary")"
  if ! needs_build "$name" "$package $version"; then
    return
  fi
  echo "Building $package $version for Windows"
  local source=
  if [[ $origin == fetch ]]; then
    source=$(fetch "$package" "$version")
  fi
  "build_$name" "$source"
  done_build "$name" "$package $version"
}

# Debian's zlib source has no Windows makefile; the library is its C files.
build_zlib() {
  compile_archive "$1" zlib libz.a adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast \
    inflate inftrees trees uncompr zutil
  install -m 644 "$1/zlib.h" "$1/zconf.h" "$deps/include/"
  mkdir -p "$deps/lib/pkgconfig"
  cat >"$deps/lib/pkgconfig/zlib.pc" <<EOF
prefix=$deps
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: zlib
Description: zlib compression library
Version: $(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$1/zlib.h")
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
EOF
}

# libdeflate 1.14 has a makefile only; the library is its C files.
build_deflate() {
  compile_archive "$1" deflate libdeflate.a lib/adler32 lib/crc32 lib/deflate_compress lib/deflate_decompress \
    lib/gzip_compress lib/gzip_decompress lib/utils lib/zlib_compress lib/zlib_decompress lib/x86/cpu_features
  install -m 644 "$1/libdeflate.h" "$deps/include/"
  mkdir -p "$deps/lib/pkgconfig"
  cat >"$deps/lib/pkgconfig/libdeflate.pc" <<EOF
prefix=$deps
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: libdeflate
Description: Fast implementation of DEFLATE, zlib, and gzip
Version: $(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[^"]*"\(.*\)"/\1/p' "$1/libdeflate.h")
Libs: -L\${libdir} -ldeflate
Cflags: -I\${includedir}
EOF
}

build_png() {
  cmake_library "$1" png -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_LIBRARY="$deps/lib/libz.a" -DZLIB_INCLUDE_DIR="$deps/include"
}

build_jpeg() {
  cmake_library "$1" jpeg -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON \
    -DCMAKE_ASM_NASM_COMPILER=nasm
}

build_webp() {
  cmake_library "$1" webp -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF \
    -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF
}

# giflib's Makefile builds a shared library and tools; the library is its
# few C files.
build_gif() {
  compile_archive "$1" gif libgif.a dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize
  install -m 644 "$1/gif_lib.h" "$deps/include/"
}

build_tiff() {
  cmake_library "$1" tiff -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF \
    -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=ON -Djpeg=ON -Dzlib=ON -Dlibdeflate=ON \
    -DZLIB_LIBRARY="$deps/lib/libz.a" -DZLIB_INCLUDE_DIR="$deps/include" \
    -DJPEG_LIBRARY="$deps/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$deps/include" \
    -DDeflate_LIBRARY="$deps/lib/libdeflate.a" -DDeflate_INCLUDE_DIR="$deps/include" \
    -DWebP_LIBRARY="$deps/lib/libwebp.a" -DWebP_INCLUDE_DIR="$deps/include"
}

build_brotli() {
  cmake_library "$1" brotli -DBROTLI_DISABLE_TESTS=ON
}

# GoogleTest is not fetched: the googletest package is its source.
build_gtest() {
  cmake_library /usr/src/googletest gtest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

build_json() {
  rm -rf "$deps/include/nlohmann" "$deps/share/cmake/nlohmann_json"
  mkdir -p "$deps/share/cmake"
  cp -r /usr/include/nlohmann "$deps/include/"
  cp -r /usr/share/cmake/nlohmann_json "$deps/share/cmake/"
}

enable_source_lists
mkdir -p "$deps/work"
build zlib zlib1g-dev
build deflate libdeflate-dev
build png libpng-dev
build jpeg libjpeg62-turbo-dev
build webp libwebp-dev
build gif libgif-dev
build tiff libtiff-dev
build brotli libbrotli-dev
build gtest googletest installed
build json nlohmann-json3-dev installed
