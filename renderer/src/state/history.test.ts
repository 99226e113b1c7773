import { beforeEach, describe, expect, it } from 'vitest';
import { crop, setCropRect } from './crop';
import { clearHistory, endEditGroup, recordEdit, redo, registerHistoryPart, undo } from './history';
import { addSlice, commit, duplicateSelected, moveSelected, removeSelected, select, slices, updateSlice } from './slices';

const rect = (x: number) => ({ x, y: 0, width: 10, height: 10 });
const xs = () => slices.list.map((s) => s.rect.x);

beforeEach(() => {
  slices.list = [];
  slices.selected = new Set();
  crop.rect = null;
  clearHistory();
});

describe('undo and redo of slice and crop edits', () => {
  it('walks back and forth through slice and crop edits in one history', () => {
    addSlice(rect(0));
    setCropRect({ x: 1, y: 2, width: 3, height: 4 });
    addSlice(rect(50));
    undo();
    expect(xs()).toEqual([0]);
    expect(crop.rect).toEqual({ x: 1, y: 2, width: 3, height: 4 });
    undo();
    expect(crop.rect).toBeNull();
    redo();
    redo();
    expect(xs()).toEqual([0, 50]);
  });

  it('a held arrow key is one step until the key is released', () => {
    const s = addSlice(rect(20));
    select([s.id]);
    for (let k = 0; k < 5; k += 1) moveSelected(1, 0, 'nudge');
    endEditGroup();
    moveSelected(10, 0, 'nudge');
    expect(xs()).toEqual([35]);
    undo();
    expect(xs()).toEqual([25]);
    undo();
    expect(xs()).toEqual([20]);
  });

  it('a drag is one step', () => {
    const s = addSlice(rect(0));
    for (let x = 1; x <= 30; x += 1) updateSlice(s.id, { rect: rect(x) }, 'slice-drag');
    endEditGroup();
    undo();
    expect(xs()).toEqual([0]);
  });

  it('undo restores the selection with the slices', () => {
    const a = addSlice(rect(0));
    const b = addSlice(rect(20));
    select([a.id, b.id]);
    duplicateSelected();
    expect(slices.list).toHaveLength(4);
    removeSelected();
    expect(slices.selected.size).toBe(0);
    undo();
    expect(slices.list).toHaveLength(4);
    expect(slices.selected.size).toBe(2);
  });

  it('setting the same crop rectangle again is not a step', () => {
    setCropRect(rect(5));
    setCropRect(rect(5));
    undo();
    expect(crop.rect).toBeNull();
  });

  it('a commit drops selected ids that are gone', () => {
    const a = addSlice(rect(0));
    select([a.id]);
    commit([]);
    expect(slices.selected.size).toBe(0);
  });
});

describe('drawing a slice', () => {
  it('adding and then resizing it within one drag is one step', () => {
    const s = addSlice(rect(0), 'slice-7');
    updateSlice(s.id, { rect: { x: 0, y: 0, width: 40, height: 40 } }, 'slice-7');
    endEditGroup();
    undo();
    expect(slices.list).toHaveLength(0);
  });
});

describe('the parts a store registers', () => {
  let zoom = 1;
  registerHistoryPart<number>('test-zoom', { snapshot: () => zoom, restore: (value) => (zoom = value) });

  it('are taken with every step and put back by undo and redo', () => {
    zoom = 1;
    recordEdit();
    zoom = 2;
    setCropRect(rect(7));
    zoom = 3;
    undo();
    expect([zoom, crop.rect]).toEqual([2, null]);
    undo();
    expect(zoom).toBe(1);
    redo();
    redo();
    expect([zoom, crop.rect]).toEqual([3, rect(7)]);
  });

  it('are registered once per name', () => {
    expect(() => registerHistoryPart('crop', { snapshot: () => null, restore: () => undefined })).toThrow('crop');
  });
});
