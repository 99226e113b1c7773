// User actions shared by the toolbar, the panels and the keyboard.
import { call } from './bridge/commands';
import { failureText } from './bridge/errors';
import type { ResizeFilter } from './bridge/types';
import { t } from './i18n';
import { OPENABLE_EXTENSIONS, hasOpenableExtension } from './model/formats';
import { coverCrop } from './model/resize';
import { crop, setCropRect } from './state/crop';
import { current, openImage, revertToOriginal, showWorkingFile } from './state/image';
import { notify } from './state/notices';
import { followPictureChange, followRevert, slices } from './state/slices';
import { addBatchPaths, isFolder } from './state/batch';
import { flushAutosave } from './state/autosave';
import { ui, withBusy } from './state/tools';

export async function openWithDialog(): Promise<void> {
  if (ui.busy) return;
  try {
    const picked = await call('dialog.open', {
      title: t.open.dialogTitle,
      multiple: false,
      filters: [{ name: t.open.filterName, extensions: OPENABLE_EXTENSIONS }],
    });
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (path) await openPath(path);
  } catch (reason) {
    notify('error', failureText(reason));
  }
}

export async function openPath(path: string): Promise<void> {
  if (ui.busy) return;
  const ok = await openImage(path);
  if (ok) setCropRect(null);
}

/** Opens the first dropped file that looks like an image (or the first file, so its failure is shown). */
export async function openDropped(paths: string[]): Promise<void> {
  const path = paths.find(hasOpenableExtension) ?? paths[0];
  if (path) await openPath(path);
}

/**
 * A drop on the window: one file opens as it always has; several files, or a
 * folder, go to the batch export (whose list takes every drop while it is open).
 */
export async function handleDrop(paths: string[]): Promise<void> {
  const first = paths[0];
  if (!first) return;
  const many = ui.batchExportOpen || paths.length > 1 || (!hasOpenableExtension(first) && (await isFolder(first)));
  if (!many) return openDropped(paths);
  openBatchExport();
  await addBatchPaths(paths);
}

/** The batch export: one layout (the open image's or a saved template) applied to many images. */
export function openBatchExport(): void {
  if (ui.busy && !ui.batchExportOpen) return;
  ui.sliceExportOpen = false;
  ui.exportOpen = false;
  ui.batchExportOpen = true;
}

export async function applyCrop(): Promise<void> {
  const image = current.value;
  const rect = crop.rect;
  if (!image || !rect) return;
  await withBusy(t.common.busy, async () => {
    try {
      const result = await call('crop_image', { sourcePath: image.meta.path, ...rect });
      await showWorkingFile(result.path, 'cropped');
      setCropRect(null);
      followPictureChange({ kind: 'crop', rect: { ...rect } });
      notify('success', t.crop.applied(result.width, result.height));
    } catch (reason) {
      notify('error', failureText(reason));
    }
  });
}

/**
 * Fills a width × height box: the centred part of the picture with the box's
 * shape is cut out, then scaled to the box, so a square preset gives a square.
 */
export async function applyFill(width: number, height: number, filter: ResizeFilter): Promise<void> {
  const image = current.value;
  if (!image) return;
  const rect = coverCrop(image.meta.width, image.meta.height, width, height);
  await withBusy(t.common.busy, async () => {
    try {
      const whole = rect.width === image.meta.width && rect.height === image.meta.height;
      const cut = whole ? null : await call('crop_image', { sourcePath: image.meta.path, ...rect });
      const result = await call('resize_image', { config: { sourcePath: cut ? cut.path : image.meta.path, targetWidth: width, targetHeight: height, filter } });
      await showWorkingFile(result.path, 'resized');
      setCropRect(null);
      if (cut) followPictureChange({ kind: 'crop', rect });
      followPictureChange({ kind: 'scale', from: { width: rect.width, height: rect.height }, to: { width: result.width, height: result.height } });
      notify('success', t.resize.applied(result.width, result.height));
    } catch (reason) {
      notify('error', failureText(reason));
    }
  });
}

export async function applyResize(width: number, height: number, filter: ResizeFilter): Promise<void> {
  const image = current.value;
  if (!image) return;
  await withBusy(t.common.busy, async () => {
    try {
      const result = await call('resize_image', { config: { sourcePath: image.meta.path, targetWidth: width, targetHeight: height, filter } });
      await showWorkingFile(result.path, 'resized');
      setCropRect(null);
      followPictureChange({ kind: 'scale', from: { width: image.meta.width, height: image.meta.height }, to: { width: result.width, height: result.height } });
      const shown = current.value?.meta;
      if (shown) notify('success', t.resize.applied(shown.width, shown.height));
    } catch (reason) {
      notify('error', failureText(reason));
    }
  });
}

/** Goes back to the opened file's pixels, taking the slices back with the picture. */
export function revert(): void {
  if (ui.busy) return;
  revertToOriginal();
  followRevert();
}

/**
 * The toolbar's Export: with slices to write, the batch export of the slices
 * (whose dialog also offers the whole picture); otherwise the single export.
 */
export function openExport(): void {
  if (!current.value || ui.busy) return;
  if (slices.list.some((s) => s.enabled)) ui.sliceExportOpen = true;
  else ui.exportOpen = true;
}

/** The single export of the whole picture (or its crop), also from the batch dialog. */
export function openSingleExport(): void {
  if (!current.value || ui.busy) return;
  ui.sliceExportOpen = false;
  ui.exportOpen = true;
}

export async function windowOp(name: 'window.minimize' | 'window.toggle_maximize' | 'window.close' | 'window.start_dragging'): Promise<void> {
  if (name === 'window.close' && !(await readyToClose())) return;
  try {
    await call(name, {});
  } catch (reason) {
    notify('error', failureText(reason));
  }
}

/**
 * Whether the window may close now: a running batch export is stopped first,
 * if the user agrees; the work kept automatically is written out at once, so
 * closing with unsaved slices needs no question.
 */
async function readyToClose(): Promise<boolean> {
  if (ui.exporting) {
    let ok = false;
    try {
      ok = await call('dialog.confirm', { message: t.title.closeWhileExporting, title: t.title.closeTitle });
    } catch {
      ok = false;
    }
    if (!ok) return false;
    await call('export.cancel', {}).catch(() => null);
    // The window system's close may now go through.
    await call('window.set_close_guard', { guard: false }).catch(() => null);
  }
  await flushAutosave();
  return true;
}
