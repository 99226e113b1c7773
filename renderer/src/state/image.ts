// The open document: the file the user opened and the image currently shown
// (the file itself, or a working PNG after a crop or a scale). Commands always
// work on the current image's path; its pixels are what the canvas shows.
import { reactive, shallowRef } from 'vue';
import { call, readImageBytes } from '../bridge/commands';
import { failureText } from '../bridge/errors';
import type { ImageMetadata } from '../bridge/types';
import { browserCanShow } from '../model/formats';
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

async function pictureOf(meta: ImageMetadata): Promise<ImageBitmap> {
  if (!browserCanShow(meta.format)) return renditionOf(meta);
  let bitmap: ImageBitmap | null = null;
  try {
    bitmap = await decode(await readImageBytes(meta.path));
  } catch {
    bitmap = null; // the web view could not decode it: fall back to the program's rendition
  }
  if (bitmap && bitmap.width === meta.width && bitmap.height === meta.height) return bitmap;
  bitmap?.close();
  return renditionOf(meta);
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
    const bitmap = await pictureOf(meta);
    if (token !== openToken) {
      bitmap.close();
      return false;
    }
    const image: ShownImage = { meta, kind: 'original', bitmap };
    const old = original.value;
    original.value = image;
    show(image);
    if (old && old !== image) old.bitmap.close();
    void updateConfig({ recentFiles: addRecent(settings.config.recentFiles, path) });
    return true;
  } catch (reason) {
    if (token === openToken) notify('error', failureText(reason));
    return false;
  } finally {
    if (token === openToken) doc.loading = false;
  }
}

/** Shows a working file written by crop_image or resize_image as the current image. */
export async function showWorkingFile(path: string, kind: ImageKind): Promise<void> {
  const meta = await call('open_image', { path });
  const bitmap = await pictureOf(meta);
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
  doc.revision += 1;
}
