// The slices of the current image, their selection and the naming template.
// The list is replaced, never changed in place, so an undo step is just the
// previous list and the canvas can rebuild its spatial index when it changes.
// Every edit goes through commit(), which records the undo step.
import { shallowReactive, watch } from 'vue';
import type { Rect } from '../canvas/geometry';
import type { SliceExportItem } from '../bridge/types';
import { splitName } from '../model/formats';
import { copyName, copyShift } from '../slicing/edit';
import { boundsOf } from '../slicing/snap';
import { DEFAULT_NAME_TEMPLATE, expandName, type GridCell } from '../slicing/grid';
import { readingPositions, type Position } from '../slicing/order';
import type { SocialTile } from '../slicing/social';
import { SpatialIndex } from '../slicing/spatial';
import { cropSlices, markOutside, scaleSlices } from '../slicing/transform';
import { clearHistory, recordEdit, registerHistoryPart } from './history';
import { current, original } from './image';

export interface Slice extends SliceExportItem {
  /** Stable identity for selection and list rows; not sent to the program. */
  id: number;
  /** The grid row and column the slice was made as (grid or detection); hand-drawn slices have none. */
  cell: Position | null;
  /** The slice covers no pixel of the image (after a crop); it is disabled and marked. */
  outside: boolean;
}

export type SliceOverrides = Pick<Slice, 'name' | 'enabled' | 'formatOverride' | 'qualityOverride' | 'customFileName' | 'padColor' | 'trim'>;

export const slices = shallowReactive({
  list: [] as readonly Slice[],
  selected: new Set<number>() as ReadonlySet<number>,
  /** Snap to the image edges and to other slices (whole pixels always). */
  snap: true,
  template: DEFAULT_NAME_TEMPLATE,
  /** Grid cells shown on the canvas before they are applied. */
  preview: null as readonly GridCell[] | null,
  /** The layout was edited since the image was opened. */
  modified: false,
});

registerHistoryPart<{ list: readonly Slice[]; selected: ReadonlySet<number> }>('slices', {
  snapshot: () => ({ list: slices.list, selected: slices.selected }),
  restore: (state) => {
    slices.list = state.list;
    slices.selected = state.selected;
  },
});

let nextId = 1;

export function newSlice(rect: Rect, name: string, extra: Partial<SliceOverrides & Pick<Slice, 'cell'>> = {}): Slice {
  const { enabled = true, formatOverride = null, qualityOverride = null, customFileName = null, padColor = null, cell = null, trim = null } = extra;
  const slice: Slice = { id: nextId++, name, rect: { ...rect }, enabled, formatOverride, qualityOverride, customFileName, padColor, cell, outside: false };
  // A slice trimmed its own way (from a template) keeps it; the others have no such key at all.
  if (trim !== null) slice.trim = trim;
  return slice;
}

/** The image's base name, the {name} of the template. */
export function imageStem(): string {
  const meta = original.value?.meta;
  return meta ? splitName(meta.fileName).stem || 'slice' : 'slice';
}

let indexCache: { list: readonly Slice[]; index: SpatialIndex } | null = null;

/** The spatial index of the current list, built once per list. */
export function sliceIndex(): SpatialIndex {
  if (indexCache?.list !== slices.list) indexCache = { list: slices.list, index: new SpatialIndex(slices.list.map((s) => s.rect)) };
  return indexCache.index;
}

/** Replaces the list (and optionally the selection) as one undoable edit. */
export function commit(list: readonly Slice[], selected: ReadonlySet<number> | null = null, group: string | null = null): void {
  recordEdit(group);
  const meta = current.value?.meta;
  slices.list = meta ? markOutside(list, meta) : list;
  slices.modified = true;
  if (selected) slices.selected = selected;
  else if (slices.selected.size) {
    const ids = new Set(list.map((s) => s.id));
    if ([...slices.selected].some((id) => !ids.has(id))) slices.selected = new Set([...slices.selected].filter((id) => ids.has(id)));
  }
}

export function select(ids: Iterable<number>): void {
  slices.selected = new Set(ids);
}

export function toggleSelected(id: number): void {
  const next = new Set(slices.selected);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  slices.selected = next;
}

export function selectAll(): void {
  select(slices.list.map((s) => s.id));
}

export function invertSelection(): void {
  select(slices.list.filter((s) => !slices.selected.has(s.id)).map((s) => s.id));
}

export function selectedSlices(): Slice[] {
  return slices.list.filter((s) => slices.selected.has(s.id));
}

/** A hand-drawn slice, named after the image and its number (padded, so files sort in order), selected alone. */
export function addSlice(rect: Rect, group: string | null = null): Slice {
  const slice = newSlice(rect, `${imageStem()}_${String(slices.list.length + 1).padStart(3, '0')}`);
  commit([...slices.list, slice], new Set([slice.id]), group);
  return slice;
}

export function removeSelected(): void {
  if (slices.selected.size === 0) return;
  commit(
    slices.list.filter((s) => !slices.selected.has(s.id)),
    new Set(),
  );
}

/**
 * Copies of the selected slices, each a slice of its own with a new name,
 * shifted together by `offset` pixels where the image has room, become the
 * only selection.
 */
export function duplicateSelected(offset = 10): void {
  const originals = selectedSlices();
  if (originals.length === 0) return;
  const meta = current.value?.meta;
  const box = boundsOf(originals.map((s) => s.rect));
  const shift = meta ? copyShift(box, meta, offset) : { x: offset, y: offset };
  const taken = new Set(slices.list.map((s) => s.name));
  const copies = originals.map((s) => {
    const name = copyName(s.name, taken);
    taken.add(name);
    const { enabled, formatOverride, qualityOverride, customFileName, padColor, trim } = s;
    return newSlice({ ...s.rect, x: s.rect.x + shift.x, y: s.rect.y + shift.y }, name, {
      enabled,
      formatOverride,
      qualityOverride,
      customFileName,
      padColor,
      trim,
    });
  });
  commit([...slices.list, ...copies], new Set(copies.map((s) => s.id)));
}

/** Moves the selected slices by whole pixels; `group` merges repeated moves into one step. */
export function moveSelected(dx: number, dy: number, group: string | null, from: readonly Slice[] = slices.list): void {
  if (slices.selected.size === 0) return;
  commit(
    from.map((s) => (slices.selected.has(s.id) ? { ...s, rect: { ...s.rect, x: Math.max(0, s.rect.x + dx), y: Math.max(0, s.rect.y + dy) } } : s)),
    null,
    group,
  );
}

export function updateSlice(id: number, patch: Partial<Omit<Slice, 'id'>>, group: string | null = null): void {
  commit(
    slices.list.map((s) => (s.id === id ? { ...s, ...patch } : s)),
    null,
    group,
  );
}

export function updateSelected(patch: Partial<SliceOverrides>): void {
  commit(slices.list.map((s) => (slices.selected.has(s.id) ? { ...s, ...patch } : s)));
}

/** Slices from grid cells, named by the template; padded cells get `padColor`. */
export function slicesFromGrid(cells: readonly GridCell[], template: string, stem: string, padColor: string | null, firstIndex = 1): Slice[] {
  return cells.map((c, i) =>
    newSlice(c, expandName(template, stem, firstIndex + i, c), { cell: { row: c.row, column: c.column }, ...(c.padded && padColor ? { padColor } : {}) }),
  );
}

export function applyGrid(cells: readonly GridCell[], mode: 'replace' | 'add', padColor: string | null): void {
  const keep = mode === 'add' ? slices.list : [];
  const made = slicesFromGrid(cells, slices.template, imageStem(), padColor, keep.length + 1);
  commit([...keep, ...made], new Set());
  slices.preview = null;
}

/** Replaces the layout with a social posting grid: one slice per tile, in posting order, named by that order. */
export function applySocialGrid(tiles: readonly SocialTile[]): void {
  const stem = imageStem();
  const digits = Math.max(2, String(tiles.length).length);
  const made = tiles.map((c) => newSlice(c, `${stem}_${String(c.post).padStart(digits, '0')}`, { cell: { row: c.row, column: c.column } }));
  commit(made, new Set());
  slices.preview = null;
}

/**
 * Renames the slices (only the selected ones, or all) by the template, {index}
 * counting in list order. {row} and {col} are the grid cell a slice was made
 * as; slices without one (drawn by hand) get theirs from where they lie among
 * the other such slices being renamed, in reading order.
 */
export function renameByTemplate(template: string, onlySelected: boolean): void {
  const stem = imageStem();
  const targets = slices.list.filter((s) => !onlySelected || slices.selected.has(s.id));
  const loose = targets.filter((s) => !s.cell);
  const positions = readingPositions(loose.map((s) => s.rect));
  const worked = new Map(loose.map((s, i) => [s.id, positions[i] as Position]));
  const renamed = new Map<number, string>();
  targets.forEach((s, i) => {
    const cell = s.cell ?? (worked.get(s.id) as Position);
    renamed.set(s.id, expandName(template, stem, i + 1, { ...s.rect, row: cell.row, column: cell.column }));
  });
  commit(slices.list.map((s) => (renamed.has(s.id) ? { ...s, name: renamed.get(s.id) as string } : s)));
}

/** The list as the program's export takes it (and as a saved layout holds it). */
export function exportItems(list: readonly Slice[] = slices.list): SliceExportItem[] {
  // Only the wire's own keys: the page's marks (identity, grid cell, outside) stay here,
  // and a slice's own trim is sent only when it has one.
  return list.map(({ name, rect, enabled, formatOverride, qualityOverride, customFileName, padColor, trim }) => ({
    name,
    rect: { ...rect },
    enabled,
    formatOverride,
    qualityOverride,
    customFileName,
    padColor,
    ...(trim === undefined || trim === null ? {} : { trim }),
  }));
}

/** A change of the picture's pixels since it was opened, to carry the layout back on revert. */
export type PictureChange = { kind: 'crop'; rect: Rect } | { kind: 'scale'; from: { width: number; height: number }; to: { width: number; height: number } };
const changes: PictureChange[] = [];

/**
 * Carries the layout over to the picture after a crop or a scale, so that the
 * slices stay on the pixels they were drawn on. The undo history cannot bring
 * the old pixels back, so it starts again here.
 */
export function followPictureChange(change: PictureChange): void {
  changes.push(change);
  slices.list = change.kind === 'crop' ? cropSlices(slices.list, change.rect) : scaleSlices(slices.list, change.from, change.to);
  slices.preview = null;
  clearHistory();
}

/** The slices in the opened file's pixels, undoing every crop and scale since it was opened. */
export function slicesInOriginal(list: readonly Slice[] = slices.list): readonly Slice[] {
  let out = list;
  for (const change of [...changes].reverse()) {
    if (change.kind === 'scale') out = scaleSlices(out, change.to, change.from);
    else out = out.map((s) => ({ ...s, rect: { ...s.rect, x: s.rect.x + change.rect.x, y: s.rect.y + change.rect.y }, outside: false }));
  }
  return out;
}

/** Whether the picture shown is the opened file's own pixels. */
export function pictureUnchanged(): boolean {
  return changes.length === 0;
}

/** Carries the layout back to the opened file's pixels (the picture reverted to the original). */
export function followRevert(): void {
  const list = slicesInOriginal();
  changes.length = 0;
  slices.list = list;
  slices.preview = null;
  clearHistory();
}

// A different image starts with no slices.
watch(original, (now, before) => {
  if (now?.meta.path === before?.meta.path) return;
  slices.list = [];
  slices.selected = new Set();
  slices.preview = null;
  slices.modified = false;
  changes.length = 0;
  clearHistory();
});
