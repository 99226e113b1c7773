import { describe, expect, it } from 'vitest';
import type { Rect } from '../canvas/geometry';
import { coversNearlyAll, detectSprites, explainWholeImage, isOpaque, readingOrder, type DetectOptions, type WholeImageHint } from './detect';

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

const box = (x: number, y: number, width: number, height: number): Rect => ({ x, y, width, height });
const boxes = (rects: Rect[]): Rect[] => rects.map(({ x, y, width, height }) => box(x, y, width, height));

function detect(rows: string[], options: Partial<DetectOptions> = {}): Rect[] {
  const { data, width, height } = picture(rows);
  return boxes(detectSprites(data, width, height, { ...alpha, ...options }).regions);
}

describe('detectSprites', () => {
  const sheet = ['##....#..', '##.....#.', '.........', '...o.....', '..ooo..#.'];
  it.each<[string, string[], Partial<DetectOptions>, Rect[]]>([
    ['separate regions, diagonal pixels joined', sheet, {}, [box(0, 0, 2, 2), box(6, 0, 2, 2), box(2, 3, 3, 2), box(7, 4, 1, 1)]],
    ['the alpha threshold hides faint pixels', sheet, { threshold: 100 }, [box(0, 0, 2, 2), box(6, 0, 2, 2), box(7, 4, 1, 1)]],
    ['the minimum size drops specks', sheet, { minSize: 2 }, [box(0, 0, 2, 2), box(6, 0, 2, 2), box(2, 3, 3, 2)]],
    // Only the top-left island and the faint one are one background pixel apart (diagonally).
    ['a merge distance joins islands by their pixels, not their boxes', sheet, { mergeDistance: 1 }, [box(0, 0, 5, 5), box(6, 0, 2, 2), box(7, 4, 1, 1)]],
    ['a U shape is one region', ['#.#', '#.#', '###'], {}, [box(0, 0, 3, 3)]],
    ['an empty image has none', ['...', '...'], {}, []],
    // The boxes of these three overlap in a chain; merging boxes would make them one.
    [
      'islands whose boxes overlap in a chain stay apart',
      ['#.......', '#.####..', '#....#..', '####.#..', '.....#.#', '.....#.#', '.....#.#', '.......#', '...#####'],
      {},
      [box(0, 0, 4, 4), box(2, 1, 4, 6), box(3, 4, 5, 5)],
    ],
    ['an island inside the bounding box of an L shape stays apart', ['#.....', '#..##.', '#..##.', '#.....', '######'], {}, [box(0, 0, 6, 5), box(3, 1, 2, 2)]],
    ['an island inside a ring stays apart', ['#####', '#...#', '#.#.#', '#...#', '#####'], {}, [box(0, 0, 5, 5), box(2, 2, 1, 1)]],
    ['the ring and the island inside it join at distance 1', ['#####', '#...#', '#.#.#', '#...#', '#####'], { mergeDistance: 1 }, [box(0, 0, 5, 5)]],
  ])('%s', (_name, rows, options, expected) => {
    expect(detect(rows, options)).toEqual(expected);
  });

  // Two pixels with `gap` background pixels between them, in each direction.
  const apart = (gap: number, dx: number, dy: number): string[] => {
    const size = (gap + 1) * Math.max(dx, dy) + 1;
    const rows = Array.from({ length: size }, () => [...'.'.repeat(size)]);
    (rows[0] as string[])[0] = '#';
    (rows[(gap + 1) * dy] as string[])[(gap + 1) * dx] = '#';
    return rows.map((r) => r.join(''));
  };
  it.each<[string, number, number]>([
    ['across', 1, 0],
    ['down', 0, 1],
    ['diagonally', 1, 1],
  ])('pixels %s join when no more than the merge distance apart', (_name, dx, dy) => {
    expect(detect(apart(1, dx, dy), { mergeDistance: 1 })).toHaveLength(1);
    expect(detect(apart(2, dx, dy), { mergeDistance: 1 })).toHaveLength(2);
    expect(detect(apart(2, dx, dy), { mergeDistance: 2 })).toHaveLength(1);
    expect(detect(apart(1, dx, dy), { mergeDistance: 0 })).toHaveLength(2);
  });

  it('joins islands more than one row apart when a longer pixel run reaches them', () => {
    // The lower island's first pixel is three rows below and three columns right of the
    // upper one's last: two background pixels apart, diagonally.
    const rows = ['#####.....', '..........', '..........', '.......###'];
    expect(detect(rows, { mergeDistance: 2 })).toEqual([box(0, 0, 10, 4)]);
    expect(detect(rows, { mergeDistance: 1 })).toHaveLength(2);
  });

  it('agrees with a pixel-by-pixel reference on random images', () => {
    let seed = 12345;
    const random = () => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed / 0x80000000;
    };
    for (let round = 0; round < 60; round += 1) {
      const width = 1 + Math.floor(random() * 14);
      const height = 1 + Math.floor(random() * 14);
      const density = 0.05 + random() * 0.3;
      const rows = Array.from({ length: height }, () => Array.from({ length: width }, () => (random() < density ? '#' : '.')).join(''));
      for (const mergeDistance of [0, 1, 2, 4]) {
        const sort = (list: Rect[]) => [...list].sort((a, b) => a.y - b.y || a.x - b.x || a.width - b.width || a.height - b.height);
        expect(sort(detect(rows, { mergeDistance })), `${rows.join('/')} at ${mergeDistance}`).toEqual(sort(reference(rows, mergeDistance)));
      }
    }
  });

  it('counts islands before merging and finds sprites on a uniform colour background', () => {
    const { data, width, height } = picture(['....', '.##.', '....', '...#'], [255, 255, 255, 255]);
    const found = detectSprites(data, width, height, { ...alpha, background: 'color', threshold: 10, mergeDistance: 1 });
    expect(boxes(found.regions)).toEqual([box(1, 1, 3, 3)]);
    expect(found.islands).toBe(2);
    expect(found.opaque).toBe(true);
    expect(found.islandCoversNearlyAll).toBe(false);
  });

  it.each<[string, string[], Partial<DetectOptions>, WholeImageHint | null]>([
    ['alpha mode on an opaque image', ['###', '###'], {}, { kind: 'opaque-alpha' }],
    ['a merge distance that joins every island', ['#.#', '...', '#.#'], { mergeDistance: 1 }, { kind: 'merge' }],
    ['one island that covers the image by itself', ['#.#', '.#.', '#.#'], { mergeDistance: 1 }, { kind: 'single' }],
    ['separate sprites', ['#...', '....', '....', '...#'], { mergeDistance: 1 }, null],
  ])('gives what explains one region over the whole image: %s', (_name, rows, options, hint) => {
    const { data, width, height } = picture(rows);
    const found = detectSprites(data, width, height, { ...alpha, ...options });
    expect(explainWholeImage(found.regions, width, height, found)).toEqual(hint);
  });
});

/** Islands joined when any two of their pixels are at most distance + 1 apart across and down, checked pair by pair. */
function reference(rows: string[], distance: number): Rect[] {
  const pixels: Array<[number, number]> = [];
  rows.forEach((row, y) => [...row].forEach((ch, x) => ch === '#' && pixels.push([x, y])));
  const label = pixels.map((_, i) => i);
  const root = (i: number): number => (label[i] === i ? i : root(label[i] as number));
  pixels.forEach(([ax, ay], i) =>
    pixels.forEach(([bx, by], j) => {
      if (Math.max(Math.abs(ax - bx), Math.abs(ay - by)) <= distance + 1) label[root(i)] = root(j);
    }),
  );
  const found = new Map<number, [number, number, number, number]>();
  pixels.forEach(([x, y], i) => {
    const b = found.get(root(i)) ?? [x, y, x + 1, y + 1];
    found.set(root(i), [Math.min(b[0], x), Math.min(b[1], y), Math.max(b[2], x + 1), Math.max(b[3], y + 1)]);
  });
  return [...found.values()].map(([x0, y0, x1, y1]) => box(x0, y0, x1 - x0, y1 - y0));
}

describe('readingOrder', () => {
  it.each<[string, Rect[], Array<[number, number, number]>]>([
    [
      'a grid, given shuffled',
      [box(10, 10, 5, 5), box(0, 0, 5, 5), box(10, 0, 5, 5), box(0, 10, 5, 5)],
      [
        [0, 1, 1],
        [10, 1, 2],
        [0, 2, 1],
        [10, 2, 2],
      ],
    ],
    [
      'bottom-aligned sprites of different heights share a row',
      [box(20, 8, 4, 12), box(0, 0, 4, 20), box(10, 15, 4, 5), box(0, 30, 4, 4)],
      [
        [0, 1, 1],
        [10, 1, 2],
        [20, 1, 3],
        [0, 2, 1],
      ],
    ],
    [
      'a speck at the top of a row does not split it',
      [box(30, 0, 2, 2), box(0, 1, 10, 20), box(15, 3, 10, 18)],
      [
        [0, 1, 1],
        [15, 1, 2],
        [30, 1, 3],
      ],
    ],
    [
      'a short sprite mostly below a row starts the next one',
      [box(0, 0, 10, 10), box(20, 8, 10, 10), box(0, 12, 5, 5)],
      [
        [0, 1, 1],
        [0, 2, 1],
        [20, 2, 2],
      ],
    ],
    [
      'rows that touch stay apart',
      [box(0, 0, 10, 10), box(0, 10, 10, 10), box(12, 10, 10, 10)],
      [
        [0, 1, 1],
        [0, 2, 1],
        [12, 2, 2],
      ],
    ],
    ['nothing', [], []],
  ])('%s', (_name, rects, expected) => {
    expect(readingOrder(rects).map((r) => [r.x, r.row, r.column])).toEqual(expected);
  });

  it('keeps every box unchanged', () => {
    expect(boxes(readingOrder([box(5, 3, 2, 7), box(0, 0, 1, 1)]))).toEqual([box(0, 0, 1, 1), box(5, 3, 2, 7)]);
  });
});

describe('isOpaque', () => {
  it.each<[string, number[], boolean]>([
    ['every alpha 255', [1, 2, 3, 255, 0, 0, 0, 255], true],
    ['one pixel less than opaque', [1, 2, 3, 255, 0, 0, 0, 254], false],
    ['a transparent first pixel', [255, 255, 255, 0, 0, 0, 0, 255], false],
    ['no pixels', [], true],
  ])('%s', (_name, bytes, expected) => {
    expect(isOpaque(new Uint8ClampedArray(bytes))).toBe(expected);
  });
});

describe('coversNearlyAll', () => {
  it.each<[string, Rect[], boolean]>([
    ['the whole image', [box(0, 0, 100, 100)], true],
    ['exactly 90 %', [box(0, 0, 100, 90)], true],
    ['just under 90 %', [box(0, 0, 99, 90)], false],
    ['one of several regions', [box(0, 0, 5, 5), box(0, 0, 95, 95)], true],
    ['many regions that together cover everything', [box(0, 0, 50, 100), box(50, 0, 50, 100)], false],
    ['no regions', [], false],
  ])('%s', (_name, rects, expected) => {
    expect(coversNearlyAll(rects, 100, 100)).toBe(expected);
  });

  it('is false for an empty image', () => {
    expect(coversNearlyAll([box(0, 0, 0, 0)], 0, 0)).toBe(false);
  });
});

describe('explainWholeImage', () => {
  const whole = [box(0, 0, 10, 10)];
  it.each<[string, Partial<DetectOptions>, boolean, boolean, WholeImageHint['kind']]>([
    ['alpha mode on an opaque image', {}, true, true, 'opaque-alpha'],
    ['alpha mode on an opaque image, even with a merge distance', { mergeDistance: 3 }, true, false, 'opaque-alpha'],
    ['colour mode on an opaque image', { background: 'color' }, true, true, 'threshold'],
    ['a merge distance that joined separate islands', { background: 'color', mergeDistance: 3 }, true, false, 'merge'],
    ['a merge distance, but one island covers the image anyway', { mergeDistance: 3 }, false, true, 'single'],
    ['alpha mode with one island over the image', {}, false, true, 'single'],
  ])('%s', (_name, options, opaque, islandCoversNearlyAll, kind) => {
    expect(explainWholeImage(whole, 10, 10, { options: { ...alpha, ...options }, opaque, islandCoversNearlyAll })).toEqual({ kind });
  });

  it('says nothing when no region covers nearly the whole image', () => {
    expect(explainWholeImage([box(0, 0, 9, 9)], 10, 10, { options: alpha, opaque: true, islandCoversNearlyAll: true })).toBeNull();
  });
});
