import { nextTick } from 'vue';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SliceTemplate, TemplateStore } from '../bridge/types';

// The program is replaced: each test says what it answers.
const calls = vi.hoisted(() => ({ call: vi.fn() }));
vi.mock('../bridge/commands', () => calls);

const { generateGrid } = await import('../slicing/grid');
const { clearHistory, undo } = await import('./history');
const { current, original } = await import('./image');
const { gridForm } = await import('./grid');
const { notices } = await import('./notices');
const { sliceExtras } = await import('./output-choices');
const { applyGrid, addSlice, slices } = await import('./slices');
const { applyTemplate, saveLayoutAsTemplate, templates, listTemplates } = await import('./templates');

function show(width: number, height: number) {
  const shown = {
    meta: {
      path: '/p/sheet.png',
      fileName: 'sheet.png',
      width,
      height,
      format: 'png' as const,
      fileSize: 1,
      id: 's',
      tileSize: 256,
      levels: [{ width, height }],
      layout: 'rgba8',
      channels: 4,
    },
    kind: 'original' as const,
  };
  original.value = shown;
  current.value = shown;
}

let asked: Array<{ name: string; args: Record<string, unknown> }>;
let confirmAnswer: boolean;
let stored: SliceTemplate[];
const reply = (): TemplateStore => ({ templates: stored, problems: [] });

beforeAll(async () => {
  show(64, 64);
  await nextTick();
});

beforeEach(() => {
  asked = [];
  confirmAnswer = true;
  stored = [];
  notices.splice(0);
  slices.list = [];
  slices.template = '{name}_{row:2}_{col:2}';
  Object.assign(gridForm, { mode: 'count', columns: 2, rows: 2, offsetX: 0, offsetY: 0, spacingX: 0, spacingY: 0, remainder: 'keep', skipEmpty: false });
  Object.assign(sliceExtras, { trim: false, trimThreshold: 0, trimMargin: 0 });
  templates.list = [];
  clearHistory();
  calls.call.mockImplementation(async (name: string, args: Record<string, unknown>) => {
    asked.push({ name, args });
    if (name === 'dialog.confirm') return confirmAnswer;
    if (name === 'templates.save') {
      stored = [...stored.filter((x) => x.name !== (args.template as SliceTemplate).name), args.template as SliceTemplate];
      return reply();
    }
    if (name === 'templates.list') return { templates: stored, problems: ['template 2 ("x"): bad grid'] };
    throw new Error(`unexpected call ${name}`);
  });
});

function laidGrid() {
  const cells = generateGrid(64, 64, { mode: 'count', across: 2, down: 2, offsetX: 0, offsetY: 0, spacingX: 0, spacingY: 0, remainder: 'keep' });
  if (!cells.ok) throw new Error('grid');
  applyGrid(cells.cells, 'replace', null);
}

const saved = () => asked.find((a) => a.name === 'templates.save')?.args as { template: SliceTemplate; replace: boolean } | undefined;

describe('saving the layout as a template', () => {
  it('keeps the rules of slices the grid made, and the export trim chosen', async () => {
    laidGrid();
    Object.assign(sliceExtras, { trim: true, trimThreshold: 3, trimMargin: 1 });
    expect(await saveLayoutAsTemplate(' Icons ')).toBe(true);
    expect(saved()).toEqual({
      template: {
        name: 'Icons',
        nameTemplate: null,
        trim: { threshold: 3, margin: 1 },
        rules: { grid: { mode: 'count', across: 2, down: 2, offsetX: 0, offsetY: 0, spacingX: 0, spacingY: 0, remainder: 'keep' }, padColor: null },
      },
      replace: false,
    });
    expect(templates.list.map((x) => x.name)).toEqual(['Icons']);
  });

  it('keeps the rectangles once a slice was added by hand', async () => {
    laidGrid();
    addSlice({ x: 1, y: 1, width: 5, height: 5 });
    await saveLayoutAsTemplate('Mixed');
    const template = saved()?.template;
    expect(template?.rects?.slices.length).toBe(5);
    expect(template?.rects).toMatchObject({ sourceWidth: 64, sourceHeight: 64 });
  });

  it.each([
    [true, true],
    [false, false],
  ])('a name in use is replaced only when confirmed (%s)', async (answer, replaced) => {
    laidGrid();
    stored = [{ name: 'Icons', nameTemplate: null, trim: null, rects: { sourceWidth: 1, sourceHeight: 1, slices: [] } }];
    templates.list = stored;
    confirmAnswer = answer;
    expect(await saveLayoutAsTemplate('Icons')).toBe(replaced);
    expect(saved()?.replace ?? false).toBe(replaced);
  });

  it('refuses an empty name without asking the program', async () => {
    laidGrid();
    expect(await saveLayoutAsTemplate('   ')).toBe(false);
    expect(asked).toEqual([]);
  });
});

describe('applying a template', () => {
  const rules: SliceTemplate = {
    name: 'Strip',
    rules: { grid: { mode: 'cell', across: 16, down: 32, offsetX: 0, offsetY: 0, spacingX: 0, spacingY: 0, remainder: 'keep' }, padColor: null },
    nameTemplate: '{name}-{index}',
    trim: { threshold: 0, margin: 2 },
  };
  const rects: SliceTemplate = {
    name: 'Cards',
    rects: {
      sourceWidth: 100,
      sourceHeight: 100,
      slices: [
        {
          name: 'a',
          rect: { x: 0, y: 0, width: 40, height: 40 },
          enabled: true,
          formatOverride: 'webp',
          qualityOverride: null,
          customFileName: null,
          padColor: null,
          trim: false,
        },
        {
          name: 'b',
          rect: { x: 70, y: 70, width: 20, height: 20 },
          enabled: true,
          formatOverride: null,
          qualityOverride: null,
          customFileName: null,
          padColor: null,
          trim: null,
        },
      ],
    },
    nameTemplate: null,
    trim: null,
  };

  it('replaces the slices as one undoable edit, and takes the rules and trim into the forms', async () => {
    addSlice({ x: 0, y: 0, width: 3, height: 3 });
    const before = slices.list;
    expect(await applyTemplate(rules)).toBe(true);
    expect(slices.list.map((s) => [s.name, s.rect.x, s.rect.width])).toEqual([
      ['sheet-1', 0, 16],
      ['sheet-2', 16, 16],
      ['sheet-3', 32, 16],
      ['sheet-4', 48, 16],
      ['sheet-5', 0, 16],
      ['sheet-6', 16, 16],
      ['sheet-7', 32, 16],
      ['sheet-8', 48, 16],
    ]);
    expect(slices.template).toBe('{name}-{index}');
    expect(gridForm).toMatchObject({ mode: 'cell', cellWidth: 16, cellHeight: 32 });
    expect(sliceExtras).toMatchObject({ trim: true, trimMargin: 2 });
    undo();
    expect(slices.list).toBe(before);
  });

  it('asks before cutting fixed rectangles to a picture of another size, and keeps a slice’s own settings', async () => {
    confirmAnswer = false;
    expect(await applyTemplate(rects)).toBe(false);
    expect(slices.list).toEqual([]);
    confirmAnswer = true;
    expect(await applyTemplate(rects)).toBe(true);
    expect(slices.list.map((s) => [s.name, s.rect.width, s.formatOverride, s.trim])).toEqual([['a', 40, 'webp', false]]);
  });
});

it('shows what the program could not read as a notice', async () => {
  await listTemplates();
  expect(notices.map((n) => n.text)).toEqual(['template 2 ("x"): bad grid']);
});
