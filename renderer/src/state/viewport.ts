// The view of the current image: one matrix (scale and offset) and the size
// of the area it is shown in.
import { computed, reactive } from 'vue';
import { centredView, clampPan, fitView, steppedScale, zoomTo, type Point, type View } from '../canvas/geometry';
import { current } from './image';
import { view as viewSettings } from './settings';

export const viewport = reactive({
  view: { scale: 1, x: 0, y: 0 } as View,
  width: 0,
  height: 0,
});

const imageSize = () => (current.value ? { width: current.value.meta.width, height: current.value.meta.height } : null);
const centre = (): Point => ({ x: viewport.width / 2, y: viewport.height / 2 });

function setView(next: View): void {
  const size = imageSize();
  viewport.view = size ? clampPan(next, size, viewport) : next;
}

export const zoomPercent = computed(() => viewport.view.scale * 100);

/** Whole image in view; small images are not enlarged past 100 % unless asked. */
export function fitImage(allowEnlarge = false): void {
  const size = imageSize();
  if (!size || viewport.width === 0) return;
  viewport.view = fitView(size, viewport, 24, allowEnlarge ? undefined : 1);
}

export function actualSize(anchor: Point = centre()): void {
  zoomToScale(1, anchor);
}

export function zoomToScale(scale: number, anchor: Point = centre()): void {
  const size = imageSize();
  if (!size) return;
  setView(zoomTo(viewport.view, anchor, scale));
}

export function zoomStep(direction: 1 | -1, anchor: Point = centre()): void {
  zoomToScale(steppedScale(viewport.view.scale, viewSettings.value.zoomStep, direction), anchor);
}

export function zoomBy(factor: number, anchor: Point): void {
  zoomToScale(viewport.view.scale * factor, anchor);
}

export function panBy(dx: number, dy: number): void {
  setView({ ...viewport.view, x: viewport.view.x + dx, y: viewport.view.y + dy });
}

/** Keeps the image centre where it was when the area changes size. */
export function resizeViewport(width: number, height: number): void {
  const oldW = viewport.width;
  const oldH = viewport.height;
  viewport.width = width;
  viewport.height = height;
  if (oldW === 0 || oldH === 0) {
    fitImage();
    return;
  }
  const size = imageSize();
  if (!size) return;
  setView({ ...viewport.view, x: viewport.view.x + (width - oldW) / 2, y: viewport.view.y + (height - oldH) / 2 });
}

export function centreAt(scale: number): void {
  const size = imageSize();
  if (size) viewport.view = centredView(size, viewport, scale);
}
