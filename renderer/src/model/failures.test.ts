import { describe, expect, it } from 'vitest';
import { fileProblem, osErrorNumber, outputFolderProblem } from './failures';

describe('fileProblem', () => {
  it.each([
    // What open_image says for a path with nothing behind it: the path, no error number.
    ['文件不存在: /home/a/photo.png', 'missing'],
    ['文件不存在: /home/a/dir (os error 2).png', 'missing'],
    // Gone between the existence check and the open, or a file where a folder was.
    ['无法打开文件: No such file or directory (os error 2)', 'missing'],
    ['读取文件失败: Not a directory (os error 20)', 'missing'],
    ['无法打开文件: Permission denied (os error 13)', 'unreadable'],
    ['无法打开文件: Is a directory (os error 21)', 'unreadable'],
    ['读取文件失败: Input/output error (os error 5)', 'unreadable'],
    ['读取文件信息失败: Stale file handle (os error 116)', 'unreadable'],
    ['无法识别图片格式', 'damaged'],
    ['无法识别图片格式: Permission denied (os error 13)', 'damaged'],
    ['读取图片尺寸失败: not a PNG file', 'damaged'],
    ['图片解码失败: unexpected end of file', 'damaged'],
    // A decoder cause that happens to end like an operating system error is still a decoding failure.
    ['图片解码失败: read failed (os error 2)', 'damaged'],
    // Not about the file being read.
    ['创建文件失败: No space left on device (os error 28)', 'other'],
    ['裁剪区域超出图片边界', 'other'],
    ['Command open_image not found', 'other'],
    ['', 'other'],
  ])('%j is %s', (text, expected) => {
    expect(fileProblem(text)).toBe(expected);
  });
});

describe('outputFolderProblem', () => {
  it.each([
    ['创建文件失败: No such file or directory (os error 2)', 'missing'],
    ['创建文件失败: Not a directory (os error 20)', 'not-folder'],
    ['创建文件失败: Permission denied (os error 13)', null],
    ['创建文件失败: Is a directory (os error 21)', null],
    ['创建文件失败: not a regular file', null],
    // The source could not be read: the output folder is not the problem.
    ['无法打开文件: No such file or directory (os error 2)', null],
    ['PNG 编码失败: No such file or directory (os error 2)', null],
  ])('%j → %s', (text, expected) => {
    expect(outputFolderProblem(text)).toBe(expected);
  });
});

describe('osErrorNumber', () => {
  it.each([
    ['x (os error 2)', 2],
    ['x (os error 116)  ', 116],
    ['(os error 2) in the middle', null],
    ['no number', null],
  ])('%j → %s', (text, expected) => {
    expect(osErrorNumber(text)).toBe(expected);
  });
});
