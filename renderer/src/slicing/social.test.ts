import { describe, expect, it } from 'vitest';
import { socialGrid } from './social';

describe('socialGrid', () => {
  it('3 × 2 squares over the centre of a 1000 × 500 picture, bottom right posted first', () => {
    const tiles = socialGrid(1000, 500, 3, 2);
    expect(tiles).not.toBeNull();
    // 250-pixel squares: 750 × 500, centred with 125 pixels left over on each side.
    expect(tiles?.map((t) => [t.post, t.row, t.column, t.x, t.y, t.width, t.height])).toEqual([
      [1, 2, 3, 625, 250, 250, 250],
      [2, 2, 2, 375, 250, 250, 250],
      [3, 2, 1, 125, 250, 250, 250],
      [4, 1, 3, 625, 0, 250, 250],
      [5, 1, 2, 375, 0, 250, 250],
      [6, 1, 1, 125, 0, 250, 250],
    ]);
  });

  it.each<[string, number, number, number, number]>([
    ['more columns than pixels', 2, 100, 3, 1],
    ['zero rows', 100, 100, 3, 0],
    ['not a number', 100, 100, Number.NaN, 3],
  ])('%s: no grid', (_, width, height, columns, rows) => {
    expect(socialGrid(width, height, columns, rows)).toBeNull();
  });
});
