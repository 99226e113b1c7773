// The slices of the current image, their selection and the naming template.
// The list is replaced, never changed in place, so an undo step is just the
// previous list and the canvas can rebuild its spatial index when it changes.
// Every edit goes through commit(), which records the undo step.
import { shallowReactive, watch } from 'vue';
import type { Rect } from '../canvas/geometry';
import type { SliceExportItem } from '../bridge/types';
import { splitName } from '../model/formats';
import { DEFAULT_NAME_TEMPLATE, expandName, type GridCell } from '../slicing/grid';
import { SpatialIndex } from '../slicing/spatial';
import { clearHistory, recordEdit } from './history';
import { original } from './image';

export interface Slice extends SliceExportItem {
  /** Stable identity for selection and list rows; not sent to the program. */
  id: number;
}

export type SliceOverrides = Pick<Slice, 'name' | 'enabled' | 'formatOverride' | 'qualityOverride' | 'customFileName' | 'padColor'>;

export const slices = shallowReactive({
  list: [] as readonly Slice[],
  selected: new Set<number>() as ReadonlySet<number>,
  /** Snap to the image edges and to other slices (whole pixels always). */
  snap: true,
  template: DEFAULT_NAME_TEMPLATE,
  /** Grid cells shown on the canvas before they are applied. */
  preview: null as readonly GridCell[] | null,
});

let nextId = 1;

export function newSlice(rect: Rect, name: string, extra: Partial<SliceOverrides> = {}): Slice {
  return { id: nextId++, name, rect: { ...rect }, enabled: true, formatOverride: null, qualityOverride: null, customFileName: null, padColor: null, ...extra };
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
  slices.list = list;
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

/** A hand-drawn slice, named after the image and its number, selected alone. */
export function addSlice(rect: Rect, group: string | null = null): Slice {
  const slice = newSlice(rect, `${imageStem()}_${slices.list.length + 1}`);
  commit([...slices.list, slice], new Set([slice.id]), group);
  return slice;
}

export function removeSelected(): void {
  if (slices.selected.size === 0) return;
  commit(slices.list.filter((s) => !slices.selected.has(s.id)), new Set());
}

/** Copies of the selected slices, shifted by `offset` pixels, become the selection. */
export function duplicateSelected(offset = 10): void {
  const copies = selectedSlices().map((s) => newSlice({ ...s.rect, x: s.rect.x + offset, y: s.rect.y + offset }, `${s.name}_copy`, s));
  if (copies.length === 0) return;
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
  commit(slices.list.map((s) => (s.id === id ? { ...s, ...patch } : s)), null, group);
}

export function updateSelected(patch: Partial<SliceOverrides>): void {
  commit(slices.list.map((s) => (slices.selected.has(s.id) ? { ...s, ...patch } : s)));
}

/** Slices from grid cells, named by the template; padded cells get `padColor`. */
export function slicesFromGrid(cells: readonly GridCell[], template: string, stem: string, padColor: string | null, firstIndex = 1): Slice[] {
  return cells.map((c, i) => newSlice(c, expandName(template, stem, firstIndex + i, c), c.padded && padColor ? { padColor } : {}));
}

export function applyGrid(cells: readonly GridCell[], mode: 'replace' | 'add', padColor: string | null): void {
  const keep = mode === 'add' ? slices.list : [];
  const made = slicesFromGrid(cells, slices.template, imageStem(), padColor, keep.length + 1);
  commit([...keep, ...made], new Set());
  slices.preview = null;
}

/** Renames the given slices (all when none are selected) by the template, in list order. */
export function renameByTemplate(template: string, onlySelected: boolean): void {
  const stem = imageStem();
  let n = 0;
  commit(
    slices.list.map((s) => {
      if (onlySelected && !slices.selected.has(s.id)) return s;
      n += 1;
      return { ...s, name: expandName(template, stem, n, { ...s.rect, row: 1, column: n }) };
    }),
  );
}

/** The list as the program's export takes it (and as a saved layout holds it). */
export function exportItems(list: readonly Slice[] = slices.list): SliceExportItem[] {
  return list.map(({ name, rect, enabled, formatOverride, qualityOverride, customFileName, padColor }) => ({ name, rect: { ...rect }, enabled, formatOverride, qualityOverride, customFileName, padColor }));
}

// A different image starts with no slices.
watch(original, (now, before) => {
  if (now?.meta.path === before?.meta.path) return;
  slices.list = [];
  slices.selected = new Set();
  slices.preview = null;
  clearHistory();
});
