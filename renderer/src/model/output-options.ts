import type { JpegChroma, OutputFormat, OutputOptions } from '../bridge/types';

/** The output settings the export dialogs offer beside format, quality and compression. */
export interface OutputChoices {
  webpLossless: boolean;
  jpegChroma: JpegChroma;
  jpegProgressive: boolean;
  pngPalette: boolean;
  keepIcc: boolean;
  keepExif: boolean;
}

/**
 * The dialogs' defaults: the files the program has always written, except
 * that the colour profile is kept, since leaving it out changes the colours
 * of every photograph that has one.
 */
export function defaultOutputChoices(): OutputChoices {
  return { webpLossless: true, jpegChroma: '4:4:4', jpegProgressive: false, pngPalette: false, keepIcc: true, keepExif: false };
}

/** The formats that can carry a colour profile, and EXIF, in the program's output. */
export const KEEPS_ICC: Readonly<Record<OutputFormat, boolean>> = { png: true, jpeg: true, webp: true, gif: false, bmp: false, tiff: true };
export const KEEPS_EXIF: Readonly<Record<OutputFormat, boolean>> = { png: true, jpeg: true, webp: true, gif: false, bmp: false, tiff: false };

/**
 * The keys to send for files of `formats` (a batch may mix formats through
 * its slices' overrides): only the settings one of them uses, and only when
 * they differ from the program's default, so that an export without changes
 * asks exactly what it always asked.
 */
export function outputOptionsFor(formats: Iterable<OutputFormat>, choices: OutputChoices): OutputOptions {
  const used = new Set(formats);
  const options: OutputOptions = {};
  if (used.has('webp') && !choices.webpLossless) options.webpLossless = false;
  if (used.has('jpeg') && choices.jpegChroma !== '4:4:4') options.jpegChroma = choices.jpegChroma;
  if (used.has('jpeg') && choices.jpegProgressive) options.jpegProgressive = true;
  if (used.has('png') && choices.pngPalette) options.pngPalette = true;
  if (choices.keepIcc && [...used].some((f) => KEEPS_ICC[f])) options.keepIcc = true;
  if (choices.keepExif && [...used].some((f) => KEEPS_EXIF[f])) options.keepExif = true;
  return options;
}

/** Whether the quality setting changes files of `format`. */
export function usesQuality(format: OutputFormat, choices: OutputChoices): boolean {
  return format === 'jpeg' || (format === 'webp' && !choices.webpLossless);
}
