// Saved slice templates: a layout kept under a name, to be laid again on
// other images. A template is either rules (a grid, laid on any image) or
// fixed rectangles (drawn on an image of one size). The program keeps them
// in its own file; this module checks what comes back, makes a template of
// the layout on the canvas and lays a template on an image, by the same
// rules as the program (both are tested against tests/vectors/templates.json).
import {
  OUTPUT_FORMATS,
  type SliceExportItem,
  type SliceTemplate,
  type SliceTrim,
  type TemplateGrid,
  type TemplateSlice,
  type TrimSettings,
} from '../bridge/types';
import { TRIM_MARGIN_MAX, TRIM_THRESHOLD_MAX } from '../model/slice-extras';
import { checkNameTemplate, DEFAULT_NAME_TEMPLATE, expandName, generateGrid, type GridError, type GridSettings } from './grid';

/** The longest template name, in characters, after trimming spaces. */
export const TEMPLATE_NAME_MAX = 100;

export type TemplateNameError = 'empty' | 'long' | 'taken';

/** The name as it is stored: spaces trimmed at both ends. */
export function cleanTemplateName(name: string): string {
  return name.trim();
}

/**
 * Why a name cannot be given to a template, or null. `taken` are the names
 * already in use; `own` is the template's present name when it is renamed,
 * which it may keep. Names are compared exactly, case included.
 */
export function checkTemplateName(name: string, taken: readonly string[], own: string | null = null): TemplateNameError | null {
  const clean = cleanTemplateName(name);
  if (clean === '') return 'empty';
  if ([...clean].length > TEMPLATE_NAME_MAX) return 'long';
  if (clean !== own && taken.includes(clean)) return 'taken';
  return null;
}

// --- reading ------------------------------------------------------------------

const U32 = 0xffffffff;
type Rec = Record<string, unknown>;
const isRecord = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);
const isU32 = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= U32;
const isPositive = (v: unknown): v is number => isU32(v) && v >= 1;
const isString = (v: unknown): v is string => typeof v === 'string';
const orNull = <T>(v: unknown, ok: (v: unknown) => v is T): v is T | null => v === null || ok(v);

function readTrim(v: unknown): TrimSettings | null | undefined {
  if (v === null) return null;
  if (!isRecord(v) || !isU32(v.threshold) || !isU32(v.margin)) return undefined;
  if (v.threshold > TRIM_THRESHOLD_MAX || v.margin > TRIM_MARGIN_MAX) return undefined;
  return { threshold: v.threshold, margin: v.margin };
}

function readSliceTrim(v: unknown): SliceTrim | undefined {
  return v === false ? false : readTrim(v);
}

function readGrid(v: unknown): TemplateGrid | null {
  if (!isRecord(v)) return null;
  if (v.mode !== 'count' && v.mode !== 'cell') return null;
  if (v.remainder !== 'keep' && v.remainder !== 'drop' && v.remainder !== 'pad') return null;
  const { across, down, offsetX, offsetY, spacingX, spacingY } = v;
  if (!isPositive(across) || !isPositive(down) || !isU32(offsetX) || !isU32(offsetY) || !isU32(spacingX) || !isU32(spacingY)) return null;
  return { mode: v.mode, across, down, offsetX, offsetY, spacingX, spacingY, remainder: v.remainder };
}

function readSlice(v: unknown): TemplateSlice | null {
  if (!isRecord(v) || !isString(v.name) || typeof v.enabled !== 'boolean' || !isRecord(v.rect)) return null;
  const r = v.rect;
  if (!isU32(r.x) || !isU32(r.y) || !isPositive(r.width) || !isPositive(r.height)) return null;
  const isFormat = (f: unknown): f is TemplateSlice['formatOverride'] => (OUTPUT_FORMATS as readonly unknown[]).includes(f);
  const isQuality = (q: unknown): q is number => isU32(q) && q <= 255;
  if (!orNull(v.formatOverride, isFormat) || !orNull(v.qualityOverride, isQuality)) return null;
  if (!orNull(v.customFileName, isString) || !orNull(v.padColor, isString)) return null;
  const trim = readSliceTrim(v.trim);
  if (trim === undefined) return null;
  return {
    name: v.name,
    rect: { x: r.x, y: r.y, width: r.width, height: r.height },
    enabled: v.enabled,
    formatOverride: v.formatOverride,
    qualityOverride: v.qualityOverride,
    customFileName: v.customFileName,
    padColor: v.padColor,
    trim,
  };
}

/** A template as stored (one entry of a templates file), or null when it is malformed. */
export function readTemplate(v: unknown): SliceTemplate | null {
  if (!isRecord(v) || !isString(v.name) || checkTemplateName(v.name, []) !== null || v.name !== cleanTemplateName(v.name)) return null;
  if (!orNull(v.nameTemplate, isString) || (v.nameTemplate !== null && checkNameTemplate(v.nameTemplate) !== null)) return null;
  const trim = readTrim(v.trim);
  if (trim === undefined) return null;
  const base = { name: v.name, nameTemplate: v.nameTemplate, trim };
  if ((v.rules === undefined) === (v.rects === undefined)) return null;
  if (v.rules !== undefined) {
    if (!isRecord(v.rules) || !orNull(v.rules.padColor, isString)) return null;
    const grid = readGrid(v.rules.grid);
    return grid ? { ...base, rules: { grid, padColor: v.rules.padColor } } : null;
  }
  const r = v.rects;
  if (!isRecord(r) || !isPositive(r.sourceWidth) || !isPositive(r.sourceHeight) || !Array.isArray(r.slices)) return null;
  const slices = r.slices.map(readSlice);
  if (slices.some((s) => s === null)) return null;
  return { ...base, rects: { sourceWidth: r.sourceWidth, sourceHeight: r.sourceHeight, slices: slices as TemplateSlice[] } };
}

// --- laying a template on an image --------------------------------------------

export type TemplateFit = 'skip' | 'clip';

/** One slice a template makes on an image; `cell` is its grid cell (rules only). */
export interface TemplateResultSlice extends TemplateSlice {
  cell: { row: number; column: number } | null;
}

export type TemplateFailure =
  { kind: 'grid'; error: GridError } | { kind: 'size-mismatch'; width: number; height: number; sourceWidth: number; sourceHeight: number };

export type TemplateResult = { ok: true; slices: TemplateResultSlice[] } | { ok: false; failure: TemplateFailure };

/**
 * The slices `template` makes on an image of `width` × `height` whose file
 * stem is `stem`. Rules lay their grid on the image. Fixed rectangles are
 * taken as they are on an image of their own size; on another size, `fit`
 * "skip" refuses the image and "clip" cuts each rectangle to the image,
 * dropping those left empty (and refusing when none is left).
 */
export function evaluateTemplate(template: SliceTemplate, width: number, height: number, stem: string, fit: TemplateFit = 'skip'): TemplateResult {
  if (template.rules) {
    const laid = generateGrid(width, height, template.rules.grid);
    if (!laid.ok) return { ok: false, failure: { kind: 'grid', error: laid.error } };
    const naming = template.nameTemplate ?? DEFAULT_NAME_TEMPLATE;
    const padColor = template.rules.padColor;
    return {
      ok: true,
      slices: laid.cells.map((c, i) => ({
        name: expandName(naming, stem, i + 1, c),
        rect: { x: c.x, y: c.y, width: c.width, height: c.height },
        enabled: true,
        formatOverride: null,
        qualityOverride: null,
        customFileName: null,
        padColor: c.padded ? padColor : null,
        trim: null,
        cell: { row: c.row, column: c.column },
      })),
    };
  }
  const { sourceWidth, sourceHeight, slices } = template.rects;
  const sameSize = width === sourceWidth && height === sourceHeight;
  const mismatch: TemplateResult = { ok: false, failure: { kind: 'size-mismatch', width, height, sourceWidth, sourceHeight } };
  if (!sameSize && fit === 'skip') return mismatch;
  const made: TemplateResultSlice[] = [];
  slices.forEach((s, i) => {
    let rect = s.rect;
    if (!sameSize) {
      const right = Math.min(width, rect.x + rect.width);
      const bottom = Math.min(height, rect.y + rect.height);
      if (right <= rect.x || bottom <= rect.y) return;
      rect = { x: rect.x, y: rect.y, width: right - rect.x, height: bottom - rect.y };
    }
    // Fixed rectangles have no grid: they count as one row, in the template's order.
    const name = template.nameTemplate === null ? s.name : expandName(template.nameTemplate, stem, i + 1, { ...rect, row: 1, column: i + 1 });
    made.push({ ...s, name, rect: { ...rect }, cell: null });
  });
  return made.length ? { ok: true, slices: made } : mismatch;
}

// --- making a template of a layout -----------------------------------------------

/** The layout on the canvas, as templateFromLayout needs it. */
export interface LayoutForTemplate {
  /** The slices, in list order, with their own trim where they have one. */
  slices: ReadonlyArray<SliceExportItem & { cell?: { row: number; column: number } | null }>;
  /** The picture the slices are drawn on. */
  width: number;
  height: number;
  /** The picture's file stem, the {name} of the naming template. */
  stem: string;
  /** The grid generator's settings and the naming template now, or null when there is no grid to compare with. */
  grid: { settings: GridSettings; padColor: string | null; nameTemplate: string } | null;
  trim: TrimSettings | null;
}

const sameRect = (a: SliceExportItem['rect'], b: SliceExportItem['rect']) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

/**
 * Whether the slices are exactly what the grid makes on this picture: the
 * same cells in the same order, named by the naming template, with no
 * setting of their own changed (a pad colour only on padded cells).
 */
function madeByGrid(layout: LayoutForTemplate, rules: Extract<SliceTemplate, { rules: object }>): boolean {
  const laid = evaluateTemplate(rules, layout.width, layout.height, layout.stem);
  if (!laid.ok || laid.slices.length !== layout.slices.length) return false;
  return laid.slices.every((want, i) => {
    const have = layout.slices[i] as LayoutForTemplate['slices'][number];
    return (
      have.name === want.name &&
      sameRect(have.rect, want.rect) &&
      have.enabled &&
      have.formatOverride === null &&
      have.qualityOverride === null &&
      (have.customFileName ?? '') === '' &&
      have.padColor === want.padColor &&
      (have.trim ?? null) === null
    );
  });
}

/**
 * A template of the layout: the grid's rules when the slices are just what
 * the grid makes (so it fits images of any size), otherwise the rectangles
 * with their names and their own settings, for images of this size.
 */
export function templateFromLayout(name: string, layout: LayoutForTemplate): SliceTemplate {
  const base = { name: cleanTemplateName(name), trim: layout.trim ? { ...layout.trim } : null };
  if (layout.grid && layout.slices.length && checkNameTemplate(layout.grid.nameTemplate) === null) {
    const { settings, padColor, nameTemplate } = layout.grid;
    const grid: TemplateGrid = { ...settings };
    const rules = {
      ...base,
      nameTemplate: nameTemplate === DEFAULT_NAME_TEMPLATE ? null : nameTemplate,
      rules: { grid, padColor: settings.remainder === 'pad' ? padColor : null },
    };
    if (madeByGrid(layout, rules)) return rules;
  }
  return {
    ...base,
    nameTemplate: null,
    rects: {
      sourceWidth: layout.width,
      sourceHeight: layout.height,
      slices: layout.slices.map((s) => ({
        name: s.name,
        rect: { ...s.rect },
        enabled: s.enabled,
        formatOverride: s.formatOverride,
        qualityOverride: s.qualityOverride,
        customFileName: s.customFileName,
        padColor: s.padColor,
        trim: s.trim ?? null,
      })),
    },
  };
}
