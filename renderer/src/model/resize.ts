// The target-size rules of the program's scaling, repeated here so that the
// page can show the resulting pixel size before anything is written.
import type { ResizeFilter, ResizeMode, ResizeOption } from '../bridge/types';

export const RESIZE_FILTERS: readonly ResizeFilter[] = ['nearest', 'triangle', 'catmull-rom', 'lanczos3'];
export const RESIZE_MODES: readonly ResizeMode[] = ['width', 'height', 'percent', 'longest'];

const BOX_LIMIT = 300_000;
const U32_MAX = 4_294_967_295;

export interface Size {
  width: number;
  height: number;
}

/** Rounds to the nearest integer with halves away from zero, as the program does. */
export function roundHalfAway(value: number): number {
  return value < 0 ? -Math.round(-value) : Math.round(value);
}

function boxSide(value: number): number {
  const rounded = roundHalfAway(value);
  if (Number.isNaN(rounded)) return 1; // not a number becomes 0, then the lower limit
  return Math.min(BOX_LIMIT, Math.max(1, rounded));
}

/** The box an export scales into, from the size after any crop. */
export function optionTargetSize(width: number, height: number, option: Pick<ResizeOption, 'resizeMode' | 'resizeValue'>): Size {
  const v = option.resizeValue;
  const byWidth = (): Size => ({ width: boxSide(v), height: boxSide((height * v) / width) });
  const byHeight = (): Size => ({ width: boxSide((width * v) / height), height: boxSide(v) });
  switch (option.resizeMode) {
    case 'width':
      return byWidth();
    case 'height':
      return byHeight();
    case 'percent':
      return { width: boxSide(width * (v / 100)), height: boxSide(height * (v / 100)) };
    case 'longest':
      return width >= height ? byWidth() : byHeight();
    default:
      return { width, height };
  }
}

function clampSide(value: number): number {
  return Math.max(1, Math.min(U32_MAX, roundHalfAway(value)));
}

/** The size an image of width × height gets when fitted into a box, aspect kept. */
export function resizeToFit(width: number, height: number, boxWidth: number, boxHeight: number): Size {
  if (boxWidth === width && boxHeight === height) return { width, height };
  const r = Math.min(boxWidth / width, boxHeight / height);
  let w = Math.max(1, roundHalfAway(width * r));
  let h = Math.max(1, roundHalfAway(height * r));
  if (w > U32_MAX) {
    w = U32_MAX;
    h = clampSide((U32_MAX / width) * height);
  } else if (h > U32_MAX) {
    h = U32_MAX;
    w = clampSide((U32_MAX / height) * width);
  }
  return { width: w, height: h };
}

/** The pixel size an export writes: crop first, then the optional scaling. */
export function exportedSize(source: Size, option: ResizeOption | null): Size {
  if (!option || !option.resizeEnabled) return source;
  const box = optionTargetSize(source.width, source.height, option);
  return resizeToFit(source.width, source.height, box.width, box.height);
}

/**
 * The centred part of a width × height picture that has the box's shape: what
 * "fill" keeps before scaling, so that a square preset gives a square.
 */
export function coverCrop(width: number, height: number, boxWidth: number, boxHeight: number): { x: number; y: number; width: number; height: number } {
  const target = boxWidth / boxHeight;
  if (width / height > target) {
    const w = Math.min(width, Math.max(1, Math.round(height * target)));
    return { x: Math.floor((width - w) / 2), y: 0, width: w, height };
  }
  const h = Math.min(height, Math.max(1, Math.round(width / target)));
  return { x: 0, y: Math.floor((height - h) / 2), width, height: h };
}

/** The size a percentage scale gives, each side at least 1 pixel. */
export function percentSize(width: number, height: number, percent: number): Size {
  return { width: Math.max(1, roundHalfAway((width * percent) / 100)), height: Math.max(1, roundHalfAway((height * percent) / 100)) };
}
