// Drawing of the slices on the overlay canvas: one path per look (plain,
// disabled, selected), labels only where they fit, and only the slices the
// spatial index finds in view, so that thousands of slices stay smooth.
import { rectToScreen, visibleImageRect, type Rect, type Size, type View } from './geometry';
import type { SpatialIndex } from '../slicing/spatial';

export interface SliceLook {
  rect: Rect;
  enabled: boolean;
  selected: boolean;
  /** Covers no pixel of the picture (left behind by a crop): drawn in red. */
  outside: boolean;
  /** Number and name shown inside the slice. */
  label: string;
}

export interface SliceStyle {
  accent: string;
  /** Draws the resize handles of this slice (the only one selected). */
  handlesOf: Rect | null;
  marquee: Rect | null;
  preview: readonly Rect[] | null;
}

const HANDLE = 8;
const MAX_LABELS = 1500;

export function drawSlices(
  ctx: CanvasRenderingContext2D,
  view: View,
  viewport: Size,
  image: Size,
  count: number,
  look: (i: number) => SliceLook,
  index: SpatialIndex,
  style: SliceStyle,
): void {
  const visible = visibleImageRect(view, viewport, image) ?? { x: 0, y: 0, width: 0, height: 0 };
  // Slices may reach past the image (padded cells): look a little beyond it.
  const margin = Math.max(visible.width, visible.height);
  const inView = count
    ? index.query({ x: visible.x - margin, y: visible.y - margin, width: visible.width + 2 * margin, height: visible.height + 2 * margin })
    : [];
  ctx.save();
  const plain = new Path2D();
  const disabled = new Path2D();
  const chosen = new Path2D();
  const lost = new Path2D();
  const labels: Array<{ r: Rect; text: string; selected: boolean }> = [];
  for (const i of inView) {
    const s = look(i);
    const r = rectToScreen(view, s.rect);
    const x = Math.round(r.x) + 0.5;
    const y = Math.round(r.y) + 0.5;
    const w = Math.max(1, Math.round(r.width) - 1);
    const h = Math.max(1, Math.round(r.height) - 1);
    // A disabled slice stays dimmed and dashed when it is selected too.
    if (s.outside) lost.rect(x, y, w, h);
    else if (!s.enabled) disabled.rect(x, y, w, h);
    if (s.selected) chosen.rect(x, y, w, h);
    else if (s.enabled) plain.rect(x, y, w, h);
    if (labels.length < MAX_LABELS && r.width >= 22 && r.height >= 16) labels.push({ r, text: s.label, selected: s.selected });
  }
  ctx.strokeStyle = 'rgba(0,0,0,0.55)';
  ctx.lineWidth = 3;
  ctx.stroke(plain);
  ctx.strokeStyle = 'rgba(255,255,255,0.92)';
  ctx.lineWidth = 1;
  ctx.stroke(plain);
  ctx.fillStyle = hexAlpha(style.accent, 0.16);
  ctx.fill(chosen);
  ctx.strokeStyle = style.accent;
  ctx.lineWidth = 2;
  ctx.stroke(chosen);
  ctx.fillStyle = 'rgba(0,0,0,0.4)';
  ctx.fill(disabled);
  ctx.setLineDash([4, 3]);
  ctx.strokeStyle = 'rgba(220,220,220,0.95)';
  ctx.lineWidth = 1;
  ctx.stroke(disabled);
  ctx.strokeStyle = 'rgba(220,38,38,0.95)';
  ctx.lineWidth = 1.5;
  ctx.stroke(lost);
  ctx.setLineDash([]);

  if (labels.length) {
    ctx.font = '11px system-ui, sans-serif';
    ctx.textBaseline = 'middle';
    for (const { r, text, selected } of labels) {
      const maxWidth = r.width - 6;
      let shown = text;
      let w = ctx.measureText(shown).width;
      if (w > maxWidth) {
        shown = text.split(' ')[0] ?? text; // the number alone
        w = ctx.measureText(shown).width;
        if (w > maxWidth) continue;
      }
      ctx.fillStyle = selected ? style.accent : 'rgba(0,0,0,0.62)';
      ctx.fillRect(r.x + 1, r.y + 1, w + 6, 15);
      ctx.fillStyle = '#ffffff';
      ctx.fillText(shown, r.x + 4, r.y + 9);
    }
  }

  if (style.preview?.length) {
    const p = new Path2D();
    for (const c of style.preview) {
      const r = rectToScreen(view, c);
      p.rect(r.x, r.y, r.width, r.height);
    }
    ctx.setLineDash([5, 4]);
    ctx.strokeStyle = style.accent;
    ctx.lineWidth = 1.5;
    ctx.stroke(p);
    ctx.setLineDash([]);
  }

  if (style.handlesOf) {
    const r = rectToScreen(view, style.handlesOf);
    const xs = [r.x, r.x + r.width / 2, r.x + r.width];
    const ys = [r.y, r.y + r.height / 2, r.y + r.height];
    ctx.fillStyle = '#ffffff';
    ctx.strokeStyle = style.accent;
    ctx.lineWidth = 1.5;
    for (let a = 0; a < 3; a += 1) {
      for (let b = 0; b < 3; b += 1) {
        if ((a === 1 && b === 1) || (a === 1 && r.width < 3 * HANDLE) || (b === 1 && r.height < 3 * HANDLE)) continue;
        const hx = (xs[a] ?? 0) - HANDLE / 2;
        const hy = (ys[b] ?? 0) - HANDLE / 2;
        ctx.fillRect(hx, hy, HANDLE, HANDLE);
        ctx.strokeRect(hx, hy, HANDLE, HANDLE);
      }
    }
  }

  if (style.marquee) {
    const r = rectToScreen(view, style.marquee);
    ctx.fillStyle = hexAlpha(style.accent, 0.1);
    ctx.fillRect(r.x, r.y, r.width, r.height);
    ctx.setLineDash([4, 3]);
    ctx.strokeStyle = style.accent;
    ctx.lineWidth = 1;
    ctx.strokeRect(r.x + 0.5, r.y + 0.5, r.width, r.height);
  }
  ctx.restore();
}

/** "#rrggbb" with an alpha; other colour texts are returned as they are. */
function hexAlpha(color: string, alpha: number): string {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color);
  if (!m) return color;
  return `rgba(${parseInt(m[1] ?? '0', 16)},${parseInt(m[2] ?? '0', 16)},${parseInt(m[3] ?? '0', 16)},${alpha})`;
}
