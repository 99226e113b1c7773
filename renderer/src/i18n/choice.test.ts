import { afterAll, beforeAll, describe, expect, it } from 'vitest';

// The bridge the page finds at start-up, answering store.read as each case says.
let answer: () => Promise<unknown> = () => Promise.resolve(null);
const asked: Array<{ name: string; args: unknown }> = [];

beforeAll(() => {
  const bridge = {
    invoke: (name: string, args: unknown) => {
      asked.push({ name, args });
      return answer();
    },
  };
  Object.assign(globalThis, { window: { vantilo: bridge, setTimeout, clearTimeout } });
});

afterAll(() => {
  Reflect.deleteProperty(globalThis, 'window');
});

describe('readLanguageChoice', () => {
  const never = () => new Promise<unknown>(() => {});
  it.each([
    ['a stored English choice', 'en', () => Promise.resolve('{"language":"en"}')],
    ['a stored Chinese choice', 'zh-CN', () => Promise.resolve('{"language":"zh-CN"}')],
    ['nothing stored', 'auto', () => Promise.resolve(null)],
    ['a damaged record', 'auto', () => Promise.resolve('{"language":')],
    ['a store that fails', 'auto', () => Promise.reject(new Error('读取页面数据失败: Permission denied (os error 13)'))],
    ['a shell without the store', 'auto', () => Promise.reject('Command store.read not found')],
    ['a store that never answers', 'auto', never],
  ] as const)('%s → %s', async (_what, expected, reply) => {
    const { readLanguageChoice } = await import('./choice');
    answer = reply;
    asked.length = 0;
    const started = Date.now();
    expect(await readLanguageChoice(50)).toBe(expected);
    expect(Date.now() - started).toBeLessThan(1000);
    expect(asked).toEqual([{ name: 'store.read', args: { name: 'interface' } }]);
  });
});

describe('saveLanguageChoice', () => {
  it('writes the record the start reads back', async () => {
    const { readLanguageChoice, saveLanguageChoice } = await import('./choice');
    answer = () => Promise.resolve(null);
    asked.length = 0;
    await saveLanguageChoice('en');
    expect(asked).toEqual([{ name: 'store.write', args: { name: 'interface', text: '{"language":"en"}' } }]);
    const written = (asked[0]?.args as { text: string }).text;
    answer = () => Promise.resolve(written);
    expect(await readLanguageChoice(50)).toBe('en');
  });
});
