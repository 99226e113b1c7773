// Snapping of slice edges. Positions are always whole pixels; with snapping
// on, an edge within a few screen pixels of the image's edges or of another
// slice's edge jumps onto it.
import type { Rect } from '../canvas/geometry';

/** Candidate lines: the x values and the y values edges may snap to. */
export interface SnapLines {
  xs: number[];
  ys: number[];
}

/** The nearest line within `threshold` of `value`, or `value` itself. */
export function snapValue(value: number, lines: readonly number[], threshold: number): number {
  let best = value;
  let distance = threshold;
  for (const line of lines) {
    const d = Math.abs(line - value);
    if (d <= distance) {
      distance = d;
      best = line;
    }
  }
  return best;
}

/**
 * The correction to apply to a moving box so that the one of its edges
 * (`edges`) nearest to a line lands on it; 0 when none is within the threshold.
 */
export function snapShift(edges: readonly number[], lines: readonly number[], threshold: number): number {
  let best = 0;
  let distance = threshold + 1;
  for (const edge of edges) {
    const target = snapValue(edge, lines, threshold);
    const d = Math.abs(target - edge);
    if (target !== edge && d < distance) {
      distance = d;
      best = target - edge;
    }
  }
  return best;
}

/** Lines from the image's edges and from the given rectangles' edges. */
export function snapLines(image: { width: number; height: number }, rects: Iterable<Rect>): SnapLines {
  const xs = [0, image.width];
  const ys = [0, image.height];
  for (const r of rects) {
    xs.push(r.x, r.x + r.width);
    ys.push(r.y, r.y + r.height);
  }
  return { xs, ys };
}

/** The bounding box of rectangles (at least one). */
export function boundsOf(rects: readonly Rect[]): Rect {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const r of rects) {
    x0 = Math.min(x0, r.x);
    y0 = Math.min(y0, r.y);
    x1 = Math.max(x1, r.x + r.width);
    y1 = Math.max(y1, r.y + r.height);
  }
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
}
