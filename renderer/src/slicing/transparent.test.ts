import { describe, expect, it } from 'vitest';
import { transparentCells } from './transparent';

describe('transparentCells', () => {
  it('finds the cells with no visible pixel, including one reaching past the image', () => {
    // 4 × 2 pixels, all transparent but one faint pixel at (2, 1).
    const data = new Uint8Array(4 * 2 * 4);
    data[(1 * 4 + 2) * 4 + 3] = 1;
    const cells = [
      { x: 0, y: 0, width: 2, height: 2 },
      { x: 2, y: 0, width: 2, height: 2 },
      { x: 3, y: 0, width: 4, height: 4 },
    ];
    expect(transparentCells(data, 4, 2, cells)).toEqual([true, false, true]);
  });
});
