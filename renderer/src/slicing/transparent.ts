// Which grid cells hold nothing but fully transparent pixels: a sprite
// sheet's unused cells, which would otherwise be written as empty files.
import type { Rect } from '../canvas/geometry';

/** For each cell, whether every pixel inside the image has alpha 0 (RGBA rows of `width` pixels). */
export function transparentCells(data: Uint8Array | Uint8ClampedArray, width: number, height: number, cells: readonly Rect[]): boolean[] {
  return cells.map((c) => {
    const x0 = Math.max(0, c.x);
    const y0 = Math.max(0, c.y);
    const x1 = Math.min(width, c.x + c.width);
    const y1 = Math.min(height, c.y + c.height);
    for (let y = y0; y < y1; y += 1) {
      const row = y * width * 4;
      for (let o = row + x0 * 4 + 3, end = row + x1 * 4; o < end; o += 4) {
        if (data[o] !== 0) return false;
      }
    }
    return true;
  });
}
