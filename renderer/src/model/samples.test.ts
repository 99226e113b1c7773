import { describe, expect, it } from 'vitest';
import type { PixelSample } from '../bridge/types';
import { sampleRgba, sampleText } from './samples';

const sample = (layout: string, values: number[]): PixelSample => ({ x: 0, y: 0, layout, values });

describe('the pixel readout', () => {
  it.each<[string, PixelSample, string, [number, number, number, number]]>([
    ['8-bit RGBA, opaque', sample('rgba8', [255, 128, 0, 255]), '#FF8000', [255, 128, 0, 255]],
    ['8-bit RGBA, translucent', sample('rgba8', [1, 2, 3, 4]), '#01020304', [1, 2, 3, 4]],
    ['8-bit RGB', sample('rgb8', [16, 32, 48]), '#102030', [16, 32, 48, 255]],
    ['8-bit grey with alpha', sample('la8', [7, 9]), '7, 9', [7, 7, 7, 9]],
    ['16-bit RGB as stored', sample('rgb16', [65535, 32768, 0]), 'RGB16 (65535, 32768, 0)', [255, 128, 0, 255]],
    ['16-bit grey as stored', sample('l16', [1000]), 'L16 (1000)', [4, 4, 4, 255]],
    ['float RGBA as stored', sample('rgba32f', [1.5, 0.5, -0.25, 1]), 'RGBA32F (1.5, 0.5, -0.25, 1)', [255, 128, 0, 255]],
  ])('%s', (_, s, text, rgba) => {
    expect(sampleText(s)).toBe(text);
    expect(sampleRgba(s)).toEqual(rgba);
  });
});
