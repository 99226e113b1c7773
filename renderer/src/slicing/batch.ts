// One layout laid on many images: the export_slices request of each image of
// a batch, worked out before the first file is written. A layout is either
// the open image's slices (fixed rectangles, made for its size) or a saved
// template; on an image of another size fixed rectangles follow the chosen
// fit: "skip" leaves the image out with a failure that says both sizes,
// "clip" keeps what lies on the image.
import type { OutputFormat, OutputOptions, SliceExportArgs, SliceExportItem, SliceTemplate, TrimSettings } from '../bridge/types';
import type { Size } from '../canvas/geometry';
import { baseName, splitName } from '../model/formats';
import { checkNameTemplate, DEFAULT_NAME_TEMPLATE, expandName, type TemplateError } from './grid';
import { readingPositions, type Position } from './order';
import { evaluateTemplate, type TemplateFailure, type TemplateFit } from './templates';

export type Fit = TemplateFit;
export const FITS: readonly Fit[] = ['skip', 'clip'];

/** An image of the batch: its size as the program read it, or why it could not be read. */
export interface BatchImage {
  path: string;
  width: number;
  height: number;
  /** The program's failure text when the file could not be read as an image. */
  error: string | null;
}

/** Why a layout writes nothing for one image. */
export type LayoutFailure =
  /** Fixed rectangles made for another size (fit "skip", or "clip" with nothing left on the image), or grid rules that do not fit. */
  | TemplateFailure
  /** The layout has no enabled slice. */
  | { kind: 'empty' }
  /** The file is no image the program reads (the text is the program's). */
  | { kind: 'unreadable'; text: string };

/** A slice a layout makes, with the grid cell it was made as when it has one. */
export interface LaidSlice extends SliceExportItem {
  cell: Position | null;
}

export type Laid = { ok: true; slices: LaidSlice[] } | { ok: false; failure: LayoutFailure };

/** A layout that can be laid on any image. */
export interface BatchLayout {
  /** The naming template its slices are named by ({name} = the image's stem), or null when each slice keeps its own name. */
  naming: string | null;
  /** The trim applied to every slice without its own; null: off. */
  trim: TrimSettings | null;
  /** The enabled slices for an image of this size whose {name} is `stem`. */
  lay(image: Size, stem: string, fit: Fit): Laid;
}

/** A saved template as a batch layout. */
export function templateLayout(template: SliceTemplate): BatchLayout {
  return {
    naming: template.rules ? (template.nameTemplate ?? DEFAULT_NAME_TEMPLATE) : template.nameTemplate,
    trim: template.trim,
    lay(image, stem, fit) {
      const laid = evaluateTemplate(template, image.width, image.height, stem, fit);
      if (!laid.ok) return laid;
      const slices = laid.slices.filter((s) => s.enabled);
      return slices.length ? { ok: true, slices } : { ok: false, failure: { kind: 'empty' } };
    },
  };
}

/**
 * The open image's slices as a layout for other images: fixed rectangles
 * made for its size, with their own names, that follow the fit on an image
 * of another size. `trim` is the export's trim choice.
 */
export function currentLayout(items: readonly SliceExportItem[], made: Size, trim: TrimSettings | null = null): BatchLayout {
  return templateLayout({
    name: 'current',
    nameTemplate: null,
    trim,
    rects: {
      sourceWidth: made.width,
      sourceHeight: made.height,
      slices: items.map((s) => ({ ...s, rect: { ...s.rect }, trim: s.trim ?? null })),
    },
  });
}

/** The file stem an image's {name} and subfolder come from. */
export function imageStemOf(path: string): string {
  return splitName(baseName(path)).stem || 'image';
}

/**
 * Each image's stem made unique among the batch (compared without case, as
 * some file systems do): the second "a" becomes "a (2)", the third "a (3)".
 */
export function uniqueStems(paths: readonly string[]): string[] {
  const taken = new Set<string>();
  return paths.map((path) => {
    const stem = imageStemOf(path);
    let name = stem;
    for (let n = 2; taken.has(name.toLowerCase()); n += 1) name = `${stem} (${n})`;
    taken.add(name.toLowerCase());
    return name;
  });
}

/** `name` inside `folder`, with the folder's own separator. */
export function joinFolder(folder: string, name: string): string {
  const separator = folder.includes('\\') && !folder.includes('/') ? '\\' : '/';
  const parent = folder.replace(/[/\\]+$/, '');
  return `${parent || (folder ? separator : '')}${parent ? separator : ''}${name}`;
}

/** Whether a naming template puts the image's stem into each name. */
export function namesIncludeStem(template: string): boolean {
  // A marker no file name holds: present in the result only through {name}.
  return expandName(template, '\u0000', 1, { x: 0, y: 0, width: 1, height: 1, row: 1, column: 1 }).includes('\u0000');
}

/**
 * The slices named by `template`: {index} counts in list order, {row} and
 * {col} are a slice's grid cell or, for slices without one, where it lies
 * among them in reading order. A custom file name gives way to the template.
 */
export function renameLaid(slices: readonly LaidSlice[], template: string, stem: string): LaidSlice[] {
  const loose = slices.filter((s) => !s.cell);
  const positions = readingPositions(loose.map((s) => s.rect));
  const worked = new Map(loose.map((s, i) => [s, positions[i] as Position]));
  return slices.map((s, i) => {
    const cell = s.cell ?? (worked.get(s) as Position);
    return { ...s, name: expandName(template, stem, i + 1, { ...s.rect, row: cell.row, column: cell.column }), customFileName: null };
  });
}

export interface BatchOptions {
  folder: string;
  /** Each image's files in a subfolder of `folder` named after its stem; otherwise all in `folder`. */
  perImage: boolean;
  /** Names every slice ({name} = the image's stem); null keeps the names the layout gives. */
  naming: string | null;
  fit: Fit;
  format: OutputFormat;
  quality: number | null;
  pngCompression: number | null;
  conflict: 'overwrite' | 'skip' | 'rename';
  /** The output options sent with every request (only the ones its formats use). */
  output: OutputOptions;
  /** A coordinates file beside each image's slices ({name} = the image's stem), with a stylesheet when `css`. */
  coordinates: { file: string; css: boolean } | null;
}

/** The coordinates file's default name template. */
export const COORDINATES_FILE = '{name}.json';

/** One image of a planned batch: its request, or why nothing is cut from it. */
export type BatchJob = { image: BatchImage; stem: string; outputDir: string } & (
  { ok: true; request: SliceExportArgs; slices: LaidSlice[] } | { ok: false; failure: LayoutFailure }
);

export type BatchPlanError =
  | { kind: 'folder' }
  | { kind: 'naming'; error: TemplateError }
  /** All files go into one folder, so each name must hold the image's stem. */
  | { kind: 'naming-stem' };

export type BatchPlan = { ok: true; jobs: BatchJob[] } | { ok: false; error: BatchPlanError };

/** The wire record of a laid slice: its cell is the page's, and a trim that follows the request is left out. */
function wireItem({ cell: _cell, trim, ...item }: LaidSlice): SliceExportItem {
  return trim === null || trim === undefined ? item : { ...item, trim };
}

/** The export_slices request of each image, in order, or why the batch cannot start. */
export function planBatch(images: readonly BatchImage[], layout: BatchLayout, options: BatchOptions): BatchPlan {
  if (!/\S/u.test(options.folder)) return { ok: false, error: { kind: 'folder' } };
  const naming = options.naming !== null && /\S/u.test(options.naming) ? options.naming : null;
  if (naming !== null) {
    const error = checkNameTemplate(naming);
    if (error) return { ok: false, error: { kind: 'naming', error } };
  }
  const effective = naming ?? layout.naming;
  if (!options.perImage && (effective === null || !namesIncludeStem(effective))) return { ok: false, error: { kind: 'naming-stem' } };
  const unique = uniqueStems(images.map((i) => i.path));
  const jobs = images.map((image, n): BatchJob => {
    const folderName = unique[n] as string;
    // In one folder the stems must differ too, or two images would write the same names.
    const stem = options.perImage ? imageStemOf(image.path) : folderName;
    const outputDir = options.perImage ? joinFolder(options.folder, folderName) : options.folder;
    if (image.error !== null) return { image, stem, outputDir, ok: false, failure: { kind: 'unreadable', text: image.error } };
    const laid = layout.lay({ width: image.width, height: image.height }, stem, options.fit);
    if (!laid.ok) return { image, stem, outputDir, ok: false, failure: laid.failure };
    const slices = naming !== null ? renameLaid(laid.slices, naming, stem) : laid.slices;
    const request: SliceExportArgs = {
      sourcePath: image.path,
      outputDir,
      slices: slices.map(wireItem),
      defaultFormat: options.format,
      defaultQuality: options.quality,
      defaultPngCompression: options.pngCompression,
      conflictStrategy: options.conflict,
      ...options.output,
      // Sent only when asked for: without them the request is the one the program has always taken.
      ...(options.coordinates ? { coordinates: { ...options.coordinates } } : {}),
      ...(layout.trim ? { trim: { ...layout.trim } } : {}),
    };
    return { image, stem, outputDir, ok: true, request, slices };
  });
  return { ok: true, jobs };
}

/** Paths of images only (by their extension), in the order given, each once. */
export function distinctPaths(paths: readonly string[], keep: (path: string) => boolean): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const p of paths) {
    if (!keep(p) || seen.has(p)) continue;
    seen.add(p);
    out.push(p);
  }
  return out;
}
