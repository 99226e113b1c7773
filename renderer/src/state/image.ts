// The open document: the file the user opened and the image currently shown
// (the file itself, or a working PNG after a crop or a scale). Commands always
// work on the current image's path; its pixels are what the canvas shows.
import { reactive, shallowRef } from 'vue';
import { call, readImageBytes } from '../bridge/commands';
import { failureText } from '../bridge/errors';
import type { ImageMetadata } from '../bridge/types';
import { t } from '../i18n';
import { fileProblem } from '../model/failures';
import { baseName, browserCanShow } from '../model/formats';
import { resetOrientation } from '../model/exif';
import { addRecent } from './config';
import { notify } from './notices';
import { settings, updateConfig } from './settings';

export type ImageKind = 'original' | 'cropped' | 'resized';

export interface ShownImage {
  meta: ImageMetadata;
  kind: ImageKind;
  bitmap: ImageBitmap;
}

export const doc = reactive({
  loading: false,
  /** Increases with every change of the shown image, so views can refit. */
  revision: 0,
  /**
   * The program's text when its own full decode of the opened file failed
   * although the page could show it (a truncated file the web view draws in
   * part); empty while the file is sound or not checked yet. Crops, scales
   * and exports decode the file in the program and will fail with it.
   */
  damaged: '',
});

/** The file the user opened, kept to go back to after crops and scales. */
export const original = shallowRef<ShownImage | null>(null);
export const current = shallowRef<ShownImage | null>(null);

async function decode(bytes: ArrayBuffer): Promise<ImageBitmap> {
  const view = new Uint8Array(bytes);
  resetOrientation(view);
  const blob = new Blob([view]);
  // Colours are read back for the status bar exactly as stored.
  return createImageBitmap(blob, { colorSpaceConversion: 'none', premultiplyAlpha: 'default' });
}

/** A PNG rendition made by the program, for formats the web view cannot decode. */
async function renditionOf(meta: ImageMetadata): Promise<ImageBitmap> {
  const png = await call('crop_image', { sourcePath: meta.path, x: 0, y: 0, width: meta.width, height: meta.height });
  return decode(await readImageBytes(png.path));
}

interface Picture {
  bitmap: ImageBitmap;
  /** Whether the program has decoded the whole file to make the picture. */
  decodedByProgram: boolean;
}

async function pictureOf(meta: ImageMetadata): Promise<Picture> {
  if (!browserCanShow(meta.format)) return { bitmap: await renditionOf(meta), decodedByProgram: true };
  let bitmap: ImageBitmap | null = null;
  try {
    bitmap = await decode(await readImageBytes(meta.path));
  } catch {
    bitmap = null; // the web view could not decode it: fall back to the program's rendition
  }
  if (bitmap && bitmap.width === meta.width && bitmap.height === meta.height) return { bitmap, decodedByProgram: false };
  bitmap?.close();
  return { bitmap: await renditionOf(meta), decodedByProgram: true };
}

/**
 * Has the program decode the opened file whole, as every crop, scale and
 * export will, and reports a failure at once instead of at the first export.
 * The web view is more forgiving than the program's decoders: it draws a
 * truncated PNG or JPEG up to where the data ends, so a file can look fine on
 * the canvas and still be unusable. The smallest crop is the cheapest command
 * that decodes everything; its one-pixel result in the working folder is not
 * used. The check runs after the picture is shown and nothing waits for it,
 * but the program runs its commands one at a time, so a command asked for
 * during the check starts when the check ends.
 */
async function verify(image: ShownImage): Promise<void> {
  let text: string;
  try {
    await call('crop_image', { sourcePath: image.meta.path, x: 0, y: 0, width: 1, height: 1 });
    return;
  } catch (reason) {
    text = failureText(reason);
  }
  // The document is the check's token: another file opened in the meantime
  // (or this one opened again, which starts its own check) makes the answer stale.
  if (original.value !== image) return;
  const problem = fileProblem(text);
  // A failure that is not about the file (the working folder could not be
  // written, say) says nothing about whether exports will work.
  if (problem === 'other') return;
  doc.damaged = text;
  notify('error', t.errors.named(image.meta.fileName, text), problem === 'damaged' ? t.errors.damagedTitle : t.errors.unreadableTitle);
}

function show(image: ShownImage): void {
  const previous = current.value;
  current.value = image;
  if (previous && previous !== original.value && previous !== image) previous.bitmap.close();
  doc.revision += 1;
}

let openToken = 0;

/** Opens a file by path; on failure the text is shown and the current image stays. */
export async function openImage(path: string): Promise<boolean> {
  const token = ++openToken;
  doc.loading = true;
  try {
    const meta = await call('open_image', { path });
    const { bitmap, decodedByProgram } = await pictureOf(meta);
    if (token !== openToken) {
      bitmap.close();
      return false;
    }
    const image: ShownImage = { meta, kind: 'original', bitmap };
    const old = original.value;
    original.value = image;
    doc.damaged = '';
    show(image);
    if (old && old !== image) old.bitmap.close();
    void updateConfig({ recentFiles: addRecent(settings.config.recentFiles, path) });
    if (!decodedByProgram) void verify(image);
    return true;
  } catch (reason) {
    if (token === openToken) notify('error', t.errors.named(baseName(path), failureText(reason)));
    return false;
  } finally {
    if (token === openToken) doc.loading = false;
  }
}

/** Shows a working file written by crop_image or resize_image as the current image. */
export async function showWorkingFile(path: string, kind: ImageKind): Promise<void> {
  const meta = await call('open_image', { path });
  const { bitmap } = await pictureOf(meta);
  show({ meta, kind, bitmap });
}

export function revertToOriginal(): void {
  if (original.value && current.value !== original.value) show(original.value);
}

export function closeImage(): void {
  const shown = current.value;
  current.value = null;
  if (shown && shown !== original.value) shown.bitmap.close();
  original.value?.bitmap.close();
  original.value = null;
  doc.damaged = '';
  doc.revision += 1;
}
