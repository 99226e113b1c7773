#!/usr/bin/env bash
# Installs the peers the benchmark compares against, when they are missing:
# the libvips command line, ImageMagick, Pillow and jpegtran from Debian, sharp from npm
# (into bench/node, from its lock file), and the Rust `image` crate's peer
# (bench/rust, built offline from Debian's packaged crates). Safe to run again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

PACKAGES=(libvips-tools imagemagick python3-pil time libjpeg-turbo-progs cargo librust-image-dev)
missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  SUDO=
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# sharp ships prebuilt binaries inside its npm packages. A failed install is
# reported and the benchmark goes on without it.
if command -v npm >/dev/null && [[ ! -d "$here/node/node_modules/sharp" ]]; then
  (cd "$here/node" && npm ci --no-audit --no-fund >&2) || echo "sharp could not be installed; it is left out" >&2
fi

# The Rust `image` crate, from /usr/share/cargo/registry only (no network), with
# Debian's own cargo, which reads the lock file's format.
peer="$here/work/rust-target/release/image-rs-peer"
if [[ -x /usr/bin/cargo && ! -x "$peer" ]]; then
  mkdir -p "$here/work/cargo"
  cat > "$here/work/cargo/config.toml" <<'CONFIG'
[source.crates-io]
replace-with = "debian"
[source.debian]
directory = "/usr/share/cargo/registry"
[net]
offline = true
CONFIG
  CARGO_HOME="$here/work/cargo" CARGO_TARGET_DIR="$here/work/rust-target" RUSTC=/usr/bin/rustc \
    /usr/bin/cargo build --release --quiet --manifest-path "$here/rust/Cargo.toml" >&2 ||
    echo "the Rust image crate's peer could not be built; it is left out" >&2
fi
