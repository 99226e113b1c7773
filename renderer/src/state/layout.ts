// The slice layout as a file and as the program's own saved copy: saving to
// and opening a file the user picks with the native dialogs, and the work
// kept automatically for each image (see autosave.ts), in one versioned form.
import { call } from '../bridge/commands';
import { failureText } from '../bridge/errors';
import { t } from '../i18n';
import { layoutDocumentText, parseLayoutDocument, type LayoutDocument } from '../slicing/layout';
import { crop } from './crop';
import { sections } from './grid';
import { original } from './image';
import { notify } from './notices';
import { commit, exportItems, imageStem, newSlice, slices } from './slices';
import { dirName } from '../model/formats';

/** The layout on the canvas now. */
export function currentLayout(): LayoutDocument {
  return { template: slices.template, crop: crop.rect ? { ...crop.rect } : null, slices: exportItems(), cells: slices.list.map((s) => s.cell) };
}

/** Puts a layout on the canvas as one undoable edit (the crop rectangle too). */
export function applyLayout(layout: LayoutDocument): void {
  const made = layout.slices.map(({ rect, name, ...rest }, i) => newSlice(rect, name, { ...rest, cell: layout.cells[i] ?? null }));
  commit(made, new Set());
  if (layout.template !== null) slices.template = layout.template;
  crop.rect = layout.crop ? { ...layout.crop } : null;
  // A generator's preview over the layout just put back would look like more slices.
  sections.open = null;
}

const FILTERS = () => [{ name: t.slices.layoutFilter, extensions: ['json'] }];

export async function saveLayout(): Promise<void> {
  try {
    const folder = original.value ? dirName(original.value.meta.path) : null;
    const defaultPath = `${folder ? `${folder}/` : ''}${imageStem()}.slices.json`;
    const path = await call('dialog.save', { title: t.slices.saveLayout, defaultPath, filters: FILTERS() });
    if (!path) return;
    await call('layout.write', { path, text: layoutDocumentText(currentLayout()) });
    notify('success', t.slices.layoutSaved(slices.list.length));
  } catch (reason) {
    notify('error', failureText(reason));
  }
}

export async function loadLayout(): Promise<void> {
  try {
    const picked = await call('dialog.open', { title: t.slices.loadLayout, multiple: false, filters: FILTERS() });
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    const parsed = parseLayoutDocument(await call('layout.read', { path }));
    // A file that is not a layout leaves the layout on the canvas as it is.
    if (!parsed.ok) {
      notify('error', t.slices.layoutErrors[parsed.error], t.slices.layoutInvalid);
      return;
    }
    applyLayout(parsed.layout);
    notify('success', t.slices.layoutLoaded(parsed.layout.slices.length));
  } catch (reason) {
    notify('error', failureText(reason));
  }
}
