import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DocumentInfo } from '../bridge/types';

// The program is replaced: each test says how document.open answers, and the
// documents it closes are recorded.
const calls = vi.hoisted(() => ({ call: vi.fn() }));
vi.mock('../bridge/commands', () => calls);
vi.mock('./settings', () => ({ settings: { config: { recentFiles: [] } }, updateConfig: vi.fn(async () => {}) }));

const { closeImage, current, openImage, original, revertToOriginal, showWorkingFile } = await import('./image');
const { notices } = await import('./notices');
const { CommandFailure } = await import('../bridge/errors');

const info = (path: string): DocumentInfo => ({
  path,
  fileName: path.slice(path.lastIndexOf('/') + 1),
  width: 40,
  height: 30,
  format: 'png',
  fileSize: 100,
  id: `doc:${path}`,
  tileSize: 256,
  levels: [{ width: 40, height: 30 }],
  layout: 'rgba8',
  channels: 4,
});

/** Pending opens by path, answered by the test; unanswered ones resolve at once. */
let held: Map<string, (value: DocumentInfo) => void>;
let holdNext: string | null;
let closed: string[];

beforeEach(() => {
  vi.clearAllMocks();
  held = new Map();
  holdNext = null;
  closed = [];
  notices.splice(0);
  calls.call.mockImplementation((name: string, args: Record<string, unknown>) => {
    const path = String(args.path);
    if (name === 'document.open' && path === holdNext) return new Promise((resolve) => held.set(path, resolve));
    if (name === 'document.open') return Promise.resolve(info(path));
    if (name === 'document.close') {
      closed.push(String(args.id));
      return Promise.resolve(null);
    }
    return Promise.reject(new CommandFailure(name, `unexpected ${name}`));
  });
});

afterEach(() => closeImage());

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('opening a picture', () => {
  it.each([
    ['a damaged file', '图片解码失败: unexpected end of file', '图片已损坏，无法打开'],
    ['a file that cannot be read', '无法打开文件: Permission denied (os error 13)', '无法读取图片文件'],
    ['a missing file', '文件不存在: /pics/a.png', undefined],
  ])('reports %s at once, naming it, and keeps what was shown', async (_, failure, title) => {
    await openImage('/pics/shown.png');
    calls.call.mockImplementationOnce((name: string) => Promise.reject(new CommandFailure(name, failure)));
    expect(await openImage('/pics/a.png')).toBe(false);
    expect(notices.map((n) => [n.kind, n.title, n.text])).toEqual([['error', title, `a.png: ${failure}`]]);
    expect(original.value?.meta.path).toBe('/pics/shown.png');
  });

  it('a slow open overtaken by a later one is dropped and its document freed', async () => {
    holdNext = '/pics/slow.png';
    const slow = openImage('/pics/slow.png');
    holdNext = null;
    await openImage('/pics/fast.png');
    held.get('/pics/slow.png')?.(info('/pics/slow.png'));
    expect(await slow).toBe(false);
    await settle();
    expect(original.value?.meta.path).toBe('/pics/fast.png');
    expect(closed).toEqual(['doc:/pics/slow.png']);
  });

  it('frees each document once nothing shows it, and never the opened file while it can be reverted to', async () => {
    await openImage('/pics/a.png');
    await showWorkingFile('/tmp/crop1.png', 'cropped');
    await showWorkingFile('/tmp/crop2.png', 'cropped');
    expect(closed).toEqual(['doc:/tmp/crop1.png']);
    revertToOriginal();
    expect(current.value?.meta.path).toBe('/pics/a.png');
    expect(closed).toEqual(['doc:/tmp/crop1.png', 'doc:/tmp/crop2.png']);
    await openImage('/pics/b.png');
    await settle();
    expect(closed).toEqual(['doc:/tmp/crop1.png', 'doc:/tmp/crop2.png', 'doc:/pics/a.png']);
  });
});
