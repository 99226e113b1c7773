import { describe, expect, it } from 'vitest';
import type { SliceExportItem } from '../bridge/types';
import { checkNames, plannedFileName, type NameProblem } from './names';

const item = (name: string, extra: Partial<SliceExportItem> = {}): SliceExportItem => ({
  name,
  rect: { x: 0, y: 0, width: 1, height: 1 },
  enabled: true,
  formatOverride: null,
  qualityOverride: null,
  customFileName: null,
  padColor: null,
  ...extra,
});

describe('plannedFileName', () => {
  it.each<[string, SliceExportItem, string]>([
    ['name and default extension', item('a_1_1'), 'a_1_1.png'],
    ['jpeg is written .jpg', item('a', { formatOverride: 'jpeg' }), 'a.jpg'],
    ['a custom file name wins', item('a', { customFileName: 'hero' }), 'hero.png'],
    ['a custom file name of spaces falls back to the name', item('a', { customFileName: '   ' }), 'a.png'],
    ['surrounding spaces of a custom name are kept', item('a', { customFileName: ' b ' }), ' b .png'],
    ['an empty name stays empty', item(''), '.png'],
  ])('%s', (_name, it_, expected) => {
    expect(plannedFileName(it_, 'png')).toBe(expected);
  });
});

describe('checkNames', () => {
  it.each<[string, SliceExportItem, NameProblem[]]>([
    ['a plain name', item('sprite_01'), []],
    ['an empty name', item(''), ['empty']],
    ['a slash', item('a/b'), ['separator']],
    ['a backslash is also a Windows separator', item('a\\b'), ['separator']],
    ['a colon', item('a:b'), ['windows']],
    ['a reserved device name', item('CON'), ['windows']],
    ['a trailing dot', item('name.'), ['windows']],
    ['Chinese letters are fine', item('图_1'), []],
  ])('%s', (_name, it_, problems) => {
    expect(checkNames([it_], 'png')[0]?.problems).toEqual(problems);
  });

  it('marks the second and later uses of a name, counting positions with disabled slices, skipping those', () => {
    const planned = checkNames(
      [item('a'), item('x', { enabled: false }), item('a'), item('b', { customFileName: 'a' }), item('a', { formatOverride: 'gif' })],
      'png',
    );
    expect(planned.map((p) => [p.index, p.fileName, p.problems])).toEqual([
      [0, 'a.png', []],
      [2, 'a.png', ['duplicate']],
      [3, 'a.png', ['duplicate']],
      [4, 'a.gif', []],
    ]);
  });
});

describe('checkNames against the picture', () => {
  const image = { width: 100, height: 100 };
  it.each<[string, Partial<SliceExportItem>, NameProblem[]]>([
    ['inside', { rect: { x: 0, y: 0, width: 100, height: 100 } }, []],
    ['wholly right of the picture', { rect: { x: 100, y: 0, width: 10, height: 10 } }, ['outside']],
    ['reaching past the bottom', { rect: { x: 0, y: 95, width: 10, height: 10 } }, ['partial']],
    ['reaching past the edge with a pad colour: padded on purpose', { rect: { x: 95, y: 0, width: 10, height: 10 }, padColor: '#000' }, []],
  ])('%s', (_, extra, problems) => {
    expect(checkNames([item('a', extra)], 'png', image)[0]?.problems).toEqual(problems);
  });
});
