import { describe, expect, it } from 'vitest';
import { crc32, resetOrientation } from './exif';

/** A TIFF block with one IFD entry: orientation = value. */
function tiffBlock(little: boolean, value: number): number[] {
  const u16 = (v: number) => (little ? [v & 0xff, v >> 8] : [v >> 8, v & 0xff]);
  const u32 = (v: number) => (little ? [v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, v >>> 24] : [v >>> 24, (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff]);
  return [
    ...(little ? [0x49, 0x49] : [0x4d, 0x4d]),
    ...u16(42),
    ...u32(8), // IFD0 right after the header
    ...u16(1), // one entry
    ...u16(0x0112), ...u16(3), ...u32(1), ...u16(value), 0, 0,
    ...u32(0), // no next IFD
  ];
}

const text = (s: string) => Array.from(s, (c) => c.charCodeAt(0));
const be32 = (v: number) => [v >>> 24, (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff];
const le32 = (v: number) => [v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, v >>> 24];

function jpeg(little: boolean, value: number): Uint8Array {
  const body = [...text('Exif\0\0'), ...tiffBlock(little, value)];
  const length = body.length + 2;
  return new Uint8Array([0xff, 0xd8, 0xff, 0xe1, length >> 8, length & 0xff, ...body, 0xff, 0xda, 0, 2, 0xff, 0xd9]);
}

function png(value: number): Uint8Array {
  const data = tiffBlock(false, value);
  return new Uint8Array([0x89, ...text('PNG\r\n\x1a\n'), ...be32(data.length), ...text('eXIf'), ...data, 0, 0, 0, 0, ...be32(0), ...text('IEND'), 0xae, 0x42, 0x60, 0x82]);
}

function webp(value: number): Uint8Array {
  const data = tiffBlock(true, value);
  const chunk = [...text('EXIF'), ...le32(data.length), ...data];
  return new Uint8Array([...text('RIFF'), ...le32(4 + chunk.length), ...text('WEBP'), ...chunk]);
}

/** Offset of the orientation value inside each block: header 8 + count 2 + tag, type, count 8. */
const valueAt = (blockStart: number) => blockStart + 18;

describe('resetOrientation', () => {
  it.each([
    ['JPEG, little-endian', jpeg(true, 6), valueAt(12), true],
    ['JPEG, big-endian', jpeg(false, 8), valueAt(12), false],
    ['WebP', webp(3), valueAt(20), true],
  ])('%s: orientation becomes 1', (_name, bytes, at, little) => {
    expect(resetOrientation(bytes)).toBe(true);
    expect(new DataView(bytes.buffer).getUint16(at, little)).toBe(1);
  });

  it('PNG: orientation becomes 1 and the chunk CRC is recomputed', () => {
    const bytes = png(6);
    expect(resetOrientation(bytes)).toBe(true);
    const view = new DataView(bytes.buffer);
    expect(view.getUint16(valueAt(16))).toBe(1);
    const dataEnd = 16 + tiffBlock(false, 1).length;
    expect(view.getUint32(dataEnd)).toBe(crc32(bytes, 12, dataEnd));
  });

  it('crc32 matches the IEND chunk of every PNG', () => {
    expect(crc32(new Uint8Array(text('IEND')), 0, 4)).toBe(0xae426082);
  });

  it.each([
    ['already upright', jpeg(true, 1)],
    ['not an image', new Uint8Array(text('hello world, not an image'))],
    ['truncated JPEG', jpeg(true, 6).slice(0, 20)],
  ])('%s: nothing changes', (_name, bytes) => {
    const before = Array.from(bytes);
    expect(resetOrientation(bytes)).toBe(false);
    expect(Array.from(bytes)).toEqual(before);
  });
});
