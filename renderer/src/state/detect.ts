// Runs sprite detection on the current image's pixels in a Web Worker.
import type { Detection, DetectOptions } from '../slicing/detect';
import { loadPixels } from './pixels';

let worker: Worker | null = null;

/**
 * Detects the sprites of the current image: the regions in reading order and
 * the facts that explain a result covering the whole image (explainWholeImage).
 * Finds nothing when no image is shown or its pixels cannot be read. Starting
 * another detection stops the one still running, whose promise then never
 * settles.
 */
export async function detectInCurrentImage(options: DetectOptions): Promise<Detection> {
  const pixels = await loadPixels();
  if (!pixels) return { regions: [], islands: 0, options: { ...options }, opaque: false, islandCoversNearlyAll: false };
  const { width, height } = pixels;
  // The page keeps its pixels for other analyses; the worker is handed a copy of its own.
  const copy = pixels.data.slice().buffer;
  worker?.terminate();
  const own = new Worker(new URL('../slicing/detect.worker.ts', import.meta.url), { type: 'module' });
  worker = own;
  try {
    return await new Promise<Detection>((resolve, reject) => {
      own.onmessage = (e: MessageEvent<Detection>) => resolve(e.data);
      own.onerror = (e) => reject(new Error(e.message));
      own.postMessage({ pixels: copy, width, height, options: { ...options } }, [copy]);
    });
  } finally {
    own.terminate();
    if (worker === own) worker = null;
  }
}
