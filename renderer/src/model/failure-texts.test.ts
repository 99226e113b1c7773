/// <reference types="node" />
import { readFileSync, readdirSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { KNOWN_FAILURE_TEXTS, localiseFailure, programLead } from './failure-texts';
import { fileProblem, outputFolderProblem } from './failures';

const CJK = /[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]/;

describe('localiseFailure in English', () => {
  it.each([
    // A path after the leading part stays as it is, even when it is Chinese.
    ['文件不存在: /home/用户/图片/a.png', 'File not found: /home/用户/图片/a.png'],
    ['无法打开文件: Permission denied (os error 13)', 'Cannot open the file: Permission denied (os error 13)'],
    ['读取文件失败: No such file or directory (os error 2)', 'Cannot read the file: No such file or directory (os error 2)'],
    ['创建文件失败: Not a directory (os error 20)', 'Cannot create the file: Not a directory (os error 20)'],
    ['创建输出目录失败: Read-only file system (os error 30)', 'Cannot create the output folder: Read-only file system (os error 30)'],
    ['无法识别图片格式', 'Unrecognized image format'],
    ['无法识别图片格式: unexpected end of file', 'Unrecognized image format: unexpected end of file'],
    ['图片解码失败: invalid Huffman code', 'Cannot decode the image: invalid Huffman code'],
    ['WebP 编码失败: out of memory', 'WebP encoding failed: out of memory'],
    ['裁剪区域宽高必须大于 0', "The crop area's width and height must be greater than 0"],
    ['切片区域无效', 'Invalid slice area'],
    [
      '配置文件解析失败，已备份: expected value at line 1 column 1',
      'The settings file could not be read and has been backed up: expected value at line 1 column 1',
    ],
    // A slice's file name is never translated, though it may read like a known text.
    ['切片文件名指向输出目录之外: ../切片区域无效.png', "The slice's file name points outside the output folder: ../切片区域无效.png"],
    ['切片文件名指向输出目录之外: 切片区域无效', "The slice's file name points outside the output folder: 切片区域无效"],
    // Causes the program writes in Chinese itself.
    [
      '图片尺寸过大: 100000 × 100000 像素需要 40000000000 字节，超过内存上限 17179869184 字节',
      'Image too large: 100000 × 100000 pixels need 40000000000 bytes, more than the memory limit of 17179869184 bytes',
    ],
    [
      '图片尺寸过大: 4294967295 × 4294967295 像素所需的字节数超出 64 位整数范围',
      'Image too large: the bytes needed for 4294967295 × 4294967295 pixels exceed the range of a 64-bit integer',
    ],
    ['图片缩放失败: 结果尺寸 90000 × 90000 过大，内存不足', 'Cannot resize the image: the result size 90000 × 90000 is too large for the available memory'],
    ['读取页面数据失败: 文件过大（5242881 字节，上限 4 MiB）', 'Cannot read saved data: the file is too large (5242881 bytes; the limit is 4 MiB)'],
    ['读取布局文件失败: 不是 UTF-8 文本（第 12 字节无效）', 'Cannot read the layout file: not UTF-8 text (byte 12 is invalid)'],
    ['读取布局文件失败: 不是普通文件', 'Cannot read the layout file: not a regular file'],
    ['已取消', 'Canceled'],
    // Templates and the coordinates file: a template's name is never translated.
    ['已有同名模板: 没有这个模板', 'A template with this name already exists: 没有这个模板'],
    ['图片尺寸为 100×81，模板是为 100×80 的图片制作的', 'The image is 100 × 81, and the template was made for images of 100 × 80'],
    ['写入坐标文件失败: Permission denied (os error 13)', 'Cannot write the coordinates file: Permission denied (os error 13)'],
    [
      '原模板文件未能完整读取，已另存为 /home/用户/.config/vantilo/templates.json.damaged',
      'The templates file could not be read whole; it was kept as /home/用户/.config/vantilo/templates.json.damaged',
    ],
    // A known text inside a cause.
    [
      '切片尺寸过大: 图片尺寸过大: 9 × 9 像素所需的字节数超出 64 位整数范围',
      'Slice too large: Image too large: the bytes needed for 9 × 9 pixels exceed the range of a 64-bit integer',
    ],
    // Texts it does not know are shown as they came.
    ['Command open_image not found', 'Command open_image not found'],
    [
      'invalid args `path` for command `open_image`: invalid type: null, expected a string',
      'invalid args `path` for command `open_image`: invalid type: null, expected a string',
    ],
    ['unknown document: 3f2a', 'unknown document: 3f2a'],
    ['某个新的错误: 原因', '某个新的错误: 原因'],
    // Only the whole leading part counts: no colon, another colon, a longer lead.
    ['文件不存在', '文件不存在'],
    ['文件不存在：/a.png', '文件不存在：/a.png'],
    ['图片解码失败了: x', '图片解码失败了: x'],
    ['', ''],
  ])('%j → %j', (wire, shown) => {
    expect(localiseFailure(wire, 'en')).toBe(shown);
  });
});

describe('localiseFailure in Chinese', () => {
  it.each(['文件不存在: /a.png', '无法识别图片格式', 'Command x not found'])('%j is shown as it came', (wire) => {
    expect(localiseFailure(wire, 'zh-CN')).toBe(wire);
  });
});

/**
 * The string literals of a C++ source. Comments and character literals are
 * matched too, so that a quote inside them does not start a string, and are
 * left out; scanning left to right, whichever starts first wins.
 */
function literals(source: string): string[] {
  const tokens = /\/\/[^\n]*|\/\*[\s\S]*?\*\/|'(?:[^'\\\n]|\\.)*'|"((?:[^"\\\n]|\\.)*)"/g;
  return [...source.matchAll(tokens)].flatMap((m) => (m[1] === undefined ? [] : [m[1]]));
}

/** Every .cpp and .h file of the program, by its path under src/. */
function programSources(): Map<string, string> {
  const root = new URL('../../../src/', import.meta.url);
  const names = readdirSync(root, { recursive: true, encoding: 'utf8' }).filter((n) => /\.(cpp|h)$/.test(n));
  return new Map(names.map((n) => [n, readFileSync(new URL(n, root), 'utf8')]));
}

describe('every failure text of the program', () => {
  // The program's list of texts: each is "prefix" + ": " + cause, or a plain text.
  const messages = readFileSync(new URL('../../../src/common/messages.cpp', import.meta.url), 'utf8');
  const prefixes = [...messages.matchAll(/with_cause\("([^"]+)"/g)].map((m) => m[1] ?? '');
  const plain = [...messages.matchAll(/plain\("([^"]+)"\)/g)].map((m) => m[1] ?? '');

  it('is found in the program source', () => {
    expect(prefixes.length).toBeGreaterThan(20);
    expect(plain.length).toBeGreaterThan(3);
    expect(literals(messages)).toEqual(expect.arrayContaining(['文件不存在', '切片区域无效', ': ']));
    expect(literals('a = \'"\'; // "not this"\n/* "nor this" */ f("x\\"y", "中文");')).toEqual(['x\\"y', '中文']);
  });

  it('has an English form when it is Chinese', () => {
    const untranslated = [
      ...prefixes.filter((p) => CJK.test(p) && !KNOWN_FAILURE_TEXTS.withCause.includes(p)),
      ...plain.filter((p) => CJK.test(p) && !KNOWN_FAILURE_TEXTS.whole.includes(p)),
    ];
    expect(untranslated).toEqual([]);
  });

  it('has every Chinese piece of the program source known: a leading part, a whole text or part of a cause', () => {
    const unknown: string[] = [];
    for (const [name, source] of programSources()) {
      for (const literal of literals(source)) {
        if (!CJK.test(literal)) continue;
        const known =
          KNOWN_FAILURE_TEXTS.withCause.includes(literal) ||
          KNOWN_FAILURE_TEXTS.whole.includes(literal) ||
          KNOWN_FAILURE_TEXTS.causes.some((pattern) => pattern.includes(literal));
        if (!known) unknown.push(`${name}: ${literal}`);
      }
    }
    expect(unknown).toEqual([]);
  });

  it('reads as English with no Chinese left and no colon inside its leading part', () => {
    for (const prefix of KNOWN_FAILURE_TEXTS.withCause) {
      const shown = localiseFailure(`${prefix}: cause`, 'en');
      expect(shown.endsWith(': cause')).toBe(true);
      const lead = shown.slice(0, -': cause'.length);
      expect(lead).not.toMatch(CJK);
      // The page classifies texts by what comes before the first colon.
      expect(lead).not.toContain(':');
      expect(programLead(lead)).toBe(prefix);
    }
    for (const whole of KNOWN_FAILURE_TEXTS.whole) expect(localiseFailure(whole, 'en')).not.toMatch(CJK);
  });
});

describe('classifying a failure shown in English', () => {
  it.each([
    '文件不存在: /home/a/photo.png',
    '无法打开文件: No such file or directory (os error 2)',
    '读取文件失败: Not a directory (os error 20)',
    '无法打开文件: Permission denied (os error 13)',
    '读取文件信息失败: Stale file handle (os error 116)',
    '无法识别图片格式',
    '读取图片尺寸失败: not a PNG file',
    '图片解码失败: unexpected end of file',
    '创建文件失败: No such file or directory (os error 2)',
    '创建文件失败: Not a directory (os error 20)',
    '裁剪区域超出图片边界',
  ])('%j gives the same answer as the text as sent', (wire) => {
    const shown = localiseFailure(wire, 'en');
    expect(fileProblem(shown)).toBe(fileProblem(wire));
    expect(outputFolderProblem(shown)).toBe(outputFolderProblem(wire));
  });
});
