import { describe, expect, it } from 'vitest';
import { layoutText, parseLayout } from './layout';
import type { SliceExportItem } from '../bridge/types';

const item: SliceExportItem = { name: 'a', rect: { x: 0, y: 1, width: 2, height: 3 }, enabled: true, formatOverride: 'webp', qualityOverride: 80, customFileName: ' b ', padColor: '#ff0000' };

describe('slice layouts', () => {
  it('round-trips every field', () => {
    expect(parseLayout(layoutText([item, { ...item, enabled: false, formatOverride: null }]))).toEqual([item, { ...item, enabled: false, formatOverride: null }]);
  });

  it('fills absent overrides with null', () => {
    expect(parseLayout('[{"name":"x","rect":{"x":0,"y":0,"width":1,"height":1},"enabled":false}]')?.[0]).toMatchObject({ formatOverride: null, qualityOverride: null, customFileName: null, padColor: null });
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
