import { describe, expect, it } from 'vitest';
import { levelFactor, levelForScale, standInView, tileCounts, tileRect, visibleTiles, type TileGrid } from './tiles';

// An 8192 × 8192 picture and a 1000 × 3 one with the program's 256-pixel tiles.
const big: TileGrid = { tileSize: 256, levels: [8192, 4096, 2048, 1024, 512, 256].map((s) => ({ width: s, height: s })) };
const odd: TileGrid = {
  tileSize: 256,
  levels: [
    { width: 1000, height: 3 },
    { width: 500, height: 2 },
    { width: 250, height: 1 },
  ],
};

describe('levelForScale', () => {
  it.each<[number, number, number, number]>([
    [1, 6, 1, 0],
    [8, 6, 1, 0],
    [0.5, 6, 1, 1],
    [0.49, 6, 1, 1],
    [0.26, 6, 1, 1],
    [0.25, 6, 1, 2],
    [0.001, 6, 1, 5],
    [0.5, 6, 2, 0], // a high-density screen needs the finer level
    [0.5, 1, 1, 0], // a picture with one level
    [0, 6, 1, 0],
  ])('scale %d, %d levels, ratio %d: level %d', (scale, count, dpr, expected) => {
    expect(levelForScale(scale, count, dpr)).toBe(expected);
  });
});

describe('tiles of a level', () => {
  it.each<[string, TileGrid, number, [number, number]]>([
    ['full tiles', big, 0, [32, 32]],
    ['the top level is one tile', big, 5, [1, 1]],
    ['a partial last column', odd, 0, [4, 1]],
    ['a missing level', odd, 7, [0, 0]],
  ])('%s', (_, grid, level, [columns, rows]) => {
    expect(tileCounts(grid, level)).toEqual({ columns, rows });
  });

  it('the last tile of a row is cut to the picture', () => {
    expect(tileRect(odd, { level: 0, column: 3, row: 0 })).toEqual({ x: 768, y: 0, width: 232, height: 3 });
    expect(tileRect(odd, { level: 2, column: 0, row: 0 })).toEqual({ x: 0, y: 0, width: 250, height: 1 });
  });

  it('levels that round up scale by their own size', () => {
    expect(levelFactor(odd, 1)).toEqual({ x: 0.5, y: 2 / 3 });
  });
});

describe('visibleTiles', () => {
  const viewport = { width: 1000, height: 600 };
  it('at 100 % the tiles under the viewport, the middle one first', () => {
    const keys = visibleTiles(big, 0, { x: -2000, y: -1000, scale: 1 }, viewport);
    const columns = new Set(keys.map((k) => k.column));
    const rows = new Set(keys.map((k) => k.row));
    expect([...columns].sort((a, b) => a - b)).toEqual([7, 8, 9, 10, 11]);
    expect([...rows].sort((a, b) => a - b)).toEqual([3, 4, 5, 6]);
    expect(keys[0]).toEqual({ level: 0, column: 9, row: 5 });
  });

  it('a fitted view of the whole picture needs the few tiles of its level', () => {
    const scale = 600 / 8192;
    const level = levelForScale(scale, big.levels.length);
    expect(level).toBe(3);
    expect(visibleTiles(big, level, { x: 200, y: 0, scale }, viewport)).toHaveLength(16);
  });

  it('nothing when the picture is out of view, and no tile beyond the edge', () => {
    expect(visibleTiles(big, 0, { x: 2000, y: 0, scale: 1 }, viewport)).toEqual([]);
    const edge = visibleTiles(odd, 0, { x: -900, y: 0, scale: 1 }, viewport);
    expect(edge.map((k) => k.column)).toEqual([3]);
  });
});

describe('standInView', () => {
  // [picture width, stand-in width, view scale, stand-in scale]
  it.each<[number, number, number, number]>([
    [6000, 1500, 0.25, 1], // a quarter, shown at the fitted quarter: one stand-in pixel a screen pixel
    [6000, 750, 0.25, 2], // an eighth is enlarged twice
    [6001, 751, 0.125, 6001 / 751 / 8], // rounded up: a little under eight times smaller
    [4000, 4000, 0.5, 0.5], // no reduction
  ])('%d wide over a %d-wide stand-in at %d: %d', (picture, standIn, scale, expected) => {
    const view = standInView({ x: 12, y: -7, scale }, { width: picture, height: 1 }, { width: standIn, height: 1 });
    expect(view.x).toBe(12);
    expect(view.y).toBe(-7);
    expect(view.scale).toBeCloseTo(expected, 12);
    // The stand-in's right edge lands where the picture's does.
    expect(standIn * view.scale).toBeCloseTo(picture * scale, 9);
  });

  it('a stand-in without pixels leaves the view as it is', () => {
    expect(standInView({ x: 1, y: 2, scale: 3 }, { width: 10, height: 10 }, { width: 0, height: 0 })).toEqual({ x: 1, y: 2, scale: 3 });
  });
});
