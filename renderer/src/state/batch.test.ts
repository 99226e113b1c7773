import { beforeEach, describe, expect, it, vi } from 'vitest';

// A small file system stands in for the program: folders list their files,
// images answer with their size, anything else with the program's failure.
const calls = vi.hoisted(() => ({ call: vi.fn() }));
vi.mock('../bridge/commands', () => calls);

const { addBatchFolder, addBatchPaths, batch, clearBatch } = await import('./batch');

const FOLDERS: Record<string, string[]> = {
  '/set': ['/set/a.png', '/set/b.JPG', '/set/notes.txt', '/set/broken.png'],
};
const SIZES: Record<string, [number, number]> = { '/set/a.png': [120, 80], '/set/b.JPG': [60, 90], '/x/c.webp': [10, 10] };

beforeEach(() => {
  clearBatch();
  calls.call.mockImplementation(async (name: string, args: { path: string }) => {
    if (name === 'file.list_folder') {
      const files = FOLDERS[args.path];
      if (!files) throw args.path.endsWith('.txt') ? '读取文件夹失败: Not a directory (os error 20)' : `文件不存在: ${args.path}`;
      return files;
    }
    if (name === 'open_image') {
      const size = SIZES[args.path];
      if (!size) throw '无法识别图片格式';
      return { path: args.path, width: size[0], height: size[1] };
    }
    throw `unexpected ${name}`;
  });
});

const listed = () => batch.images.map((i) => [i.path, i.width, i.height, i.error, i.reading]);

describe('the batch list', () => {
  it('takes image files and the images directly in dropped folders, each once, with their sizes or failures', async () => {
    await addBatchPaths(['/x/c.webp', '/set', '/x/readme.txt', '/set/a.png']);
    expect(listed()).toEqual([
      ['/x/c.webp', 10, 10, null, false],
      ['/set/a.png', 120, 80, null, false],
      ['/set/b.JPG', 60, 90, null, false],
      ['/set/broken.png', 0, 0, '无法识别图片格式', false],
    ]);
    // notes.txt in the folder and readme.txt, which is no folder.
    expect(batch.leftOut).toBe(2);
    expect(batch.problems).toEqual([]);
  });

  it('says why a chosen folder cannot be listed, and adds nothing', async () => {
    await addBatchFolder('/gone');
    expect(listed()).toEqual([]);
    expect(batch.problems).toEqual(['文件不存在: /gone']);
  });
});
