// Which tiles of the program's image pyramid a view needs. Level 0 is the
// picture; each next level halves it (rounding up) until it fits one tile.
// Pure maths: the tile cache and the drawing build on it.
import type { Size, View } from './geometry';

export interface TileGrid {
  tileSize: number;
  /** Level sizes, level 0 first. */
  levels: readonly Size[];
}

export interface TileKey {
  level: number;
  column: number;
  row: number;
}

/** The level whose pixels are nearest to one per screen pixel without being coarser (never beyond the last). */
export function levelForScale(scale: number, levelCount: number, devicePixelRatio = 1): number {
  const pixelsPerImagePixel = scale * devicePixelRatio;
  if (!(pixelsPerImagePixel > 0) || pixelsPerImagePixel >= 1) return 0;
  const wanted = Math.floor(Math.log2(1 / pixelsPerImagePixel) + 1e-9);
  return Math.max(0, Math.min(levelCount - 1, wanted));
}

/** How many columns and rows of tiles a level has. */
export function tileCounts(grid: TileGrid, level: number): { columns: number; rows: number } {
  const size = grid.levels[level];
  if (!size) return { columns: 0, rows: 0 };
  return { columns: Math.ceil(size.width / grid.tileSize), rows: Math.ceil(size.height / grid.tileSize) };
}

/** The rectangle of a tile in its level's pixels (the last column and row may be partial). */
export function tileRect(grid: TileGrid, key: TileKey): { x: number; y: number; width: number; height: number } {
  const size = grid.levels[key.level] as Size;
  const x = key.column * grid.tileSize;
  const y = key.row * grid.tileSize;
  return { x, y, width: Math.min(grid.tileSize, size.width - x), height: Math.min(grid.tileSize, size.height - y) };
}

/** The factor from level-0 pixels to a level's pixels (exact: levels round up). */
export function levelFactor(grid: TileGrid, level: number): { x: number; y: number } {
  const base = grid.levels[0] as Size;
  const size = grid.levels[level] as Size;
  return { x: size.width / base.width, y: size.height / base.height };
}

/**
 * The tiles of `level` that cover the part of the picture in view, nearest
 * to the middle of the view first (they are fetched in this order).
 */
export function visibleTiles(grid: TileGrid, level: number, view: View, viewport: Size): TileKey[] {
  const base = grid.levels[0];
  if (!base || !grid.levels[level]) return [];
  // The view in level-0 pixels, clipped to the picture.
  const x0 = Math.max(0, -view.x / view.scale);
  const y0 = Math.max(0, -view.y / view.scale);
  const x1 = Math.min(base.width, (viewport.width - view.x) / view.scale);
  const y1 = Math.min(base.height, (viewport.height - view.y) / view.scale);
  if (x1 <= x0 || y1 <= y0) return [];
  const f = levelFactor(grid, level);
  const { columns, rows } = tileCounts(grid, level);
  const c0 = Math.max(0, Math.floor((x0 * f.x) / grid.tileSize));
  const r0 = Math.max(0, Math.floor((y0 * f.y) / grid.tileSize));
  const c1 = Math.min(columns - 1, Math.floor((x1 * f.x - 1e-9) / grid.tileSize));
  const r1 = Math.min(rows - 1, Math.floor((y1 * f.y - 1e-9) / grid.tileSize));
  const keys: TileKey[] = [];
  for (let row = r0; row <= r1; row += 1) for (let column = c0; column <= c1; column += 1) keys.push({ level, column, row });
  const cx = (((x0 + x1) / 2) * f.x) / grid.tileSize - 0.5;
  const cy = (((y0 + y1) / 2) * f.y) / grid.tileSize - 0.5;
  return keys.sort((a, b) => Math.hypot(a.column - cx, a.row - cy) - Math.hypot(b.column - cx, b.row - cy));
}

/**
 * The view of a stand-in's own pixels (a quick look: a reduced decode with
 * levels of its own) that covers exactly the place `view` gives a picture of
 * `picture`'s size: the same offset, the scale grown by how much smaller the
 * stand-in is (not a whole factor when the reduction rounded its sides up).
 */
export function standInView(view: View, picture: Size, standIn: Size): View {
  if (!(standIn.width > 0)) return view;
  return { x: view.x, y: view.y, scale: (view.scale * picture.width) / standIn.width };
}

export function tileKeyText(key: TileKey): string {
  return `${key.level}/${key.column}/${key.row}`;
}
