// User actions shared by the toolbar, the panels and the keyboard.
import { call } from './bridge/commands';
import { failureText } from './bridge/errors';
import type { ResizeFilter } from './bridge/types';
import { t } from './i18n';
import { OPENABLE_EXTENSIONS, hasOpenableExtension } from './model/formats';
import { crop, setCropRect } from './state/crop';
import { current, openImage, showWorkingFile } from './state/image';
import { notify } from './state/notices';
import { ui, withBusy } from './state/tools';

export async function openWithDialog(): Promise<void> {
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
  const ok = await openImage(path);
  if (ok) setCropRect(null);
}

/** Opens the first dropped file that looks like an image (or the first file, so its failure is shown). */
export async function openDropped(paths: string[]): Promise<void> {
  const path = paths.find(hasOpenableExtension) ?? paths[0];
  if (path) await openPath(path);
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
      notify('success', t.crop.applied(result.width, result.height));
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
      const shown = current.value?.meta;
      if (shown) notify('success', t.resize.applied(shown.width, shown.height));
    } catch (reason) {
      notify('error', failureText(reason));
    }
  });
}

export function openExport(): void {
  if (current.value) ui.exportOpen = true;
}

export async function windowOp(name: 'window.minimize' | 'window.toggle_maximize' | 'window.close' | 'window.start_dragging'): Promise<void> {
  try {
    await call(name, {});
  } catch (reason) {
    notify('error', failureText(reason));
  }
}
