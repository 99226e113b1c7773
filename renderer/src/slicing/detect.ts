// Automatic sprite detection: the connected regions of foreground pixels
// (8-connected) on a transparent or uniform-colour background, as bounding
// boxes, with nearby boxes merged and small ones left out. Works row by row
// on runs of foreground pixels, so memory grows with the runs, not the image.
import type { Rect } from '../canvas/geometry';

export interface DetectOptions {
  /** 'alpha': foreground is alpha above the threshold; 'color': differs from the top-left pixel by more than it. */
  background: 'alpha' | 'color';
  threshold: number;
  /** Boxes narrower or lower than this many pixels are dropped (after merging). */
  minSize: number;
  /** Boxes this many pixels apart or closer become one. */
  mergeDistance: number;
}

export function detectSprites(data: Uint8ClampedArray | Uint8Array, width: number, height: number, options: DetectOptions): Rect[] {
  const isForeground = foregroundTest(data, options);
  const parent: number[] = [];
  const box: Array<[number, number, number, number]> = []; // x0, y0, x1, y1 (exclusive ends)
  const find = (i: number): number => {
    while (parent[i] !== i) {
      const p = parent[i] as number;
      parent[i] = parent[p] as number;
      i = p;
    }
    return i;
  };
  const union = (a: number, b: number) => {
    const ra = find(a);
    const rb = find(b);
    if (ra === rb) return;
    parent[rb] = ra;
    const A = box[ra] as [number, number, number, number];
    const B = box[rb] as [number, number, number, number];
    A[0] = Math.min(A[0], B[0]);
    A[1] = Math.min(A[1], B[1]);
    A[2] = Math.max(A[2], B[2]);
    A[3] = Math.max(A[3], B[3]);
  };

  let previous: Array<[number, number, number]> = []; // start, end, run id
  for (let y = 0; y < height; y += 1) {
    const runs: Array<[number, number, number]> = [];
    let x = 0;
    const row = y * width;
    while (x < width) {
      if (!isForeground(row + x)) {
        x += 1;
        continue;
      }
      const start = x;
      while (x < width && isForeground(row + x)) x += 1;
      const id = parent.length;
      parent.push(id);
      box.push([start, y, x, y + 1]);
      runs.push([start, x, id]);
    }
    // Runs touch (8-connected) when their ranges overlap once widened by one pixel.
    let j = 0;
    for (const [start, end, id] of runs) {
      while (j < previous.length && (previous[j] as [number, number, number])[1] < start) j += 1;
      for (let k = j; k < previous.length; k += 1) {
        const [ps, , pid] = previous[k] as [number, number, number];
        if (ps > end) break;
        union(pid, id);
      }
    }
    previous = runs;
  }

  const roots = new Map<number, Rect>();
  for (let i = 0; i < parent.length; i += 1) {
    const r = find(i);
    if (!roots.has(r)) {
      const [x0, y0, x1, y1] = box[r] as [number, number, number, number];
      roots.set(r, { x: x0, y: y0, width: x1 - x0, height: y1 - y0 });
    }
  }
  const merged = mergeNear([...roots.values()], Math.max(0, options.mergeDistance));
  return merged
    .filter((r) => r.width >= options.minSize && r.height >= options.minSize)
    .sort((a, b) => a.y - b.y || a.x - b.x);
}

function foregroundTest(data: Uint8ClampedArray | Uint8Array, options: DetectOptions): (pixel: number) => boolean {
  const t = options.threshold;
  if (options.background === 'alpha') return (p) => (data[p * 4 + 3] as number) > t;
  const [r, g, b, a] = [data[0] ?? 0, data[1] ?? 0, data[2] ?? 0, data[3] ?? 0];
  return (p) => {
    const o = p * 4;
    return Math.max(Math.abs((data[o] as number) - r), Math.abs((data[o + 1] as number) - g), Math.abs((data[o + 2] as number) - b), Math.abs((data[o + 3] as number) - a)) > t;
  };
}

/** The gap between two boxes along the nearer axis pair; 0 or less when they overlap or touch. */
function gap(a: Rect, b: Rect): number {
  const dx = Math.max(a.x - (b.x + b.width), b.x - (a.x + a.width), 0);
  const dy = Math.max(a.y - (b.y + b.height), b.y - (a.y + a.height), 0);
  return Math.max(dx, dy);
}

/** Merges boxes whose gap is at most `distance` until no two are that close. */
export function mergeNear(boxes: Rect[], distance: number): Rect[] {
  let list = boxes.slice();
  let changed = true;
  while (changed) {
    changed = false;
    list.sort((a, b) => a.x - b.x);
    const out: Rect[] = [];
    for (const r of list) {
      let target = -1;
      for (let k = out.length - 1; k >= 0; k -= 1) {
        const o = out[k] as Rect;
        if (gap(o, r) <= distance) {
          target = k;
          break;
        }
      }
      if (target < 0) {
        out.push({ ...r });
        continue;
      }
      const o = out[target] as Rect;
      const x0 = Math.min(o.x, r.x);
      const y0 = Math.min(o.y, r.y);
      out[target] = { x: x0, y: y0, width: Math.max(o.x + o.width, r.x + r.width) - x0, height: Math.max(o.y + o.height, r.y + r.height) - y0 };
      changed = true;
    }
    list = out;
  }
  return list;
}
