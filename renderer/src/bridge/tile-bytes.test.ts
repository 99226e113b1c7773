import { describe, expect, it } from 'vitest';
import { unpackTile } from './tile-bytes';

/** The program's filter, written plainly: each sample less the one of the pixel to its left. */
function filter(rgba: number[], width: number, height: number, channels: 3 | 4): Uint8Array {
  const out: number[] = [];
  for (let y = 0; y < height; y += 1)
    for (let x = 0; x < width; x += 1)
      for (let c = 0; c < channels; c += 1) {
        const here = rgba[(y * width + x) * 4 + c] as number;
        const left = x === 0 ? 0 : (rgba[(y * width + x - 1) * 4 + c] as number);
        out.push((here - left + 256) & 255);
      }
  return new Uint8Array(out);
}

function noise(width: number, height: number, opaque: boolean, seed: number): number[] {
  const out: number[] = [];
  let s = seed;
  for (let i = 0; i < width * height * 4; i += 1) {
    s = (s * 1103515245 + 12345) & 0x7fffffff;
    out.push(opaque && i % 4 === 3 ? 255 : s & 255);
  }
  return out;
}

describe('unpackTile', () => {
  it.each([
    { name: 'opaque, sent as RGB', width: 5, height: 3, channels: 3 as const },
    { name: 'with alpha, sent as RGBA', width: 5, height: 3, channels: 4 as const },
    { name: 'one pixel', width: 1, height: 1, channels: 3 as const },
    { name: 'a last partial column', width: 44, height: 256, channels: 4 as const },
  ])('gives back the samples: $name', ({ width, height, channels }) => {
    const rgba = noise(width, height, channels === 3, width * 31 + height);
    expect(Array.from(unpackTile(filter(rgba, width, height, channels), width, height))).toEqual(rgba);
  });

  it.each([
    { name: 'too few bytes', bytes: 14, width: 5, height: 1 },
    { name: 'between the two forms', bytes: 17, width: 5, height: 1 },
    { name: 'no pixels', bytes: 0, width: 0, height: 3 },
  ])('refuses a size that fits neither form: $name', ({ bytes, width, height }) => {
    expect(() => unpackTile(new Uint8Array(bytes), width, height)).toThrow(/bytes for/);
  });
});
