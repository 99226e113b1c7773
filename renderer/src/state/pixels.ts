// The shown picture's pixels as 8-bit RGBA, for the page's own analyses
// (sprite detection, empty grid cells). The bitmap is drawn once into a
// scratch canvas; the canvas is released at once, only the bytes are kept.
import { current } from './image';

export interface Pixels {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

let cached: { image: object; pixels: Pixels } | null = null;

/** The current picture's pixels, or null when no picture is shown or the canvas is refused. Kept for the picture shown. */
export function currentPixels(): Pixels | null {
  const image = current.value;
  if (!image) {
    cached = null;
    return null;
  }
  if (cached?.image === image) return cached.pixels;
  const { width, height } = image.meta;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) return null;
  ctx.drawImage(image.bitmap, 0, 0);
  const data = ctx.getImageData(0, 0, width, height).data;
  canvas.width = 0;
  cached = { image, pixels: { data, width, height } };
  return cached.pixels;
}
