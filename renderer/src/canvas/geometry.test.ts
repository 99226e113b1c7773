import { describe, expect, it } from 'vitest';
import {
  clampPan,
  clampRectToImage,
  fitView,
  imageToScreen,
  MAX_SCALE,
  MIN_SCALE,
  normalizeRect,
  pixelAt,
  screenToImage,
  visibleImageRect,
  wheelZoomFactor,
  zoomAt,
  type View,
} from './geometry';

describe('image and screen coordinates', () => {
  it.each<[View, { x: number; y: number }]>([
    [
      { scale: 1, x: 0, y: 0 },
      { x: 10, y: 20 },
    ],
    [
      { scale: 2.5, x: -40, y: 13 },
      { x: 7.25, y: 1000 },
    ],
    [
      { scale: 0.03125, x: 500, y: -2 },
      { x: 8191, y: 0 },
    ],
  ])('round trip through %o', (view, p) => {
    const back = screenToImage(view, imageToScreen(view, p));
    expect(back.x).toBeCloseTo(p.x, 9);
    expect(back.y).toBeCloseTo(p.y, 9);
  });

  it('maps with scale then offset', () => {
    expect(imageToScreen({ scale: 4, x: 10, y: -5 }, { x: 3, y: 2 })).toEqual({ x: 22, y: 3 });
  });
});

describe('zoomAt', () => {
  it.each([
    [1.2, { x: 300, y: 200 }],
    [1 / 1.2, { x: 0, y: 0 }],
    [8, { x: 1439, y: 899 }],
  ])('factor %d keeps the image point under %o', (factor, anchor) => {
    const view: View = { scale: 0.75, x: 37, y: -12 };
    const before = screenToImage(view, anchor);
    const next = zoomAt(view, anchor, factor);
    expect(next.scale).toBeCloseTo(0.75 * factor, 12);
    const after = screenToImage(next, anchor);
    expect(after.x).toBeCloseTo(before.x, 9);
    expect(after.y).toBeCloseTo(before.y, 9);
  });

  it.each([
    [1000, MAX_SCALE],
    [1e-6, MIN_SCALE],
  ])('clamps the scale (factor %d)', (factor, expected) => {
    const next = zoomAt({ scale: 1, x: 0, y: 0 }, { x: 50, y: 50 }, factor);
    expect(next.scale).toBe(expected);
    expect(screenToImage(next, { x: 50, y: 50 }).x).toBeCloseTo(50, 9);
  });
});

describe('fitView', () => {
  it('fits a wide image and centres it', () => {
    const view = fitView({ width: 8192, height: 4096 }, { width: 1048, height: 848 }, 24);
    expect(view.scale).toBeCloseTo(1000 / 8192, 12);
    expect(view.x).toBe(24);
    expect(view.y).toBe(Math.round((848 - 500) / 2));
  });

  it('does not enlarge past the limit', () => {
    expect(fitView({ width: 16, height: 16 }, { width: 800, height: 600 }, 24, 1).scale).toBe(1);
  });
});

describe('clampPan', () => {
  const image = { width: 1000, height: 1000 };
  const viewport = { width: 800, height: 600 };
  it.each([
    [
      { scale: 1, x: 5000, y: 0 },
      { x: 752, y: 0 },
    ],
    [
      { scale: 1, x: -5000, y: -5000 },
      { x: -952, y: -952 },
    ],
    [
      { scale: 1, x: -100, y: 20 },
      { x: -100, y: 20 },
    ],
    [
      { scale: 0.01, x: 900, y: -50 },
      { x: 790, y: 0 },
    ], // a 10 px image keeps all of itself in view
  ])('%o → %o', (view, expected) => {
    const next = clampPan(view, image, viewport, 48);
    expect({ x: next.x, y: next.y }).toEqual(expected);
  });
});

describe('wheelZoomFactor', () => {
  it.each([
    [-100, 0, true, 1.2],
    [100, 0, true, 1 / 1.2],
    [-100, 0, false, 1 / 1.2],
    [-3, 1, true, 1.2 ** 3], // line mode: one line, one notch
    [-10000, 0, true, 1.2 ** 3], // a burst is limited to three notches
    [0, 0, true, 1],
  ])('deltaY %d mode %d direction %s → %d', (deltaY, mode, direction, expected) => {
    expect(wheelZoomFactor(deltaY, mode, 1.2, direction)).toBeCloseTo(expected, 12);
  });
});

describe('rectangles', () => {
  it('normalises two corners in any order', () => {
    expect(normalizeRect({ x: 10, y: 5 }, { x: 2, y: 9 })).toEqual({ x: 2, y: 5, width: 8, height: 4 });
  });

  it.each([
    [
      { x: -5, y: -5, width: 20, height: 20 },
      { x: 0, y: 0, width: 15, height: 15 },
    ],
    [
      { x: 90, y: 40.4, width: 30, height: 10.2 },
      { x: 90, y: 40, width: 10, height: 10 },
    ],
    [{ x: 100, y: 0, width: 5, height: 5 }, null],
    [{ x: 3, y: 3, width: 0.2, height: 5 }, null],
  ])('clamps %o to %o in a 100×50 image', (rect, expected) => {
    expect(clampRectToImage(rect, { width: 100, height: 50 })).toEqual(expected);
  });

  it('visible pixels cover the viewport edges and stop at the image', () => {
    const view: View = { scale: 10, x: -15, y: 5 };
    expect(visibleImageRect(view, { width: 100, height: 100 }, { width: 50, height: 8 })).toEqual({ x: 1, y: 0, width: 11, height: 8 });
    expect(visibleImageRect({ scale: 1, x: 500, y: 0 }, { width: 100, height: 100 }, { width: 50, height: 8 })).toBeNull();
  });

  it('finds the pixel under the pointer', () => {
    const view: View = { scale: 8, x: 100, y: 100 };
    expect(pixelAt(view, { x: 107.9, y: 116 }, { width: 4, height: 4 })).toEqual({ x: 0, y: 2 });
    expect(pixelAt(view, { x: 99, y: 116 }, { width: 4, height: 4 })).toBeNull();
    expect(pixelAt(view, { x: 132, y: 100 }, { width: 4, height: 4 })).toBeNull();
  });
});
