// The image pixel under the pointer and its samples, for the status bar. The
// samples come from the program's decode of the picture, as stored (16-bit
// and float values too), one request at a time: while one is out, only the
// newest position waits.
import { reactive } from 'vue';
import { call } from '../bridge/commands';
import type { PixelSample } from '../bridge/types';
import type { Point } from '../canvas/geometry';

export const cursor = reactive({
  pixel: null as Point | null,
  sample: null as PixelSample | null,
});

let asking = false;
let next: { id: string; x: number; y: number } | null = null;

async function ask(): Promise<void> {
  if (asking || !next) return;
  asking = true;
  const wanted = next;
  next = null;
  try {
    const sample = await call('document.pixel', wanted);
    // Still the pixel under the pointer: show it.
    if (cursor.pixel && cursor.pixel.x === sample.x && cursor.pixel.y === sample.y) cursor.sample = sample;
  } catch {
    cursor.sample = null;
  } finally {
    asking = false;
    void ask();
  }
}

/** Points the readout at a pixel of a document, or at nothing. */
export function pointAt(id: string | null, pixel: Point | null): void {
  const same = cursor.pixel && pixel && cursor.pixel.x === pixel.x && cursor.pixel.y === pixel.y;
  cursor.pixel = pixel;
  if (!pixel || !id) {
    cursor.sample = null;
    next = null;
    return;
  }
  if (same) return;
  next = { id, x: pixel.x, y: pixel.y };
  void ask();
}
