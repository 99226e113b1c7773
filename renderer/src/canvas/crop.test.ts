import { describe, expect, it } from 'vitest';
import { applyAspect, defaultCropRect, editRectField, hitCrop, moveRect, rectFromCorner, resizeRect, type Aspect, type Handle } from './crop';
import type { Rect } from './geometry';

const image = { width: 1000, height: 800 };

function expectInside(r: Rect) {
  expect(r.width).toBeGreaterThanOrEqual(1);
  expect(r.height).toBeGreaterThanOrEqual(1);
  expect(r.x).toBeGreaterThanOrEqual(0);
  expect(r.y).toBeGreaterThanOrEqual(0);
  expect(r.x + r.width).toBeLessThanOrEqual(image.width);
  expect(r.y + r.height).toBeLessThanOrEqual(image.height);
  for (const v of [r.x, r.y, r.width, r.height]) expect(Number.isInteger(v)).toBe(true);
}

describe('rectFromCorner', () => {
  it.each<[string, { x: number; y: number }, { x: number; y: number }, Aspect, Rect]>([
    ['free, down-right', { x: 100.4, y: 50.6 }, { x: 300.2, y: 151.7 }, null, { x: 100, y: 51, width: 200, height: 101 }],
    ['free, up-left', { x: 300, y: 300 }, { x: 100, y: 250 }, null, { x: 100, y: 250, width: 200, height: 50 }],
    ['free, past the edges', { x: 900, y: 700 }, { x: 5000, y: 5000 }, null, { x: 900, y: 700, width: 100, height: 100 }],
    ['square, the larger extent wins', { x: 100, y: 100 }, { x: 200, y: 400 }, 1, { x: 100, y: 100, width: 300, height: 300 }],
    ['16:9 limited by the bottom edge', { x: 0, y: 710 }, { x: 900, y: 800 }, 16 / 9, { x: 0, y: 710, width: 160, height: 90 }],
    ['4:3 towards the top-left corner', { x: 400, y: 300 }, { x: -100, y: -100 }, 4 / 3, { x: 0, y: 0, width: 400, height: 300 }],
    ['a click without a drag still gives one pixel', { x: 10, y: 10 }, { x: 10, y: 10 }, null, { x: 10, y: 10, width: 1, height: 1 }],
  ])('%s', (_name, anchor, pointer, aspect, expected) => {
    const r = rectFromCorner(anchor, pointer, image, aspect);
    expect(r).toEqual(expected);
    expectInside(r);
  });
});

describe('resizeRect', () => {
  const start: Rect = { x: 100, y: 100, width: 400, height: 300 };
  it.each<[Handle, { x: number; y: number }, Aspect, Rect]>([
    ['e', { x: 600, y: 999 }, null, { x: 100, y: 100, width: 500, height: 300 }],
    ['w', { x: 50, y: 0 }, null, { x: 50, y: 100, width: 450, height: 300 }],
    ['n', { x: 0, y: -40 }, null, { x: 100, y: 0, width: 400, height: 400 }],
    ['s', { x: 0, y: 5000 }, null, { x: 100, y: 100, width: 400, height: 700 }],
    ['e', { x: 50, y: 0 }, null, { x: 50, y: 100, width: 50, height: 300 }], // dragged across the anchor: flips
    ['se', { x: 300, y: 200 }, null, { x: 100, y: 100, width: 200, height: 100 }],
    ['nw', { x: 0, y: 0 }, null, { x: 0, y: 0, width: 500, height: 400 }],
    ['se', { x: 900, y: 200 }, 4 / 3, { x: 100, y: 100, width: 800, height: 600 }],
    ['e', { x: 700, y: 0 }, 4 / 3, { x: 100, y: 25, width: 600, height: 450 }], // height grows about the centre line
    ['s', { x: 0, y: 2000 }, 4 / 3, { x: 0, y: 100, width: 600, height: 450 }], // limited by the image width
  ])('%s to %o (aspect %s)', (handle, pointer, aspect, expected) => {
    const r = resizeRect(start, handle, pointer, image, aspect);
    expect(r).toEqual(expected);
    expectInside(r);
  });

  it.each<Handle>(['n', 's', 'e', 'w', 'ne', 'nw', 'se', 'sw'])('%s keeps a locked 16:9 within a pixel of the ratio', (handle) => {
    for (const pointer of [
      { x: -300, y: -300 },
      { x: 1300, y: 1300 },
      { x: 333, y: 222 },
    ]) {
      const r = resizeRect({ x: 200, y: 200, width: 320, height: 180 }, handle, pointer, image, 16 / 9);
      expectInside(r);
      expect(Math.abs(r.height - r.width / (16 / 9))).toBeLessThanOrEqual(1);
    }
  });
});

describe('moveRect', () => {
  it.each([
    [10.4, -20.6, { x: 110, y: 79, width: 400, height: 300 }],
    [5000, 5000, { x: 600, y: 500, width: 400, height: 300 }],
    [-5000, 0, { x: 0, y: 100, width: 400, height: 300 }],
  ])('by %d, %d', (dx, dy, expected) => {
    expect(moveRect({ x: 100, y: 100, width: 400, height: 300 }, dx, dy, image)).toEqual(expected);
  });
});

describe('aspect presets', () => {
  it.each<[Aspect, Rect]>([
    [null, { x: 0, y: 0, width: 1000, height: 800 }],
    [1, { x: 100, y: 0, width: 800, height: 800 }],
    [16 / 9, { x: 0, y: 118, width: 1000, height: 563 }],
    [9 / 16, { x: 275, y: 0, width: 450, height: 800 }],
  ])('default rectangle for %s', (aspect, expected) => {
    expect(defaultCropRect(image, aspect)).toEqual(expected);
  });

  it('applying a ratio keeps the centre and stays inside', () => {
    const r = applyAspect({ x: 800, y: 600, width: 200, height: 100 }, image, 1);
    expect(r).toEqual({ x: 800, y: 550, width: 200, height: 200 });
    const tall = applyAspect({ x: 0, y: 0, width: 1000, height: 800 }, image, 1 / 2);
    expectInside(tall);
    expect(tall.height).toBe(2 * tall.width);
  });
});

describe('editRectField', () => {
  const rect: Rect = { x: 100, y: 100, width: 400, height: 300 };
  it.each<[Parameters<typeof editRectField>[1], number, Aspect, Rect]>([
    ['x', 900, null, { x: 600, y: 100, width: 400, height: 300 }],
    ['y', -5, null, { x: 100, y: 0, width: 400, height: 300 }],
    ['width', 0, null, { x: 100, y: 100, width: 1, height: 300 }],
    ['width', 2000, null, { x: 100, y: 100, width: 900, height: 300 }],
    ['width', 200, 4 / 3, { x: 100, y: 100, width: 200, height: 150 }],
    ['width', 900, 1, { x: 100, y: 100, width: 700, height: 700 }], // the height runs out first
    ['height', 90, 16 / 9, { x: 100, y: 100, width: 160, height: 90 }],
    ['height', 12.7, null, { x: 100, y: 100, width: 400, height: 13 }],
  ])('%s = %d (aspect %s)', (field, value, aspect, expected) => {
    expect(editRectField(rect, field, value, image, aspect)).toEqual(expected);
  });
});

describe('hitCrop', () => {
  const rect: Rect = { x: 10, y: 10, width: 20, height: 10 };
  const view = { scale: 4, x: 0, y: 0 }; // the rectangle is 40..120 × 40..80 on screen
  it.each([
    [{ x: 40, y: 40 }, 'nw'],
    [{ x: 122, y: 81 }, 'se'],
    [{ x: 80, y: 38 }, 'n'],
    [{ x: 119, y: 60 }, 'e'],
    [{ x: 80, y: 60 }, 'move'],
    [{ x: 200, y: 60 }, null],
  ])('%o → %s', (p, expected) => {
    expect(hitCrop(rect, view, p)).toBe(expected);
  });
});
