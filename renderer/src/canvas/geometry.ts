// Pure view maths. One view matrix maps image pixels to screen (CSS) pixels:
// screen = image × scale + offset, with no rotation.

export interface Point {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface View {
  scale: number;
  x: number;
  y: number;
}

export const MIN_SCALE = 0.01;
export const MAX_SCALE = 64;

export function clampScale(scale: number): number {
  if (!Number.isFinite(scale)) return 1;
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale));
}

export function imageToScreen(view: View, p: Point): Point {
  return { x: p.x * view.scale + view.x, y: p.y * view.scale + view.y };
}

export function screenToImage(view: View, p: Point): Point {
  return { x: (p.x - view.x) / view.scale, y: (p.y - view.y) / view.scale };
}

export function rectToScreen(view: View, r: Rect): Rect {
  return { x: r.x * view.scale + view.x, y: r.y * view.scale + view.y, width: r.width * view.scale, height: r.height * view.scale };
}

/** Sets the scale to `scale` (clamped) while the image point under `anchor` stays under it. */
export function zoomTo(view: View, anchor: Point, scale: number): View {
  const next = clampScale(scale);
  const k = next / view.scale;
  return { scale: next, x: anchor.x - (anchor.x - view.x) * k, y: anchor.y - (anchor.y - view.y) * k };
}

export function zoomAt(view: View, anchor: Point, factor: number): View {
  return zoomTo(view, anchor, view.scale * factor);
}

/** Scale and offset that show the whole image centred with a margin; never above `maxScale`. */
export function fitView(image: Size, viewport: Size, margin = 24, maxScale = MAX_SCALE): View {
  const availableW = Math.max(1, viewport.width - 2 * margin);
  const availableH = Math.max(1, viewport.height - 2 * margin);
  const scale = clampScale(Math.min(availableW / image.width, availableH / image.height, maxScale));
  return centredView(image, viewport, scale);
}

export function centredView(image: Size, viewport: Size, scale: number): View {
  const s = clampScale(scale);
  return { scale: s, x: Math.round((viewport.width - image.width * s) / 2), y: Math.round((viewport.height - image.height * s) / 2) };
}

/** Keeps at least `keep` screen pixels of the image inside the viewport on each axis. */
export function clampPan(view: View, image: Size, viewport: Size, keep = 48): View {
  const w = image.width * view.scale;
  const h = image.height * view.scale;
  const kx = Math.min(keep, w, viewport.width);
  const ky = Math.min(keep, h, viewport.height);
  const x = Math.min(viewport.width - kx, Math.max(kx - w, view.x));
  const y = Math.min(viewport.height - ky, Math.max(ky - h, view.y));
  return { scale: view.scale, x, y };
}

/**
 * The zoom factor for one wheel event. `zoomInOnWheelUp` is the user's zoom
 * direction: true zooms in when the wheel turns away from the user (negative
 * deltaY). Pixel-precise wheels and touchpads send many small deltas; they
 * are scaled so that 100 pixels count as one notch.
 */
export function wheelZoomFactor(deltaY: number, deltaMode: number, step: number, zoomInOnWheelUp: boolean): number {
  if (deltaY === 0) return 1;
  const notches = deltaMode === 0 ? Math.min(3, Math.abs(deltaY) / 100) : Math.min(3, Math.abs(deltaY));
  const safeStep = step > 1 ? step : 1.2;
  const zoomIn = deltaY < 0 === zoomInOnWheelUp;
  return Math.pow(safeStep, zoomIn ? notches : -notches);
}

/** The next preset zoom level above or below `scale`, for the buttons and keys. */
export function steppedScale(scale: number, step: number, direction: 1 | -1): number {
  const safeStep = step > 1 ? step : 1.2;
  return clampScale(direction > 0 ? scale * safeStep : scale / safeStep);
}

/** The rectangle spanned by two points, with a non-negative size. */
export function normalizeRect(a: Point, b: Point): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
}

/** The part of `r` inside the image, snapped to whole pixels; null when nothing is left. */
export function clampRectToImage(r: Rect, image: Size): Rect | null {
  const x0 = Math.max(0, Math.round(r.x));
  const y0 = Math.max(0, Math.round(r.y));
  const x1 = Math.min(image.width, Math.round(r.x + r.width));
  const y1 = Math.min(image.height, Math.round(r.y + r.height));
  if (x1 <= x0 || y1 <= y0) return null;
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
}

/** Whole image pixels that are at least partly visible, for drawing; null when none are. */
export function visibleImageRect(view: View, viewport: Size, image: Size): Rect | null {
  const a = screenToImage(view, { x: 0, y: 0 });
  const b = screenToImage(view, { x: viewport.width, y: viewport.height });
  const x0 = Math.max(0, Math.floor(a.x));
  const y0 = Math.max(0, Math.floor(a.y));
  const x1 = Math.min(image.width, Math.ceil(b.x));
  const y1 = Math.min(image.height, Math.ceil(b.y));
  if (x1 <= x0 || y1 <= y0) return null;
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
}

/** The image pixel under a screen point, or null outside the image. */
export function pixelAt(view: View, p: Point, image: Size): Point | null {
  const q = screenToImage(view, p);
  const x = Math.floor(q.x);
  const y = Math.floor(q.y);
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return null;
  return { x, y };
}
