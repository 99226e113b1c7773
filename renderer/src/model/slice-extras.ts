// What the slice export can write beside the slices: a coordinates file (and
// CSS sprite rules) and slices with their transparent borders cut off. Both
// are off unless asked for, and then the request carries no key for them, so
// an export without them asks exactly what it always asked.
import type { CoordinatesOption, TrimSettings } from '../bridge/types';

export const DEFAULT_COORDINATES_FILE = '{name}.json';
export const TRIM_THRESHOLD_MAX = 254;
export const TRIM_MARGIN_MAX = 4096;

export interface SliceExtrasChoices {
  coordinates: boolean;
  /** The coordinates file's name template; {name} is the source's stem. */
  coordinatesFile: string;
  css: boolean;
  trim: boolean;
  trimThreshold: number;
  trimMargin: number;
}

export function defaultSliceExtras(): SliceExtrasChoices {
  return { coordinates: false, coordinatesFile: DEFAULT_COORDINATES_FILE, css: false, trim: false, trimThreshold: 0, trimMargin: 0 };
}

/** A number typed into a field, made a whole number within 0..max (anything unreadable is 0). */
export function wholeWithin(value: unknown, max: number): number {
  const n = Math.round(Number(value));
  return Number.isFinite(n) ? Math.min(max, Math.max(0, n)) : 0;
}

/** The trim settings chosen, made valid, or null when trimming is off. */
export function trimOf(choices: SliceExtrasChoices): TrimSettings | null {
  return choices.trim ? { threshold: wholeWithin(choices.trimThreshold, TRIM_THRESHOLD_MAX), margin: wholeWithin(choices.trimMargin, TRIM_MARGIN_MAX) } : null;
}

export type CoordinatesFileError = 'empty' | 'separator';

/** Why the coordinates file's name cannot be used, or null. It names a file in the output folder, never one elsewhere. */
export function checkCoordinatesFile(file: string): CoordinatesFileError | null {
  if (file.trim() === '') return 'empty';
  if (/[/\\]/.test(file)) return 'separator';
  return null;
}

/** The keys export_slices gets for these choices: none for what is off. */
export function sliceExtrasFor(choices: SliceExtrasChoices): { coordinates?: CoordinatesOption; trim?: TrimSettings } {
  const keys: { coordinates?: CoordinatesOption; trim?: TrimSettings } = {};
  if (choices.coordinates) keys.coordinates = { file: choices.coordinatesFile.trim(), css: choices.css };
  const trim = trimOf(choices);
  if (trim) keys.trim = trim;
  return keys;
}
