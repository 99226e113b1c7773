// A slice layout saved as JSON: the same array of records the export takes
// as its `slices`, so a saved layout can be handed to the command line too.
import { OUTPUT_FORMATS, type OutputFormat, type SliceExportItem } from '../bridge/types';

const U32 = 0xffffffff;
const isU32 = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= U32;
const optional = <T>(v: unknown, ok: (v: unknown) => v is T): T | null | undefined => (v === undefined || v === null ? null : ok(v) ? v : undefined);
const isString = (v: unknown): v is string => typeof v === 'string';
const isFormat = (v: unknown): v is OutputFormat => (OUTPUT_FORMATS as readonly unknown[]).includes(v);
const isQuality = (v: unknown): v is number => isU32(v) && v <= 255;

/** Reads a layout; null when the text is not one (the export would refuse it too). */
export function parseLayout(text: string): SliceExportItem[] | null {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return null;
  }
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
    items.push({ name: e.name, rect: { x: r.x, y: r.y, width: r.width, height: r.height }, enabled: e.enabled, formatOverride, qualityOverride, customFileName, padColor });
  }
  return items;
}

export function layoutText(items: readonly SliceExportItem[]): string {
  return `${JSON.stringify(items, null, 2)}\n`;
}
