// Crop rectangle maths in image pixels. Every result is snapped to whole
// pixels, lies inside the image and is at least 1 × 1.
import type { Point, Rect, Size, View } from './geometry';
import { rectToScreen } from './geometry';

export type Handle = 'n' | 's' | 'e' | 'w' | 'ne' | 'nw' | 'se' | 'sw';
export type CropHit = Handle | 'move';

/** A locked ratio of width to height, or null for a free rectangle. */
export type Aspect = number | null;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

function validAspect(aspect: Aspect): aspect is number {
  return aspect !== null && Number.isFinite(aspect) && aspect > 0;
}

/**
 * The rectangle from a fixed corner `anchor` towards `pointer`, as when
 * drawing a new rectangle or dragging a corner handle. With a locked aspect
 * the larger of the two extents wins and the rectangle shrinks until it fits
 * the image on the pointer's side of the anchor.
 */
export function rectFromCorner(anchor: Point, pointer: Point, image: Size, aspect: Aspect): Rect {
  const ax = clamp(Math.round(anchor.x), 0, image.width);
  const ay = clamp(Math.round(anchor.y), 0, image.height);
  const dirX = pointer.x >= ax ? 1 : -1;
  const dirY = pointer.y >= ay ? 1 : -1;
  const roomX = dirX > 0 ? image.width - ax : ax;
  const roomY = dirY > 0 ? image.height - ay : ay;
  let w = Math.abs(pointer.x - ax);
  let h = Math.abs(pointer.y - ay);
  if (validAspect(aspect)) {
    w = Math.max(w, h * aspect);
    w = Math.min(w, roomX, roomY * aspect);
    h = w / aspect;
  } else {
    w = Math.min(w, roomX);
    h = Math.min(h, roomY);
  }
  return placeFromAnchor(ax, ay, dirX, dirY, w, h, image, aspect);
}

function placeFromAnchor(ax: number, ay: number, dirX: number, dirY: number, w: number, h: number, image: Size, aspect: Aspect): Rect {
  let width = Math.max(1, Math.round(w));
  let height = Math.max(1, Math.round(validAspect(aspect) ? width / aspect : h));
  width = Math.min(width, image.width);
  height = Math.min(height, image.height);
  let x = dirX > 0 ? ax : ax - width;
  let y = dirY > 0 ? ay : ay - height;
  x = clamp(x, 0, image.width - width);
  y = clamp(y, 0, image.height - height);
  return { x, y, width, height };
}

/** The rectangle after dragging one of its handles to `pointer` (image coordinates). */
export function resizeRect(start: Rect, handle: Handle, pointer: Point, image: Size, aspect: Aspect): Rect {
  const left = start.x;
  const top = start.y;
  const right = start.x + start.width;
  const bottom = start.y + start.height;
  if (handle.length === 2) {
    const anchor = { x: handle.includes('w') ? right : left, y: handle.includes('n') ? bottom : top };
    return rectFromCorner(anchor, pointer, image, aspect);
  }
  const horizontal = handle === 'e' || handle === 'w';
  if (horizontal) {
    const ax = handle === 'e' ? left : right;
    const dir = Math.round(pointer.x) >= ax ? 1 : -1;
    const room = dir > 0 ? image.width - ax : ax;
    let w = Math.min(Math.abs(pointer.x - ax), room);
    if (!validAspect(aspect)) return placeFromAnchor(ax, top, dir, 1, w, start.height, image, null);
    // The height follows the width around the rectangle's horizontal centre line.
    const cy = top + start.height / 2;
    w = Math.min(w, 2 * Math.min(cy, image.height - cy) * aspect);
    const width = Math.max(1, Math.round(w));
    const height = Math.min(image.height, Math.max(1, Math.round(width / aspect)));
    const x = clamp(dir > 0 ? ax : ax - width, 0, image.width - width);
    const y = clamp(Math.round(cy - height / 2), 0, image.height - height);
    return { x, y, width, height };
  }
  const ay = handle === 's' ? top : bottom;
  const dir = Math.round(pointer.y) >= ay ? 1 : -1;
  const room = dir > 0 ? image.height - ay : ay;
  let h = Math.min(Math.abs(pointer.y - ay), room);
  if (!validAspect(aspect)) return placeFromAnchor(left, ay, 1, dir, start.width, h, image, null);
  const cx = left + start.width / 2;
  h = Math.min(h, (2 * Math.min(cx, image.width - cx)) / aspect);
  const height = Math.max(1, Math.round(h));
  const width = Math.min(image.width, Math.max(1, Math.round(height * aspect)));
  const x = clamp(Math.round(cx - width / 2), 0, image.width - width);
  const y = clamp(dir > 0 ? ay : ay - height, 0, image.height - height);
  return { x, y, width, height };
}

/** The rectangle moved by (dx, dy) image pixels, kept inside the image. */
export function moveRect(start: Rect, dx: number, dy: number, image: Size): Rect {
  return {
    x: clamp(Math.round(start.x + dx), 0, image.width - start.width),
    y: clamp(Math.round(start.y + dy), 0, image.height - start.height),
    width: start.width,
    height: start.height,
  };
}

/** The largest rectangle of the aspect inside the image, centred; the whole image when free. */
export function defaultCropRect(image: Size, aspect: Aspect): Rect {
  if (!validAspect(aspect)) return { x: 0, y: 0, width: image.width, height: image.height };
  let width = image.width;
  let height = Math.round(width / aspect);
  if (height > image.height) {
    height = image.height;
    width = Math.min(image.width, Math.max(1, Math.round(height * aspect)));
  }
  height = Math.max(1, height);
  return { x: Math.floor((image.width - width) / 2), y: Math.floor((image.height - height) / 2), width, height };
}

/** The rectangle brought to an aspect around its centre, as large as its width allows within the image. */
export function applyAspect(rect: Rect, image: Size, aspect: Aspect): Rect {
  if (!validAspect(aspect)) return rect;
  const cx = rect.x + rect.width / 2;
  const cy = rect.y + rect.height / 2;
  let width = rect.width;
  let height = width / aspect;
  const maxH = 2 * Math.min(cy, image.height - cy);
  const maxW = 2 * Math.min(cx, image.width - cx);
  if (height > maxH) {
    height = maxH;
    width = height * aspect;
  }
  width = Math.max(1, Math.min(Math.round(width), Math.round(maxW) || 1));
  height = Math.max(1, Math.min(image.height, Math.round(width / aspect)));
  return {
    x: clamp(Math.round(cx - width / 2), 0, image.width - width),
    y: clamp(Math.round(cy - height / 2), 0, image.height - height),
    width,
    height,
  };
}

export type CropField = 'x' | 'y' | 'width' | 'height';

/**
 * The rectangle after the user typed `value` into one of the four number
 * fields. Position fields move the rectangle; size fields keep its top-left
 * corner and, with a locked aspect, change the other side too.
 */
export function editRectField(rect: Rect, field: CropField, value: number, image: Size, aspect: Aspect): Rect {
  const v = Number.isFinite(value) ? Math.round(value) : 0;
  switch (field) {
    case 'x':
      return { ...rect, x: clamp(v, 0, image.width - rect.width) };
    case 'y':
      return { ...rect, y: clamp(v, 0, image.height - rect.height) };
    case 'width': {
      let width = clamp(v, 1, image.width - rect.x);
      if (!validAspect(aspect)) return { ...rect, width };
      let height = Math.max(1, Math.round(width / aspect));
      if (height > image.height - rect.y) {
        height = image.height - rect.y;
        width = clamp(Math.round(height * aspect), 1, image.width - rect.x);
      }
      return { ...rect, width, height };
    }
    case 'height': {
      let height = clamp(v, 1, image.height - rect.y);
      if (!validAspect(aspect)) return { ...rect, height };
      let width = Math.max(1, Math.round(height * aspect));
      if (width > image.width - rect.x) {
        width = image.width - rect.x;
        height = clamp(Math.round(width / aspect), 1, image.height - rect.y);
      }
      return { ...rect, width, height };
    }
  }
}

/** Which handle (or the inside) of the rectangle is under a screen point. */
export function hitCrop(rect: Rect, view: View, p: Point, tolerance = 6): CropHit | null {
  const s = rectToScreen(view, rect);
  const nearL = Math.abs(p.x - s.x) <= tolerance;
  const nearR = Math.abs(p.x - (s.x + s.width)) <= tolerance;
  const nearT = Math.abs(p.y - s.y) <= tolerance;
  const nearB = Math.abs(p.y - (s.y + s.height)) <= tolerance;
  const withinX = p.x >= s.x - tolerance && p.x <= s.x + s.width + tolerance;
  const withinY = p.y >= s.y - tolerance && p.y <= s.y + s.height + tolerance;
  if (!withinX || !withinY) return null;
  const v = nearT ? 'n' : nearB ? 's' : '';
  const h = nearL ? 'w' : nearR ? 'e' : '';
  if (v || h) return (v + h) as Handle;
  return 'move';
}

export const HANDLE_CURSOR: Record<CropHit, string> = {
  n: 'ns-resize',
  s: 'ns-resize',
  e: 'ew-resize',
  w: 'ew-resize',
  ne: 'nesw-resize',
  sw: 'nesw-resize',
  nw: 'nwse-resize',
  se: 'nwse-resize',
  move: 'move',
};
