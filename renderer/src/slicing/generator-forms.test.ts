import { describe, expect, it } from 'vitest';
import {
  canMakeCells,
  cellsToMake,
  detectOptionsOf,
  gridSettingsOf,
  previewOf,
  skippedCount,
  socialTilesOf,
  toggledSection,
  type DetectForm,
  type GeneratorSection,
  type GridForm,
} from './generator-forms';
import { generateGrid, type GridResult } from './grid';

const form = (extra: Partial<GridForm> = {}): GridForm => ({
  mode: 'count',
  columns: 4,
  rows: 3,
  cellWidth: 64,
  cellHeight: 32,
  offsetX: 0,
  offsetY: 0,
  spacingX: 0,
  spacingY: 0,
  remainder: 'keep',
  ...extra,
});

describe('gridSettingsOf', () => {
  it.each([
    ['columns and rows by count', form(), { across: 4, down: 3 }],
    ['cell size by size', form({ mode: 'cell' }), { mode: 'cell', across: 64, down: 32 }],
    ['emptied fields count as 0', form({ columns: '', rows: '', offsetX: '', spacingY: '' }), { across: 0, down: 0, offsetX: 0, spacingY: 0 }],
    ['unreadable text counts as 0', form({ mode: 'cell', cellWidth: '1e', cellHeight: 'x' }), { across: 0, down: 0 }],
    [
      'offsets, spacing and remainder pass through',
      form({ offsetX: 3, offsetY: '7', spacingX: 2, spacingY: 1, remainder: 'pad' }),
      { offsetX: 3, offsetY: 7, spacingX: 2, spacingY: 1, remainder: 'pad' },
    ],
    ['the fields of the other mode are ignored', form({ mode: 'count', cellWidth: '', cellHeight: 'x' }), { across: 4, down: 3 }],
  ] as const)('%s', (_what, input, expected) => {
    expect(gridSettingsOf(input)).toMatchObject(expected);
  });
});

describe('cellsToMake and skippedCount', () => {
  // A 4 × 2 picture cut into two 2 × 2 cells; only the right cell has a visible pixel.
  const pixels = { data: new Uint8ClampedArray(4 * 2 * 4), width: 4, height: 2 };
  pixels.data[(1 * 4 + 3) * 4 + 3] = 1;
  const grid = generateGrid(4, 2, gridSettingsOf(form({ columns: 2, rows: 1 })));
  const failed: GridResult = { ok: false, error: { kind: 'too-many' } };
  const cells = grid.ok ? grid.cells : [];

  it.each([
    ['no grid yet', null, false, null, null, 0],
    ['a grid with an error', failed, true, pixels, null, 0],
    ['every cell when empty ones are kept', grid, false, null, cells, 0],
    ['unknown while the pixels are not at hand', grid, true, null, null, 0],
    ['only the cell with a visible pixel', grid, true, pixels, cells.slice(1), 1],
  ] as const)('%s', (_what, result, skipEmpty, rgba, expected, skipped) => {
    const made = cellsToMake(result, skipEmpty, rgba);
    expect(made).toEqual(expected);
    expect(skippedCount(result, made)).toBe(skipped);
  });
});

describe('socialTilesOf', () => {
  it.each([
    ['no picture', null, 3, 3, null],
    ['a picture too small for the count', { width: 2, height: 2 }, 3, 3, null],
    ['emptied fields', { width: 600, height: 400 }, '', 3, null],
    ['3 × 3 tiles of 133 pixels', { width: 600, height: 400 }, 3, 3, { count: 9, side: 133 }],
    ['fields holding text', { width: 600, height: 400 }, '2', '1', { count: 2, side: 300 }],
  ] as const)('%s', (_what, image, columns, rows, expected) => {
    const tiles = socialTilesOf(image, { columns, rows });
    expect(tiles && { count: tiles.length, side: tiles[0]?.width }).toEqual(expected);
  });
});

describe('detectOptionsOf', () => {
  const detect = (extra: Partial<DetectForm>): DetectForm => ({ background: 'alpha', threshold: 10, minSize: 4, mergeDistance: 2, ...extra });
  it.each([
    ['the numbers as typed', detect({}), { background: 'alpha', threshold: 10, minSize: 4, mergeDistance: 2 }],
    [
      'emptied fields: 0, and a least size of 1',
      detect({ background: 'color', threshold: '', minSize: '', mergeDistance: '' }),
      { background: 'color', threshold: 0, minSize: 1, mergeDistance: 0 },
    ],
    ['a least size of 0 reads as 1', detect({ minSize: 0 }), { minSize: 1 }],
    ['text fields read as numbers', detect({ threshold: '12', mergeDistance: 'x' }), { threshold: 12, mergeDistance: 0 }],
  ] as const)('%s', (_what, input, expected) => {
    expect(detectOptionsOf(input)).toMatchObject(expected);
  });
});

describe('the generator sections', () => {
  it.each([
    [null, 'grid', 'grid'],
    ['grid', 'grid', null],
    ['grid', 'detect', 'detect'],
    ['social', 'grid', 'grid'],
  ] as const)('open %s, click %s: open %s', (open, clicked, expected) => {
    expect(toggledSection(open, clicked)).toBe(expected);
  });

  const made = { grid: [1, 2], social: [3], detect: null };
  it.each([
    [null, null],
    ['grid', [1, 2]],
    ['social', [3]],
    ['detect', null],
  ] as const)('section %s previews %j', (open: GeneratorSection | null, expected) => {
    expect(previewOf(open, made)).toEqual(expected);
  });

  it.each([
    [null, false, false],
    [[], false, false],
    [[1], false, true],
    [[1], true, false],
  ] as const)('cells %j, bad template %s: can make %s', (cells, bad, expected) => {
    expect(canMakeCells(cells, bad)).toBe(expected);
  });
});
