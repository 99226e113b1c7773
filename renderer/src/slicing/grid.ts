// The grid generator and the naming template. The command-line tool follows
// the same rules; both are tested against tests/vectors/slice_grid.json.

export type GridMode = 'count' | 'cell';
/** What happens to cells that do not fit the image whole (see generateGrid). */
export type Remainder = 'keep' | 'drop' | 'pad';

export interface GridSettings {
  mode: GridMode;
  /** Columns (count) or cell width (cell). */
  across: number;
  /** Rows (count) or cell height (cell). */
  down: number;
  offsetX: number;
  offsetY: number;
  spacingX: number;
  spacingY: number;
  remainder: Remainder;
}

export interface GridCell {
  x: number;
  y: number;
  width: number;
  height: number;
  /** 1-based. */
  row: number;
  /** 1-based. */
  column: number;
  /** Reaches beyond the image (remainder "pad"). */
  padded: boolean;
}

/** More cells than this is a slip of the keyboard, not a layout. */
export const MAX_CELLS = 1 << 20;

/** Numbers padded to two digits, so that the files of a grid sort in reading order. */
export const DEFAULT_NAME_TEMPLATE = '{name}_{row:2}_{col:2}';

export type GridError =
  | { kind: 'empty-image' }
  | { kind: 'zero'; axis: 'across' | 'down' }
  | { kind: 'offset'; axis: 'across' | 'down' }
  | { kind: 'too-small'; axis: 'across' | 'down'; count: number }
  | { kind: 'no-cell'; axis: 'across' | 'down' }
  | { kind: 'too-many' };

export type GridResult = { ok: true; cells: GridCell[] } | { ok: false; error: GridError };

interface Span {
  start: number;
  size: number;
  padded: boolean;
}

function layAxis(length: number, settings: GridSettings, amount: number, offset: number, spacing: number, axis: 'across' | 'down'): Span[] | GridError {
  if (amount < 1) return { kind: 'zero', axis };
  if (offset >= length) return { kind: 'offset', axis };
  const available = length - offset;
  const spans: Span[] = [];
  if (settings.mode === 'count') {
    const gaps = (amount - 1) * spacing;
    if (gaps >= available || Math.floor((available - gaps) / amount) === 0) return { kind: 'too-small', axis, count: amount };
    const cell = Math.floor((available - gaps) / amount);
    const leftover = available - gaps - cell * amount;
    for (let i = 0; i < amount; i += 1) {
      const size = i + 1 === amount && settings.remainder === 'keep' ? cell + leftover : cell;
      spans.push({ start: offset + i * (cell + spacing), size, padded: false });
    }
    return spans;
  }
  const step = amount + spacing;
  for (let start = offset; start < length; start += step) {
    if (start + amount <= length) spans.push({ start, size: amount, padded: false });
    else if (settings.remainder === 'keep') spans.push({ start, size: length - start, padded: false });
    else if (settings.remainder === 'pad') spans.push({ start, size: amount, padded: true });
    if (spans.length > MAX_CELLS) break;
  }
  if (spans.length === 0) return { kind: 'no-cell', axis };
  return spans;
}

const whole = (v: number) => Math.max(0, Math.floor(Number.isFinite(v) ? v : 0));

/** The cells, row by row, left to right, or why the grid cannot be laid. */
export function generateGrid(imageWidth: number, imageHeight: number, settings: GridSettings): GridResult {
  if (imageWidth <= 0 || imageHeight <= 0) return { ok: false, error: { kind: 'empty-image' } };
  const columns = layAxis(imageWidth, settings, whole(settings.across), whole(settings.offsetX), whole(settings.spacingX), 'across');
  if (!Array.isArray(columns)) return { ok: false, error: columns };
  const rows = layAxis(imageHeight, settings, whole(settings.down), whole(settings.offsetY), whole(settings.spacingY), 'down');
  if (!Array.isArray(rows)) return { ok: false, error: rows };
  if (columns.length * rows.length > MAX_CELLS) return { ok: false, error: { kind: 'too-many' } };
  const cells: GridCell[] = [];
  rows.forEach((down, r) => {
    columns.forEach((across, c) => {
      cells.push({ x: across.start, y: down.start, width: across.size, height: down.size, row: r + 1, column: c + 1, padded: across.padded || down.padded });
    });
  });
  return { ok: true, cells };
}

const TOKEN_NAMES = ['name', 'index', 'row', 'col', 'x', 'y', 'width', 'height'] as const;
type TokenName = (typeof TOKEN_NAMES)[number];

interface Token {
  name: TokenName;
  width: number;
  length: number;
}

/** Reads "{token}" or "{token:N}" at text[0] === '{'; null when it is not a token. */
function readToken(text: string): Token | null {
  const close = text.indexOf('}');
  if (close < 0) return null;
  const inner = text.slice(1, close);
  const colon = inner.indexOf(':');
  const name = colon < 0 ? inner : inner.slice(0, colon);
  let width = 0;
  if (colon >= 0) {
    const digits = inner.slice(colon + 1);
    if (!/^-?[0-9]+$/.test(digits)) return null;
    width = Number(digits);
    if (width < 0 || width > 12) return null;
    width = Math.abs(width); // "-0"
  }
  if (!(TOKEN_NAMES as readonly string[]).includes(name)) return null;
  if (name === 'name' && colon >= 0) return null;
  return { name: name as TokenName, width, length: close + 1 };
}

export type TemplateError = { kind: 'empty' } | { kind: 'unmatched-close' } | { kind: 'unknown-token'; at: string };

/** Checks a naming template; null when it is usable. */
export function checkNameTemplate(template: string): TemplateError | null {
  if (!/[^ \t]/.test(template)) return { kind: 'empty' };
  for (let i = 0; i < template.length; i += 1) {
    const ch = template[i];
    if ((ch === '{' || ch === '}') && template[i + 1] === ch) {
      i += 1;
      continue;
    }
    if (ch === '}') return { kind: 'unmatched-close' };
    if (ch === '{') {
      const token = readToken(template.slice(i));
      if (!token) return { kind: 'unknown-token', at: template.slice(i) };
      i += token.length - 1;
    }
  }
  return null;
}

export interface NameFields {
  x: number;
  y: number;
  width: number;
  height: number;
  row: number;
  column: number;
}

const padded = (value: number, width: number) => String(value).padStart(width, '0');

/** The base name (no extension) of one cell; `index` is 1-based. Unknown tokens stay as written. */
export function expandName(template: string, stem: string, index: number, cell: NameFields): string {
  let name = '';
  for (let i = 0; i < template.length; i += 1) {
    const ch = template[i] as string;
    if ((ch === '{' || ch === '}') && template[i + 1] === ch) {
      name += ch;
      i += 1;
      continue;
    }
    if (ch !== '{') {
      name += ch;
      continue;
    }
    const token = readToken(template.slice(i));
    if (!token) {
      name += ch;
      continue;
    }
    i += token.length - 1;
    const values: Record<Exclude<TokenName, 'name'>, number> = {
      index,
      row: cell.row,
      col: cell.column,
      x: cell.x,
      y: cell.y,
      width: cell.width,
      height: cell.height,
    };
    name += token.name === 'name' ? stem : padded(values[token.name], token.width);
  }
  return name;
}
