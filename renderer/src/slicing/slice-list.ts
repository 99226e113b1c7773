// The slice panel's list and the selection's details, as rules: which rows
// are drawn, what a click selects, where the list scrolls to show a slice,
// how a row is labelled and marked, and how the details' fields read back
// into a slice's overrides.
import type { Rect, Size } from '../canvas/geometry';
import { OUTPUT_FORMATS, type OutputFormat } from '../bridge/types';
import { sanitizedRect } from './edit';
import { placementOf } from './transform';

/** The rows drawn for a list scrolled to `scrollTop`: [first, last), with two rows to spare above and four below. */
export function listWindow(scrollTop: number, count: number, rowHeight: number, viewHeight: number): { first: number; last: number } {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - 2);
  const last = Math.min(count, first + Math.ceil(viewHeight / rowHeight) + 4);
  return { first, last };
}

/** How a click on a row changes the selection. */
export type RowClick = { kind: 'select'; ids: number[] } | { kind: 'toggle'; id: number };

/**
 * A click on the row at `position` (0-based) of the list `ids`: with Shift,
 * the rows from the last clicked one to it join the selection; with Ctrl (or
 * Command) the row joins or leaves it; else it is the selection alone.
 */
export function rowClick(
  ids: readonly number[],
  selected: Iterable<number>,
  position: number,
  lastClicked: number,
  keys: { shift: boolean; toggle: boolean },
): RowClick {
  if (keys.shift && lastClicked >= 0) {
    const [a, b] = [Math.min(lastClicked, position), Math.max(lastClicked, position)];
    return { kind: 'select', ids: [...selected, ...ids.slice(a, b + 1)] };
  }
  const id = ids[position] ?? -1;
  return keys.toggle ? { kind: 'toggle', id } : { kind: 'select', ids: [id] };
}

/**
 * Where to scroll the list so that the row at `index` shows: a third of the
 * list below its top, or null when the row shows already.
 */
export function scrollToShow(index: number, scrollTop: number, rowHeight: number, viewHeight: number): number | null {
  const top = index * rowHeight;
  if (top >= scrollTop && top + rowHeight <= scrollTop + viewHeight) return null;
  return Math.max(0, top - viewHeight / 3);
}

/** The value every slice of `list` has for `key`; undefined when they differ (or the list is empty). */
export function sharedValue<T, K extends keyof T>(list: readonly T[], key: K): T[K] | undefined {
  const v = list[0]?.[key];
  return list.every((s) => s[key] === v) ? v : undefined;
}

/** The quality override a field's text asks for: a whole number from 0 to 255, or none when empty or not a number. */
export function qualityOverrideOf(text: string): number | null {
  const raw = text.trim();
  const n = Math.round(Number(raw));
  return raw === '' || !Number.isFinite(n) ? null : Math.min(255, Math.max(0, n));
}

/** A text override (file name, pad colour): none when the field is empty. */
export function textOverrideOf(text: string): string | null {
  return text === '' ? null : text;
}

/** The format override the format menu asks for: none for the default entry. */
export function formatOverrideOf(value: string): OutputFormat | null {
  return (OUTPUT_FORMATS as readonly string[]).includes(value) ? (value as OutputFormat) : null;
}

/** The rectangle with one field typed in, made whole and at least 1 × 1 at or after the origin. */
export function rectWithField(rect: Rect, field: keyof Rect, text: string): Rect {
  return sanitizedRect({ ...rect, [field]: Number(text) });
}

/** What a list row reads: the slice's own file name when it has one, else its name. */
export function rowLabel(slice: { name: string; customFileName: string | null }): string {
  return slice.customFileName?.trim() ? slice.customFileName : slice.name;
}

/**
 * The mark of a list row: lying wholly outside the picture, or reaching past
 * its edge without a pad colour (a padded cell reaches out on purpose).
 */
export function placementMark(slice: { rect: Rect; outside: boolean; padColor: string | null }, image: Size | null): 'outside' | 'partial' | null {
  if (!image) return null;
  if (slice.outside) return 'outside';
  const where = placementOf(slice.rect, image);
  return where === 'inside' || (where === 'partial' && slice.padColor !== null) ? null : where;
}

/** The list can be exported when a slice of it is enabled. */
export function hasExportable(list: readonly { enabled: boolean }[]): boolean {
  return list.some((s) => s.enabled);
}
