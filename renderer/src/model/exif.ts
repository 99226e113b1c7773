// The picture is shown exactly as stored, because the program cuts the stored
// pixels: a rotation the viewer applied from the EXIF orientation would put
// every rectangle in the wrong place. Decoders honour that tag by default, so
// the page rewrites it to 1 ("as stored") in its own copy of the bytes before
// decoding. The file on disk is never touched.

const ORIENTATION_TAG = 0x0112;
const TYPE_SHORT = 3;

/** Sets the orientation entry of a TIFF-structured EXIF block to 1; true when one was changed. */
export function resetTiffOrientation(bytes: Uint8Array, start: number, end: number): boolean {
  if (end - start < 8) return false;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const order = view.getUint16(start);
  const little = order === 0x4949; // "II"
  if (!little && order !== 0x4d4d) return false; // neither "II" nor "MM"
  if (view.getUint16(start + 2, little) !== 42) return false;
  const ifd = start + view.getUint32(start + 4, little);
  if (ifd + 2 > end) return false;
  const count = view.getUint16(ifd, little);
  for (let i = 0; i < count; i += 1) {
    const entry = ifd + 2 + i * 12;
    if (entry + 12 > end) return false;
    if (view.getUint16(entry, little) !== ORIENTATION_TAG) continue;
    if (view.getUint16(entry + 2, little) !== TYPE_SHORT) return false;
    if (view.getUint16(entry + 8, little) === 1) return false;
    view.setUint16(entry + 8, 1, little);
    return true;
  }
  return false;
}

function ascii(bytes: Uint8Array, at: number, text: string): boolean {
  for (let i = 0; i < text.length; i += 1) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
}

function resetJpeg(bytes: Uint8Array): boolean {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 2;
  while (at + 4 <= bytes.length) {
    if (bytes[at] !== 0xff) return false;
    const marker = bytes[at + 1] ?? 0;
    if (marker === 0xda || marker === 0xd9) return false; // image data starts: no more metadata
    const length = view.getUint16(at + 2);
    const body = at + 4;
    if (marker === 0xe1 && ascii(bytes, body, 'Exif\0\0')) {
      return resetTiffOrientation(bytes, body + 6, Math.min(bytes.length, at + 2 + length));
    }
    at += 2 + length;
  }
  return false;
}

let crcTable: Uint32Array | null = null;

export function crc32(bytes: Uint8Array, start: number, end: number): number {
  if (!crcTable) {
    crcTable = new Uint32Array(256);
    for (let n = 0; n < 256; n += 1) {
      let c = n;
      for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c >>> 0;
    }
  }
  let crc = 0xffffffff;
  for (let i = start; i < end; i += 1) crc = (crcTable[(crc ^ (bytes[i] ?? 0)) & 0xff] ?? 0) ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

function resetPng(bytes: Uint8Array): boolean {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 8;
  while (at + 12 <= bytes.length) {
    const length = view.getUint32(at);
    const data = at + 8;
    if (data + length + 4 > bytes.length) return false;
    if (ascii(bytes, at + 4, 'IDAT')) return false;
    if (ascii(bytes, at + 4, 'eXIf')) {
      if (!resetTiffOrientation(bytes, data, data + length)) return false;
      view.setUint32(data + length, crc32(bytes, at + 4, data + length)); // the CRC covers type and data
      return true;
    }
    at = data + length + 4;
  }
  return false;
}

function resetWebp(bytes: Uint8Array): boolean {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 12;
  while (at + 8 <= bytes.length) {
    const length = view.getUint32(at + 4, true);
    const data = at + 8;
    if (ascii(bytes, at, 'EXIF')) {
      // Some writers keep the JPEG "Exif\0\0" prefix inside the chunk.
      const start = ascii(bytes, data, 'Exif\0\0') ? data + 6 : data;
      return resetTiffOrientation(bytes, start, Math.min(bytes.length, data + length));
    }
    at = data + length + (length & 1);
  }
  return false;
}

/** Rewrites any EXIF orientation in JPEG, PNG or WebP bytes to "as stored", in place. */
export function resetOrientation(bytes: Uint8Array): boolean {
  if (bytes[0] === 0xff && bytes[1] === 0xd8) return resetJpeg(bytes);
  if (bytes[0] === 0x89 && ascii(bytes, 1, 'PNG')) return resetPng(bytes);
  if (ascii(bytes, 0, 'RIFF') && ascii(bytes, 8, 'WEBP')) return resetWebp(bytes);
  return false;
}
