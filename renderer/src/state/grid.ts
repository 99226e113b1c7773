// The slice panel's generator settings (grid, social grid, detection) and
// which of its sections are open. They live here rather than in the panel so
// that they keep their values when the user switches tabs and comes back.
import { reactive } from 'vue';
import type { DetectOptions } from '../slicing/detect';
import type { GridSettings } from '../slicing/grid';
import type { GridCell } from '../slicing/grid';

export const gridForm = reactive({
  mode: 'count' as GridSettings['mode'],
  columns: 4,
  rows: 4,
  cellWidth: 64,
  cellHeight: 64,
  offsetX: 0,
  offsetY: 0,
  spacingX: 0,
  spacingY: 0,
  remainder: 'keep' as GridSettings['remainder'],
  padColor: '#00000000',
  /** Leave out cells whose every pixel is fully transparent. */
  skipEmpty: false,
});

export const socialForm = reactive({ columns: 3, rows: 3 });

export const detectForm = reactive({
  background: 'alpha' as DetectOptions['background'],
  threshold: 0,
  minSize: 2,
  mergeDistance: 0,
  busy: false,
  message: '',
  warning: '',
  found: null as GridCell[] | null,
  /** The background mode was chosen by the user, not from the image. */
  backgroundChosen: false,
});

/** Which generator section is open; the canvas previews only what the open section would make. */
export const sections = reactive({ open: 'grid' as 'grid' | 'social' | 'detect' | null });
