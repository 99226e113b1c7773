// Reading the program's failure texts to decide what the page says around
// them. The texts themselves are a contract with other callers and are shown
// unchanged (or, in the English interface, with their leading words in
// English); only their fixed leading words and the trailing "(os error N)"
// that the program appends to operating system causes are looked at here.
import { programLead } from './failure-texts';

/**
 * What is wrong with a file the program was asked to read:
 * - `missing`: there is no file at that path (any more);
 * - `unreadable`: a file is there but could not be opened or read (no
 *   permission, a folder in its place, an input/output error);
 * - `damaged`: the file was read but its content is not a complete image of
 *   a format the program knows (wrong signature, broken header, truncated or
 *   corrupt pixel data);
 * - `other`: the failure is not about the file at all (for example the
 *   working folder could not be written).
 */
export type FileProblem = 'missing' | 'unreadable' | 'damaged' | 'other';

const ENOENT = 2;
const ENOTDIR = 20;

// The leading words of the program's texts, up to the colon before the cause.
const NOT_FOUND = '文件不存在';
const UNREADABLE = ['无法打开文件', '读取文件失败', '读取文件信息失败'];
const UNDECODABLE = ['无法识别图片格式', '读取图片尺寸失败', '图片解码失败'];
const CREATE_FILE = '创建文件失败';

/**
 * The leading words of a failure text, everything before its first colon, as
 * the program wrote them: a text already shown in English is read the same.
 */
function head(text: string): string {
  const colon = text.indexOf(':');
  return programLead((colon < 0 ? text : text.slice(0, colon)).trim());
}

/** The error number the program appended to an operating system cause, if any. */
export function osErrorNumber(text: string): number | null {
  const match = /\(os error (\d+)\)\s*$/.exec(text);
  return match ? Number(match[1]) : null;
}

/** Classifies a failure of open_image, read_image_bytes or a decoding command. */
export function fileProblem(text: string): FileProblem {
  const lead = head(text);
  if (lead === NOT_FOUND) return 'missing';
  if (UNREADABLE.includes(lead)) {
    // The file went away between the program's existence check and its
    // open, or a folder on its path turned into a file: either way there
    // is no file to read.
    const code = osErrorNumber(text);
    return code === ENOENT || code === ENOTDIR ? 'missing' : 'unreadable';
  }
  if (UNDECODABLE.includes(lead)) return 'damaged';
  return 'other';
}

/**
 * Why export_image could not create its output file, when the cause is the
 * folder: `missing` when a folder on the path does not exist, `not-folder`
 * when something on the path is a file. Any other failure gives null.
 */
export function outputFolderProblem(text: string): 'missing' | 'not-folder' | null {
  if (head(text) !== CREATE_FILE) return null;
  const code = osErrorNumber(text);
  if (code === ENOENT) return 'missing';
  if (code === ENOTDIR) return 'not-folder';
  return null;
}
