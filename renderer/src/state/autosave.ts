// The work on each image kept automatically: the slice layout (rectangles,
// names, per-slice settings, grid cells, the naming template) and the crop
// rectangle are written a moment after every change into the program's page
// store, keyed by the image's path, size and modification time, and put back
// when that image is opened again, also after a crash or a killed process.
//
// Pruning: at start, saved work older than 90 days goes, and of the rest only
// the 200 most recent stay.
import { watch } from 'vue';
import { call } from '../bridge/commands';
import { t } from '../i18n';
import { layoutDocumentText, parseLayoutDocument } from '../slicing/layout';
import { crop } from './crop';
import { original } from './image';
import { applyLayout, currentLayout } from './layout';
import { notify } from './notices';
import { pictureUnchanged, slices, slicesInOriginal, exportItems } from './slices';

const PREFIX = 'autosave-';
const DELAY_MS = 800;
const KEEP = 200;
const MAX_AGE_MS = 90 * 24 * 3600 * 1000;

async function keyFor(path: string): Promise<string | null> {
  try {
    const stamp = await call('file.stamp', { path });
    const bytes = new TextEncoder().encode(`${path}\n${stamp.size}\n${stamp.modified}`);
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    return PREFIX + [...digest.slice(0, 16)].map((b) => b.toString(16).padStart(2, '0')).join('');
  } catch {
    return null; // no stamp (the file went away): nothing to key the work by
  }
}

/** The store name of the open image's saved work, once known. */
let key: string | null = null;
let timer = 0;
let restoring = false;

async function save(): Promise<void> {
  const name = key;
  if (!name) return;
  const layout = currentLayout();
  // Work on a cropped or scaled picture is kept in the opened file's pixels,
  // which is what the next open shows.
  if (!pictureUnchanged()) {
    layout.slices = exportItems(slicesInOriginal());
    layout.crop = null;
  }
  try {
    if (layout.slices.length === 0 && layout.crop === null) await call('store.remove', { name });
    else await call('store.write', { name, text: layoutDocumentText(layout) });
  } catch {
    // Keeping work is a convenience: a full disk must not interrupt the user.
  }
}

function schedule(): void {
  if (restoring || !key) return;
  window.clearTimeout(timer);
  timer = window.setTimeout(() => void save(), DELAY_MS);
}

async function restore(path: string): Promise<void> {
  const name = await keyFor(path);
  if (original.value?.meta.path !== path) return;
  key = name;
  if (!name) return;
  let text: string | null = null;
  try {
    text = await call('store.read', { name });
  } catch {
    text = null;
  }
  if (!text || original.value?.meta.path !== path || slices.list.length > 0) return;
  const parsed = parseLayoutDocument(text);
  if (!parsed.ok) return;
  restoring = true;
  try {
    applyLayout(parsed.layout);
  } finally {
    restoring = false;
  }
  if (parsed.layout.slices.length) notify('info', t.slices.restored(parsed.layout.slices.length));
}

async function prune(): Promise<void> {
  try {
    const entries = (await call('store.list', {})).filter((e) => e.name.startsWith(PREFIX)).sort((a, b) => b.modified - a.modified);
    const now = Date.now();
    for (const [i, e] of entries.entries()) {
      if (i >= KEEP || now - e.modified > MAX_AGE_MS) await call('store.remove', { name: e.name });
    }
  } catch {
    // Pruning again next start is soon enough.
  }
}

/** Starts keeping work: called once when the page starts. */
export function startAutosave(): void {
  void prune();
  watch(original, (now, before) => {
    if (now?.meta.path === before?.meta.path) return;
    window.clearTimeout(timer);
    key = null;
    if (now) void restore(now.meta.path);
  });
  watch([() => slices.list, () => slices.template, () => crop.rect], schedule, { deep: false });
}

/** Writes pending work at once (the window is closing). */
export async function flushAutosave(): Promise<void> {
  if (!timer) return;
  window.clearTimeout(timer);
  timer = 0;
  await save();
}
