// Checks the renderer's sprite detection against a real sprite sheet and its
// game's own atlas index, and times it on a large synthetic sheet. A manual
// check, not part of any test suite.
//
// Run from the repository root, after `npm ci` in renderer/ (only its
// TypeScript compiler is used, to load renderer/src/slicing/detect.ts):
//
//   node bench/detect_atlas.mjs SHEET.png ATLAS.txt [--section NAME] [--threshold N] [--min-size N] [--distances 0,2]
//   node bench/detect_atlas.mjs --synthetic [--size 4096] [--sprites 500] [--distances 0,4] [--runs 5]
//
// The atlas index lists sheets as "* NAME.png size W H" followed by one line per
// sprite, "NAME X Y W H off DX DY". The section used is the one whose name
// (with '_' read as '-') occurs in the sheet's file name, or the one given with
// --section. The PNG must be 8-bit and non-interlaced (grey, RGB, palette, grey
// with alpha or RGBA); it is decoded here with zlib, so nothing is installed.
//
// For every atlas entry the script looks at the detected regions that overlap
// the entry's rectangle, and at the rectangle grown by 2 pixels on every side
// (atlas rectangles may carry transparent padding, and a region never needs to
// reach beyond the padded one unless it took in a neighbour):
//   matched  exactly one region overlaps the entry and it lies within the padded
//            rectangle; "IoU≥0.9" counts those whose box covers at least 90 % of
//            the union with the atlas rectangle, "tight" those equal to the box of
//            the entry's own visible pixels (what an exact detection finds);
//   split    several regions overlap the entry, all within the padded rectangle: the sprite's
//            visible pixels are not one 8-connected island (or, with a distance,
//            not within that distance of each other);
//   merged   a region overlapping the entry reaches beyond the padded rectangle:
//            it took in pixels of another entry;
//   missed   no region overlaps the entry (for example, every pixel is at or
//            under the threshold);
// and "extra" counts the regions that are not the one match of an entry.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { inflateSync } from 'node:zlib';
import { dirname, join, basename } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');

async function loadDetect() {
  const require = createRequire(join(root, 'renderer', 'package.json'));
  const ts = require('typescript');
  const source = readFileSync(join(root, 'renderer', 'src', 'slicing', 'detect.ts'), 'utf8');
  const { outputText } = ts.transpileModule(source, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } });
  return import(`data:text/javascript;base64,${Buffer.from(outputText).toString('base64')}`);
}

function parseArgs(argv) {
  const flags = {};
  const positional = [];
  for (let i = 0; i < argv.length; i += 1) {
    const a = argv[i];
    if (a === '--synthetic') flags.synthetic = true;
    else if (a.startsWith('--')) flags[a.slice(2)] = argv[++i];
    else positional.push(a);
  }
  return { flags, positional };
}

/** Decodes an 8-bit, non-interlaced PNG into RGBA. */
function decodePng(bytes) {
  const signature = [137, 80, 78, 71, 13, 10, 26, 10];
  if (!signature.every((b, i) => bytes[i] === b)) throw new Error('not a PNG file');
  let width = 0, height = 0, depth = 0, type = 0, interlace = 0;
  let palette = null, transparency = null;
  const idat = [];
  for (let at = 8; at < bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    const kind = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      [depth, type] = [body[8], body[9]];
      interlace = body[12];
    } else if (kind === 'PLTE') palette = body;
    else if (kind === 'tRNS') transparency = body;
    else if (kind === 'IDAT') idat.push(body);
    else if (kind === 'IEND') break;
    at += 12 + length;
  }
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[type];
  if (depth !== 8 || interlace !== 0 || !channels) throw new Error(`unsupported PNG: depth ${depth}, colour type ${type}, interlace ${interlace}`);
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    const src = y * (stride + 1) + 1;
    const out = y * stride;
    for (let i = 0; i < stride; i += 1) {
      const a = i >= channels ? rows[out + i - channels] : 0;
      const b = y > 0 ? rows[out - stride + i] : 0;
      const c = i >= channels && y > 0 ? rows[out - stride + i - channels] : 0;
      let v = raw[src + i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      rows[out + i] = v & 255;
    }
  }
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let p = 0; p < width * height; p += 1) {
    const s = p * channels;
    let r, g, b, a = 255;
    if (type === 6) [r, g, b, a] = [rows[s], rows[s + 1], rows[s + 2], rows[s + 3]];
    else if (type === 2) [r, g, b] = [rows[s], rows[s + 1], rows[s + 2]];
    else if (type === 0) r = g = b = rows[s];
    else if (type === 4) [r, g, b, a] = [rows[s], rows[s], rows[s], rows[s + 1]];
    else {
      const k = rows[s];
      [r, g, b] = [palette[3 * k], palette[3 * k + 1], palette[3 * k + 2]];
      a = transparency && k < transparency.length ? transparency[k] : 255;
    }
    rgba.set([r, g, b, a], p * 4);
  }
  return { data: rgba, width, height };
}

function readAtlas(text, sheetPath, wanted) {
  const sections = [];
  for (const line of text.split(/\r?\n/)) {
    const head = /^\*\s+(\S+)\s+size\s+(\d+)\s+(\d+)/.exec(line);
    if (head) {
      sections.push({ name: head[1], width: Number(head[2]), height: Number(head[3]), entries: [] });
      continue;
    }
    const entry = /^(\S+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)/.exec(line);
    if (entry && sections.length) {
      const [, name, x, y, w, h] = entry;
      sections[sections.length - 1].entries.push({ name, x: +x, y: +y, width: +w, height: +h });
    }
  }
  const file = basename(sheetPath).toLowerCase();
  const stem = (name) => basename(name).replace(/\.png$/i, '').replace(/_/g, '-').toLowerCase();
  const section = wanted
    ? sections.find((s) => s.name === wanted || stem(s.name) === stem(wanted))
    : sections.length === 1 ? sections[0] : sections.find((s) => file.includes(stem(s.name)));
  if (!section) throw new Error(`no atlas section for ${file}; sections: ${sections.map((s) => s.name).join(', ')} (use --section)`);
  return section;
}

const within = (r, o) => r.x >= o.x && r.y >= o.y && r.x + r.width <= o.x + o.width && r.y + r.height <= o.y + o.height;
const intersection = (a, b) => Math.max(0, Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x)) * Math.max(0, Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y));
const iou = (a, b) => {
  const i = intersection(a, b);
  return i / (a.width * a.height + b.width * b.height - i);
};
const same = (a, b) => a && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

/** The box of the entry's pixels with alpha above the threshold, or null when there are none. */
function visibleBox(image, e, threshold) {
  let x0 = Infinity, y0 = Infinity, x1 = -1, y1 = -1;
  for (let y = e.y; y < Math.min(e.y + e.height, image.height); y += 1)
    for (let x = e.x; x < Math.min(e.x + e.width, image.width); x += 1)
      if (image.data[(y * image.width + x) * 4 + 3] > threshold) {
        x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
      }
  return x1 < 0 ? null : { x: x0, y: y0, width: x1 - x0 + 1, height: y1 - y0 + 1 };
}

function compare(entries, regions, image, threshold, pad) {
  const counts = { matched: 0, iou: 0, tight: 0, split: 0, merged: 0, missed: 0, empty: 0 };
  const used = new Set();
  const examples = { split: [], merged: [], missed: [] };
  for (const e of entries) {
    const padded = { x: e.x - pad, y: e.y - pad, width: e.width + 2 * pad, height: e.height + 2 * pad };
    const overlapping = regions.filter((r) => intersection(r, e) > 0);
    if (!visibleBox(image, e, threshold)) counts.empty += 1;
    if (overlapping.length === 0) {
      counts.missed += 1;
      examples.missed.push(e.name);
    } else if (overlapping.some((r) => !within(r, padded))) {
      counts.merged += 1;
      examples.merged.push(e.name);
    } else if (overlapping.length === 1) {
      const r = overlapping[0];
      counts.matched += 1;
      used.add(r);
      if (iou(r, e) >= 0.9) counts.iou += 1;
      if (same(visibleBox(image, e, threshold), r)) counts.tight += 1;
    } else {
      counts.split += 1;
      examples.split.push(`${e.name} (${overlapping.length})`);
    }
  }
  const outside = regions.filter((r) => !entries.some((e) => intersection(r, e) > 0)).length;
  return { ...counts, extra: regions.length - used.size, outside, examples };
}

async function atlasCheck(detect, sheetPath, atlasPath, flags) {
  const image = decodePng(readFileSync(sheetPath));
  const section = readAtlas(readFileSync(atlasPath, 'utf8'), sheetPath, flags.section);
  const threshold = Number(flags.threshold ?? 0);
  const minSize = Number(flags['min-size'] ?? 1);
  const distances = (flags.distances ?? '0,2').split(',').map(Number);
  console.log(`${basename(sheetPath)}: ${image.width}×${image.height}, section ${section.name} with ${section.entries.length} entries; alpha mode, threshold ${threshold}, minimum size ${minSize}, padding 2 px`);
  console.log('');
  console.log('| distance | regions | islands | matched | IoU≥0.9 | tight | split | merged | missed | extra | outside entries | time |');
  console.log('|---|---|---|---|---|---|---|---|---|---|---|---|');
  const details = [];
  for (const mergeDistance of distances) {
    const started = performance.now();
    const found = detect.detectSprites(image.data, image.width, image.height, { background: 'alpha', threshold, minSize, mergeDistance });
    const ms = performance.now() - started;
    const c = compare(section.entries, found.regions, image, threshold, 2);
    console.log(`| ${mergeDistance} | ${found.regions.length} | ${found.islands} | ${c.matched} | ${c.iou} | ${c.tight} | ${c.split} | ${c.merged} | ${c.missed} | ${c.extra} | ${c.outside} | ${ms.toFixed(0)} ms |`);
    details.push([mergeDistance, c]);
  }
  for (const [mergeDistance, c] of details) {
    console.log('');
    console.log(`distance ${mergeDistance}: ${c.empty} entries have no visible pixel`);
    for (const kind of ['split', 'merged', 'missed']) if (c.examples[kind].length) console.log(`  ${kind}: ${c.examples[kind].slice(0, 12).join(', ')}${c.examples[kind].length > 12 ? ', …' : ''}`);
  }
  // Why entries split: the distance that makes each one region when it is cut out on its own.
  const joining = section.entries
    .map((e) => [e.name, joiningDistance(detect, crop(image, e), threshold)])
    .filter(([, d]) => d > 0)
    .sort((a, b) => b[1] - a[1]);
  console.log('');
  console.log(`${joining.length} entries are more than one island; the distance that joins each when cut out alone:`);
  console.log(`  ${joining.map(([name, d]) => `${name} ${d}`).join(', ')}`);
  // Why entries merge: how close sprites sit to each other in the sheet.
  const gaps = section.entries.map((e) => nearestOther(image, section.entries, e, threshold));
  const histogram = new Map();
  for (const g of gaps) histogram.set(g, (histogram.get(g) ?? 0) + 1);
  console.log('');
  console.log('background pixels between an entry\'s visible pixels and the nearest visible pixel of another entry (up to 8):');
  console.log(`  ${[...histogram].sort((a, b) => a[0] - b[0]).map(([g, n]) => `${g === Infinity ? '>8' : g}: ${n}`).join(', ')}`);
}

function crop(image, e) {
  const data = new Uint8ClampedArray(e.width * e.height * 4);
  for (let y = 0; y < e.height; y += 1) data.set(image.data.subarray(((e.y + y) * image.width + e.x) * 4, ((e.y + y) * image.width + e.x + e.width) * 4), y * e.width * 4);
  return { data, width: e.width, height: e.height };
}

/** The smallest merge distance that makes the cut-out entry one region (0 when it already is). */
function joiningDistance(detect, part, threshold) {
  const count = (mergeDistance) => detect.detectSprites(part.data, part.width, part.height, { background: 'alpha', threshold, minSize: 1, mergeDistance }).regions.length;
  let d = 0;
  while (count(d) > 1) d = d === 0 ? 1 : d * 2;
  let low = d >> 1;
  while (low < d) {
    const mid = (low + d) >> 1;
    if (count(mid) > 1) low = mid + 1;
    else d = mid;
  }
  return d;
}

/** Background pixels between a visible pixel of the entry and the nearest visible pixel outside it, looking up to 9 pixels out; Infinity beyond. */
function nearestOther(image, entries, e, threshold) {
  const owner = (x, y) => entries.find((o) => x >= o.x && y >= o.y && x < o.x + o.width && y < o.y + o.height);
  const visible = (x, y) => x >= 0 && y >= 0 && x < image.width && y < image.height && image.data[(y * image.width + x) * 4 + 3] > threshold;
  let best = Infinity;
  for (let y = e.y - 9; y < e.y + e.height + 9; y += 1)
    for (let x = e.x - 9; x < e.x + e.width + 9; x += 1) {
      if (!visible(x, y) || owner(x, y) === e) continue;
      // The nearest visible pixel of this entry, by the larger of the steps across and down.
      for (let r = 1; r <= 9 && r - 1 < best; r += 1) {
        let hit = false;
        for (let dy = -r; dy <= r && !hit; dy += 1)
          for (let dx = -r; dx <= r && !hit; dx += 1)
            if (Math.max(Math.abs(dx), Math.abs(dy)) === r && visible(x + dx, y + dy) && owner(x + dx, y + dy) === e) hit = true;
        if (hit) best = Math.min(best, r - 1);
      }
    }
  return best;
}

/** A seeded generator, so every run times the same sheet. */
function random(seed) {
  return () => {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    return seed / 2 ** 32;
  };
}

/**
 * A transparent sheet of sprites in a jittered grid: filled ellipses with holes
 * and soft edges, some with a detached part (a shadow or a spark) nearby, and
 * a few L shapes holding a small sprite inside their bounding box.
 */
function syntheticSheet(size, count) {
  const next = random(7);
  const data = new Uint8ClampedArray(size * size * 4);
  const plot = (x, y, a) => {
    if (x < 0 || y < 0 || x >= size || y >= size) return;
    const o = (y * size + x) * 4;
    data[o] = 200; data[o + 1] = 120; data[o + 2] = 40; data[o + 3] = Math.max(data[o + 3], a);
  };
  const across = Math.ceil(Math.sqrt(count));
  const cell = Math.floor(size / across);
  let made = 0;
  for (let row = 0; row < across && made < count; row += 1)
    for (let col = 0; col < across && made < count; col += 1, made += 1) {
      const cx = col * cell + cell / 2 + (next() - 0.5) * cell * 0.2;
      const cy = row * cell + cell / 2 + (next() - 0.5) * cell * 0.2;
      if (made % 10 === 9) {
        // An L shape with a small sprite in its corner.
        const x0 = Math.round(cx - cell * 0.35), y0 = Math.round(cy - cell * 0.35), len = Math.round(cell * 0.7), thick = 8;
        for (let y = y0; y < y0 + len; y += 1) for (let x = x0; x < x0 + thick; x += 1) plot(x, y, 255);
        for (let y = y0 + len - thick; y < y0 + len; y += 1) for (let x = x0; x < x0 + len; x += 1) plot(x, y, 255);
        for (let y = y0 + len / 2; y < y0 + len / 2 + 12; y += 1) for (let x = x0 + len / 2; x < x0 + len / 2 + 12; x += 1) plot(Math.round(x), Math.round(y), 255);
        continue;
      }
      const rx = cell * (0.15 + next() * 0.25), ry = cell * (0.15 + next() * 0.25);
      for (let y = Math.floor(cy - ry); y <= cy + ry; y += 1)
        for (let x = Math.floor(cx - rx); x <= cx + rx; x += 1) {
          const d = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2;
          if (d > 1) continue;
          if (((x * 7) ^ (y * 13)) % 29 === 0) continue; // holes
          plot(x, y, d > 0.85 ? 90 : 255);
        }
      if (next() < 0.3) {
        const sx = Math.round(cx + rx + 3), sy = Math.round(cy);
        for (let y = sy; y < sy + 4; y += 1) for (let x = sx; x < sx + 4; x += 1) plot(x, y, 255);
      }
    }
  return { data, width: size, height: size, sprites: made };
}

function timing(detect, flags) {
  const size = Number(flags.size ?? 4096);
  const sheet = syntheticSheet(size, Number(flags.sprites ?? 500));
  const runs = Number(flags.runs ?? 5);
  const distances = (flags.distances ?? '0,4').split(',').map(Number);
  console.log(`synthetic sheet ${size}×${size}, ${sheet.sprites} sprites; median of ${runs} runs after one warm-up, node ${process.version}`);
  console.log('');
  console.log('| mode | distance | regions | islands | median | min | max |');
  console.log('|---|---|---|---|---|---|---|');
  for (const background of ['alpha', 'color'])
    for (const mergeDistance of distances) {
      const options = { background, threshold: 0, minSize: 1, mergeDistance };
      let found = detect.detectSprites(sheet.data, size, size, options);
      const times = [];
      for (let i = 0; i < runs; i += 1) {
        const started = performance.now();
        found = detect.detectSprites(sheet.data, size, size, options);
        times.push(performance.now() - started);
      }
      times.sort((a, b) => a - b);
      const ms = (t) => `${t.toFixed(0)} ms`;
      console.log(`| ${background} | ${mergeDistance} | ${found.regions.length} | ${found.islands} | ${ms(times[times.length >> 1])} | ${ms(times[0])} | ${ms(times[times.length - 1])} |`);
    }
}

const { flags, positional } = parseArgs(process.argv.slice(2));
const detect = await loadDetect();
if (flags.synthetic) timing(detect, flags);
else if (positional.length === 2) await atlasCheck(detect, positional[0], positional[1], flags);
else {
  console.error('usage: node bench/detect_atlas.mjs SHEET.png ATLAS.txt [--section NAME] [--threshold N] [--min-size N] [--distances 0,2]');
  console.error('       node bench/detect_atlas.mjs --synthetic [--size 4096] [--sprites 500] [--distances 0,4] [--runs 5]');
  process.exit(2);
}
