// The file names a batch export will write, worked out before it starts, and
// what may go wrong with them: duplicates (and what the conflict strategy
// does with them), empty names, path separators and names Windows refuses,
// and slices that lie outside the picture or reach past its edge.
import type { OutputFormat, SliceExportItem } from '../bridge/types';
import type { Size } from '../canvas/geometry';
import { FORMAT_EXTENSION } from '../model/formats';
import { placementOf } from './transform';

export type NameProblem = 'duplicate' | 'empty' | 'separator' | 'windows' | 'outside' | 'partial';

export interface PlannedName {
  /** Position in the list sent to the export, disabled slices counted. */
  index: number;
  fileName: string;
  problems: NameProblem[];
}

/** The base name the export uses: a custom file name with something besides white space, else the name. */
export function baseNameOf(item: Pick<SliceExportItem, 'name' | 'customFileName'>): string {
  return item.customFileName !== null && /\S/u.test(item.customFileName) ? item.customFileName : item.name;
}

export function plannedFileName(item: Pick<SliceExportItem, 'name' | 'customFileName' | 'formatOverride'>, defaultFormat: OutputFormat): string {
  return `${baseNameOf(item)}.${FORMAT_EXTENSION[item.formatOverride ?? defaultFormat]}`;
}

const WINDOWS_RESERVED = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\..*)?$/i;
// eslint-disable-next-line no-control-regex
const WINDOWS_FORBIDDEN = /[<>:"|?*\u0000-\u001f]/u;

/**
 * The planned names of the enabled slices, in export order, each with its
 * problems. With the picture's size, a slice wholly outside it, or reaching
 * past its edge without a pad colour (the file comes out smaller), is flagged.
 */
export function checkNames(items: readonly SliceExportItem[], defaultFormat: OutputFormat, image: Size | null = null): PlannedName[] {
  const planned: PlannedName[] = [];
  const seen = new Map<string, number>();
  items.forEach((item, index) => {
    if (!item.enabled) return;
    const base = baseNameOf(item);
    const fileName = plannedFileName(item, defaultFormat);
    const problems: NameProblem[] = [];
    if (!/\S/u.test(base)) problems.push('empty');
    if (/[/\\]/.test(base)) problems.push('separator');
    if (WINDOWS_FORBIDDEN.test(base) || WINDOWS_RESERVED.test(base) || /[. ]$/.test(base)) problems.push('windows');
    if (image) {
      const where = placementOf(item.rect, image);
      if (where === 'outside') problems.push('outside');
      else if (where === 'partial' && item.padColor === null) problems.push('partial');
    }
    const count = seen.get(fileName) ?? 0;
    if (count > 0) problems.push('duplicate');
    seen.set(fileName, count + 1);
    planned.push({ index, fileName, problems });
  });
  return planned;
}
