import { describe, expect, it } from 'vitest';
import type { Rect } from '../canvas/geometry';
import { readingPositions } from './order';

describe('readingPositions', () => {
  it.each<[string, Rect[], Array<[number, number]>]>([
    [
      'a shuffled 3 × 2 grid',
      [
        { x: 20, y: 10, width: 10, height: 10 },
        { x: 0, y: 0, width: 10, height: 10 },
        { x: 10, y: 10, width: 10, height: 10 },
        { x: 20, y: 0, width: 10, height: 10 },
        { x: 0, y: 10, width: 10, height: 10 },
        { x: 10, y: 0, width: 10, height: 10 },
      ],
      [
        [2, 3],
        [1, 1],
        [2, 2],
        [1, 3],
        [2, 1],
        [1, 2],
      ],
    ],
    [
      'sprites of different heights on one line share a row',
      [
        { x: 0, y: 0, width: 10, height: 40 },
        { x: 20, y: 12, width: 10, height: 10 },
        { x: 40, y: 2, width: 10, height: 30 },
        { x: 0, y: 50, width: 10, height: 10 },
      ],
      [
        [1, 1],
        [1, 2],
        [1, 3],
        [2, 1],
      ],
    ],
    ['one rectangle', [{ x: 5, y: 5, width: 1, height: 1 }], [[1, 1]]],
    ['none', [], []],
  ])('%s', (_, rects, expected) => {
    expect(readingPositions(rects).map((p) => [p.row, p.column])).toEqual(expected);
  });
});
