import { describe, expect, it } from 'vitest';
import { en } from './en';
import { zhCN } from './zh-CN';
import { languageChoiceText, parseLanguageChoice, resolveLanguage, systemLanguage } from './index';

const CJK = /[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]/;

/** Every text of a language, by its key path; functions are listed as they are. */
function entries(node: unknown, path = ''): Array<[string, unknown]> {
  if (node && typeof node === 'object') return Object.entries(node).flatMap(([k, v]) => entries(v, path ? `${path}.${k}` : k));
  return [[path, node]];
}

describe('systemLanguage', () => {
  it.each([
    ['zh-CN', 'zh-CN'],
    ['zh', 'zh-CN'],
    ['zh-TW', 'zh-CN'],
    ['zh-Hans-CN', 'zh-CN'],
    ['zh_CN', 'zh-CN'],
    ['ZH-cn', 'zh-CN'],
    ['en-US', 'en'],
    ['de-DE', 'en'],
    // WebKit reports "C" in the C locale, and "en-US" when the locale is not installed.
    ['C', 'en'],
    ['', 'en'],
    [undefined, 'en'],
    // Only the language subtag counts.
    ['zha', 'en'],
    ['en-zh', 'en'],
  ])('%j → %s', (tag, expected) => {
    expect(systemLanguage(tag)).toBe(expected);
  });
});

describe('resolveLanguage', () => {
  it.each([
    ['auto', 'zh-CN', 'zh-CN'],
    ['auto', 'fr-FR', 'en'],
    ['en', 'zh-CN', 'en'],
    ['zh-CN', 'en-US', 'zh-CN'],
  ] as const)('%s with the system in %s → %s', (choice, tag, expected) => {
    expect(resolveLanguage(choice, tag)).toBe(expected);
  });
});

describe('the stored choice', () => {
  it.each([
    ['{"language":"en"}', 'en'],
    ['{"language":"zh-CN"}', 'zh-CN'],
    ['{"language":"auto"}', 'auto'],
    // Anything unreadable falls back to following the system.
    ['{"language":"fr"}', 'auto'],
    ['{"language":null}', 'auto'],
    ['{}', 'auto'],
    ['[]', 'auto'],
    ['null', 'auto'],
    ['not json', 'auto'],
    ['', 'auto'],
    [null, 'auto'],
  ])('%j → %s', (text, expected) => {
    expect(parseLanguageChoice(text)).toBe(expected);
  });

  it.each(['auto', 'zh-CN', 'en'] as const)('%s is written as {"language": …} and read back', (choice) => {
    expect(JSON.parse(languageChoiceText(choice))).toEqual({ language: choice });
    expect(parseLanguageChoice(languageChoiceText(choice))).toBe(choice);
  });
});

describe('the English texts', () => {
  const english = entries(en);
  const chinese = new Map(entries(zhCN));

  it('cover the same keys as the Chinese ones, with the same kinds of value', () => {
    expect(english.map(([key]) => key).sort()).toEqual([...chinese.keys()].sort());
    for (const [key, value] of english) expect([key, typeof value]).toEqual([key, typeof chinese.get(key)]);
  });

  it('hold no Chinese', () => {
    const left = english.filter(([, value]) => typeof value === 'string' && CJK.test(value)).map(([key]) => key);
    expect(left).toEqual([]);
  });

  it('keep every number and name passed to them', () => {
    for (const [key, value] of english) {
      if (typeof value !== 'function') continue;
      const args = Array.from({ length: value.length }, (_, i) => (i % 2 === 0 ? 7001 + i : 9003 + i));
      const text = String((value as (...a: number[]) => string)(...args));
      for (const arg of args) expect([key, text.replace(/,/g, '').includes(String(arg))]).toEqual([key, true]);
      expect([key, CJK.test(text)]).toEqual([key, false]);
    }
  });

  it.each([
    [() => en.slices.count(1, 0), '1 slice'],
    [() => en.slices.count(2, 0), '2 slices'],
    [() => en.slices.count(6, 1), '6 slices, 1 selected'],
    [() => en.slices.count(1200, 0), '1,200 slices'],
    [() => en.slices.cellsPreview(1), 'Creates 1 slice'],
    [() => en.slices.cellsSkipped(1), ' (skipping 1 fully transparent cell)'],
    [() => en.slices.cellsSkipped(3), ' (skipping 3 fully transparent cells)'],
    [() => en.slices.detectFound(0), 'Found 0 regions'],
    [() => en.slices.editing(1), 'Editing the selected slice'],
    [() => en.slices.editing(4), 'Editing 4 selected slices'],
    [() => en.sliceExport.failureGroup(2, 'x'), '2 slices failed for the same reason: x'],
    [() => en.sliceExport.checkOk(1), '1 file name, no problems found'],
    [() => en.settings.recentCount(1), '1 file'],
  ])('%s → %j', (text, expected) => {
    expect(text()).toBe(expected);
  });
});
