import { describe, expect, it } from 'vitest';
import type { OutputFormat } from '../bridge/types';
import { defaultOutputChoices, outputOptionsFor, usesQuality, type OutputChoices } from './output-options';

const all: OutputChoices = { webpLossless: false, jpegChroma: '4:2:0', jpegProgressive: true, pngPalette: true, keepIcc: true, keepExif: true };

describe('outputOptionsFor', () => {
  it.each<[string, OutputFormat[], Partial<OutputChoices>, object]>([
    // With the program's defaults nothing is sent but the profile the page keeps.
    ['png, page defaults', ['png'], {}, { keepIcc: true }],
    ['gif, page defaults', ['gif'], {}, {}],
    ['bmp, everything chosen', ['bmp'], all, {}],
    ['png, everything chosen', ['png'], all, { pngPalette: true, keepIcc: true, keepExif: true }],
    ['jpeg, everything chosen', ['jpeg'], all, { jpegChroma: '4:2:0', jpegProgressive: true, keepIcc: true, keepExif: true }],
    ['webp, everything chosen', ['webp'], all, { webpLossless: false, keepIcc: true, keepExif: true }],
    ['tiff keeps a profile but no EXIF', ['tiff'], all, { keepIcc: true }],
    ['a batch of gif with one jpeg slice', ['gif', 'jpeg'], all, { jpegChroma: '4:2:0', jpegProgressive: true, keepIcc: true, keepExif: true }],
    ['the profile left out', ['png'], { keepIcc: false }, {}],
    ['4:4:4 is the default and not sent', ['jpeg'], { jpegChroma: '4:4:4', keepIcc: false }, {}],
  ])('%s', (_, formats, changes, expected) => {
    expect(outputOptionsFor(formats, { ...defaultOutputChoices(), ...changes })).toEqual(expected);
  });
});

describe('usesQuality', () => {
  it.each<[OutputFormat, boolean, boolean]>([
    ['jpeg', true, true],
    ['webp', true, false],
    ['webp', false, true],
    ['png', false, false],
    ['gif', false, false],
  ])('%s (WebP lossless %s) → %s', (format, lossless, expected) => {
    expect(usesQuality(format, { ...defaultOutputChoices(), webpLossless: lossless })).toBe(expected);
  });
});
