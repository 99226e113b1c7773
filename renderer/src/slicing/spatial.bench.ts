// `npx vitest bench`: hit-testing and view queries over 10,000 slices, the
// work the canvas does per pointer move and per frame.
import { bench, describe } from 'vitest';
import { generateGrid } from './grid';
import { SpatialIndex } from './spatial';

const made = generateGrid(8192, 8192, { mode: 'count', across: 100, down: 100, offsetX: 0, offsetY: 0, spacingX: 0, spacingY: 0, remainder: 'keep' });
const rects = made.ok ? made.cells : [];
const index = new SpatialIndex(rects);
let k = 0;

describe('10,000 slices', () => {
  bench('build the index', () => {
    new SpatialIndex(rects);
  });
  bench('hit-test a point', () => {
    k = (k + 7919) % 8192;
    index.hit(k, 8191 - k);
  });
  bench('query a zoomed-in view', () => {
    k = (k + 7919) % 7000;
    index.query({ x: k, y: k, width: 1200, height: 800 });
  });
  bench('query the whole image', () => {
    index.query({ x: -8192, y: -8192, width: 24576, height: 24576 });
  });
});
