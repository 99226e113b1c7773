// Rows and columns of rectangles that were not laid out by the grid
// (hand-drawn or detected slices): reading order, top to bottom, then left
// to right, the way people number the frames of a sheet.
import type { Rect } from '../canvas/geometry';

export interface Position {
  /** 1-based. */
  row: number;
  /** 1-based. */
  column: number;
}

/**
 * The row and column of each rectangle, in the order given.
 *
 * Rectangles are taken by their top edge. One joins the current row when the
 * two overlap vertically by at least half the height of the lower of them:
 * for a rectangle smaller than the row that means its centre lies within the
 * row, and for one taller than the row, the row's centre lies within it. So a
 * short sprite aligned to the top, middle or bottom of a row of tall ones
 * joins it, a speck at the top of a row does not push the tall sprites after
 * it into a new row, and the next row, which at most touches this one, starts
 * a row of its own. The row grows to include every rectangle that joins.
 */
export function readingPositions(rects: readonly Rect[]): Position[] {
  const byTop = rects.map((r, i) => ({ i, x: r.x, y: r.y, bottom: r.y + r.height, height: r.height })).sort((a, b) => a.y - b.y || a.x - b.x);
  const rows: Array<typeof byTop> = [];
  let top = 0;
  let bottom = 0;
  for (const r of byTop) {
    const row = rows[rows.length - 1];
    const overlap = Math.min(bottom, r.bottom) - Math.max(top, r.y);
    if (row && overlap > 0 && 2 * overlap >= Math.min(r.height, bottom - top)) {
      row.push(r);
      bottom = Math.max(bottom, r.bottom);
    } else {
      rows.push([r]);
      top = r.y;
      bottom = r.bottom;
    }
  }
  const positions = new Array<Position>(rects.length);
  rows.forEach((row, i) => {
    row.sort((a, b) => a.x - b.x || a.y - b.y);
    row.forEach((r, j) => (positions[r.i] = { row: i + 1, column: j + 1 }));
  });
  return positions;
}
