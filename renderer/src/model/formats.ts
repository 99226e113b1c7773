import type { OutputFormat } from '../bridge/types';

// The native program's table of these spellings is src/imaging/output_format.h;
// both are tested against tests/vectors/output_formats.json.

/** File name extension the program uses for each output format. */
export const FORMAT_EXTENSION: Record<OutputFormat, string> = {
  png: 'png',
  jpeg: 'jpg',
  webp: 'webp',
  gif: 'gif',
  bmp: 'bmp',
  tiff: 'tiff',
};

/** Extensions accepted for each format when the user types or picks a name. */
export const KNOWN_EXTENSIONS: Record<OutputFormat, readonly string[]> = {
  png: ['png'],
  jpeg: ['jpg', 'jpeg', 'jfif'],
  webp: ['webp'],
  gif: ['gif'],
  bmp: ['bmp'],
  tiff: ['tif', 'tiff'],
};

export const OPENABLE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'jfif', 'gif', 'webp', 'bmp', 'tif', 'tiff', 'ico'];

export function splitName(fileName: string): { stem: string; ext: string } {
  const dot = fileName.lastIndexOf('.');
  if (dot <= 0) return { stem: fileName, ext: '' };
  return { stem: fileName.slice(0, dot), ext: fileName.slice(dot + 1) };
}

/** Gives a chosen output path the extension of the format unless it already has a matching one. */
export function withFormatExtension(path: string, format: OutputFormat): string {
  const slash = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const name = path.slice(slash + 1);
  const { stem, ext } = splitName(name);
  if (KNOWN_EXTENSIONS[format].includes(ext.toLowerCase())) return path;
  const known = Object.values(KNOWN_EXTENSIONS).some((list) => list.includes(ext.toLowerCase()));
  const base = known ? stem : name;
  return path.slice(0, slash + 1) + base + '.' + FORMAT_EXTENSION[format];
}

export function hasOpenableExtension(path: string): boolean {
  const { ext } = splitName(path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1));
  return OPENABLE_EXTENSIONS.includes(ext.toLowerCase());
}

export function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

export function dirName(path: string): string {
  const slash = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return slash <= 0 ? path.slice(0, slash + 1) : path.slice(0, slash);
}

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value >= 100 ? value.toFixed(0) : value.toFixed(value >= 10 ? 1 : 2)} ${units[unit]}`;
}

/** The PNG compression presets of the encoder: 0–2 fast, 3–6 default, 7 and above best. */
export function pngPreset(level: number): 'fast' | 'default' | 'best' {
  if (level <= 2) return 'fast';
  if (level <= 6) return 'default';
  return 'best';
}

/**
 * The folder a batch export of `imagePath` writes to by default: a new
 * "<image name>_slices" folder beside the image, or inside `base` when one is
 * given (the configured export folder), so the slices never mix with the
 * files already there.
 */
export function slicesFolderFor(imagePath: string, base: string | null): string {
  const parent = base ?? dirName(imagePath);
  const separator = parent.includes('\\') && !parent.includes('/') ? '\\' : '/';
  const stem = splitName(baseName(imagePath)).stem || 'image';
  return `${parent.replace(/[/\\]+$/, '')}${separator}${stem}_slices`;
}
