import { describe, expect, it } from 'vitest';
import { layoutDocumentText, layoutText, parseLayout, parseLayoutDocument } from './layout';
import type { SliceExportItem } from '../bridge/types';

const item: SliceExportItem = {
  name: 'a',
  rect: { x: 0, y: 1, width: 2, height: 3 },
  enabled: true,
  formatOverride: 'webp',
  qualityOverride: 80,
  customFileName: ' b ',
  padColor: '#ff0000',
};

describe('slice layouts', () => {
  it('round-trips every field', () => {
    expect(parseLayout(layoutText([item, { ...item, enabled: false, formatOverride: null }]))).toEqual([
      item,
      { ...item, enabled: false, formatOverride: null },
    ]);
  });

  it('fills absent overrides with null', () => {
    expect(parseLayout('[{"name":"x","rect":{"x":0,"y":0,"width":1,"height":1},"enabled":false}]')?.[0]).toMatchObject({
      formatOverride: null,
      qualityOverride: null,
      customFileName: null,
      padColor: null,
    });
  });

  it.each<[string, string]>([
    ['not JSON', '[{'],
    ['not an array', '{"slices":[]}'],
    ['a missing rect', '[{"name":"x","enabled":true}]'],
    ['a negative coordinate', '[{"name":"x","rect":{"x":-1,"y":0,"width":1,"height":1},"enabled":true}]'],
    ['a format name the export refuses', '[{"name":"x","rect":{"x":0,"y":0,"width":1,"height":1},"enabled":true,"formatOverride":"jpg"}]'],
    ['a quality above 255', '[{"name":"x","rect":{"x":0,"y":0,"width":1,"height":1},"enabled":true,"qualityOverride":256}]'],
  ])('refuses %s', (_name, text) => {
    expect(parseLayout(text)).toBeNull();
  });
});

describe('layout files', () => {
  const doc = {
    template: 'tile-{index:2}',
    crop: { x: 1, y: 2, width: 30, height: 40 },
    slices: [item, { ...item, name: 'b' }],
    cells: [{ row: 1, column: 2 }, null],
  };

  it('round-trips the template, the crop, the slices and their grid cells', () => {
    expect(parseLayoutDocument(layoutDocumentText(doc))).toEqual({ ok: true, layout: doc });
  });

  it('still reads a bare array of slices', () => {
    expect(parseLayoutDocument(layoutText([item]))).toEqual({ ok: true, layout: { template: null, crop: null, slices: [item], cells: [null] } });
  });

  it.each<[string, string, string]>([
    ['not JSON', '{"format":', 'json'],
    ["another program's JSON", '{"name":"x"}', 'foreign'],
    ['a newer version', '{"format":"vantilo-layout","version":2,"slices":[]}', 'version'],
    ['slices that are not slices', '{"format":"vantilo-layout","version":1,"slices":[{"name":1}]}', 'shape'],
    ['an empty crop', '{"format":"vantilo-layout","version":1,"slices":[],"crop":{"x":0,"y":0,"width":0,"height":5}}', 'shape'],
  ])('refuses %s', (_name, text, error) => {
    expect(parseLayoutDocument(text)).toEqual({ ok: false, error });
  });
});
