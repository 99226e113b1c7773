// sharp's side of the benchmark: one workload per run, the same work as the
// other peers. Usage: node work.js WORKLOAD INPUT OUTPUT
'use strict';
const fs = require('fs');
const path = require('path');
const sharp = require('sharp');

const [workload, input, output] = process.argv.slice(2);

async function grid(size, format) {
  // A deep-zoom pyramid of one level is a grid of size x size tiles.
  let image = sharp(input, { limitInputPixels: false });
  if (format === 'png') image = image.png({ compressionLevel: 6 });
  if (format === 'jpeg') image = image.jpeg({ quality: 85 });
  if (format === 'webp') image = image.webp({ lossless: true });
  if (format === 'webp-lossy') image = image.webp({ quality: 80 });
  if (format === 'jpeg-420') image = image.jpeg({ quality: 85, chromaSubsampling: '4:2:0' });
  await image.tile({ size, overlap: 0, depth: 'one', layout: 'dz' }).toFile(path.join(output, 'tiles'));
}

async function gifTiles(size) {
  // sharp writes no GIF tiles: decode once, cut each tile from the raw pixels.
  const { data, info } = await sharp(input).ensureAlpha().raw().toBuffer({ resolveWithObject: true });
  const raw = { raw: { width: info.width, height: info.height, channels: 4 } };
  const base = sharp(data, raw);
  for (let y = 0; y < info.height; y += size)
    for (let x = 0; x < info.width; x += size)
      await base.clone().extract({ left: x, top: y, width: size, height: size }).gif()
        .toFile(path.join(output, `tile_${y / size}_${x / size}.gif`));
}

async function main() {
  switch (workload) {
    case 'W1': {
      const m = await sharp(input).metadata();
      console.log(m.width, m.height);
      break;
    }
    case 'W2': return grid(512, 'png');
    case 'W3': return grid(512, 'jpeg');
    case 'W4': return grid(512, 'webp');
    case 'W5':
      return sharp(input).resize(3000, 2000, { kernel: 'lanczos3' }).jpeg({ quality: 85 })
        .toFile(path.join(output, 'out.jpg'));
    case 'W6':
      return sharp(input).extract({ left: 1000, top: 1000, width: 2000, height: 2000 })
        .withMetadata({ density: 300 }).png({ compressionLevel: 6 }).toFile(path.join(output, 'out.png'));
    case 'W7': return gifTiles(256);
    case 'W9': return grid(512, 'webp-lossy');
    case 'W10': return grid(512, 'jpeg-420');
    case 'W8':
      return sharp(input).toColourspace('rgb16').png({ compressionLevel: 6 }).toFile(path.join(output, 'out.png'));
    default: throw new Error('unknown workload ' + workload);
  }
}

sharp.concurrency(0);
main().catch((error) => { console.error(error.message); process.exit(1); });
