// The grid people post to a social profile: n × m equal square tiles over
// the middle of the picture (the picture cut down to a multiple of the tile
// size, centred), numbered in posting order. A profile shows the newest post
// first, top left, so the bottom-right tile is posted first and the top-left
// one last.
import type { GridCell } from './grid';

export interface SocialTile extends GridCell {
  /** 1 = the first tile to post. */
  post: number;
}

/** The tiles in posting order, or null when the picture is too small for the count. */
export function socialGrid(width: number, height: number, columns: number, rows: number): SocialTile[] | null {
  const cols = Math.floor(columns);
  const rws = Math.floor(rows);
  if (!(cols >= 1 && rws >= 1)) return null;
  const side = Math.floor(Math.min(width / cols, height / rws));
  if (side < 1) return null;
  const left = Math.floor((width - side * cols) / 2);
  const top = Math.floor((height - side * rws) / 2);
  const tiles: SocialTile[] = [];
  for (let r = 1; r <= rws; r += 1) {
    for (let c = 1; c <= cols; c += 1) {
      const post = (rws - r) * cols + (cols - c) + 1;
      tiles.push({ x: left + (c - 1) * side, y: top + (r - 1) * side, width: side, height: side, row: r, column: c, padded: false, post });
    }
  }
  return tiles.sort((a, b) => a.post - b.post);
}
