// Undo and redo for every edit of the slices and of the crop rectangle. The
// history imports no store: each store whose edits can be undone registers
// the part of the state it owns, as a snapshot function and a restore
// function, and an undo step holds one snapshot per registered part.
import { ref } from 'vue';
import { UndoStack } from '../model/undo';

/** One store's share of an edit step: what it holds now, and how to put a held state back. */
export interface HistoryPart<T> {
  snapshot(): T;
  restore(state: T): void;
}

type EditState = ReadonlyMap<string, unknown>;

const parts = new Map<string, HistoryPart<unknown>>();
const stack = new UndoStack<EditState>();
/** Bumped on every change of the history, for buttons that show whether undo/redo is possible. */
export const historyRevision = ref(0);

/** Adds a store's part to every later edit step; called once, when the store's module loads. */
export function registerHistoryPart<T>(name: string, part: HistoryPart<T>): void {
  if (parts.has(name)) throw new Error(`history part registered twice: ${name}`);
  parts.set(name, part as HistoryPart<unknown>);
}

function snapshot(): EditState {
  return new Map([...parts].map(([name, part]) => [name, part.snapshot()]));
}

function restore(state: EditState): void {
  for (const [name, part] of parts) if (state.has(name)) part.restore(state.get(name));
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
