// The open document: the file the user opened and the image currently shown
// (the file itself, or a working PNG after a crop or a scale). Commands always
// work on the current image's path. The program decodes each picture once,
// when it is shown, and keeps it for the canvas, which draws tiles of that
// decode: what the canvas shows is exactly what crops and slices cut, and a
// file the program cannot decode is reported when it is opened.
import { reactive, shallowRef } from 'vue';
import { call } from '../bridge/commands';
import { failureText } from '../bridge/errors';
import type { DocumentInfo, QuickLookInfo } from '../bridge/types';
import { t } from '../i18n';
import { fileProblem } from '../model/failures';
import { baseName } from '../model/formats';
import { addRecent } from '../model/config';
import { notify } from './notices';
import { settings, updateConfig } from './settings';

export type ImageKind = 'original' | 'cropped' | 'resized';

export interface ShownImage {
  /** The file's metadata and the program's open document of its pixels. */
  meta: DocumentInfo;
  kind: ImageKind;
}

export const doc = reactive({
  loading: false,
  /** Increases with every change of the shown image, so views can refit. */
  revision: 0,
});

/** The file the user opened, kept to go back to after crops and scales. */
export const original = shallowRef<ShownImage | null>(null);
export const current = shallowRef<ShownImage | null>(null);

const released = new WeakSet<ShownImage>();

/** Lets the program free a picture nobody shows any more (once). */
function release(image: ShownImage | null): void {
  if (!image || image === original.value || image === current.value || released.has(image)) return;
  released.add(image);
  call('document.close', { id: image.meta.id }).catch(() => {
    // Already gone (the program keeps only a few documents): nothing to free.
  });
}

function show(image: ShownImage): void {
  const previous = current.value;
  current.value = image;
  release(previous);
  doc.revision += 1;
}

/**
 * A rough first look at the file being opened (a reduced decode of a large
 * JPEG), shown until its picture is in; null otherwise.
 */
export const quickLook = shallowRef<QuickLookInfo | null>(null);

/** The device pixels the picture is fitted into, for choosing how reduced a quick look may be. */
export const fitArea = { width: 0, height: 0 };

let openToken = 0;
/** The open whose picture is in (or that failed): a quick look that comes later is not shown. */
let settledToken = 0;

function endQuickLook(): void {
  const look = quickLook.value;
  if (!look) return;
  quickLook.value = null;
  // The canvas keeps the bitmaps it has until the picture is drawn in full; the program lets go now.
  call('document.close', { id: look.id }).catch(() => {});
}

async function showQuickLook(path: string, token: number): Promise<void> {
  // Before the first picture the canvas has no size yet: the window's, which
  // is larger, asks for a sharper look rather than a too coarse one.
  const screen = typeof window === 'undefined' ? null : window;
  const dpr = screen?.devicePixelRatio || 1;
  const width = fitArea.width || Math.round((screen?.innerWidth ?? 0) * dpr);
  const height = fitArea.height || Math.round((screen?.innerHeight ?? 0) * dpr);
  if (width <= 0 || height <= 0) return;
  let look: QuickLookInfo | null;
  try {
    look = await call('document.quick_look', { path, width, height });
  } catch {
    return; // the open itself reports what is wrong with the file
  }
  if (!look) return;
  if (token !== openToken || settledToken === token) {
    call('document.close', { id: look.id }).catch(() => {});
    return;
  }
  endQuickLook();
  quickLook.value = look;
}

/** Opens a file by path; on failure the text, naming the file, is shown and the current image stays. */
export async function openImage(path: string): Promise<boolean> {
  const token = ++openToken;
  doc.loading = true;
  void showQuickLook(path, token);
  try {
    const meta = await call('document.open', { path });
    // For measurements: from here to the first tiles asked for is the page's own work.
    performance.mark('vantilo:open-reply');
    if (token !== openToken) {
      void call('document.close', { id: meta.id }).catch(() => {});
      return false;
    }
    settledToken = token;
    const image: ShownImage = { meta, kind: 'original' };
    const old = original.value;
    original.value = image;
    show(image);
    endQuickLook();
    release(old);
    void updateConfig({ recentFiles: addRecent(settings.config.recentFiles, path) });
    return true;
  } catch (reason) {
    if (token === openToken) {
      settledToken = token;
      endQuickLook();
      const text = failureText(reason);
      const problem = fileProblem(text);
      notify(
        'error',
        t.errors.named(baseName(path), text),
        problem === 'damaged' ? t.errors.damagedTitle : problem === 'unreadable' ? t.errors.unreadableTitle : undefined,
      );
    }
    return false;
  } finally {
    if (token === openToken) doc.loading = false;
  }
}

/** Shows a working file written by crop_image or resize_image as the current image. */
export async function showWorkingFile(path: string, kind: ImageKind): Promise<void> {
  const meta = await call('document.open', { path });
  show({ meta, kind });
}

export function revertToOriginal(): void {
  if (original.value && current.value !== original.value) show(original.value);
}

export function closeImage(): void {
  const shown = current.value;
  const opened = original.value;
  current.value = null;
  original.value = null;
  release(shown);
  release(opened);
  doc.revision += 1;
}
