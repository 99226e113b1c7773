// Drawing of the image and its overlays on canvas layers. Everything is
// computed in CSS pixels through the view matrix; the context carries the
// device pixel ratio.
import { rectToScreen, visibleImageRect, type Rect, type Size, type View } from './geometry';

import type { TileLayer } from './tile-layer';

let checker: HTMLCanvasElement | null = null;

function checkerTile(dark: boolean): HTMLCanvasElement {
  if (!checker) checker = document.createElement('canvas');
  checker.width = 16;
  checker.height = 16;
  const ctx = checker.getContext('2d');
  if (ctx) {
    ctx.fillStyle = dark ? '#3a3a3a' : '#ffffff';
    ctx.fillRect(0, 0, 16, 16);
    ctx.fillStyle = dark ? '#2c2c2c' : '#e3e3e3';
    ctx.fillRect(0, 0, 8, 8);
    ctx.fillRect(8, 8, 8, 8);
  }
  return checker;
}

export interface ImageLayerOptions {
  /** Draws a checkerboard under the image so that transparency shows. */
  checkerUnder: boolean;
  dark: boolean;
  /** Draws a stand-in between the coarse levels and the wanted one while that one is incomplete. */
  under?: () => void;
}

/** Draws the picture's tiles over the optional checkerboard; returns whether it is in full detail. */
export function drawImageLayer(
  ctx: CanvasRenderingContext2D,
  tiles: TileLayer,
  view: View,
  viewport: Size,
  image: Size,
  dpr: number,
  options: ImageLayerOptions,
): boolean {
  ctx.clearRect(0, 0, viewport.width, viewport.height);
  const visible = visibleImageRect(view, viewport, image);
  if (!visible) return true;
  if (options.checkerUnder) {
    const pattern = ctx.createPattern(checkerTile(options.dark), 'repeat');
    if (pattern) {
      ctx.fillStyle = pattern;
      const full = rectToScreen(view, { x: 0, y: 0, width: image.width, height: image.height });
      const x0 = Math.max(0, full.x);
      const y0 = Math.max(0, full.y);
      ctx.fillRect(x0, y0, Math.min(viewport.width, full.x + full.width) - x0, Math.min(viewport.height, full.y + full.height) - y0);
    }
  }
  return tiles.draw(ctx, view, viewport, dpr, options.under);
}

/** Lines along every pixel edge in view, one device pixel wide. */
export function drawPixelGrid(ctx: CanvasRenderingContext2D, view: View, viewport: Size, image: Size, dpr: number, dark: boolean): void {
  const visible = visibleImageRect(view, viewport, image);
  if (!visible) return;
  const snap = (v: number) => (Math.round(v * dpr) + 0.5) / dpr;
  const top = Math.max(0, visible.y * view.scale + view.y);
  const bottom = Math.min(viewport.height, (visible.y + visible.height) * view.scale + view.y);
  const left = Math.max(0, visible.x * view.scale + view.x);
  const right = Math.min(viewport.width, (visible.x + visible.width) * view.scale + view.x);
  ctx.beginPath();
  for (let x = visible.x; x <= visible.x + visible.width; x += 1) {
    const sx = snap(x * view.scale + view.x);
    ctx.moveTo(sx, top);
    ctx.lineTo(sx, bottom);
  }
  for (let y = visible.y; y <= visible.y + visible.height; y += 1) {
    const sy = snap(y * view.scale + view.y);
    ctx.moveTo(left, sy);
    ctx.lineTo(right, sy);
  }
  ctx.lineWidth = 1 / dpr;
  ctx.strokeStyle = dark ? 'rgba(255,255,255,0.16)' : 'rgba(0,0,0,0.18)';
  ctx.stroke();
}

export interface CropStyle {
  accent: string;
  showThirds: boolean;
  label: string | null;
}

const HANDLE = 8;

/** Dims everything outside the rectangle and draws its frame and handles. */
export function drawCropOverlay(ctx: CanvasRenderingContext2D, view: View, viewport: Size, rect: Rect, style: CropStyle): void {
  const r = rectToScreen(view, rect);
  ctx.save();
  ctx.beginPath();
  ctx.rect(0, 0, viewport.width, viewport.height);
  ctx.rect(r.x, r.y, r.width, r.height);
  ctx.fillStyle = 'rgba(0,0,0,0.5)';
  ctx.fill('evenodd');

  if (style.showThirds) {
    ctx.beginPath();
    for (const k of [1, 2]) {
      ctx.moveTo(r.x + (r.width * k) / 3, r.y);
      ctx.lineTo(r.x + (r.width * k) / 3, r.y + r.height);
      ctx.moveTo(r.x, r.y + (r.height * k) / 3);
      ctx.lineTo(r.x + r.width, r.y + (r.height * k) / 3);
    }
    ctx.strokeStyle = 'rgba(255,255,255,0.45)';
    ctx.lineWidth = 1;
    ctx.stroke();
  }

  ctx.lineWidth = 1;
  ctx.strokeStyle = 'rgba(0,0,0,0.6)';
  ctx.strokeRect(r.x - 1.5, r.y - 1.5, r.width + 3, r.height + 3);
  ctx.strokeStyle = style.accent;
  ctx.lineWidth = 1.5;
  ctx.strokeRect(r.x - 0.25, r.y - 0.25, r.width + 0.5, r.height + 0.5);

  const xs = [r.x, r.x + r.width / 2, r.x + r.width];
  const ys = [r.y, r.y + r.height / 2, r.y + r.height];
  ctx.fillStyle = '#ffffff';
  ctx.strokeStyle = style.accent;
  ctx.lineWidth = 1.5;
  for (let i = 0; i < 3; i += 1) {
    for (let j = 0; j < 3; j += 1) {
      if (i === 1 && j === 1) continue;
      // Skip edge handles on a rectangle too small on screen to hold them apart.
      if ((i === 1 && r.width < 3 * HANDLE) || (j === 1 && r.height < 3 * HANDLE)) continue;
      const hx = (xs[i] ?? 0) - HANDLE / 2;
      const hy = (ys[j] ?? 0) - HANDLE / 2;
      ctx.fillRect(hx, hy, HANDLE, HANDLE);
      ctx.strokeRect(hx, hy, HANDLE, HANDLE);
    }
  }

  if (style.label) {
    ctx.font = '12px system-ui, sans-serif';
    const tw = ctx.measureText(style.label).width + 12;
    const lx = Math.min(Math.max(4, r.x), viewport.width - tw - 4);
    const ly = r.y - 26 > 4 ? r.y - 26 : Math.min(viewport.height - 24, r.y + r.height + 6);
    ctx.fillStyle = 'rgba(0,0,0,0.72)';
    ctx.beginPath();
    ctx.roundRect(lx, ly, tw, 20, 4);
    ctx.fill();
    ctx.fillStyle = '#ffffff';
    ctx.textBaseline = 'middle';
    ctx.fillText(style.label, lx + 6, ly + 10);
  }
  ctx.restore();
}
