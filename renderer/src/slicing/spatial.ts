// A uniform bucket grid over slice rectangles, so that hit-testing, marquee
// selection, snapping and drawing touch only the slices near the place in
// question, whether there are ten slices or ten thousand.
import type { Rect } from '../canvas/geometry';

export class SpatialIndex {
  private readonly buckets = new Map<number, number[]>();
  private readonly cell: number;
  private stamp = 0;
  private readonly seen: Uint32Array;

  constructor(private readonly rects: readonly Rect[]) {
    let area = 0;
    for (const r of rects) area += r.width * r.height;
    const mean = rects.length ? Math.sqrt(area / rects.length) : 64;
    // Buckets about twice the typical slice: few buckets per slice, few slices per bucket.
    this.cell = Math.min(4096, Math.max(16, Math.round(mean * 2)));
    this.seen = new Uint32Array(rects.length);
    rects.forEach((r, i) =>
      this.eachBucket(r, (key) => {
        const list = this.buckets.get(key);
        if (list) list.push(i);
        else this.buckets.set(key, [i]);
      }),
    );
  }

  private eachBucket(r: Rect, visit: (key: number) => void): void {
    const x0 = Math.floor(r.x / this.cell);
    const y0 = Math.floor(r.y / this.cell);
    const x1 = Math.floor((r.x + Math.max(r.width, 1) - 1) / this.cell);
    const y1 = Math.floor((r.y + Math.max(r.height, 1) - 1) / this.cell);
    for (let by = y0; by <= y1; by += 1) for (let bx = x0; bx <= x1; bx += 1) visit(by * 1_000_003 + bx);
  }

  /** Positions of the rectangles that overlap `area` (touching edges do not count), in list order. */
  query(area: Rect): number[] {
    const overlaps = (r: Rect) => r.x < area.x + area.width && area.x < r.x + r.width && r.y < area.y + area.height && area.y < r.y + r.height;
    // A query wider than the index has slices (a zoomed-out view) is quicker as a plain scan.
    const across = Math.floor((area.x + area.width) / this.cell) - Math.floor(area.x / this.cell) + 1;
    const down = Math.floor((area.y + area.height) / this.cell) - Math.floor(area.y / this.cell) + 1;
    if (across * down > this.rects.length) {
      const found: number[] = [];
      this.rects.forEach((r, i) => {
        if (overlaps(r)) found.push(i);
      });
      return found;
    }
    this.stamp += 1;
    if (this.stamp === 0xffffffff) {
      this.seen.fill(0);
      this.stamp = 1;
    }
    const found: number[] = [];
    this.eachBucket(area, (key) => {
      const list = this.buckets.get(key);
      if (!list) return;
      for (const i of list) {
        if (this.seen[i] === this.stamp) continue;
        this.seen[i] = this.stamp;
        if (overlaps(this.rects[i] as Rect)) found.push(i);
      }
    });
    return found.sort((a, b) => a - b);
  }

  /** The topmost (last in the list) rectangle under the point, or -1. */
  hit(x: number, y: number): number {
    const list = this.buckets.get(Math.floor(y / this.cell) * 1_000_003 + Math.floor(x / this.cell));
    if (!list) return -1;
    for (let k = list.length - 1; k >= 0; k -= 1) {
      const i = list[k] as number;
      const r = this.rects[i] as Rect;
      if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return i;
    }
    return -1;
  }
}
