// The shown picture's pixels as 8-bit RGBA, for the page's own analyses
// (sprite detection, empty grid cells): the program's decode, fetched once
// per picture when an analysis first needs it and kept while it is shown.
import { shallowRef } from 'vue';
import { loadRegion } from '../bridge/commands';
import { current, type ShownImage } from './image';

export interface Pixels {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

const held = shallowRef<{ image: ShownImage; pixels: Pixels } | null>(null);
let loading: { image: ShownImage; promise: Promise<Pixels | null> } | null = null;

/** The current picture's pixels when they are at hand (reactive: null until loaded). */
export function currentPixels(): Pixels | null {
  const image = current.value;
  const h = held.value;
  return h && image && h.image === image ? h.pixels : null;
}

/** The current picture's pixels, fetched from the program if need be; null when no picture is shown. */
export function loadPixels(): Promise<Pixels | null> {
  const image = current.value;
  if (!image) return Promise.resolve(null);
  const h = held.value;
  if (h?.image === image) return Promise.resolve(h.pixels);
  if (loading?.image === image) return loading.promise;
  const { id, width, height } = image.meta;
  const promise = loadRegion(id, 0, 0, width, height).then((data) => {
    const pixels = { data, width, height };
    // Only the shown picture's pixels are kept.
    if (current.value === image) held.value = { image, pixels };
    return pixels;
  });
  loading = { image, promise };
  void promise.finally(() => {
    if (loading?.promise === promise) loading = null;
  });
  return promise;
}

/** Whether the picture may hold transparent pixels at all, from how it is stored. */
export function mayBeTransparent(image: ShownImage): boolean {
  return image.meta.channels === 2 || image.meta.channels === 4;
}
