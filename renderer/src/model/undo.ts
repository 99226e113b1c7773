// An undo history of whole states. Edits that belong together (the steps of
// one drag, the repeats of a held arrow key) share a group name and become a
// single step.

export class UndoStack<T> {
  private past: T[] = [];
  private future: T[] = [];
  private openGroup: string | null = null;

  constructor(private readonly limit = 500) {}

  /**
   * Called before an edit with the state it replaces. An edit in the same
   * group as the previous one adds no step.
   */
  record(before: T, group: string | null = null): void {
    if (group !== null && group === this.openGroup) return;
    this.openGroup = group;
    this.past.push(before);
    if (this.past.length > this.limit) this.past.shift();
    this.future = [];
  }

  /** Ends the open group, so that the next edit is a step of its own. */
  closeGroup(): void {
    this.openGroup = null;
  }

  /** The state to go back to, given the state now; null when there is none. */
  undo(now: T): T | null {
    const previous = this.past.pop();
    if (previous === undefined) return null;
    this.future.push(now);
    this.openGroup = null;
    return previous;
  }

  redo(now: T): T | null {
    const next = this.future.pop();
    if (next === undefined) return null;
    this.past.push(now);
    this.openGroup = null;
    return next;
  }

  clear(): void {
    this.past = [];
    this.future = [];
    this.openGroup = null;
  }

  get canUndo(): boolean {
    return this.past.length > 0;
  }

  get canRedo(): boolean {
    return this.future.length > 0;
  }
}
