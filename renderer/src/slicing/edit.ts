// Slice rectangle maths in image pixels: drawing, moving and resizing, with
// whole-pixel results that are never smaller than 1 × 1, and optional
// snapping to lines (image edges, other slices' edges).
import type { Handle } from '../canvas/crop';
import type { Point, Rect, Size } from '../canvas/geometry';
import { snapShift, snapValue, type SnapLines } from './snap';

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Snapping settings of one gesture: the lines and how near (in image pixels) counts. */
export interface Snapping {
  lines: SnapLines;
  threshold: number;
}

function snapX(v: number, snapping: Snapping | null): number {
  return snapping ? snapValue(v, snapping.lines.xs, snapping.threshold) : v;
}
function snapY(v: number, snapping: Snapping | null): number {
  return snapping ? snapValue(v, snapping.lines.ys, snapping.threshold) : v;
}

/** A new slice from the pressed point to the pointer, inside the image, at least 1 × 1. */
export function drawnRect(anchor: Point, pointer: Point, image: Size, snapping: Snapping | null): Rect {
  const ax = clamp(Math.round(snapX(anchor.x, snapping)), 0, image.width);
  const ay = clamp(Math.round(snapY(anchor.y, snapping)), 0, image.height);
  let px = clamp(Math.round(snapX(pointer.x, snapping)), 0, image.width);
  let py = clamp(Math.round(snapY(pointer.y, snapping)), 0, image.height);
  // A pointer on the anchor's line still makes a 1-pixel slice, towards the room there is.
  if (px === ax) px = ax < image.width ? ax + 1 : ax - 1;
  if (py === ay) py = ay < image.height ? ay + 1 : ay - 1;
  return { x: Math.min(ax, px), y: Math.min(ay, py), width: Math.abs(px - ax), height: Math.abs(py - ay) };
}

/**
 * The whole-pixel shift for moving a group of slices whose bounding box is
 * `box` by (dx, dy): kept on the image (a box that already reaches past an
 * edge may stay there) and, with snapping, pulled onto the nearest line.
 */
export function moveShift(box: Rect, dx: number, dy: number, image: Size, snapping: Snapping | null): Point {
  let sx = Math.round(dx);
  let sy = Math.round(dy);
  if (snapping) {
    sx += snapShift([box.x + sx, box.x + box.width + sx], snapping.lines.xs, snapping.threshold);
    sy += snapShift([box.y + sy, box.y + box.height + sy], snapping.lines.ys, snapping.threshold);
  }
  const hiX = Math.max(0, image.width - box.width, box.x);
  const hiY = Math.max(0, image.height - box.height, box.y);
  return { x: clamp(box.x + sx, 0, hiX) - box.x, y: clamp(box.y + sy, 0, hiY) - box.y };
}

/**
 * The slice after dragging one of its handles to the pointer. The dragged
 * edges stay on the image (or where they already were, past its edge) and
 * stop one pixel before the opposite edge.
 */
export function resizedRect(start: Rect, handle: Handle, pointer: Point, image: Size, snapping: Snapping | null): Rect {
  let left = start.x;
  let top = start.y;
  let right = start.x + start.width;
  let bottom = start.y + start.height;
  const maxRight = Math.max(image.width, right);
  const maxBottom = Math.max(image.height, bottom);
  const px = Math.round(snapX(pointer.x, snapping));
  const py = Math.round(snapY(pointer.y, snapping));
  if (handle.includes('w')) left = clamp(px, 0, right - 1);
  if (handle.includes('e')) right = clamp(px, left + 1, maxRight);
  if (handle.includes('n')) top = clamp(py, 0, bottom - 1);
  if (handle.includes('s')) bottom = clamp(py, top + 1, maxBottom);
  return { x: left, y: top, width: right - left, height: bottom - top };
}

/** A rectangle typed into the list: whole pixels, at least 1 × 1, never negative. */
export function sanitizedRect(r: Rect): Rect {
  const whole = (v: number, lo: number) => Math.max(lo, Math.min(0xffffffff, Math.round(Number.isFinite(v) ? v : lo)));
  return { x: whole(r.x, 0), y: whole(r.y, 0), width: whole(r.width, 1), height: whole(r.height, 1) };
}

/** `name` with "_copy" (then "_copy2", "_copy3" …) added, unlike every name in `taken`. */
export function copyName(name: string, taken: ReadonlySet<string>): string {
  const base = `${name}_copy`;
  if (!taken.has(base)) return base;
  for (let n = 2; ; n += 1) {
    const candidate = `${base}${n}`;
    if (!taken.has(candidate)) return candidate;
  }
}

/**
 * Where a copy of a group of slices goes so that it can be told from the
 * original: `step` pixels right and down, or left and up along an axis where
 * the group's bounding box has no room on the image; along an axis with no
 * room either way the copy stays in line.
 */
export function copyShift(box: Rect, image: Size, step: number): Point {
  const along = (start: number, length: number, limit: number) => {
    if (start + length + step <= limit) return step;
    if (start - step >= 0) return -step;
    return 0;
  };
  return { x: along(box.x, box.width, image.width), y: along(box.y, box.height, image.height) };
}
