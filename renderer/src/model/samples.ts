// The status bar's readout of one pixel, from the samples as the decoded
// picture stores them: 8-bit values as hex, 16-bit and float values as they
// are, and a swatch in the program's own 8-bit conversion.
import type { PixelSample } from '../bridge/types';

type Depth = 'u8' | 'u16' | 'float';

function depthOf(layout: string): Depth {
  if (/f/i.test(layout.replace(/^[a-z]+/i, '')) || /float/i.test(layout)) return 'float';
  return /16/.test(layout) ? 'u16' : 'u8';
}

function toByte(value: number, depth: Depth): number {
  if (depth === 'u16') return Math.floor((value + 128) / 257);
  if (depth === 'float') return Math.round(Math.min(1, Math.max(0, value)) * 255);
  return value;
}

/** RGBA bytes of the sample (grey repeated into red, green and blue; no alpha is opaque). */
export function sampleRgba(sample: PixelSample): [number, number, number, number] {
  const depth = depthOf(sample.layout);
  const v = sample.values.map((x) => toByte(x, depth));
  if (v.length <= 2) return [v[0] ?? 0, v[0] ?? 0, v[0] ?? 0, v.length === 2 ? (v[1] ?? 255) : 255];
  return [v[0] ?? 0, v[1] ?? 0, v[2] ?? 0, v.length >= 4 ? (v[3] ?? 255) : 255];
}

const hex = (v: number) => v.toString(16).padStart(2, '0').toUpperCase();

/** The text of the readout: "#RRGGBB[AA]" for 8-bit samples, the stored values otherwise. */
export function sampleText(sample: PixelSample): string {
  const depth = depthOf(sample.layout);
  if (depth === 'u8') {
    const [r, g, b, a] = sampleRgba(sample);
    const grey = sample.values.length <= 2;
    if (grey) return `${sample.values.join(', ')}`;
    return `#${hex(r)}${hex(g)}${hex(b)}${a === 255 ? '' : hex(a)}`;
  }
  const values = depth === 'float' ? sample.values.map((x) => Number(x.toPrecision(6))) : sample.values;
  return `${sample.layout.toUpperCase()} (${values.join(', ')})`;
}
