// The program's failure texts in the interface's language. The program and
// its shell always send their texts in Chinese (other callers rely on them
// word for word), as a fixed leading part, then ": " and the cause when there
// is one. The English interface replaces a known leading part by its English
// form and keeps the cause as the program gave it: a path, a file name or the
// operating system's or a library's words. A text it does not know is shown
// as it came.
import type { Language } from '../i18n';

/** What follows ": " after a leading part. */
type Cause =
  /** A path, a file name or an identifier: never translated, whatever it looks like. */
  | 'name'
  /** The reason, from the operating system, a library or the program: translated when it is itself a known text. */
  | 'reason';

interface Entry {
  en: string;
  cause: Cause;
}

/** Every leading part followed by ": " and a cause. */
const WITH_CAUSE: Record<string, Entry> = {
  文件不存在: { en: 'File not found', cause: 'name' },
  无法打开文件: { en: 'Cannot open the file', cause: 'reason' },
  读取文件失败: { en: 'Cannot read the file', cause: 'reason' },
  读取文件信息失败: { en: "Cannot read the file's details", cause: 'reason' },
  创建文件失败: { en: 'Cannot create the file', cause: 'reason' },
  创建输出目录失败: { en: 'Cannot create the output folder', cause: 'reason' },
  读取导出文件信息失败: { en: "Cannot read the exported file's details", cause: 'reason' },
  读取输出文件信息失败: { en: "Cannot read the output file's details", cause: 'reason' },
  读取文件夹失败: { en: 'Cannot read the folder', cause: 'reason' },
  无法识别图片格式: { en: 'Unrecognized image format', cause: 'reason' },
  图片解码失败: { en: 'Cannot decode the image', cause: 'reason' },
  读取图片尺寸失败: { en: 'Cannot read the image size', cause: 'reason' },
  'PNG 编码失败': { en: 'PNG encoding failed', cause: 'reason' },
  'JPEG 编码失败': { en: 'JPEG encoding failed', cause: 'reason' },
  'WebP 编码失败': { en: 'WebP encoding failed', cause: 'reason' },
  'GIF 编码失败': { en: 'GIF encoding failed', cause: 'reason' },
  'BMP 编码失败': { en: 'BMP encoding failed', cause: 'reason' },
  'TIFF 编码失败': { en: 'TIFF encoding failed', cause: 'reason' },
  图片尺寸过大: { en: 'Image too large', cause: 'reason' },
  读取配置文件失败: { en: 'Cannot read the settings file', cause: 'reason' },
  '配置文件解析失败，已备份': { en: 'The settings file could not be read and has been backed up', cause: 'reason' },
  配置序列化失败: { en: 'Cannot write out the settings', cause: 'reason' },
  写入配置文件失败: { en: 'Cannot save the settings file', cause: 'reason' },
  切片文件名指向输出目录之外: { en: "The slice's file name points outside the output folder", cause: 'name' },
  切片文件名不能用于此系统: { en: "The system does not allow the slice's file name", cause: 'name' },
  切片尺寸过大: { en: 'Slice too large', cause: 'reason' },
  图片缩放失败: { en: 'Cannot resize the image', cause: 'reason' },
  读取页面数据失败: { en: 'Cannot read saved data', cause: 'reason' },
  写入页面数据失败: { en: 'Cannot save data', cause: 'reason' },
  删除页面数据失败: { en: 'Cannot delete saved data', cause: 'reason' },
  列出页面数据失败: { en: 'Cannot list saved data', cause: 'reason' },
  读取布局文件失败: { en: 'Cannot read the layout file', cause: 'reason' },
  写入布局文件失败: { en: 'Cannot write the layout file', cause: 'reason' },
  无法生成文档编号: { en: 'Cannot create a document number', cause: 'reason' },
  读取模板文件失败: { en: 'Cannot read the templates file', cause: 'reason' },
  写入模板文件失败: { en: 'Cannot write the templates file', cause: 'reason' },
  已有同名模板: { en: 'A template with this name already exists', cause: 'name' },
  没有这个模板: { en: 'There is no such template', cause: 'name' },
  模板的网格无法用于这张图片: { en: "The template's grid cannot be laid on this image", cause: 'reason' },
  写入坐标文件失败: { en: 'Cannot write the coordinates file', cause: 'reason' },
  坐标文件名指向输出目录之外: { en: "The coordinates file's name points outside the output folder", cause: 'name' },
};

/** Whole texts without a cause. */
const WHOLE: Record<string, string> = {
  无法识别图片格式: 'Unrecognized image format',
  '裁剪区域宽高必须大于 0': "The crop area's width and height must be greater than 0",
  裁剪区域超出图片边界: 'The crop area lies outside the image',
  目标宽高必须为正整数: 'The target width and height must be whole numbers greater than 0',
  切片区域无效: 'Invalid slice area',
  已取消: 'Canceled',
};

/**
 * Causes the program writes itself, in Chinese, some with numbers in them.
 * The Chinese words are written plainly (no escapes) so that a test can find
 * every Chinese piece of the program's source in them.
 */
const CAUSES: Array<[RegExp, (...parts: string[]) => string]> = [
  [
    /^(\d+) × (\d+) 像素需要 (\d+) 字节，超过内存上限 (\d+) 字节$/,
    (w, h, need, limit) => `${w} × ${h} pixels need ${need} bytes, more than the memory limit of ${limit} bytes`,
  ],
  [/^(\d+) × (\d+) 像素所需的字节数超出 64 位整数范围$/, (w, h) => `the bytes needed for ${w} × ${h} pixels exceed the range of a 64-bit integer`],
  [/^结果尺寸 (\d+) × (\d+) 过大，内存不足$/, (w, h) => `the result size ${w} × ${h} is too large for the available memory`],
  [/^文件过大（(\d+) 字节，上限 (\d+) MiB）$/, (size, limit) => `the file is too large (${size} bytes; the limit is ${limit} MiB)`],
  [/^不是 UTF-8 文本（第 (\d+) 字节无效）$/, (at) => `not UTF-8 text (byte ${at} is invalid)`],
  [/^不是普通文件$/, () => 'not a regular file'],
  [/^模板文件已损坏: (.*)$/s, (cause) => `The templates file is damaged: ${cause}`],
  [/^原模板文件未能完整读取，已另存为 (.+)$/s, (path) => `The templates file could not be read whole; it was kept as ${path}`],
  [
    /^图片尺寸为 (\d+)×(\d+)，模板是为 (\d+)×(\d+) 的图片制作的$/,
    (w, h, tw, th) => `The image is ${w} × ${h}, and the template was made for images of ${tw} × ${th}`,
  ],
];

const SEPARATOR = ': ';

/** A failure text of the program as the interface in `language` shows it. */
export function localiseFailure(text: string, language: Language): string {
  return language === 'en' ? toEnglish(text) : text;
}

function toEnglish(text: string): string {
  const whole = WHOLE[text];
  if (whole !== undefined) return whole;
  const at = text.indexOf(SEPARATOR);
  if (at >= 0) {
    const entry = WITH_CAUSE[text.slice(0, at)];
    if (entry) {
      const cause = text.slice(at + SEPARATOR.length);
      return entry.en + SEPARATOR + (entry.cause === 'name' ? cause : toEnglish(cause));
    }
  }
  for (const [pattern, english] of CAUSES) {
    const match = pattern.exec(text);
    if (match) return english(...match.slice(1));
  }
  return text;
}

/**
 * The leading part of a failure text as the program wrote it, whether `lead`
 * is that part or its English form; anything else is returned unchanged.
 * Lets the page classify a failure by its leading words in any language.
 */
export function programLead(lead: string): string {
  for (const [chinese, entry] of Object.entries(WITH_CAUSE)) if (entry.en === lead) return chinese;
  for (const [chinese, english] of Object.entries(WHOLE)) if (english === lead) return chinese;
  return lead;
}

/** Every leading part, whole text and cause pattern the English interface knows, for tests. */
export const KNOWN_FAILURE_TEXTS = {
  withCause: Object.keys(WITH_CAUSE),
  whole: Object.keys(WHOLE),
  causes: CAUSES.map(([pattern]) => pattern.source),
};
