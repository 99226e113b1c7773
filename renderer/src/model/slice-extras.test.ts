import { describe, expect, it } from 'vitest';
import { checkCoordinatesFile, defaultSliceExtras, sliceExtrasFor, type SliceExtrasChoices } from './slice-extras';

describe('sliceExtrasFor', () => {
  const off = defaultSliceExtras();
  it.each<[string, Partial<SliceExtrasChoices>, ReturnType<typeof sliceExtrasFor>]>([
    // Off: the request is the one the program has always had.
    ['the defaults', {}, {}],
    ['a file name and numbers typed but both boxes off', { coordinatesFile: 'x.json', css: true, trimThreshold: 9, trimMargin: 4 }, {}],
    ['coordinates', { coordinates: true }, { coordinates: { file: '{name}.json', css: false } }],
    ['coordinates and CSS, the name trimmed', { coordinates: true, coordinatesFile: ' sheet ', css: true }, { coordinates: { file: 'sheet', css: true } }],
    ['trim', { trim: true, trimThreshold: 8, trimMargin: 2 }, { trim: { threshold: 8, margin: 2 } }],
    ['trim numbers outside their range are held to it', { trim: true, trimThreshold: 300, trimMargin: -4 }, { trim: { threshold: 254, margin: 0 } }],
    ['trim numbers left empty or fractional', { trim: true, trimThreshold: '' as unknown as number, trimMargin: 2.6 }, { trim: { threshold: 0, margin: 3 } }],
    ['both', { coordinates: true, trim: true, trimMargin: 4096 }, { coordinates: { file: '{name}.json', css: false }, trim: { threshold: 0, margin: 4096 } }],
  ])('%s', (_name, patch, keys) => {
    expect(sliceExtrasFor({ ...off, ...patch })).toEqual(keys);
  });
});

describe('checkCoordinatesFile', () => {
  it.each([
    ['{name}.json', null],
    ['坐标 {name}', null],
    ['', 'empty'],
    ['  ', 'empty'],
    ['out/{name}.json', 'separator'],
    ['..\\{name}', 'separator'],
  ])('%j → %s', (file, error) => {
    expect(checkCoordinatesFile(file)).toBe(error);
  });
});
