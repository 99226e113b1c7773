/// <reference types="node" />
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { OUTPUT_FORMATS } from '../bridge/types';
import { FORMAT_EXTENSION, formatBytes, hasOpenableExtension, KNOWN_EXTENSIONS, slicesFolderFor, withFormatExtension } from './formats';

// The vectors the native program's table is tested against too: both sides must agree.
interface FormatVector {
  name: string;
  extension: string;
  alias: string | null;
  extensions: string[];
}

const formatVectors = JSON.parse(readFileSync(new URL('../../../tests/vectors/output_formats.json', import.meta.url), 'utf8')) as FormatVector[];

describe('output formats shared with the native program', () => {
  it('lists the same formats in the same order', () => {
    expect([...OUTPUT_FORMATS]).toEqual(formatVectors.map((v) => v.name));
  });
  it.each(formatVectors.map((v) => [v.name, v] as const))('%s', (name, v) => {
    const format = name as keyof typeof FORMAT_EXTENSION;
    expect(FORMAT_EXTENSION[format]).toBe(v.extension);
    expect([...KNOWN_EXTENSIONS[format]]).toEqual(v.extensions);
  });
});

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

describe('slicesFolderFor', () => {
  it.each<[string, string | null, string]>([
    ['/home/ana/pictures/sheet.png', null, '/home/ana/pictures/sheet_slices'],
    ['/home/ana/pictures/sheet.png', '/exports/', '/exports/sheet_slices'],
    ['C:\\Users\\ana\\hero.v2.jpg', null, 'C:\\Users\\ana\\hero.v2_slices'],
    ['/pictures/.hidden', null, '/pictures/.hidden_slices'],
  ])('%s (configured folder %s)', (path, base, expected) => {
    expect(slicesFolderFor(path, base)).toBe(expected);
  });
});
