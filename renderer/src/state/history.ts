// Undo and redo for every edit of the slices and of the crop rectangle.
import { ref } from 'vue';
import type { Rect } from '../canvas/geometry';
import { UndoStack } from '../model/undo';
import { crop } from './crop';
import { slices, type Slice } from './slices';

interface EditState {
  list: readonly Slice[];
  selected: ReadonlySet<number>;
  crop: Rect | null;
}

const stack = new UndoStack<EditState>();
/** Bumped on every change of the history, for buttons that show whether undo/redo is possible. */
export const historyRevision = ref(0);

function snapshot(): EditState {
  return { list: slices.list, selected: slices.selected, crop: crop.rect ? { ...crop.rect } : null };
}

function restore(state: EditState): void {
  slices.list = state.list;
  slices.selected = state.selected;
  crop.rect = state.crop;
}

/** Called by the edit functions before they change anything. */
export function recordEdit(group: string | null = null): void {
  stack.record(snapshot(), group);
  historyRevision.value += 1;
}

/** Ends a drag or a held key: the next edit is a new step. */
export function endEditGroup(): void {
  stack.closeGroup();
}

export function undo(): void {
  const previous = stack.undo(snapshot());
  if (previous) restore(previous);
  historyRevision.value += 1;
}

export function redo(): void {
  const next = stack.redo(snapshot());
  if (next) restore(next);
  historyRevision.value += 1;
}

export function canUndo(): boolean {
  void historyRevision.value;
  return stack.canUndo;
}

export function canRedo(): boolean {
  void historyRevision.value;
  return stack.canRedo;
}

export function clearHistory(): void {
  stack.clear();
  historyRevision.value += 1;
}
