import { describe, expect, it } from 'vitest';
import { parseRatio } from './crop';

describe('parseRatio', () => {
  it.each<[string, number | null]>([
    ['4:5', 0.8],
    [' 16 / 9 ', 16 / 9],
    ['2.35:1', 2.35],
    ['3x2', 1.5],
    ['1.5', 1.5],
    ['4:0', null],
    ['0:4', null],
    ['-4:5', null],
    ['4:5:6', null],
    ['', null],
    ['abc', null],
  ])('%j', (text, expected) => {
    const value = parseRatio(text);
    if (expected === null) expect(value).toBeNull();
    else expect(value).toBeCloseTo(expected, 10);
  });
});
