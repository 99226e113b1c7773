/// <reference types="node" />
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { checkNameTemplate, expandName, generateGrid, type GridSettings, type Remainder } from './grid';

// The vectors the command-line tool's tests read too: both sides must agree.
interface Vector {
  name: string;
  image: [number, number];
  mode: 'count' | 'cell';
  across: number;
  down: number;
  offset?: [number, number];
  spacing?: [number, number];
  remainder?: Remainder;
  template?: string;
  stem?: string;
  cells?: Array<[number, number, number, number, string, boolean?]>;
  error?: boolean;
}

const vectors = JSON.parse(readFileSync(new URL('../../../tests/vectors/slice_grid.json', import.meta.url), 'utf8')) as Vector[];

function specOf(v: Vector): GridSettings {
  return {
    mode: v.mode,
    across: v.across,
    down: v.down,
    offsetX: v.offset?.[0] ?? 0,
    offsetY: v.offset?.[1] ?? 0,
    spacingX: v.spacing?.[0] ?? 0,
    spacingY: v.spacing?.[1] ?? 0,
    remainder: v.remainder ?? 'keep',
  };
}

describe('grid vectors shared with the command line', () => {
  it.each(vectors.map((v) => [v.name, v] as const))('%s', (_name, v) => {
    const result = generateGrid(v.image[0], v.image[1], specOf(v));
    if (v.error) {
      expect(result.ok).toBe(false);
      return;
    }
    if (!result.ok) throw new Error(`unexpected failure ${JSON.stringify(result.error)}`);
    expect(checkNameTemplate(v.template ?? '')).toBeNull();
    const got = result.cells.map((c, i) => {
      const row: [number, number, number, number, string, boolean?] = [c.x, c.y, c.width, c.height, expandName(v.template ?? '', v.stem ?? '', i + 1, c)];
      if (c.padded) row.push(true);
      return row;
    });
    expect(got).toEqual(v.cells);
  });
});

describe('generateGrid', () => {
  const base: GridSettings = { mode: 'count', across: 1, down: 1, offsetX: 0, offsetY: 0, spacingX: 0, spacingY: 0, remainder: 'keep' };
  it.each<[string, number, number, Partial<GridSettings>, number]>([
    ['a 1 × 1 count grid covers the image', 7, 5, {}, 1],
    ['cell size larger than the image with pad gives one padded cell', 10, 10, { mode: 'cell', across: 16, down: 16, remainder: 'pad' }, 1],
    ['spacing that leaves no room for the cells fails', 10, 10, { across: 2, spacingX: 10 }, 0],
    ['more than the cell limit fails', 2048, 1024, { mode: 'cell', across: 1, down: 1 }, 0],
  ])('%s', (_name, w, h, settings, count) => {
    const result = generateGrid(w, h, { ...base, ...settings });
    expect(result.ok ? result.cells.length : 0).toBe(count);
  });
});

describe('naming template', () => {
  const cell = { x: 4, y: 8, width: 16, height: 32, row: 2, column: 3 };
  it.each<[string, string]>([
    ['{name}_{row}_{col}', 'hero_2_3'],
    ['{index:4}-{x}x{y}', '0007-4x8'],
    ['{width:3}×{height:0}', '016×32'],
    ['{{name}}', '{name}'],
    ['{nope}', '{nope}'],
    ['{index:13}', '{index:13}'],
    ['{name:2}', '{name:2}'],
  ])('%s -> %s', (template, expected) => {
    expect(expandName(template, 'hero', 7, cell)).toBe(expected);
  });

  it.each<[string, string | null]>([
    ['{name}_{row}_{col}', null],
    ['  \t', 'empty'],
    ['a}b', 'unmatched-close'],
    ['{unknown}', 'unknown-token'],
    ['{index:x}', 'unknown-token'],
    ['{index', 'unknown-token'],
    ['}}{{', null],
  ])('check %j', (template, kind) => {
    expect(checkNameTemplate(template)?.kind ?? null).toBe(kind);
  });
});
