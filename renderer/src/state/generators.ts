// What the slice panel's generators would make from their forms (state/grid)
// and the current picture, and the actions that make it. The sections of the
// panel share these: the grid's cells show in the grid section and on the
// canvas, the name template's error stops both the grid and the renaming.
import { computed, onBeforeUnmount, watch } from 'vue';
import { failureText } from '../bridge/errors';
import { t } from '../i18n';
import { explainWholeImage, isOpaque } from '../slicing/detect';
import {
  cellsToMake,
  detectOptionsOf,
  gridSettingsOf,
  previewOf,
  skippedCount,
  socialTilesOf,
  toggledSection,
  type GeneratorSection,
} from '../slicing/generator-forms';
import { checkNameTemplate, generateGrid } from '../slicing/grid';
import { detectInCurrentImage } from './detect';
import { detectForm, gridForm, sections, socialForm } from './grid';
import { current } from './image';
import { currentPixels, loadPixels, mayBeTransparent } from './pixels';
import { applyGrid, applySocialGrid, slices } from './slices';

const picture = computed(() => current.value?.meta ?? null);

export const gridResult = computed(() => (picture.value ? generateGrid(picture.value.width, picture.value.height, gridSettingsOf(gridForm)) : null));
/** The cells the grid makes; until the pixels are at hand (useGenerators asks for them) empty cells are not known. */
export const gridCells = computed(() => cellsToMake(gridResult.value, gridForm.skipEmpty, gridForm.skipEmpty ? currentPixels() : null));
export const skippedCells = computed(() => skippedCount(gridResult.value, gridCells.value));
export const socialTiles = computed(() => socialTilesOf(picture.value, socialForm));
/** What is wrong with the name template, or null. */
export const templateError = computed(() => checkNameTemplate(slices.template));

export function toggleSection(name: GeneratorSection): void {
  sections.open = toggledSection(sections.open, name);
}

export function makeGrid(mode: 'replace' | 'add'): void {
  const cells = gridCells.value;
  if (!cells?.length) return;
  applyGrid(cells, mode, gridForm.remainder === 'pad' ? gridForm.padColor : null);
  sections.open = null;
}

export function makeSocialGrid(): void {
  const tiles = socialTiles.value;
  if (!tiles) return;
  applySocialGrid(tiles);
  sections.open = null;
}

/** Finds the sprites of the picture; the form then holds the regions, or the failure. */
export async function runDetect(): Promise<void> {
  const detect = detectForm;
  detect.busy = true;
  detect.message = '';
  detect.warning = '';
  try {
    const found = await detectInCurrentImage(detectOptionsOf(detect));
    const rects = found.regions;
    detect.found = rects.map((r) => ({ ...r, padded: false }));
    detect.message = t.slices.detectFound(rects.length);
    const meta = picture.value;
    const why = meta ? explainWholeImage(rects, meta.width, meta.height, found) : null;
    detect.warning = why ? t.slices.detectWhole[why.kind] : '';
  } catch (reason) {
    detect.message = failureText(reason);
  } finally {
    detect.busy = false;
  }
}

export function applyDetected(mode: 'replace' | 'add'): void {
  if (detectForm.found?.length) applyGrid(detectForm.found, mode, null);
  detectForm.found = null;
  sections.open = null;
}

/**
 * What the panel keeps up while it is shown (call from its setup): the
 * pixels that skipping empty cells needs, the detection's starting
 * background, and the canvas's preview of the open section, taken away when
 * the panel goes.
 */
export function useGenerators(): void {
  // Skipping empty cells needs the picture's pixels: asked for when the box is ticked.
  watch(
    [() => gridForm.skipEmpty, () => current.value],
    ([skip]) => {
      if (skip) void loadPixels().catch(() => {});
    },
    { immediate: true },
  );

  // An opaque picture has no transparent background to find sprites on: it
  // starts in the colour mode. A picture stored without alpha is opaque; one
  // with alpha is looked at when the detection section is first opened.
  watch(
    [() => current.value, () => sections.open === 'detect'],
    async ([shown, open]) => {
      const detect = detectForm;
      if (!shown || detect.backgroundChosen) return;
      if (!mayBeTransparent(shown)) {
        detect.background = 'color';
        return;
      }
      detect.background = 'alpha';
      if (!open) return;
      const pixels = await loadPixels().catch(() => null);
      if (pixels && current.value === shown && !detect.backgroundChosen && isOpaque(pixels.data)) detect.background = 'color';
    },
    { immediate: true },
  );

  watch(
    [() => sections.open, gridCells, socialTiles, () => detectForm.found],
    ([open, cells, tiles, found]) => {
      slices.preview = previewOf(open, { grid: cells, social: tiles, detect: found });
    },
    { immediate: true },
  );
  onBeforeUnmount(() => (slices.preview = null));
}
