import { describe, expect, it } from 'vitest';
import type { Rect } from '../canvas/geometry';
import { cropSlices, markOutside, placementOf, scaleSlices, type Movable } from './transform';

const slice = (x: number, y: number, width: number, height: number, enabled = true): Movable => ({ rect: { x, y, width, height }, enabled });

describe('placementOf', () => {
  const image = { width: 100, height: 50 };
  it.each<[string, Rect, string]>([
    ['whole image', { x: 0, y: 0, width: 100, height: 50 }, 'inside'],
    ['touching the right edge from inside', { x: 90, y: 0, width: 10, height: 10 }, 'inside'],
    ['one pixel past the right edge', { x: 91, y: 0, width: 10, height: 10 }, 'partial'],
    ['starting on the right edge', { x: 100, y: 0, width: 10, height: 10 }, 'outside'],
    ['below the image', { x: 0, y: 60, width: 10, height: 10 }, 'outside'],
    ['zero width', { x: 5, y: 5, width: 0, height: 10 }, 'outside'],
  ])('%s', (_, rect, expected) => {
    expect(placementOf(rect, image)).toBe(expected);
  });
});

describe('cropSlices', () => {
  it('a 3 × 3 grid on 6000 × 4000 cropped to the left 4000 × 4000: the right column is left outside, the middle one clipped', () => {
    const grid: Movable[] = [];
    for (let r = 0; r < 3; r += 1) for (let c = 0; c < 3; c += 1) grid.push(slice(c * 2000, r * 1333, 2000, 1333));
    const out = cropSlices(grid, { x: 0, y: 0, width: 4000, height: 4000 });
    expect(out.map((s) => s.rect.width)).toEqual([2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000]);
    expect(out.map((s) => Boolean(s.outside))).toEqual([false, false, true, false, false, true, false, false, true]);
    expect(out.filter((s) => s.outside).every((s) => !s.enabled)).toBe(true);
    expect(out.filter((s) => !s.outside).every((s) => placementOf(s.rect, { width: 4000, height: 4000 }) === 'inside')).toBe(true);
  });

  it.each<[string, Movable, Rect, Rect, boolean]>([
    ['moves with the crop corner', slice(50, 60, 10, 10), { x: 40, y: 40, width: 100, height: 100 }, { x: 10, y: 20, width: 10, height: 10 }, false],
    ['clipped on the left and top', slice(30, 30, 20, 20), { x: 40, y: 40, width: 100, height: 100 }, { x: 0, y: 0, width: 10, height: 10 }, false],
    ['clipped on the right and bottom', slice(130, 130, 20, 20), { x: 40, y: 40, width: 100, height: 100 }, { x: 90, y: 90, width: 10, height: 10 }, false],
    [
      'left of the crop: kept at the left edge, marked',
      slice(0, 50, 20, 20),
      { x: 40, y: 40, width: 100, height: 100 },
      { x: 0, y: 10, width: 20, height: 20 },
      true,
    ],
    [
      'right of the crop: stays beside it, marked',
      slice(300, 50, 20, 20),
      { x: 40, y: 40, width: 100, height: 100 },
      { x: 260, y: 10, width: 20, height: 20 },
      true,
    ],
  ])('%s', (_, s, crop, rect, outside) => {
    const [out] = cropSlices([s], crop);
    expect(out?.rect).toEqual(rect);
    expect(out?.outside).toBe(outside);
    expect(out?.enabled).toBe(!outside);
  });

  it('a disabled slice that stays inside stays disabled', () => {
    expect(cropSlices([slice(0, 0, 10, 10, false)], { x: 0, y: 0, width: 50, height: 50 })[0]?.enabled).toBe(false);
  });
});

describe('scaleSlices', () => {
  it('neighbours stay neighbours and the grid still covers the image', () => {
    const cells = [slice(0, 0, 333, 100), slice(333, 0, 333, 100), slice(666, 0, 334, 100)];
    const out = scaleSlices(cells, { width: 1000, height: 100 }, { width: 300, height: 30 });
    const edges = out.map((s) => [s.rect.x, s.rect.x + s.rect.width]);
    expect(edges).toEqual([
      [0, 100],
      [100, 200],
      [200, 300],
    ]);
  });

  it('a slice never shrinks to nothing, also on the far edge', () => {
    const out = scaleSlices([slice(0, 0, 1, 1), slice(999, 99, 1, 1)], { width: 1000, height: 100 }, { width: 10, height: 1 });
    expect(out.map((s) => s.rect)).toEqual([
      { x: 0, y: 0, width: 1, height: 1 },
      { x: 9, y: 0, width: 1, height: 1 },
    ]);
  });
});

describe('markOutside', () => {
  it('marks slices moved off the image and clears the mark of those moved back, keeping the list when nothing changes', () => {
    const image = { width: 100, height: 100 };
    const list = [
      { ...slice(200, 0, 10, 10), outside: false },
      { ...slice(0, 0, 10, 10), outside: true },
    ];
    expect(markOutside(list, image).map((s) => s.outside)).toEqual([true, false]);
    const settled = markOutside(list, image);
    expect(markOutside(settled, image)).toBe(settled);
  });
});
