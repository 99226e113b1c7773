// Automatic sprite detection: the islands of foreground pixels on a transparent
// or uniform-colour background, as bounding boxes in reading order.
//
// An island is a set of 8-connected foreground pixels. With a merge distance d,
// two islands become one region when a pixel of one lies within d background
// pixels of a pixel of the other, measured like a king's move (the larger of
// the horizontal and vertical steps): pixels at x and x + d + 1 in one row join,
// and so do pixels d + 1 rows apart, or diagonally. With d = 0 that is plain
// 8-connectivity, so every island is its own region even when the bounding
// boxes of islands overlap. Only pixels decide; boxes are never merged for
// overlapping, because on a packed sheet nearly every box overlaps a neighbour's
// and such merges chain across the whole sheet.
//
// The image is read row by row as runs of foreground pixels, and the runs are
// joined with a union-find, so memory grows with the runs, not with the image.
import type { Rect } from '../canvas/geometry';
import { readingPositions, type Position } from './order';

export interface DetectOptions {
  /** 'alpha': foreground is alpha above the threshold; 'color': differs from the top-left pixel by more than it. */
  background: 'alpha' | 'color';
  threshold: number;
  /** Boxes narrower or lower than this many pixels are dropped (after merging). */
  minSize: number;
  /** Islands with at most this many background pixels between them become one region. */
  mergeDistance: number;
}

/** A detected region, numbered in reading order from 1. */
export interface Region extends Rect {
  row: number;
  column: number;
}

/**
 * Why detection most likely found one region covering nearly the whole image:
 * - 'opaque-alpha': alpha mode on an image without a single transparent pixel,
 *   so every pixel is foreground; the colour mode is needed.
 * - 'merge': without the merge distance no island covers nearly the whole
 *   image, so the distance joined separate sprites; it should be lower.
 * - 'threshold': colour mode, and the pixels that differ from the top-left one
 *   by more than the threshold form one island over the image: the background
 *   is not uniform enough (or the top-left pixel is not background); a higher
 *   threshold may help.
 * - 'single': alpha mode, and the visible pixels really are one 8-connected
 *   island over the image: a single picture, or sprites joined by faint
 *   pixels such as shadows or glows, which a higher threshold would hide.
 */
export type WholeImageHint = { kind: 'opaque-alpha' } | { kind: 'merge' } | { kind: 'threshold' } | { kind: 'single' };

/** What is known about a detection besides its regions, enough to explain a result that covers the whole image. */
export interface DetectionFacts {
  options: DetectOptions;
  /** Every pixel of the image is fully opaque. */
  opaque: boolean;
  /** One 8-connected island by itself covers nearly the whole image (before any merging). */
  islandCoversNearlyAll: boolean;
}

export interface Detection extends DetectionFacts {
  /** The regions that pass the minimum size, in reading order. */
  regions: Region[];
  /** 8-connected islands that pass the minimum size, before the merge distance joins any. */
  islands: number;
}

export function detectSprites(data: Uint8ClampedArray | Uint8Array, width: number, height: number, options: DetectOptions): Detection {
  const distance = Math.max(0, Math.floor(options.mergeDistance) || 0);
  // Pixels join when they are at most `reach` apart across and down. Only as many rows
  // back as the image has are ever looked at, so a huge distance costs no memory.
  const reach = distance + 1;
  const rowsBack = Math.min(reach, Math.max(1, height));
  const minSize = options.minSize;

  // `merged` joins runs by the merge distance; `islands` by 8-connectivity.
  // With distance 0 the two are the same relation, and one forest does both.
  const merged = new Forest();
  const islands = distance > 0 ? new Forest() : merged;
  const scan = rowScanner(data, width, options);

  const runs = new Int32Array(2 * (Math.ceil(width / 2) + 1)); // start, end of this row's runs
  let previousRuns = new Int32Array(3 * (Math.ceil(width / 2) + 1)); // start, end, node of the row above
  let currentRuns = new Int32Array(previousRuns.length);
  let previousRunCount = 0;
  const scratch = new Int32Array(3 * (Math.ceil(width / 2) + 1));
  // The segments of the last `rowsBack` rows, indexed by row modulo rowsBack. A segment is a
  // stretch of runs with at most `distance` pixels between neighbours: its runs are
  // joined already, and its ends are foreground, so testing segments of two rows
  // against each other gives the same joins as testing every pair of their runs,
  // with far fewer pairs when the distance is large.
  const empty = new Int32Array(0);
  const segmentRows: Int32Array[] = Array.from({ length: rowsBack }, () => empty);
  const cursors = new Int32Array(rowsBack);

  for (let y = 0; y < height; y += 1) {
    const runCount = scan(y, runs);
    let segmentCount = 0;
    for (let r = 0; r < runCount; r += 1) {
      const start = runs[2 * r] as number;
      const end = runs[2 * r + 1] as number;
      const node = merged.add(start, y, end, y + 1);
      if (islands !== merged) islands.add(start, y, end, y + 1);
      currentRuns[3 * r] = start;
      currentRuns[3 * r + 1] = end;
      currentRuns[3 * r + 2] = node;
      if (segmentCount > 0 && start - (scratch[3 * segmentCount - 2] as number) <= distance) {
        scratch[3 * segmentCount - 2] = end;
        merged.union(scratch[3 * segmentCount - 1] as number, node);
      } else {
        scratch[3 * segmentCount] = start;
        scratch[3 * segmentCount + 1] = end;
        scratch[3 * segmentCount + 2] = node;
        segmentCount += 1;
      }
    }

    if (islands !== merged) {
      // 8-connectivity: runs of adjacent rows touch when their ranges overlap once widened by one pixel.
      let j = 0;
      for (let r = 0; r < runCount; r += 1) {
        const start = currentRuns[3 * r] as number;
        const end = currentRuns[3 * r + 1] as number;
        while (j < previousRunCount && (previousRuns[3 * j + 1] as number) < start) j += 1;
        for (let k = j; k < previousRunCount && (previousRuns[3 * k] as number) <= end; k += 1) {
          islands.union(previousRuns[3 * k + 2] as number, currentRuns[3 * r + 2] as number);
        }
      }
      const swap = previousRuns;
      previousRuns = currentRuns;
      currentRuns = swap;
      previousRunCount = runCount;
    }

    // Segments of the rows up to `reach` above join this row's when their ranges overlap
    // once widened by reach pixels: then some pixels of the two are at most reach apart
    // both across and down.
    if (segmentCount > 0) {
      const rows = Math.min(rowsBack, y);
      cursors.fill(0);
      for (let s = 0; s < segmentCount; s += 1) {
        const start = (scratch[3 * s] as number) - reach;
        const end = (scratch[3 * s + 1] as number) + reach;
        const node = scratch[3 * s + 2] as number;
        for (let back = 1; back <= rows; back += 1) {
          const above = segmentRows[(y - back) % rowsBack] as Int32Array;
          const count = above.length / 3;
          let k = cursors[back - 1] as number;
          while (k < count && (above[3 * k + 1] as number) <= start) k += 1;
          cursors[back - 1] = k;
          for (; k < count && (above[3 * k] as number) < end; k += 1) merged.union(above[3 * k + 2] as number, node);
        }
      }
    }
    segmentRows[y % rowsBack] = segmentCount > 0 ? scratch.slice(0, 3 * segmentCount) : empty;
  }

  const regions = readingOrder(merged.boxes(minSize));
  const islandBoxes = islands === merged ? regions : islands.boxes(minSize);
  return {
    regions,
    islands: islandBoxes.length,
    options: { ...options },
    opaque: isOpaque(data),
    islandCoversNearlyAll: coversNearlyAll(islandBoxes, width, height),
  };
}

/**
 * Why the regions found cover nearly the whole image, or null when they do not
 * (see coversNearlyAll). The regions are passed apart from the facts so that
 * the check can be made again on regions the user has since edited.
 */
export function explainWholeImage(regions: readonly Rect[], width: number, height: number, facts: DetectionFacts): WholeImageHint | null {
  if (!coversNearlyAll(regions, width, height)) return null;
  const { options } = facts;
  if (options.background === 'alpha' && facts.opaque) return { kind: 'opaque-alpha' };
  if (options.mergeDistance >= 1 && !facts.islandCoversNearlyAll) return { kind: 'merge' };
  return { kind: options.background === 'color' ? 'threshold' : 'single' };
}

/** The share of the image one box must cover to count as covering nearly all of it. */
export const NEARLY_ALL = 0.9;

/**
 * Whether one of the boxes covers at least 90 % of the image's area. A sprite
 * that large is rare on a sheet; it usually means the background was taken for
 * foreground, or that the merge distance joined every sprite.
 */
export function coversNearlyAll(rects: readonly Rect[], width: number, height: number): boolean {
  const area = width * height;
  if (area <= 0) return false;
  return rects.some((r) => r.width * r.height >= NEARLY_ALL * area);
}

/**
 * Whether every pixel of RGBA data is fully opaque. Stops at the first pixel
 * that is not, so images with transparency answer at once.
 */
export function isOpaque(data: Uint8ClampedArray | Uint8Array): boolean {
  for (let i = 3; i < data.length; i += 4) if (data[i] !== 255) return false;
  return true;
}

/** The boxes in reading order (see readingPositions), each with its row and column. */
export function readingOrder(rects: readonly Rect[]): Region[] {
  const positions = readingPositions(rects);
  return rects
    .map((r, i) => ({ x: r.x, y: r.y, width: r.width, height: r.height, ...(positions[i] as Position) }))
    .sort((a, b) => a.row - b.row || a.column - b.column);
}

/**
 * Returns a function that writes the runs of foreground pixels of row y into
 * `out` as start, end (exclusive) pairs and returns how many there are. The
 * test is written out per mode because it runs once for every pixel.
 */
function rowScanner(data: Uint8ClampedArray | Uint8Array, width: number, options: DetectOptions): (y: number, out: Int32Array) => number {
  const t = options.threshold;
  if (options.background === 'alpha') {
    return (y, out) => {
      let count = 0;
      let p = y * width * 4 + 3;
      let x = 0;
      while (x < width) {
        while (x < width && (data[p] as number) <= t) {
          x += 1;
          p += 4;
        }
        if (x === width) break;
        out[2 * count] = x;
        while (x < width && (data[p] as number) > t) {
          x += 1;
          p += 4;
        }
        out[2 * count + 1] = x;
        count += 1;
      }
      return count;
    };
  }
  const r0 = data[0] ?? 0;
  const g0 = data[1] ?? 0;
  const b0 = data[2] ?? 0;
  const a0 = data[3] ?? 0;
  const differs = (o: number) =>
    Math.abs((data[o] as number) - r0) > t ||
    Math.abs((data[o + 1] as number) - g0) > t ||
    Math.abs((data[o + 2] as number) - b0) > t ||
    Math.abs((data[o + 3] as number) - a0) > t;
  return (y, out) => {
    let count = 0;
    let p = y * width * 4;
    let x = 0;
    while (x < width) {
      while (x < width && !differs(p)) {
        x += 1;
        p += 4;
      }
      if (x === width) break;
      out[2 * count] = x;
      while (x < width && differs(p)) {
        x += 1;
        p += 4;
      }
      out[2 * count + 1] = x;
      count += 1;
    }
    return count;
  };
}

/** A union-find over runs, each set carrying the bounding box of its runs. */
class Forest {
  private parent = new Int32Array(1024);
  /** x0, y0, x1, y1 (exclusive ends) per node; kept up to date at the roots. */
  private box = new Int32Array(4096);
  private size = 0;

  add(x0: number, y0: number, x1: number, y1: number): number {
    const id = this.size;
    if (id === this.parent.length) {
      const parent = new Int32Array(id * 2);
      parent.set(this.parent);
      this.parent = parent;
      const box = new Int32Array(id * 8);
      box.set(this.box);
      this.box = box;
    }
    this.parent[id] = id;
    this.box[4 * id] = x0;
    this.box[4 * id + 1] = y0;
    this.box[4 * id + 2] = x1;
    this.box[4 * id + 3] = y1;
    this.size = id + 1;
    return id;
  }

  find(i: number): number {
    const parent = this.parent;
    while (parent[i] !== i) {
      const p = parent[i] as number;
      const g = parent[p] as number;
      parent[i] = g;
      i = g;
    }
    return i;
  }

  union(a: number, b: number): void {
    let ra = this.find(a);
    let rb = this.find(b);
    if (ra === rb) return;
    // The older node stays the root, which keeps the trees shallow for row-by-row input.
    if (rb < ra) [ra, rb] = [rb, ra];
    this.parent[rb] = ra;
    const box = this.box;
    box[4 * ra] = Math.min(box[4 * ra] as number, box[4 * rb] as number);
    box[4 * ra + 1] = Math.min(box[4 * ra + 1] as number, box[4 * rb + 1] as number);
    box[4 * ra + 2] = Math.max(box[4 * ra + 2] as number, box[4 * rb + 2] as number);
    box[4 * ra + 3] = Math.max(box[4 * ra + 3] as number, box[4 * rb + 3] as number);
  }

  /** The bounding box of every set at least minSize wide and high. */
  boxes(minSize: number): Rect[] {
    const out: Rect[] = [];
    for (let i = 0; i < this.size; i += 1) {
      if (this.parent[i] !== i) continue;
      const width = (this.box[4 * i + 2] as number) - (this.box[4 * i] as number);
      const height = (this.box[4 * i + 3] as number) - (this.box[4 * i + 1] as number);
      if (width >= minSize && height >= minSize) out.push({ x: this.box[4 * i] as number, y: this.box[4 * i + 1] as number, width, height });
    }
    return out;
  }
}
