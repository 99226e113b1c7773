import { HANDLE_CURSOR, hitCrop, moveRect, rectFromCorner, resizeRect, type Handle } from './crop';
import type { Point, Rect } from './geometry';
import type { ToolController } from './pointer';
import { aspect, crop, setCropRect } from '../state/crop';
import { endEditGroup } from '../state/history';

type Gesture = { kind: 'draw'; anchor: Point } | { kind: 'move'; start: Rect; from: Point } | { kind: 'resize'; start: Rect; handle: Handle };

/** Draws, moves and resizes the crop rectangle. */
export function createCropTool(): ToolController {
  let gesture: Gesture | null = null;
  let drags = 0;
  const group = () => `crop-${drags}`;
  return {
    cursor(ctx) {
      if (!crop.rect) return 'crosshair';
      const hit = hitCrop(crop.rect, ctx.view, ctx.screen);
      return hit ? HANDLE_CURSOR[hit] : 'crosshair';
    },
    down(ctx) {
      const hit = crop.rect ? hitCrop(crop.rect, ctx.view, ctx.screen) : null;
      if (crop.rect && hit === 'move') gesture = { kind: 'move', start: { ...crop.rect }, from: ctx.point };
      else if (crop.rect && hit) gesture = { kind: 'resize', start: { ...crop.rect }, handle: hit as Handle };
      else {
        const anchor = {
          x: Math.min(ctx.image.width, Math.max(0, Math.round(ctx.point.x))),
          y: Math.min(ctx.image.height, Math.max(0, Math.round(ctx.point.y))),
        };
        gesture = { kind: 'draw', anchor };
      }
      drags += 1;
      return true;
    },
    move(ctx) {
      if (!gesture) return;
      const a = aspect.value;
      if (gesture.kind === 'draw') {
        // Nothing is drawn until the pointer has left the starting pixel.
        if (Math.abs(ctx.point.x - gesture.anchor.x) < 1 && Math.abs(ctx.point.y - gesture.anchor.y) < 1) return;
        setCropRect(rectFromCorner(gesture.anchor, ctx.point, ctx.image, a), group());
      } else if (gesture.kind === 'move') {
        setCropRect(moveRect(gesture.start, ctx.point.x - gesture.from.x, ctx.point.y - gesture.from.y, ctx.image), group());
      } else {
        setCropRect(resizeRect(gesture.start, gesture.handle, ctx.point, ctx.image, a), group());
      }
    },
    up() {
      gesture = null;
      endEditGroup();
    },
    active() {
      return gesture !== null;
    },
  };
}
