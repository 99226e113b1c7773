import { describe, expect, it } from 'vitest';
import type { Rect } from '../canvas/geometry';
import { SpatialIndex } from './spatial';

// Three slices: a small one, a large one overlapping it, and one far away.
const rects: Rect[] = [
  { x: 10, y: 10, width: 20, height: 20 },
  { x: 0, y: 0, width: 100, height: 50 },
  { x: 5000, y: 3000, width: 8, height: 8 },
];
const index = new SpatialIndex(rects);

describe('SpatialIndex.hit', () => {
  it.each<[string, number, number, number]>([
    ['the later slice is on top', 15, 15, 1],
    ['inside only the large one', 60, 40, 1],
    ['the right edge is outside', 100, 10, -1],
    ['the last pixel is inside', 99.5, 49.5, 1],
    ['far slice', 5007, 3007, 2],
    ['empty space', 400, 400, -1],
    ['left of the image', -3, 5, -1],
  ])('%s', (_name, x, y, expected) => {
    expect(index.hit(x, y)).toBe(expected);
  });
});

describe('SpatialIndex.query', () => {
  it.each<[string, Rect, number[]]>([
    ['a marquee over the corner finds both overlapping slices', { x: 12, y: 12, width: 3, height: 3 }, [0, 1]],
    ['touching an edge is not overlapping', { x: 100, y: 0, width: 10, height: 10 }, []],
    ['a box around everything finds each slice once', { x: -10, y: -10, width: 6000, height: 4000 }, [0, 1, 2]],
    ['a box near the far slice', { x: 4990, y: 2990, width: 11, height: 11 }, [2]],
  ])('%s', (_name, area, expected) => {
    expect(index.query(area)).toEqual(expected);
  });

  it('agrees with a scan of every slice on a large random layout', () => {
    let seed = 7;
    const rnd = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const many: Rect[] = Array.from({ length: 10_000 }, () => ({ x: rnd(8000), y: rnd(8000), width: 1 + rnd(120), height: 1 + rnd(120) }));
    const big = new SpatialIndex(many);
    for (let k = 0; k < 50; k += 1) {
      const area = { x: rnd(8000), y: rnd(8000), width: 1 + rnd(600), height: 1 + rnd(600) };
      const scan = many.flatMap((r, i) =>
        r.x < area.x + area.width && area.x < r.x + r.width && r.y < area.y + area.height && area.y < r.y + r.height ? [i] : [],
      );
      expect(big.query(area)).toEqual(scan);
      const px = area.x + 0.5;
      const py = area.y + 0.5;
      const under = many.flatMap((r, i) => (px >= r.x && px < r.x + r.width && py >= r.y && py < r.y + r.height ? [i] : []));
      const top = under.length ? (under[under.length - 1] as number) : -1;
      expect(big.hit(px, py)).toBe(top);
    }
  });
});
