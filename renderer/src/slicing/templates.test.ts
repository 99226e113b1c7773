/// <reference types="node" />
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { SliceExportItem, SliceTemplate } from '../bridge/types';
import { generateGrid, type GridSettings } from './grid';
import { checkTemplateName, evaluateTemplate, readTemplate, templateFromLayout, type LayoutForTemplate, type TemplateFit } from './templates';

// The vectors the program's own tests read too: both sides must agree.
interface Vector {
  name: string;
  template: unknown;
  image: [number, number];
  stem: string;
  fit?: TemplateFit;
  slices?: Array<{ name: string; rect: [number, number, number, number]; enabled?: boolean; padColor?: string }>;
  failure?: 'grid' | 'size-mismatch';
}

const vectors = (JSON.parse(readFileSync(new URL('../../../tests/vectors/templates.json', import.meta.url), 'utf8')) as { cases: Vector[] }).cases;

describe('template vectors shared with the program', () => {
  it.each(vectors.map((v) => [v.name, v] as const))('%s', (_name, v) => {
    const template = readTemplate(v.template);
    if (!template) throw new Error('the vector template does not read');
    const result = evaluateTemplate(template, v.image[0], v.image[1], v.stem, v.fit);
    if (v.failure) {
      expect(result.ok ? 'ok' : result.failure.kind).toBe(v.failure);
      return;
    }
    if (!result.ok) throw new Error(`unexpected failure ${JSON.stringify(result.failure)}`);
    const got = result.slices.map((s) => ({
      name: s.name,
      rect: [s.rect.x, s.rect.y, s.rect.width, s.rect.height],
      ...(s.enabled ? {} : { enabled: false }),
      ...(s.padColor === null ? {} : { padColor: s.padColor }),
    }));
    expect(got).toEqual(v.slices);
  });
});

const item = (name: string, x: number, y: number, width: number, height: number, extra: Partial<SliceExportItem> = {}): SliceExportItem => ({
  name,
  rect: { x, y, width, height },
  enabled: true,
  formatOverride: null,
  qualityOverride: null,
  customFileName: null,
  padColor: null,
  ...extra,
});

const rulesTemplate = (): Record<string, unknown> => ({
  name: 'Icons',
  rules: { grid: { mode: 'count', across: 2, down: 2, offsetX: 0, offsetY: 0, spacingX: 0, spacingY: 0, remainder: 'keep' }, padColor: null },
  nameTemplate: null,
  trim: null,
});
const rectsTemplate = (): Record<string, unknown> => ({
  name: 'Cards',
  rects: { sourceWidth: 10, sourceHeight: 10, slices: [{ ...item('a', 0, 0, 5, 5), trim: false }] },
  nameTemplate: null,
  trim: { threshold: 0, margin: 1 },
});

describe('readTemplate', () => {
  const rules = rulesTemplate();
  const rects = rectsTemplate();
  const grid = (patch: Record<string, unknown>) => ({ ...rules, rules: { grid: { ...(rules.rules as { grid: object }).grid, ...patch }, padColor: null } });
  const slice = (patch: Record<string, unknown>) => ({
    ...rects,
    rects: { sourceWidth: 10, sourceHeight: 10, slices: [{ ...item('a', 0, 0, 5, 5), trim: null, ...patch }] },
  });
  it.each<[string, unknown, boolean]>([
    ['rules', rules, true],
    ['rects', rects, true],
    ['both rules and rects', { ...rules, rects: rects.rects }, false],
    ['neither rules nor rects', { name: 'x', nameTemplate: null, trim: null }, false],
    ['an empty name', { ...rules, name: '  ' }, false],
    ['a name with spaces around it', { ...rules, name: ' Icons ' }, false],
    ['a name of 101 characters', { ...rules, name: 'x'.repeat(101) }, false],
    ['a name of 100 Chinese characters', { ...rules, name: '图'.repeat(100) }, true],
    ['a bad naming template', { ...rules, nameTemplate: '{nope}' }, false],
    ['trim threshold 254', { ...rules, trim: { threshold: 254, margin: 0 } }, true],
    ['trim threshold 255', { ...rules, trim: { threshold: 255, margin: 0 } }, false],
    ['trim margin 4097', { ...rules, trim: { threshold: 0, margin: 4097 } }, false],
    ['trim false on a template', { ...rules, trim: false }, false],
    ['zero columns', grid({ across: 0 }), false],
    ['a fractional offset', grid({ offsetX: 1.5 }), false],
    ['an unknown remainder', grid({ remainder: 'wrap' }), false],
    ['an unknown mode', grid({ mode: 'rows' }), false],
    ['a slice of zero width', slice({ rect: { x: 0, y: 0, width: 0, height: 5 } }), false],
    ['a slice with an unknown format', slice({ formatOverride: 'avif' }), false],
    ['a slice without its trim', slice({ trim: undefined }), false],
    ['a slice trimmed its own way', slice({ trim: { threshold: 3, margin: 2 } }), true],
    ['a source of no width', { ...rects, rects: { sourceWidth: 0, sourceHeight: 10, slices: [] } }, false],
    ['not an object', [rules], false],
  ])('%s', (_name, value, ok) => {
    expect(readTemplate(value) !== null).toBe(ok);
  });

  it('keeps what it reads', () => {
    expect(readTemplate(rects)).toEqual(rects);
    expect(readTemplate(rules)).toEqual(rules);
  });
});

describe('checkTemplateName', () => {
  it.each<[string, string, string | null, ReturnType<typeof checkTemplateName>]>([
    ['New', 'New', null, null],
    [' Icons ', 'Icons', null, 'taken'],
    ['icons', 'Icons', null, null],
    ['Icons', 'Icons', 'Icons', null],
    ['', '', null, 'empty'],
    ['   ', '', null, 'empty'],
    ['x'.repeat(100), '', null, null],
    ['x'.repeat(101), '', null, 'long'],
    // Characters, not UTF-16 units.
    ['😀'.repeat(100), '', null, null],
  ])('%j', (name, _clean, own, error) => {
    expect(checkTemplateName(name, ['Icons', 'Cards'], own)).toBe(error);
  });
});

describe('templateFromLayout', () => {
  const settings: GridSettings = { mode: 'count', across: 2, down: 2, offsetX: 0, offsetY: 0, spacingX: 0, spacingY: 0, remainder: 'keep' };
  const fromGrid = (s: GridSettings, width: number, height: number, naming: (row: number, col: number) => string) => {
    const laid = generateGrid(width, height, s);
    if (!laid.ok) throw new Error('grid');
    return laid.cells.map((c) => ({ ...item(naming(c.row, c.column), c.x, c.y, c.width, c.height), cell: { row: c.row, column: c.column } }));
  };
  const gridSlices = fromGrid(settings, 64, 64, (r, c) => `sheet_0${r}_0${c}`);
  const layout = (patch: Partial<LayoutForTemplate>): LayoutForTemplate => ({
    slices: gridSlices,
    width: 64,
    height: 64,
    stem: 'sheet',
    grid: { settings, padColor: null, nameTemplate: '{name}_{row:2}_{col:2}' },
    trim: null,
    ...patch,
  });
  const edited = (i: number, patch: Partial<SliceExportItem>) => gridSlices.map((s, k) => (k === i ? { ...s, ...patch } : s));

  it.each<[string, Partial<LayoutForTemplate>, 'rules' | 'rects']>([
    ['slices just as the grid made them', {}, 'rules'],
    ['a slice moved', { slices: edited(1, { rect: { x: 33, y: 0, width: 32, height: 32 } }) }, 'rects'],
    ['a slice renamed', { slices: edited(0, { name: 'hero' }) }, 'rects'],
    ['a slice disabled', { slices: edited(0, { enabled: false }) }, 'rects'],
    ['a slice with its own format', { slices: edited(3, { formatOverride: 'webp' }) }, 'rects'],
    ['a slice with its own file name', { slices: edited(3, { customFileName: 'x' }) }, 'rects'],
    ['a slice left out (a skipped empty cell)', { slices: gridSlices.slice(1) }, 'rects'],
    ['the grid form changed since', { grid: { settings: { ...settings, across: 4 }, padColor: null, nameTemplate: '{name}_{row:2}_{col:2}' } }, 'rects'],
    ['the naming template changed since', { grid: { settings, padColor: null, nameTemplate: '{name}_{index}' } }, 'rects'],
    ['no grid to compare with', { grid: null }, 'rects'],
    ['an invalid naming template', { grid: { settings, padColor: null, nameTemplate: '{bad}' } }, 'rects'],
  ])('%s → %s', (_name, patch, kind) => {
    const made = templateFromLayout('  T  ', layout(patch));
    expect(made.name).toBe('T');
    expect(made.rules ? 'rules' : 'rects').toBe(kind);
    expect(readTemplate(made)).toEqual(made);
  });

  it('rules lay the same slices on a picture of another size, and a padded grid keeps its colour', () => {
    const padded: GridSettings = { ...settings, mode: 'cell', across: 20, down: 20, remainder: 'pad' };
    const cells = generateGrid(50, 30, padded);
    if (!cells.ok) throw new Error('grid');
    const list = cells.cells.map((c, i) => ({ ...item(`p_${i + 1}`, c.x, c.y, c.width, c.height), padColor: c.padded ? '#ff00ff' : null }));
    const made = templateFromLayout(
      'Pad',
      layout({ slices: list, width: 50, height: 30, stem: 'p', grid: { settings: padded, padColor: '#ff00ff', nameTemplate: '{name}_{index}' } }),
    );
    expect(made.rules).toEqual({ grid: padded, padColor: '#ff00ff' });
    expect(made.nameTemplate).toBe('{name}_{index}');
    const other = evaluateTemplate(made, 100, 60, 'q');
    expect(other.ok && other.slices.map((s) => s.name)).toEqual(Array.from({ length: 15 }, (_, i) => `q_${i + 1}`));
  });

  it('rects keep the names, settings and own trim of every slice, and the picture size', () => {
    const ace = { ...item('ace', 1, 2, 3, 4, { formatOverride: 'jpeg', qualityOverride: 70, customFileName: 'A', padColor: '#000' }), trim: false as const };
    const list = [ace];
    const made = templateFromLayout('Cards', layout({ slices: list, width: 9, height: 8, trim: { threshold: 2, margin: 3 } }));
    expect(made).toEqual({
      name: 'Cards',
      nameTemplate: null,
      trim: { threshold: 2, margin: 3 },
      rects: { sourceWidth: 9, sourceHeight: 8, slices: [ace] },
    } satisfies SliceTemplate);
    const back = evaluateTemplate(made, 9, 8, 'any');
    expect(back.ok && back.slices[0]).toMatchObject({ name: 'ace', customFileName: 'A', trim: false, cell: null });
  });
});
