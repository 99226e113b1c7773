import { describe, expect, it } from 'vitest';
import {
  formatOverrideOf,
  hasExportable,
  listWindow,
  placementMark,
  qualityOverrideOf,
  rectWithField,
  rowClick,
  rowLabel,
  scrollToShow,
  sharedValue,
  textOverrideOf,
} from './slice-list';

describe('listWindow', () => {
  // Rows of 28 pixels in a list 280 pixels high: 10 show, 6 more are drawn.
  it.each([
    ['at the top', 0, 100, { first: 0, last: 14 }],
    ['scrolled into the list', 28 * 40 + 5, 100, { first: 38, last: 52 }],
    ['at the end', 28 * 95, 100, { first: 93, last: 100 }],
    ['a short list', 0, 3, { first: 0, last: 3 }],
    ['an empty list', 0, 0, { first: 0, last: 0 }],
  ])('%s', (_what, scrollTop, count, expected) => {
    expect(listWindow(scrollTop, count, 28, 280)).toEqual(expected);
  });
});

describe('rowClick', () => {
  const ids = [10, 11, 12, 13, 14];
  const plain = { shift: false, toggle: false };
  it.each([
    ['a click selects the row alone', [12], 3, 1, plain, { kind: 'select', ids: [13] }],
    ['Ctrl toggles the row', [12], 3, 1, { shift: false, toggle: true }, { kind: 'toggle', id: 13 }],
    ['Shift adds the rows down to it', [10], 3, 1, { shift: true, toggle: false }, { kind: 'select', ids: [10, 11, 12, 13] }],
    ['Shift adds the rows up to it', [], 0, 2, { shift: true, toggle: true }, { kind: 'select', ids: [10, 11, 12] }],
    ['Shift before any click selects the row alone', [11], 4, -1, { shift: true, toggle: false }, { kind: 'select', ids: [14] }],
    ['a range past a shortened list stops at its end', [], 3, 9, { shift: true, toggle: false }, { kind: 'select', ids: [13, 14] }],
  ])('%s', (_what, selected, position, lastClicked, keys, expected) => {
    expect(rowClick(ids, selected, position, lastClicked, keys)).toEqual(expected);
  });
});

describe('scrollToShow', () => {
  it.each([
    ['a row in view stays', 3, 0, null],
    ['the last row in view stays', 9, 0, null],
    ['a row below is brought a third down', 20, 0, 20 * 28 - 280 / 3],
    ['a row above is brought a third down', 5, 28 * 30, 5 * 28 - 280 / 3],
    ['never above the top', 1, 28 * 30, 0],
  ])('%s', (_what, index, scrollTop, expected) => {
    expect(scrollToShow(index, scrollTop, 28, 280)).toBe(expected);
  });
});

describe('the details fields', () => {
  it.each([
    [[], undefined],
    [[{ q: 80 }], 80],
    [[{ q: 80 }, { q: 80 }], 80],
    [[{ q: 80 }, { q: null }], undefined],
    [[{ q: null }, { q: null }], null],
  ])('shared value of %j is %j', (list, expected) => {
    expect(sharedValue(list as { q: number | null }[], 'q')).toBe(expected);
  });

  it.each([
    ['', null],
    ['   ', null],
    ['abc', null],
    ['Infinity', null],
    ['80', 80],
    [' 42 ', 42],
    ['80.6', 81],
    ['-5', 0],
    ['300', 255],
  ])('quality %j reads %j', (text, expected) => {
    expect(qualityOverrideOf(text)).toBe(expected);
  });

  it.each([
    ['', null],
    [' ', ' '],
    ['#ff0000', '#ff0000'],
  ])('text %j reads %j', (text, expected) => {
    expect(textOverrideOf(text)).toBe(expected);
  });

  it.each([
    ['', null],
    ['png', 'png'],
    ['webp', 'webp'],
    ['PNG', null],
    ['psd', null],
  ])('format %j reads %j', (value, expected) => {
    expect(formatOverrideOf(value)).toBe(expected);
  });

  const rect = { x: 5, y: 6, width: 30, height: 40 };
  it.each([
    ['x', '12', { ...rect, x: 12 }],
    ['x', '12.4', { ...rect, x: 12 }],
    ['y', '-3', { ...rect, y: 0 }],
    ['width', '0', { ...rect, width: 1 }],
    ['height', 'abc', { ...rect, height: 1 }],
    ['x', '', { ...rect, x: 0 }],
  ] as const)('%s typed as %j', (field, text, expected) => {
    expect(rectWithField(rect, field, text)).toEqual(expected);
  });
});

describe('list rows', () => {
  it.each([
    [{ name: 'a_01', customFileName: null }, 'a_01'],
    [{ name: 'a_01', customFileName: '  ' }, 'a_01'],
    [{ name: 'a_01', customFileName: 'hero' }, 'hero'],
  ])('%j reads %j', (slice, expected) => {
    expect(rowLabel(slice)).toBe(expected);
  });

  const image = { width: 100, height: 80 };
  const slice = (x: number, y: number, padColor: string | null = null, outside = false) => ({ rect: { x, y, width: 20, height: 20 }, padColor, outside });
  it.each([
    ['no picture: no mark', slice(90, 0), null, null],
    ['inside', slice(10, 10), image, null],
    ['reaching past the edge', slice(90, 70), image, 'partial'],
    ['reaching past the edge with a pad colour', slice(90, 70, '#000'), image, null],
    ['wholly outside', slice(100, 0), image, 'outside'],
    ['marked outside after a crop', slice(10, 10, null, true), image, 'outside'],
  ])('%s', (_what, s, picture, expected) => {
    expect(placementMark(s, picture)).toBe(expected);
  });

  it.each([
    [[], false],
    [[{ enabled: false }], false],
    [[{ enabled: false }, { enabled: true }], true],
  ])('%j can be exported: %s', (list, expected) => {
    expect(hasExportable(list)).toBe(expected);
  });
});
