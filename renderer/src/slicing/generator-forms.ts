// The slice panel's generators (grid, social grid, detection) as their forms
// read: the settings a form stands for, the cells it would make, and when its
// buttons may be pressed. A number field the user emptied holds '' (and one
// that does not read as a number its text): it counts as 0, except the least
// size of a detected region, which is 1.
import type { Size } from '../canvas/geometry';
import type { DetectOptions } from './detect';
import type { GridCell, GridResult, GridSettings } from './grid';
import { socialGrid, type SocialTile } from './social';
import { transparentCells } from './transparent';

/** A number field's value: a number, or what an emptied or unreadable field holds. */
export type FieldValue = number | string;

export interface GridForm {
  mode: GridSettings['mode'];
  columns: FieldValue;
  rows: FieldValue;
  cellWidth: FieldValue;
  cellHeight: FieldValue;
  offsetX: FieldValue;
  offsetY: FieldValue;
  spacingX: FieldValue;
  spacingY: FieldValue;
  remainder: GridSettings['remainder'];
}

export interface DetectForm {
  background: DetectOptions['background'];
  threshold: FieldValue;
  minSize: FieldValue;
  mergeDistance: FieldValue;
}

/** The picture's pixels, 8-bit RGBA. */
export interface RgbaPixels {
  data: Uint8Array | Uint8ClampedArray;
  width: number;
  height: number;
}

/** The sections that make slices; the canvas previews what the open one would make. */
export type GeneratorSection = 'grid' | 'social' | 'detect';

const numberOr = (value: FieldValue, fallback: number) => Number(value) || fallback;

/** The grid settings of the form: columns and rows, or a cell's width and height, by its mode. */
export function gridSettingsOf(form: GridForm): GridSettings {
  return {
    mode: form.mode,
    across: numberOr(form.mode === 'count' ? form.columns : form.cellWidth, 0),
    down: numberOr(form.mode === 'count' ? form.rows : form.cellHeight, 0),
    offsetX: numberOr(form.offsetX, 0),
    offsetY: numberOr(form.offsetY, 0),
    spacingX: numberOr(form.spacingX, 0),
    spacingY: numberOr(form.spacingY, 0),
    remainder: form.remainder,
  };
}

/**
 * The cells the grid makes: all of them, or, when empty cells are skipped,
 * those holding a visible pixel. Null when the grid has an error, and while
 * empty cells are to be skipped but the pixels are not at hand yet.
 */
export function cellsToMake(result: GridResult | null, skipEmpty: boolean, pixels: RgbaPixels | null): GridCell[] | null {
  if (!result?.ok) return null;
  if (!skipEmpty) return result.cells;
  if (!pixels) return null;
  const empty = transparentCells(pixels.data, pixels.width, pixels.height, result.cells);
  return result.cells.filter((_, i) => !empty[i]);
}

/** How many of the grid's cells are left out as empty (0 while that is not known). */
export function skippedCount(result: GridResult | null, cells: readonly GridCell[] | null): number {
  return result?.ok && cells ? result.cells.length - cells.length : 0;
}

/** The social grid's tiles for a picture of `image`, or null with no picture or when it is too small. */
export function socialTilesOf(image: Size | null, form: { columns: FieldValue; rows: FieldValue }): SocialTile[] | null {
  return image ? socialGrid(image.width, image.height, Number(form.columns), Number(form.rows)) : null;
}

/** The detection options of the form. */
export function detectOptionsOf(form: DetectForm): DetectOptions {
  return {
    background: form.background,
    threshold: numberOr(form.threshold, 0),
    minSize: numberOr(form.minSize, 1),
    mergeDistance: numberOr(form.mergeDistance, 0),
  };
}

/** The open section after its title was clicked: opening one closes the others. */
export function toggledSection(open: GeneratorSection | null, clicked: GeneratorSection): GeneratorSection | null {
  return open === clicked ? null : clicked;
}

/** What the canvas shows dashed: only what the open section would make, so a preview is never taken for real slices. */
export function previewOf<T>(open: GeneratorSection | null, made: Record<GeneratorSection, readonly T[] | null>): readonly T[] | null {
  return open ? made[open] : null;
}

/** The grid's slices can be made when it has a cell and the name template is good. */
export function canMakeCells(cells: readonly unknown[] | null | undefined, templateBad: boolean): boolean {
  return !!cells?.length && !templateBad;
}
