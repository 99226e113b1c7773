import { describe, expect, it } from 'vitest';
import type { SliceExportItem, SliceTemplate } from '../bridge/types';
import {
  currentLayout,
  joinFolder,
  namesIncludeStem,
  planBatch,
  templateLayout,
  uniqueStems,
  type BatchImage,
  type BatchOptions,
  type BatchPlan,
} from './batch';

const image = (path: string, width: number, height: number, error: string | null = null): BatchImage => ({ path, width, height, error });

const OPTIONS: BatchOptions = {
  folder: '/out',
  perImage: true,
  naming: null,
  fit: 'skip',
  format: 'png',
  quality: 90,
  pngCompression: 6,
  conflict: 'rename',
  output: {},
  coordinates: null,
};

const grid2x2: SliceTemplate = {
  name: 'Quarters',
  rules: { grid: { mode: 'count', across: 2, down: 2, offsetX: 0, offsetY: 0, spacingX: 0, spacingY: 0, remainder: 'keep' }, padColor: null },
  nameTemplate: null,
  trim: null,
};

const item = (name: string, x: number, y: number, width: number, height: number, enabled = true): SliceExportItem => ({
  name,
  rect: { x, y, width, height },
  enabled,
  formatOverride: null,
  qualityOverride: null,
  customFileName: null,
  padColor: null,
});

const cards: SliceTemplate = {
  name: 'Cards',
  nameTemplate: null,
  trim: { threshold: 0, margin: 1 },
  rects: {
    sourceWidth: 100,
    sourceHeight: 80,
    slices: [
      { ...item('ace', 0, 0, 60, 40), trim: null },
      { ...item('king', 70, 50, 30, 30), trim: false },
    ],
  },
};

/** Each job as [output folder, names and rects] or [output folder, failure]. */
function summary(plan: BatchPlan) {
  if (!plan.ok) return plan.error;
  return plan.jobs.map((j) =>
    j.ok
      ? [j.outputDir, j.request.slices.map((s) => `${s.customFileName ?? s.name} ${s.rect.x},${s.rect.y} ${s.rect.width}x${s.rect.height}`)]
      : [j.outputDir, j.failure],
  );
}

describe('uniqueStems', () => {
  it.each([
    [
      ['/a/x.png', '/b/y.jpg'],
      ['x', 'y'],
    ],
    [
      ['/a/x.png', '/b/x.png', '/c/X.webp'],
      ['x', 'x (2)', 'X (3)'],
    ],
    // A real "x (2)" is not taken by the second x.
    [
      ['/a/x (2).png', '/a/x.png', '/b/x.png'],
      ['x (2)', 'x', 'x (3)'],
    ],
    [
      ['/a/.hidden', 'C:\\pics\\shot.bmp', '/a/'],
      ['.hidden', 'shot', 'image'],
    ],
  ])('%j → %j', (paths, stems) => {
    expect(uniqueStems(paths)).toEqual(stems);
  });
});

describe('joinFolder', () => {
  it.each([
    ['/out', 'a', '/out/a'],
    ['/out/', 'a', '/out/a'],
    ['C:\\out\\', 'a', 'C:\\out\\a'],
    ['/', 'a', '/a'],
  ])('%s + %s → %s', (folder, name, joined) => {
    expect(joinFolder(folder, name)).toBe(joined);
  });
});

describe('namesIncludeStem', () => {
  it.each([
    ['{name}_{index}', true],
    ['x_{name}', true],
    ['{index:3}', false],
    ['{{name}}_{index}', false],
    ['{name:2}', false],
  ])('%s → %s', (template, expected) => {
    expect(namesIncludeStem(template)).toBe(expected);
  });
});

describe('planBatch', () => {
  const three = [image('/p/wide.png', 200, 100), image('/q/tall.png', 60, 90), image('/r/wide.jpg', 3, 3)];

  it('lays a rules template on images of every size, one subfolder per image, shared stems made unique', () => {
    expect(summary(planBatch(three, templateLayout(grid2x2), OPTIONS))).toEqual([
      ['/out/wide', ['wide_01_01 0,0 100x50', 'wide_01_02 100,0 100x50', 'wide_02_01 0,50 100x50', 'wide_02_02 100,50 100x50']],
      ['/out/tall', ['tall_01_01 0,0 30x45', 'tall_01_02 30,0 30x45', 'tall_02_01 0,45 30x45', 'tall_02_02 30,45 30x45']],
      // In its own folder the second "wide" keeps its own stem in the names.
      ['/out/wide (2)', ['wide_01_01 0,0 1x1', 'wide_01_02 1,0 2x1', 'wide_02_01 0,1 1x2', 'wide_02_02 1,1 2x2']],
    ]);
  });

  it.each([
    [
      'skip refuses another size and says both sizes',
      'skip',
      [image('/a/same.png', 100, 80), image('/a/small.png', 64, 64)],
      [
        ['/out/same', ['ace 0,0 60x40', 'king 70,50 30x30']],
        ['/out/small', { kind: 'size-mismatch', width: 64, height: 64, sourceWidth: 100, sourceHeight: 80 }],
      ],
    ],
    [
      'clip cuts the rectangles to the image and drops those outside',
      'clip',
      [image('/a/small.png', 64, 64), image('/a/tiny.png', 50, 30)],
      [
        ['/out/small', ['ace 0,0 60x40']],
        ['/out/tiny', ['ace 0,0 50x30']],
      ],
    ],
    [
      'clip with nothing left on the image is the same failure',
      'clip',
      [image('/a/tiny.png', 1, 1), image('/a/gone.png', 0, 0)],
      [
        ['/out/tiny', ['ace 0,0 1x1']],
        ['/out/gone', { kind: 'size-mismatch', width: 0, height: 0, sourceWidth: 100, sourceHeight: 80 }],
      ],
    ],
  ] as const)('fixed rectangles: %s', (_what, fit, images, expected) => {
    expect(summary(planBatch(images, templateLayout(cards), { ...OPTIONS, fit }))).toEqual(expected);
  });

  it('keeps the template trim for the request and each slice its own trim, leaving out a trim that follows the request', () => {
    const plan = planBatch([image('/a/same.png', 100, 80)], templateLayout(cards), OPTIONS);
    const job = plan.ok ? plan.jobs[0] : null;
    expect(job?.ok && job.request.trim).toEqual({ threshold: 0, margin: 1 });
    expect(job?.ok && job.request.slices.map((s) => s.trim)).toEqual([undefined, false]);
    expect(job?.ok && 'trim' in (job.request.slices[0] as object)).toBe(false);
  });

  it('sends exactly the request of a plain export unless coordinates or a trim are asked for', () => {
    const plan = planBatch([image('/a/wide.png', 200, 100)], templateLayout(grid2x2), { ...OPTIONS, output: { pngPalette: true } });
    const job = plan.ok ? plan.jobs[0] : null;
    expect(job?.ok && Object.keys(job.request).sort()).toEqual(
      ['conflictStrategy', 'defaultFormat', 'defaultPngCompression', 'defaultQuality', 'outputDir', 'pngPalette', 'slices', 'sourcePath'].sort(),
    );
    const withFile = planBatch([image('/a/wide.png', 200, 100)], templateLayout(grid2x2), { ...OPTIONS, coordinates: { file: '{name}.json', css: true } });
    expect(withFile.ok && withFile.jobs[0]?.ok && withFile.jobs[0].request.coordinates).toEqual({ file: '{name}.json', css: true });
  });

  it('lays the current layout as rectangles made for its size, enabled slices only', () => {
    const layout = currentLayout([item('a', 0, 0, 10, 10), item('off', 10, 0, 10, 10, false), { ...item('b', 20, 0, 10, 10), customFileName: 'bee' }], {
      width: 30,
      height: 10,
    });
    expect(summary(planBatch([image('/s/sheet.png', 30, 10), image('/s/other.png', 25, 10)], layout, { ...OPTIONS, fit: 'clip' }))).toEqual([
      ['/out/sheet', ['a 0,0 10x10', 'bee 20,0 10x10']],
      ['/out/other', ['a 0,0 10x10', 'bee 20,0 5x10']],
    ]);
    expect(summary(planBatch([image('/s/other.png', 25, 10)], layout, OPTIONS))).toEqual([
      ['/out/other', { kind: 'size-mismatch', width: 25, height: 10, sourceWidth: 30, sourceHeight: 10 }],
    ]);
  });

  it.each([
    ['no folder', { folder: '  ' }, { kind: 'folder' }],
    ['an unusable naming template', { naming: '{name}_{nope}' }, { kind: 'naming', error: { kind: 'unknown-token', at: '{nope}' } }],
    ['one folder with names that do not hold the stem', { perImage: false, naming: '{index:3}' }, { kind: 'naming-stem' }],
    ['one folder with the slices own names', { perImage: false }, { kind: 'naming-stem' }],
  ] as const)('refuses %s', (_what, change, error) => {
    const layout = currentLayout([item('a', 0, 0, 10, 10)], { width: 10, height: 10 });
    expect(planBatch([image('/s/a.png', 10, 10)], layout, { ...OPTIONS, ...change })).toEqual({ ok: false, error });
  });

  it('puts every image into one folder by a naming template with the (unique) stem, replacing custom file names', () => {
    const layout = currentLayout([{ ...item('a', 0, 0, 10, 10), customFileName: 'custom' }, item('b', 0, 10, 10, 10)], { width: 10, height: 20 });
    const images = [image('/x/s.png', 10, 20), image('/y/s.png', 10, 20)];
    expect(summary(planBatch(images, layout, { ...OPTIONS, perImage: false, naming: '{name}-{row}{col}-{index:2}' }))).toEqual([
      ['/out', ['s-11-01 0,0 10x10', 's-21-02 0,10 10x10']],
      ['/out', ['s (2)-11-01 0,0 10x10', 's (2)-21-02 0,10 10x10']],
    ]);
    // A rules template names by its own template, which holds {name}.
    expect(summary(planBatch([image('/x/s.png', 2, 2)], templateLayout(grid2x2), { ...OPTIONS, perImage: false }))).toEqual([
      ['/out', ['s_01_01 0,0 1x1', 's_01_02 1,0 1x1', 's_02_01 0,1 1x1', 's_02_02 1,1 1x1']],
    ]);
  });

  it('reports an unreadable image with the program text and a grid that does not fit with its cause', () => {
    const plan = planBatch([image('/x/bad.png', 0, 0, '无法识别的图片格式'), image('/x/dot.png', 1, 1)], templateLayout(grid2x2), OPTIONS);
    expect(summary(plan)).toEqual([
      ['/out/bad', { kind: 'unreadable', text: '无法识别的图片格式' }],
      ['/out/dot', { kind: 'grid', error: { kind: 'too-small', axis: 'across', count: 2 } }],
    ]);
  });
});
