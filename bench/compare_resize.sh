#!/usr/bin/env bash
# The peers' side of resize_notes.md: a 6000 x 4000 8-bit RGB image scaled to
# 50 % with Lanczos-3 by libvips, ImageMagick and Pillow, one thread each,
# with the cheapest input and output each offers (libvips' own .v format,
# raw RGB for ImageMagick, an in-memory image for Pillow). Prints the CPU
# time (user + system) and peak resident size of each run; for the command
# line tools, a plain copy through the same formats is printed too, so that
# the resize itself is the difference. Needs bench/deps.sh's peers.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" <<'PY'
import sys
from PIL import Image
Image.effect_noise((6000, 4000), 40).convert("RGB").save(sys.argv[1] + "/src.tif")
PY
vips copy "$work/src.tif" "$work/src.v"
vips rawsave "$work/src.tif" "$work/src.rgb"
measure() { /usr/bin/time -f "%U %S %M" "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "cpu %.2f s  peak %.0f MiB\n", $1 + $2, $3 / 1024}'; }
export VIPS_CONCURRENCY=1 OMP_NUM_THREADS=1 MAGICK_THREAD_LIMIT=1
for run in 1 2 3; do
  echo "libvips resize: $(measure vips resize "$work/src.v" "$work/out.v" 0.5 --kernel lanczos3)"
  echo "libvips copy:   $(measure vips copy "$work/src.v" "$work/copy.v")"
  echo "ImageMagick resize: $(measure convert-im6.q16 -size 6000x4000 -depth 8 "rgb:$work/src.rgb" -filter Lanczos -resize 50% "rgb:$work/out.rgb")"
  echo "ImageMagick copy:   $(measure convert-im6.q16 -size 6000x4000 -depth 8 "rgb:$work/src.rgb" "rgb:$work/copy.rgb")"
  /usr/bin/python3 - "$work" <<'PY'
import resource, sys, time
from PIL import Image
image = Image.open(sys.argv[1] + "/src.tif")
image.load()
start = time.process_time()
image.resize((3000, 2000), Image.LANCZOS)
print("Pillow resize: cpu %.2f s  peak %.0f MiB" % (time.process_time() - start,
      resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024))
PY
done
