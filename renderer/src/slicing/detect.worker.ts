// Runs the sprite detection off the page's main thread.
import { detectSprites, type DetectOptions } from './detect';

interface Job {
  pixels: ArrayBuffer;
  width: number;
  height: number;
  options: DetectOptions;
}

self.onmessage = (e: MessageEvent<Job>) => {
  const { pixels, width, height, options } = e.data;
  self.postMessage(detectSprites(new Uint8ClampedArray(pixels), width, height, options));
};
