// A slice layout saved as JSON. A layout file is a versioned object holding
// the naming template, the crop rectangle and the slices, each slice the
// same record the export takes in its `slices` (plus its grid cell), so the
// command line can use the file too. Files of the first form, a bare array of
// slices, are still read.
import { OUTPUT_FORMATS, type OutputFormat, type SliceExportItem } from '../bridge/types';

const U32 = 0xffffffff;
const isU32 = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= U32;
const optional = <T>(v: unknown, ok: (v: unknown) => v is T): T | null | undefined => (v === undefined || v === null ? null : ok(v) ? v : undefined);
const isString = (v: unknown): v is string => typeof v === 'string';
const isFormat = (v: unknown): v is OutputFormat => (OUTPUT_FORMATS as readonly unknown[]).includes(v);
const isQuality = (v: unknown): v is number => isU32(v) && v <= 255;

/** Reads a bare array of slices; null when the text is not one (the export would refuse it too). */
export function parseLayout(text: string): SliceExportItem[] | null {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return null;
  }
  return sliceItems(data);
}

function sliceItems(data: unknown): SliceExportItem[] | null {
  if (!Array.isArray(data)) return null;
  const items: SliceExportItem[] = [];
  for (const entry of data) {
    if (typeof entry !== 'object' || entry === null) return null;
    const e = entry as Record<string, unknown>;
    const r = e.rect as Record<string, unknown> | null | undefined;
    if (!isString(e.name) || typeof e.enabled !== 'boolean' || typeof r !== 'object' || r === null) return null;
    if (!isU32(r.x) || !isU32(r.y) || !isU32(r.width) || !isU32(r.height)) return null;
    const formatOverride = optional(e.formatOverride, isFormat);
    const qualityOverride = optional(e.qualityOverride, isQuality);
    const customFileName = optional(e.customFileName, isString);
    const padColor = optional(e.padColor, isString);
    if (formatOverride === undefined || qualityOverride === undefined || customFileName === undefined || padColor === undefined) return null;
    items.push({
      name: e.name,
      rect: { x: r.x, y: r.y, width: r.width, height: r.height },
      enabled: e.enabled,
      formatOverride,
      qualityOverride,
      customFileName,
      padColor,
    });
  }
  return items;
}

export function layoutText(items: readonly SliceExportItem[]): string {
  return `${JSON.stringify(items, null, 2)}\n`;
}

export const LAYOUT_FORMAT = 'vantilo-layout';
export const LAYOUT_VERSION = 1;

export interface Cell {
  row: number;
  column: number;
}

export interface LayoutDocument {
  template: string | null;
  crop: { x: number; y: number; width: number; height: number } | null;
  slices: SliceExportItem[];
  /** The grid cell of each slice, or null for one drawn by hand. */
  cells: Array<Cell | null>;
}

export type LayoutError = 'json' | 'foreign' | 'version' | 'shape';

function isCell(v: unknown): v is Cell {
  const c = v as Record<string, unknown> | null;
  return typeof c === 'object' && c !== null && isU32(c.row) && isU32(c.column) && c.row >= 1 && c.column >= 1;
}

/** The text of a layout file. */
export function layoutDocumentText(doc: LayoutDocument): string {
  const slices = doc.slices.map((s, i) => ({ ...s, cell: doc.cells[i] ?? null }));
  return `${JSON.stringify({ format: LAYOUT_FORMAT, version: LAYOUT_VERSION, template: doc.template, crop: doc.crop, slices }, null, 2)}\n`;
}

/** Reads a layout file (either form), or says why it is not one. */
export function parseLayoutDocument(text: string): { ok: true; layout: LayoutDocument } | { ok: false; error: LayoutError } {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return { ok: false, error: 'json' };
  }
  if (Array.isArray(data)) {
    const slices = sliceItems(data);
    return slices ? { ok: true, layout: { template: null, crop: null, slices, cells: slices.map(() => null) } } : { ok: false, error: 'shape' };
  }
  const d = data as Record<string, unknown> | null;
  if (typeof d !== 'object' || d === null || d.format !== LAYOUT_FORMAT) return { ok: false, error: 'foreign' };
  if (d.version !== LAYOUT_VERSION) return { ok: false, error: 'version' };
  const slices = sliceItems(d.slices);
  if (!slices) return { ok: false, error: 'shape' };
  const template = d.template === undefined || d.template === null ? null : isString(d.template) ? d.template : undefined;
  const c = d.crop as Record<string, unknown> | null | undefined;
  const crop =
    c === undefined || c === null
      ? null
      : typeof c === 'object' && isU32(c.x) && isU32(c.y) && isU32(c.width) && isU32(c.height) && c.width > 0 && c.height > 0
        ? { x: c.x, y: c.y, width: c.width, height: c.height }
        : undefined;
  if (template === undefined || crop === undefined) return { ok: false, error: 'shape' };
  const cells = (d.slices as Array<Record<string, unknown>>).map((s) => (isCell(s.cell) ? { row: s.cell.row, column: s.cell.column } : null));
  return { ok: true, layout: { template, crop, slices, cells } };
}
