import { reactive } from 'vue';
import type { Point } from '../canvas/geometry';

/** The image pixel under the pointer and its colour, for the status bar. */
export const cursor = reactive({
  pixel: null as Point | null,
  rgba: null as [number, number, number, number] | null,
});
