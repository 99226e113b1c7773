// The picture on the canvas, drawn from the program's own decode: tiles of
// the level that suits the zoom, fetched nearest-first, with coarser levels
// showing through until the finer tiles arrive, and a bounded cache of the
// tiles seen last. The page never decodes the file itself.
import type { Size, View } from './geometry';
import { levelFactor, levelForScale, tileKeyText, tileRect, visibleTiles, type TileGrid, type TileKey } from './tiles';

/** Fetches one tile as a bitmap (raw RGBA from the program, or a stand-in's drawing). */
export type TileLoader = (key: TileKey, size: { width: number; height: number }) => Promise<ImageBitmap>;

/**
 * What a tile's arrival means: the view can now be drawn in full detail, the
 * whole-picture overview arrived, or one more of many tiles is in.
 */
export type TileNews = 'complete' | 'overview' | 'partial';

interface Entry {
  bitmap: ImageBitmap;
  bytes: number;
}

/**
 * Tiles kept beyond those in view (which always stay) and the overview:
 * about the last screenful of a window's view of 256-pixel tiles. Every
 * cached tile is a decoded bitmap in the web view's own process, whose heap
 * keeps what it once held, and tiles come back from the program in a few
 * milliseconds: more would only hold memory.
 */
const DEFAULT_BUDGET = 8 * 1024 * 1024;
/** Tile requests in flight at once: enough to keep the program's workers busy. */
const MAX_IN_FLIGHT = 24;

export class TileLayer {
  private readonly cache = new Map<string, Entry>(); // in order of last use
  private cachedBytes = 0;
  private readonly inFlight = new Set<string>();
  private queue: TileKey[] = [];
  private wanted = new Set<string>();
  /** The tiles of the level drawn last time (full detail needs every one). */
  private needed: string[] = [];
  private disposed = false;
  /** Tiles that failed to load, not asked for again. */
  private readonly failed = new Set<string>();

  constructor(
    readonly grid: TileGrid,
    private readonly load: TileLoader,
    private readonly onTile: (news: TileNews) => void,
    private readonly budget = DEFAULT_BUDGET,
  ) {}

  get top(): number {
    return this.grid.levels.length - 1;
  }

  /**
   * Draws what is cached for the view and asks for what is missing. Returns
   * whether every tile of the wanted level was there (full detail).
   */
  draw(ctx: CanvasRenderingContext2D, view: View, viewport: Size, dpr: number, under?: () => void): boolean {
    const { level, needed } = this.want(view, viewport, dpr);

    ctx.imageSmoothingEnabled = view.scale * dpr < 1;
    ctx.imageSmoothingQuality = 'medium';
    // Coarse to fine, so that finer tiles cover the coarse ones where they
    // exist; with every tile of the level at hand there is nothing to cover.
    const ready = needed.every((k) => this.cache.has(tileKeyText(k)));
    for (let l = this.top; l > level && !ready; l -= 1) {
      for (const key of visibleTiles(this.grid, l, view, viewport)) this.drawTile(ctx, key, view, dpr);
    }
    // A finer stand-in (a quick look) goes over the coarse levels, under the wanted one.
    if (!ready && under) {
      under();
      ctx.imageSmoothingEnabled = view.scale * dpr < 1;
    }
    let complete = true;
    for (const key of needed) if (!this.drawTile(ctx, key, view, dpr)) complete = false;
    return complete;
  }

  /** Asks for the tiles a view needs without drawing: a picture's first tiles, before the page is busy with the rest. */
  prefetch(view: View, viewport: Size, dpr: number): void {
    this.want(view, viewport, dpr);
  }

  /** Asks for the overview and the tiles of the level that suits the view, nearest first. */
  private want(view: View, viewport: Size, dpr: number): { level: number; needed: TileKey[] } {
    const level = levelForScale(view.scale, this.grid.levels.length, dpr);
    const needed = visibleTiles(this.grid, level, view, viewport);
    this.needed = needed.map(tileKeyText);
    // Then the coarsest level, a whole picture at once to fall back on. The
    // program makes a level from the one above it and keeps the large ones
    // only once asked for: the wanted level first, so that the overview is
    // made from it rather than through levels nobody keeps.
    const overview = level === this.top ? [] : visibleTiles(this.grid, this.top, view, viewport);
    this.request([...needed, ...overview]);
    return { level, needed };
  }

  /** Frees every bitmap and drops the requests; the layer is unusable afterwards. */
  dispose(): void {
    this.disposed = true;
    for (const entry of this.cache.values()) entry.bitmap.close();
    this.cache.clear();
    this.cachedBytes = 0;
    this.queue = [];
  }

  /** Bytes of decoded tiles held (for tests and measurements). */
  get bytes(): number {
    return this.cachedBytes;
  }

  private drawTile(ctx: CanvasRenderingContext2D, key: TileKey, view: View, dpr: number): boolean {
    const text = tileKeyText(key);
    const entry = this.cache.get(text);
    if (!entry) return false;
    this.cache.delete(text);
    this.cache.set(text, entry);
    const r = tileRect(this.grid, key);
    const f = levelFactor(this.grid, key.level);
    // Edges are snapped to device pixels from level-0 coordinates, so
    // neighbouring tiles share their edge exactly and no seam shows.
    const edge = (v: number, factor: number, offset: number) => Math.round(((v / factor) * view.scale + offset) * dpr) / dpr;
    const x0 = edge(r.x, f.x, view.x);
    const y0 = edge(r.y, f.y, view.y);
    const x1 = edge(r.x + r.width, f.x, view.x);
    const y1 = edge(r.y + r.height, f.y, view.y);
    ctx.drawImage(entry.bitmap, x0, y0, x1 - x0, y1 - y0);
    return true;
  }

  private request(keys: TileKey[]): void {
    this.wanted = new Set(keys.map(tileKeyText));
    this.queue = keys.filter((k) => {
      const text = tileKeyText(k);
      return !this.cache.has(text) && !this.inFlight.has(text) && !this.failed.has(text);
    });
    this.pump();
  }

  private pump(): void {
    while (!this.disposed && this.inFlight.size < MAX_IN_FLIGHT && this.queue.length) {
      const key = this.queue.shift() as TileKey;
      const text = tileKeyText(key);
      const r = tileRect(this.grid, key);
      this.inFlight.add(text);
      this.load(key, { width: r.width, height: r.height })
        .then((bitmap) => {
          if (this.disposed) {
            bitmap.close();
            return;
          }
          this.store(text, bitmap, r.width * r.height * 4);
          this.onTile(this.news(key));
        })
        .catch(() => {
          this.failed.add(text);
        })
        .finally(() => {
          this.inFlight.delete(text);
          this.pump();
        });
    }
  }

  /** What a newly arrived tile changes for the view drawn last. */
  private news(key: TileKey): TileNews {
    if (this.needed.every((text) => this.cache.has(text))) return 'complete';
    return key.level === this.top ? 'overview' : 'partial';
  }

  private store(text: string, bitmap: ImageBitmap, bytes: number): void {
    this.cache.set(text, { bitmap, bytes });
    this.cachedBytes += bytes;
    // Oldest first; tiles in view and the overview level stay.
    for (const [key, entry] of this.cache) {
      if (this.cachedBytes <= this.budget) break;
      if (this.wanted.has(key) || key.startsWith(`${this.top}/`)) continue;
      this.cache.delete(key);
      this.cachedBytes -= entry.bytes;
      entry.bitmap.close();
    }
  }
}
