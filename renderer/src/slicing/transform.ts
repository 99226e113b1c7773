// What happens to a slice layout when the picture under it changes: a crop
// moves the slices with the picture and clips them to the kept part, a scale
// scales them with it. Pure maths on whole pixels, so the list the page sends
// to an export is always the list the user sees on the new picture.
import type { Rect, Size } from '../canvas/geometry';

/** Where a rectangle lies relative to an image. */
export type Placement = 'inside' | 'partial' | 'outside';

export function placementOf(rect: Rect, image: Size): Placement {
  const x1 = rect.x + rect.width;
  const y1 = rect.y + rect.height;
  if (rect.width <= 0 || rect.height <= 0 || rect.x >= image.width || rect.y >= image.height || x1 <= 0 || y1 <= 0) return 'outside';
  if (rect.x >= 0 && rect.y >= 0 && x1 <= image.width && y1 <= image.height) return 'inside';
  return 'partial';
}

export interface Movable {
  rect: Rect;
  enabled: boolean;
  /** Set when the slice no longer covers any pixel of the image. */
  outside?: boolean;
}

/**
 * The slices after the picture was cropped to `crop` (in the old picture's
 * pixels): moved by the crop's corner and clipped to its size. A slice left
 * without any pixel keeps its size and is disabled and marked, so that it is
 * never exported by accident and the user can still see and move it back.
 */
export function cropSlices<T extends Movable>(list: readonly T[], crop: Rect): T[] {
  return list.map((s) => {
    const x0 = s.rect.x - crop.x;
    const y0 = s.rect.y - crop.y;
    const x1 = x0 + s.rect.width;
    const y1 = y0 + s.rect.height;
    const cx0 = Math.max(0, x0);
    const cy0 = Math.max(0, y0);
    const cx1 = Math.min(crop.width, x1);
    const cy1 = Math.min(crop.height, y1);
    if (cx1 <= cx0 || cy1 <= cy0) {
      // Coordinates cannot go below zero: a slice left or above the crop
      // comes to rest on that edge; one right of or below it stays where
      // it was, beside the picture.
      return { ...s, rect: { x: Math.max(0, x0), y: Math.max(0, y0), width: s.rect.width, height: s.rect.height }, enabled: false, outside: true };
    }
    return { ...s, rect: { x: cx0, y: cy0, width: cx1 - cx0, height: cy1 - cy0 }, outside: false };
  });
}

/**
 * The slices after the picture was scaled from `from` to `to`: each edge is
 * scaled and rounded, so neighbouring slices stay neighbours, and every
 * slice keeps at least one pixel.
 */
export function scaleSlices<T extends Movable>(list: readonly T[], from: Size, to: Size): T[] {
  const sx = to.width / from.width;
  const sy = to.height / from.height;
  return list.map((s) => {
    let x0 = Math.round(s.rect.x * sx);
    let y0 = Math.round(s.rect.y * sy);
    let x1 = Math.round((s.rect.x + s.rect.width) * sx);
    let y1 = Math.round((s.rect.y + s.rect.height) * sy);
    if (x1 <= x0) [x0, x1] = x0 >= to.width ? [x0 - 1, x0] : [x0, x0 + 1];
    if (y1 <= y0) [y0, y1] = y0 >= to.height ? [y0 - 1, y0] : [y0, y0 + 1];
    return { ...s, rect: { x: Math.max(0, x0), y: Math.max(0, y0), width: x1 - Math.max(0, x0), height: y1 - Math.max(0, y0) } };
  });
}

/** Marks each slice that lies wholly outside the image, and clears the mark of those that came back. */
export function markOutside<T extends Movable>(list: readonly T[], image: Size): T[] {
  let changed = false;
  const next = list.map((s) => {
    const outside = placementOf(s.rect, image) === 'outside';
    if (Boolean(s.outside) === outside) return s;
    changed = true;
    return { ...s, outside };
  });
  return changed ? next : (list as T[]);
}
