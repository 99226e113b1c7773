// The images of the batch export: files chosen or dropped, and the images
// directly in folders chosen or dropped, each with its size as the program
// reads it from the file's header (open_image decodes no pixels). The list
// stays while the window runs, so a closed dialog opens again with it.
import { reactive } from 'vue';
import { call } from '../bridge/commands';
import { failureText } from '../bridge/errors';
import { hasOpenableExtension } from '../model/formats';
import type { BatchImage } from '../slicing/batch';

export interface BatchListEntry extends BatchImage {
  /** The size is still being read. */
  reading: boolean;
}

export const batch = reactive({
  images: [] as BatchListEntry[],
  /** Dropped or listed files that are not images, left out of the list. */
  leftOut: 0,
  /** Why a folder could not be listed, for the dialog to show. */
  problems: [] as string[],
});

/** The images directly in a folder (by their extension), or null when it is no folder that can be read. */
async function imagesIn(folder: string, reportFailure: boolean): Promise<string[] | null> {
  try {
    const files = await call('file.list_folder', { path: folder });
    const images = files.filter(hasOpenableExtension);
    batch.leftOut += files.length - images.length;
    return images;
  } catch (reason) {
    if (reportFailure) batch.problems.push(failureText(reason));
    return null;
  }
}

/** Whether a path is a folder that can be listed. */
export async function isFolder(path: string): Promise<boolean> {
  try {
    await call('file.list_folder', { path });
    return true;
  } catch {
    return false;
  }
}

/** Adds images to the list, each once, and reads their sizes one after another. */
async function addImages(paths: readonly string[]): Promise<void> {
  const known = new Set(batch.images.map((i) => i.path));
  const added: BatchListEntry[] = [];
  for (const path of paths) {
    if (known.has(path)) continue;
    known.add(path);
    batch.images.push({ path, width: 0, height: 0, error: null, reading: true });
    added.push(batch.images[batch.images.length - 1] as BatchListEntry);
  }
  for (const entry of added) {
    try {
      const meta = await call('open_image', { path: entry.path });
      Object.assign(entry, { width: meta.width, height: meta.height, error: null, reading: false });
    } catch (reason) {
      Object.assign(entry, { error: failureText(reason), reading: false });
    }
  }
}

/**
 * Adds chosen or dropped paths: an image file by its extension, a folder by
 * the images directly in it; anything else is counted as left out.
 */
export async function addBatchPaths(paths: readonly string[]): Promise<void> {
  const images: string[] = [];
  for (const path of paths) {
    if (hasOpenableExtension(path)) images.push(path);
    else {
      const inside = await imagesIn(path, false);
      if (inside) images.push(...inside);
      else batch.leftOut += 1;
    }
  }
  await addImages(images);
}

/** Adds the images directly in a folder the user chose; a folder that cannot be read is said. */
export async function addBatchFolder(folder: string): Promise<void> {
  const inside = await imagesIn(folder, true);
  if (inside) await addImages(inside);
}

export function removeBatchImage(path: string): void {
  batch.images = batch.images.filter((i) => i.path !== path);
}

export function clearBatch(): void {
  batch.images = [];
  batch.leftOut = 0;
  batch.problems = [];
}
