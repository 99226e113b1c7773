// A tile as the program packs it for the trip (see the tile route): after
// inflating, rows of samples each less those of the pixel to its left, three
// a pixel (RGB, every pixel opaque) or four (RGBA). Back to 8-bit RGBA here.

/** The RGBA samples of a width × height tile from its inflated bytes; throws when their size fits neither form. */
export function unpackTile(filtered: Uint8Array, width: number, height: number): Uint8ClampedArray<ArrayBuffer> {
  const pixels = width * height;
  const channels = pixels > 0 ? filtered.length / pixels : 0;
  if (channels !== 3 && channels !== 4) throw new Error(`tile of ${filtered.length} bytes for ${width} × ${height}`);
  const out = new Uint8ClampedArray(pixels * 4);
  let i = 0;
  let o = 0;
  for (let y = 0; y < height; y += 1) {
    let r = 0;
    let g = 0;
    let b = 0;
    // Opaque tiles come without alpha; with it, the row starts from 0 like the colours.
    let a = channels === 4 ? 0 : 255;
    for (let x = 0; x < width; x += 1) {
      r = (r + (filtered[i] as number)) & 255;
      g = (g + (filtered[i + 1] as number)) & 255;
      b = (b + (filtered[i + 2] as number)) & 255;
      if (channels === 4) a = (a + (filtered[i + 3] as number)) & 255;
      i += channels;
      out[o] = r;
      out[o + 1] = g;
      out[o + 2] = b;
      out[o + 3] = a;
      o += 4;
    }
  }
  return out;
}
