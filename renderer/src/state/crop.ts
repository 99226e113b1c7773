// The crop rectangle in the current image's pixels and its aspect lock.
// Every change goes through setCropRect so that an undo history can wrap it.
import { computed, reactive } from 'vue';
import type { Aspect } from '../canvas/crop';
import type { Rect } from '../canvas/geometry';
import { current } from './image';
import { recordEdit, registerHistoryPart } from './history';

export type RatioId = 'free' | '1:1' | '4:3' | '3:2' | '16:9' | 'image' | 'custom';

export const RATIOS: readonly RatioId[] = ['free', '1:1', '4:3', '3:2', '16:9', 'image'];

export const crop = reactive({
  rect: null as Rect | null,
  ratio: 'free' as RatioId,
  /** Portrait instead of landscape for the fixed ratios. */
  swapped: false,
  /** The ratio typed by the user ("4:5", "2.35:1", "1.5"), used when `ratio` is 'custom'. */
  custom: '',
});

registerHistoryPart<Rect | null>('crop', {
  snapshot: () => (crop.rect ? { ...crop.rect } : null),
  restore: (rect) => {
    crop.rect = rect;
  },
});

/** A typed aspect ratio ("4:5", "4/5", "4x5", "1.25") as width ÷ height; null when it is not one. */
export function parseRatio(text: string): number | null {
  const m = /^\s*(\d+(?:\.\d+)?)\s*(?:[:/x×]\s*(\d+(?:\.\d+)?))?\s*$/i.exec(text);
  if (!m) return null;
  const w = Number(m[1]);
  const h = m[2] === undefined ? 1 : Number(m[2]);
  const r = w / h;
  return Number.isFinite(r) && r > 0 && r < 1e4 && r > 1e-4 ? r : null;
}

export function ratioValue(id: RatioId, imageWidth: number, imageHeight: number): Aspect {
  switch (id) {
    case 'free':
      return null;
    case 'image':
      return imageWidth / imageHeight;
    case 'custom':
      return parseRatio(crop.custom);
    default: {
      const [w, h] = id.split(':').map(Number) as [number, number];
      return w / h;
    }
  }
}

export const aspect = computed<Aspect>(() => {
  const image = current.value;
  const base = ratioValue(crop.ratio, image?.meta.width ?? 1, image?.meta.height ?? 1);
  if (base === null) return null;
  return crop.swapped ? 1 / base : base;
});

/** Sets the rectangle as an undoable edit; edits of one `group` (a drag) are one step. */
export function setCropRect(rect: Rect | null, group: string | null = null): void {
  const old = crop.rect;
  if (old === rect || (old && rect && old.x === rect.x && old.y === rect.y && old.width === rect.width && old.height === rect.height)) return;
  recordEdit(group);
  crop.rect = rect ? { x: rect.x, y: rect.y, width: rect.width, height: rect.height } : null;
}
