import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ImageMetadata } from '../bridge/types';

// The program and the web view's decoder are replaced: each test says what
// open_image reports, what size the web view decodes, and how the program's
// own full decode (the 1 × 1 crop) answers.
const calls = vi.hoisted(() => ({
  call: vi.fn(),
  readImageBytes: vi.fn(),
}));
vi.mock('../bridge/commands', () => calls);
vi.mock('./settings', () => ({ settings: { config: { recentFiles: [] } }, updateConfig: vi.fn(async () => {}) }));

const { closeImage, doc, openImage, original } = await import('./image');
const { notices } = await import('./notices');
const { CommandFailure } = await import('../bridge/errors');

const meta = (path: string, width = 40, height = 30): ImageMetadata => ({
  path,
  fileName: path.slice(path.lastIndexOf('/') + 1),
  width,
  height,
  format: 'png',
  fileSize: 100,
});

interface Deferred {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

/** The pending full-decode checks, by source path, answered by the test. */
let checks: Map<string, Deferred>;
let webViewSize: { width: number; height: number } | null;

beforeEach(() => {
  vi.clearAllMocks();
  checks = new Map();
  webViewSize = null;
  notices.splice(0);
  calls.readImageBytes.mockImplementation(async () => new ArrayBuffer(8));
  calls.call.mockImplementation((name: string, args: Record<string, unknown>) => {
    if (name === 'open_image') return Promise.resolve(meta(String(args.path)));
    if (name === 'crop_image' && args.width === 1 && args.height === 1) {
      return new Promise((resolve, reject) => checks.set(String(args.sourcePath), { resolve, reject }));
    }
    if (name === 'crop_image') return Promise.resolve({ path: '/work/rendition.png', width: 40, height: 30 });
    return Promise.reject(new CommandFailure(name, `unexpected ${name}`));
  });
  vi.stubGlobal(
    'createImageBitmap',
    vi.fn(async () => ({ ...(webViewSize ?? { width: 40, height: 30 }), close: vi.fn() })),
  );
});

afterEach(() => {
  closeImage();
  vi.unstubAllGlobals();
});

/** Lets every settled promise run its continuations. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the full decode after opening', () => {
  it.each([
    ['a damaged file', '图片解码失败: unexpected end of file', '图片解码失败: unexpected end of file', '图片已损坏，裁剪和导出都会失败'],
    ['a file that went away', '无法打开文件: No such file or directory (os error 2)', '无法打开文件: No such file or directory (os error 2)', '图片文件已无法读取，裁剪和导出都会失败'],
    // The working folder could not be written: nothing is known about the file.
    ['a failure not about the file', '创建文件失败: No space left on device (os error 28)', '', null],
  ])('flags %s only when the failure is about the file', async (_, failure, damaged, title) => {
    expect(await openImage('/pics/a.png')).toBe(true);
    expect(doc.damaged).toBe('');
    checks.get('/pics/a.png')?.reject(new CommandFailure('crop_image', failure));
    await settle();
    expect(doc.damaged).toBe(damaged);
    if (title === null) {
      expect(notices).toHaveLength(0);
    } else {
      expect(notices.map((n) => [n.kind, n.title, n.text])).toEqual([['error', title, `a.png: ${failure}`]]);
    }
  });

  it('leaves a sound file unflagged', async () => {
    await openImage('/pics/a.png');
    checks.get('/pics/a.png')?.resolve({ path: '/work/x.png', width: 1, height: 1 });
    await settle();
    expect(doc.damaged).toBe('');
    expect(notices).toHaveLength(0);
  });

  it('ignores the answer for a file that is no longer open', async () => {
    await openImage('/pics/a.png');
    await openImage('/pics/b.png');
    checks.get('/pics/a.png')?.reject(new CommandFailure('crop_image', '图片解码失败: unexpected end of file'));
    await settle();
    expect(original.value?.meta.path).toBe('/pics/b.png');
    expect(doc.damaged).toBe('');
    expect(notices).toHaveLength(0);

    checks.get('/pics/b.png')?.reject(new CommandFailure('crop_image', '图片解码失败: bad huffman code'));
    await settle();
    expect(doc.damaged).toBe('图片解码失败: bad huffman code');
    expect(notices.map((n) => n.text)).toEqual(['b.png: 图片解码失败: bad huffman code']);
  });

  it('keeps the answer for the open file when a later open fails', async () => {
    await openImage('/pics/a.png');
    calls.call.mockImplementationOnce((name: string) => Promise.reject(new CommandFailure(name, '文件不存在: /pics/gone.png')));
    expect(await openImage('/pics/gone.png')).toBe(false);
    checks.get('/pics/a.png')?.reject(new CommandFailure('crop_image', '图片解码失败: unexpected end of file'));
    await settle();
    expect(original.value?.meta.path).toBe('/pics/a.png');
    expect(doc.damaged).toBe('图片解码失败: unexpected end of file');
    expect(notices.map((n) => n.text)).toEqual(['gone.png: 文件不存在: /pics/gone.png', 'a.png: 图片解码失败: unexpected end of file']);
  });

  it('clears the flag when another file opens', async () => {
    await openImage('/pics/a.png');
    checks.get('/pics/a.png')?.reject(new CommandFailure('crop_image', '图片解码失败: unexpected end of file'));
    await settle();
    expect(doc.damaged).not.toBe('');
    await openImage('/pics/b.png');
    expect(doc.damaged).toBe('');
  });

  it('is not repeated when the program already decoded the file for the picture', async () => {
    webViewSize = { width: 40, height: 12 }; // the web view stopped early: the program's rendition is shown
    expect(await openImage('/pics/a.png')).toBe(true);
    await settle();
    expect(checks.size).toBe(0);
    expect(calls.call).toHaveBeenCalledWith('crop_image', { sourcePath: '/pics/a.png', x: 0, y: 0, width: 40, height: 30 });
  });
});
