import { describe, expect, it } from 'vitest';
import { coverCrop, exportedSize, optionTargetSize, percentSize, resizeToFit } from './resize';
import type { ResizeMode } from '../bridge/types';

describe('optionTargetSize', () => {
  it.each([
    ['width', 300, 1000, 500, 300, 150],
    ['height', 100, 1000, 500, 200, 100],
    ['percent', 50, 1000, 500, 500, 250],
    ['percent', 0, 1000, 500, 1, 1],
    ['longest', 400, 1000, 500, 400, 200],
    ['longest', 400, 500, 1000, 200, 400],
    ['width', 1_000_000, 1000, 500, 300_000, 300_000],
    ['width', 0.4, 1000, 500, 1, 1],
    ['width', 333, 1000, 3, 333, 1], // 0.999 rounds to 1
    ['width', 5, 2, 1, 5, 3], // 2.5 rounds away from zero
    ['percent', Number.NaN, 10, 10, 1, 1],
    ['sideways', 77, 1000, 500, 1000, 500],
  ])('%s %d on %d×%d gives %d×%d', (mode, value, w, h, ew, eh) => {
    expect(optionTargetSize(w, h, { resizeMode: mode as ResizeMode, resizeValue: value })).toEqual({ width: ew, height: eh });
  });
});

describe('resizeToFit', () => {
  it.each([
    [1000, 500, 1000, 500, 1000, 500],
    [1000, 500, 300, 300, 300, 150],
    [1000, 500, 2000, 2000, 2000, 1000],
    [1000, 500, 1, 1, 1, 1],
    [3, 1000, 300_000, 300_000, 900, 300_000],
  ])('%d×%d into %d×%d is %d×%d', (w, h, bw, bh, ew, eh) => {
    expect(resizeToFit(w, h, bw, bh)).toEqual({ width: ew, height: eh });
  });
});

describe('exportedSize', () => {
  it('keeps the size when scaling is off, whatever the other fields hold', () => {
    const option = { resizeEnabled: false, resizeMode: 'percent' as const, resizeValue: 10, resizeFilter: 'nearest' as const };
    expect(exportedSize({ width: 200, height: 100 }, option)).toEqual({ width: 200, height: 100 });
  });

  it('scales the cropped size', () => {
    const option = { resizeEnabled: true, resizeMode: 'percent' as const, resizeValue: 50, resizeFilter: 'lanczos3' as const };
    expect(exportedSize({ width: 200, height: 100 }, option)).toEqual({ width: 100, height: 50 });
  });

  it('a capped box keeps the aspect ratio', () => {
    const option = { resizeEnabled: true, resizeMode: 'width' as const, resizeValue: 1_000_000, resizeFilter: 'triangle' as const };
    expect(exportedSize({ width: 1000, height: 500 }, option)).toEqual({ width: 300_000, height: 150_000 });
  });
});

describe('coverCrop and percentSize', () => {
  it.each<[string, [number, number, number, number], { x: number; y: number; width: number; height: number }]>([
    ['a landscape photo into a square keeps the middle square', [6000, 4000, 1080, 1080], { x: 1000, y: 0, width: 4000, height: 4000 }],
    ['a portrait photo into 4:5 keeps the middle band', [3000, 6000, 1080, 1350], { x: 0, y: 1125, width: 3000, height: 3750 }],
    ['the same shape keeps everything', [1920, 1080, 1280, 720], { x: 0, y: 0, width: 1920, height: 1080 }],
    ['a one-pixel-high picture into a square', [10, 1, 5, 5], { x: 4, y: 0, width: 1, height: 1 }],
  ])('%s', (_, [w, h, bw, bh], expected) => {
    expect(coverCrop(w, h, bw, bh)).toEqual(expected);
  });

  it.each<[number, number, number, number, number]>([
    [600, 400, 50, 300, 200],
    [3, 3, 50, 2, 2],
    [10, 10, 1, 1, 1],
    [100, 50, 250, 250, 125],
  ])('%d × %d at %d %% is %d × %d', (w, h, p, ew, eh) => {
    expect(percentSize(w, h, p)).toEqual({ width: ew, height: eh });
  });
});
