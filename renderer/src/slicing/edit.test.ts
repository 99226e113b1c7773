import { describe, expect, it } from 'vitest';
import type { Handle } from '../canvas/crop';
import type { Point, Rect } from '../canvas/geometry';
import { drawnRect, moveShift, resizedRect, type Snapping } from './edit';
import { snapLines, snapShift, snapValue } from './snap';

const image = { width: 200, height: 100 };
// Lines of the image edges and of a neighbour slice at x 120..150, y 40..70; 3 pixels count as near.
const snapping: Snapping = { lines: snapLines(image, [{ x: 120, y: 40, width: 30, height: 30 }]), threshold: 3 };

describe('snapValue and snapShift', () => {
  it.each<[number, number[], number, number]>([
    [11.4, [10, 20], 3, 10],
    [15, [10, 20], 3, 15],
    [17, [10, 20], 3, 20],
    [14, [10, 17], 3, 17],
  ])('snapValue(%d, %j, %d) = %d', (value, lines, threshold, expected) => {
    expect(snapValue(value, lines, threshold)).toBe(expected);
  });

  it.each<[number[], number[], number]>([
    [[48, 98], [0, 100], 2],
    [[41, 91], [0, 40, 100], -1],
    [[50, 60], [0, 100], 0],
  ])('snapShift(%j, %j) = %d', (edges, lines, expected) => {
    expect(snapShift(edges, lines, 3)).toBe(expected);
  });
});

describe('drawnRect', () => {
  it.each<[string, Point, Point, Snapping | null, Rect]>([
    ['whole pixels, either direction', { x: 50.6, y: 20.2 }, { x: 10.4, y: 60.7 }, null, { x: 10, y: 20, width: 41, height: 41 }],
    ['never zero-size', { x: 30, y: 30 }, { x: 30.2, y: 30.1 }, null, { x: 30, y: 30, width: 1, height: 1 }],
    ['never zero-size at the far edge', { x: 200, y: 100 }, { x: 260, y: 140 }, null, { x: 199, y: 99, width: 1, height: 1 }],
    ['clipped to the image', { x: -20, y: -5 }, { x: 40, y: 300 }, null, { x: 0, y: 0, width: 40, height: 100 }],
    ['snaps to the neighbour and the image edge', { x: 101, y: 2 }, { x: 118, y: 38 }, snapping, { x: 101, y: 0, width: 19, height: 40 }],
    ['snapping off keeps the pixel', { x: 101, y: 2 }, { x: 118, y: 38 }, null, { x: 101, y: 2, width: 17, height: 36 }],
  ])('%s', (_name, anchor, pointer, snap, expected) => {
    expect(drawnRect(anchor, pointer, image, snap)).toEqual(expected);
  });
});

describe('moveShift', () => {
  const box = { x: 60, y: 10, width: 50, height: 20 };
  it.each<[string, number, number, Snapping | null, Point]>([
    ['rounds to whole pixels', 3.4, -2.6, null, { x: 3, y: -3 }],
    ['stops at the left and top edges', -100, -100, null, { x: -60, y: -10 }],
    ['stops at the right and bottom edges', 500, 500, null, { x: 90, y: 70 }],
    ['the right edge snaps onto the neighbour', 8, 0, snapping, { x: 10, y: 0 }],
    ['the top edge snaps onto the image edge', 0, -8, snapping, { x: 0, y: -10 }],
  ])('%s', (_name, dx, dy, snap, expected) => {
    expect(moveShift(box, dx, dy, image, snap)).toEqual(expected);
  });
});

describe('resizedRect', () => {
  const start = { x: 20, y: 20, width: 40, height: 30 };
  it.each<[string, Handle, Point, Snapping | null, Rect]>([
    ['east edge follows the pointer', 'e', { x: 80.4, y: 0 }, null, { x: 20, y: 20, width: 60, height: 30 }],
    ['dragging past the opposite edge stops at 1 pixel', 'w', { x: 90, y: 0 }, null, { x: 59, y: 20, width: 1, height: 30 }],
    ['corner, clamped to the image', 'se', { x: 500, y: 500 }, null, { x: 20, y: 20, width: 180, height: 80 }],
    ['north-west corner', 'nw', { x: 5, y: 2 }, null, { x: 5, y: 2, width: 55, height: 48 }],
    ['snaps to the neighbour', 'e', { x: 118, y: 0 }, snapping, { x: 20, y: 20, width: 100, height: 30 }],
  ])('%s', (_name, handle, pointer, snap, expected) => {
    expect(resizedRect(start, handle, pointer, image, snap)).toEqual(expected);
  });

  it('a padded slice past the edge may keep its overhang', () => {
    const padded = { x: 150, y: 0, width: 100, height: 100 };
    expect(resizedRect(padded, 'e', { x: 240, y: 0 }, image, null)).toEqual({ x: 150, y: 0, width: 90, height: 100 });
  });
});
