// Runs sprite detection on the current image's pixels in a Web Worker.
import type { Rect } from '../canvas/geometry';
import type { DetectOptions } from '../slicing/detect';
import { current } from './image';

let worker: Worker | null = null;

export async function detectInCurrentImage(options: DetectOptions): Promise<Rect[]> {
  const image = current.value;
  if (!image) return [];
  const { width, height } = image.meta;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) return [];
  ctx.drawImage(image.bitmap, 0, 0);
  const pixels = ctx.getImageData(0, 0, width, height).data.buffer;
  canvas.width = 0;
  worker?.terminate();
  const own = new Worker(new URL('../slicing/detect.worker.ts', import.meta.url), { type: 'module' });
  worker = own;
  try {
    return await new Promise<Rect[]>((resolve, reject) => {
      own.onmessage = (e: MessageEvent<Rect[]>) => resolve(e.data);
      own.onerror = (e) => reject(new Error(e.message));
      own.postMessage({ pixels, width, height, options }, [pixels]);
    });
  } finally {
    own.terminate();
    if (worker === own) worker = null;
  }
}
