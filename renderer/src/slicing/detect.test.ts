import { describe, expect, it } from 'vitest';
import type { Rect } from '../canvas/geometry';
import { detectSprites, type DetectOptions } from './detect';

/** An RGBA image from rows of characters: '.' background, '#' opaque black, 'o' alpha 100. */
function picture(rows: string[], background: [number, number, number, number] = [0, 0, 0, 0]): { data: Uint8ClampedArray; width: number; height: number } {
  const width = rows[0]?.length ?? 0;
  const data = new Uint8ClampedArray(width * rows.length * 4);
  rows.forEach((row, y) => {
    [...row].forEach((ch, x) => {
      const px = ch === '#' ? [0, 0, 0, 255] : ch === 'o' ? [0, 0, 0, 100] : background;
      data.set(px, (y * width + x) * 4);
    });
  });
  return { data, width, height: rows.length };
}

const alpha: DetectOptions = { background: 'alpha', threshold: 0, minSize: 1, mergeDistance: 0 };

describe('detectSprites', () => {
  const sheet = [
    '##....#..',
    '##.....#.',
    '.........',
    '...o.....',
    '..ooo..#.',
  ];
  it.each<[string, string[], Partial<DetectOptions>, Rect[]]>([
    ['separate regions, diagonal pixels joined, row-major order', sheet, {}, [
      { x: 0, y: 0, width: 2, height: 2 },
      { x: 6, y: 0, width: 2, height: 2 },
      { x: 2, y: 3, width: 3, height: 2 },
      { x: 7, y: 4, width: 1, height: 1 },
    ]],
    ['the alpha threshold hides faint pixels', sheet, { threshold: 100 }, [
      { x: 0, y: 0, width: 2, height: 2 },
      { x: 6, y: 0, width: 2, height: 2 },
      { x: 7, y: 4, width: 1, height: 1 },
    ]],
    ['the minimum size drops specks', sheet, { minSize: 2 }, [
      { x: 0, y: 0, width: 2, height: 2 },
      { x: 6, y: 0, width: 2, height: 2 },
      { x: 2, y: 3, width: 3, height: 2 },
    ]],
    ['a merge distance joins near regions, and merged boxes go on merging', sheet, { mergeDistance: 1 }, [{ x: 0, y: 0, width: 8, height: 5 }]],
    ['regions farther apart than the merge distance stay apart', ['#..#', '....', '....', '#...'], { mergeDistance: 1 }, [
      { x: 0, y: 0, width: 1, height: 1 },
      { x: 3, y: 0, width: 1, height: 1 },
      { x: 0, y: 3, width: 1, height: 1 },
    ]],
    ['a U shape is one region', ['#.#', '#.#', '###'], {}, [{ x: 0, y: 0, width: 3, height: 3 }]],
    ['an empty image has none', ['...', '...'], {}, []],
  ])('%s', (_name, rows, options, expected) => {
    const { data, width, height } = picture(rows);
    expect(detectSprites(data, width, height, { ...alpha, ...options })).toEqual(expected);
  });

  it('finds sprites on a uniform colour background', () => {
    const { data, width, height } = picture(['....', '.##.', '....', '...#'], [255, 255, 255, 255]);
    expect(detectSprites(data, width, height, { ...alpha, background: 'color', threshold: 10 })).toEqual([
      { x: 1, y: 1, width: 2, height: 1 },
      { x: 3, y: 3, width: 1, height: 1 },
    ]);
  });
});
