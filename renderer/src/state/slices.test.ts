import { nextTick } from 'vue';
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { generateGrid } from '../slicing/grid';
import { clearHistory, undo } from './history';
import { current, original, type ShownImage } from './image';
import {
  addSlice,
  applyGrid,
  duplicateSelected,
  exportItems,
  followPictureChange,
  followRevert,
  removeSelected,
  renameByTemplate,
  select,
  slices,
} from './slices';

const picture = (width: number, height: number): ShownImage => ({
  meta: {
    path: '/pictures/sheet.png',
    fileName: 'sheet.png',
    width,
    height,
    format: 'png',
    fileSize: 1,
    id: 'sheet',
    tileSize: 256,
    levels: [{ width, height }],
    layout: 'rgba8',
    channels: 4,
  },
  kind: 'original',
});

beforeAll(async () => {
  const shown = picture(4096, 4096);
  original.value = shown;
  current.value = shown;
  await nextTick();
});

beforeEach(() => {
  slices.list = [];
  slices.selected = new Set();
  slices.modified = false;
  clearHistory();
});

function grid(columns: number, rows: number) {
  const made = generateGrid(4096, 4096, { mode: 'count', across: columns, down: rows, offsetX: 0, offsetY: 0, spacingX: 0, spacingY: 0, remainder: 'keep' });
  if (!made.ok) throw new Error('grid');
  applyGrid(made.cells, 'replace', null);
}

describe('renaming by template', () => {
  it('keeps every slice of a 64 × 64 grid on its own row and column', () => {
    grid(64, 64);
    renameByTemplate('sprite_{row:2}_{col:2}', false);
    const names = slices.list.map((s) => s.name);
    expect(names[0]).toBe('sprite_01_01');
    expect(names[63]).toBe('sprite_01_64');
    expect(names[64]).toBe('sprite_02_01');
    expect(names[4095]).toBe('sprite_64_64');
    expect(new Set(names).size).toBe(4096);
  });

  it('works out rows and columns of hand-drawn slices from where they lie; {index} follows the list', () => {
    // Drawn out of order: bottom right, top left, top right.
    addSlice({ x: 100, y: 100, width: 50, height: 50 });
    addSlice({ x: 0, y: 0, width: 50, height: 50 });
    addSlice({ x: 100, y: 0, width: 50, height: 50 });
    renameByTemplate('{index}-{row}-{col}', false);
    expect(slices.list.map((s) => s.name)).toEqual(['1-2-1', '2-1-1', '3-1-2']);
  });

  it('renaming only the selection keeps the grid position of each selected slice', () => {
    grid(3, 3);
    select([slices.list[4]!.id, slices.list[8]!.id]);
    renameByTemplate('{row}{col}', true);
    expect(slices.list.map((s) => s.name).slice(3)).toEqual(['sheet_02_01', '22', 'sheet_02_03', 'sheet_03_01', 'sheet_03_02', '33']);
  });

  it('the default template pads its numbers', () => {
    grid(12, 1);
    expect(slices.list[9]!.name).toBe('sheet_01_10');
    expect(slices.list[0]!.name).toBe('sheet_01_01');
  });
});

describe('duplicating', () => {
  it('makes a separate, visible, selected copy that one Delete removes alone', () => {
    const first = addSlice({ x: 10, y: 10, width: 100, height: 100 });
    select([first.id]);
    duplicateSelected();
    expect(slices.list).toHaveLength(2);
    const copy = slices.list[1]!;
    expect(copy.id).not.toBe(first.id);
    expect(copy.name).not.toBe(first.name);
    expect(copy.rect).toEqual({ x: 20, y: 20, width: 100, height: 100 });
    expect([...slices.selected]).toEqual([copy.id]);
    removeSelected();
    expect(slices.list.map((s) => s.id)).toEqual([first.id]);
  });

  it('names every copy differently and shifts back into the image at its far edge', () => {
    const edge = addSlice({ x: 4000, y: 4000, width: 96, height: 96 });
    select([edge.id]);
    duplicateSelected();
    select([edge.id]);
    duplicateSelected();
    expect(slices.list.map((s) => s.name)).toEqual(['sheet_001', 'sheet_001_copy', 'sheet_001_copy2']);
    expect(slices.list[1]!.rect).toMatchObject({ x: 3990, y: 3990 });
  });
});

describe('the layout follows the picture', () => {
  it('after a crop only slices the user can see are sent enabled, and revert brings them back', () => {
    grid(2, 1); // two 2048 × 4096 halves
    followPictureChange({ kind: 'crop', rect: { x: 0, y: 0, width: 2048, height: 2048 } });
    const sent = exportItems();
    expect(sent.map((s) => [s.enabled, s.rect.width, s.rect.height])).toEqual([
      [true, 2048, 2048],
      [false, 2048, 4096],
    ]);
    expect(slices.list[1]!.outside).toBe(true);
    followRevert();
    expect(slices.list.map((s) => s.rect.x)).toEqual([0, 2048]);
  });

  it('slice edits mark the document modified; undo does not reach across a crop', () => {
    addSlice({ x: 0, y: 0, width: 10, height: 10 });
    expect(slices.modified).toBe(true);
    followPictureChange({ kind: 'scale', from: { width: 4096, height: 4096 }, to: { width: 2048, height: 2048 } });
    undo();
    expect(slices.list.map((s) => s.rect)).toEqual([{ x: 0, y: 0, width: 5, height: 5 }]);
  });
});
