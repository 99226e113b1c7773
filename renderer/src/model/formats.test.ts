import { describe, expect, it } from 'vitest';
import { formatBytes, hasOpenableExtension, withFormatExtension } from './formats';

describe('withFormatExtension', () => {
  it.each([
    ['/out/a', 'png', '/out/a.png'],
    ['/out/a.png', 'jpeg', '/out/a.jpg'],
    ['/out/a.JPEG', 'jpeg', '/out/a.JPEG'],
    ['/out/a.tif', 'tiff', '/out/a.tif'],
    ['C:\\out\\photo.v2', 'webp', 'C:\\out\\photo.v2.webp'],
    ['/out.d/name', 'gif', '/out.d/name.gif'],
    ['/out/.hidden', 'bmp', '/out/.hidden.bmp'],
  ] as const)('%s as %s is %s', (path, format, expected) => {
    expect(withFormatExtension(path, format)).toBe(expected);
  });
});

describe('hasOpenableExtension', () => {
  it.each([
    ['/a/b.PNG', true],
    ['C:\\x\\y.jfif', true],
    ['/a/b.ico', true],
    ['/a/b.txt', false],
    ['/a.png/b', false],
  ])('%s → %s', (path, expected) => {
    expect(hasOpenableExtension(path)).toBe(expected);
  });
});

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.50 KB'],
    [10 * 1024 * 1024, '10.0 MB'],
    [300 * 1024 * 1024, '300 MB'],
  ])('%d → %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});
