// The slice tool: draw a slice by dragging on empty image, click to select
// (Shift or Ctrl adds and removes), drag a selected slice to move the
// selection, drag a handle of a single selected slice to resize it, and
// Shift/Ctrl/Alt + drag on empty image for a marquee.
import { shallowReactive } from 'vue';
import { HANDLE_CURSOR, hitCrop, type Handle } from './crop';
import { normalizeRect, type Point, type Rect } from './geometry';
import type { ToolContext, ToolController } from './pointer';
import { drawnRect, moveShift, resizedRect, type Snapping } from '../slicing/edit';
import { boundsOf, snapLines } from '../slicing/snap';
import type { SpatialIndex } from '../slicing/spatial';
import { endEditGroup } from '../state/history';
import { addSlice, commit, select, sliceIndex, slices, toggleSelected, updateSlice, type Slice } from '../state/slices';

/** What the canvas draws for a gesture under way. */
export const sliceGesture = shallowReactive({ marquee: null as Rect | null });

/** Screen pixels within which an edge snaps. */
const SNAP_DISTANCE = 6;

type Gesture =
  | { kind: 'draw'; anchor: Point; id: number | null }
  | { kind: 'move'; from: Point; start: readonly Slice[]; box: Rect; index: SpatialIndex; pressed: number }
  | { kind: 'resize'; id: number; start: Rect; handle: Handle; index: SpatialIndex }
  | { kind: 'marquee'; anchor: Point; base: ReadonlySet<number> }
  | { kind: 'click' };

function single(): Slice | null {
  if (slices.selected.size !== 1) return null;
  const [id] = slices.selected;
  return slices.list.find((s) => s.id === id) ?? null;
}

/** Image edges and the edges of slices near `area`, except those in `skip`. */
function snappingNear(ctx: ToolContext, index: SpatialIndex | null, area: Rect, skip: ReadonlySet<number>): Snapping | null {
  if (!slices.snap) return null;
  const threshold = SNAP_DISTANCE / ctx.view.scale;
  const near: Rect[] = [];
  if (index) {
    const m = threshold + 1;
    const list = slices.list;
    for (const i of index.query({ x: area.x - m, y: area.y - m, width: area.width + 2 * m, height: area.height + 2 * m })) {
      const s = list[i];
      if (s && !skip.has(s.id)) near.push(s.rect);
    }
  }
  return { lines: snapLines(ctx.image, near), threshold };
}

function handleAt(ctx: ToolContext): { slice: Slice; handle: Handle } | null {
  const s = single();
  if (!s) return null;
  const hit = hitCrop(s.rect, ctx.view, ctx.screen);
  return hit && hit !== 'move' ? { slice: s, handle: hit } : null;
}

export function createSliceTool(): ToolController {
  let gesture: Gesture | null = null;
  let drags = 0;
  const group = () => `slice-${drags}`;

  return {
    cursor(ctx) {
      const h = handleAt(ctx);
      if (h) return HANDLE_CURSOR[h.handle];
      return sliceIndex().hit(ctx.point.x, ctx.point.y) >= 0 ? 'move' : 'crosshair';
    },
    down(ctx) {
      drags += 1;
      const h = handleAt(ctx);
      const index = sliceIndex();
      if (h) {
        gesture = { kind: 'resize', id: h.slice.id, start: { ...h.slice.rect }, handle: h.handle, index };
        return true;
      }
      const additive = ctx.shiftKey || ctx.ctrlKey;
      const i = index.hit(ctx.point.x, ctx.point.y);
      const hitSlice = i >= 0 ? slices.list[i] : undefined;
      if (hitSlice) {
        if (additive) {
          toggleSelected(hitSlice.id);
          gesture = { kind: 'click' };
          return true;
        }
        if (!slices.selected.has(hitSlice.id)) select([hitSlice.id]);
        const start = slices.list;
        const moving = start.filter((s) => slices.selected.has(s.id));
        gesture = { kind: 'move', from: ctx.point, start, box: boundsOf(moving.map((s) => s.rect)), index, pressed: hitSlice.id };
        return true;
      }
      if (additive || ctx.altKey) {
        gesture = { kind: 'marquee', anchor: ctx.point, base: additive ? slices.selected : new Set() };
        return true;
      }
      gesture = { kind: 'draw', anchor: ctx.point, id: null };
      return true;
    },
    move(ctx) {
      if (!gesture) return;
      switch (gesture.kind) {
        case 'draw': {
          const g = gesture;
          // Nothing is drawn until the pointer has left the starting pixel: a click makes no slice.
          if (g.id === null && Math.abs(ctx.point.x - g.anchor.x) < 1 && Math.abs(ctx.point.y - g.anchor.y) < 1) return;
          const skip = new Set(g.id === null ? [] : [g.id]);
          const snapping = snappingNear(ctx, sliceIndex(), normalizeRect(g.anchor, ctx.point), skip);
          const rect = drawnRect(g.anchor, ctx.point, ctx.image, snapping);
          if (g.id === null) g.id = addSlice(rect, group()).id;
          else updateSlice(g.id, { rect }, group());
          return;
        }
        case 'move': {
          const g = gesture;
          const moved = { ...g.box, x: g.box.x + ctx.point.x - g.from.x, y: g.box.y + ctx.point.y - g.from.y };
          const snapping = snappingNear(ctx, g.index, moved, slices.selected);
          const shift = moveShift(g.box, ctx.point.x - g.from.x, ctx.point.y - g.from.y, ctx.image, snapping);
          if (shift.x === 0 && shift.y === 0 && slices.list === g.start) return;
          commit(
            g.start.map((s) => (slices.selected.has(s.id) ? { ...s, rect: { ...s.rect, x: s.rect.x + shift.x, y: s.rect.y + shift.y } } : s)),
            null,
            group(),
          );
          return;
        }
        case 'resize': {
          const g = gesture;
          const snapping = snappingNear(ctx, g.index, { x: ctx.point.x, y: ctx.point.y, width: 0, height: 0 }, new Set([g.id]));
          updateSlice(g.id, { rect: resizedRect(g.start, g.handle, ctx.point, ctx.image, snapping) }, group());
          return;
        }
        case 'marquee': {
          const r = normalizeRect(gesture.anchor, ctx.point);
          sliceGesture.marquee = r;
          const ids = new Set(gesture.base);
          const list = slices.list;
          for (const i of sliceIndex().query(r)) {
            const s = list[i];
            if (s) ids.add(s.id);
          }
          select(ids);
          return;
        }
        case 'click':
          return;
      }
    },
    up() {
      // A plain click on empty image clears the selection.
      if (gesture?.kind === 'draw' && gesture.id === null) select([]);
      // A click (no move) on one of several selected slices selects it alone.
      if (gesture?.kind === 'move' && slices.list === gesture.start && slices.selected.size > 1) select([gesture.pressed]);
      gesture = null;
      sliceGesture.marquee = null;
      endEditGroup();
    },
    active() {
      return gesture !== null;
    },
  };
}
