// Records exchanged with the program's commands. Keys are the wire names.

export const OUTPUT_FORMATS = ['png', 'jpeg', 'webp', 'gif', 'bmp', 'tiff'] as const;
export type OutputFormat = (typeof OUTPUT_FORMATS)[number];

export const THEMES = ['light', 'dark', 'auto'] as const;
export type Theme = (typeof THEMES)[number];

export interface ImageMetadata {
  path: string;
  fileName: string;
  width: number;
  height: number;
  format: OutputFormat;
  fileSize: number;
}

export interface CropRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface CropResult {
  path: string;
  width: number;
  height: number;
}

export type ResizeMode = 'width' | 'height' | 'percent' | 'longest';
export type ResizeFilter = 'nearest' | 'triangle' | 'catmull-rom' | 'lanczos3';

export interface ResizeOption {
  resizeEnabled: boolean;
  resizeMode: ResizeMode;
  resizeValue: number;
  resizeFilter: ResizeFilter;
}

export interface ResizeConfig {
  sourcePath: string;
  targetWidth: number;
  targetHeight: number;
  filter: ResizeFilter;
  dpi?: number | null;
}

export interface ResizeResult {
  path: string;
  width: number;
  height: number;
  fileSize: number;
}

export const JPEG_CHROMAS = ['4:4:4', '4:2:0'] as const;
export type JpegChroma = (typeof JPEG_CHROMAS)[number];

/**
 * The optional output settings of export_image (in its config) and
 * export_slices (one value for the batch). Absent, each keeps the file the
 * program has always written.
 */
export interface OutputOptions {
  /** false: lossy WebP at the quality. */
  webpLossless?: boolean;
  jpegChroma?: JpegChroma;
  jpegProgressive?: boolean;
  /** PNG with a palette of at most 256 colours. */
  pngPalette?: boolean;
  /** The source's colour profile in PNG, JPEG, WebP and TIFF output. */
  keepIcc?: boolean;
  /** The source's EXIF in PNG, JPEG and WebP output, its orientation set to 1. */
  keepExif?: boolean;
}

export interface ExportConfig extends OutputOptions {
  sourcePath: string;
  crop: CropRect | null;
  resize: ResizeOption | null;
  format: OutputFormat;
  quality: number | null;
  pngCompression: number | null;
  outputPath: string;
  dpi: number | null;
}

export interface ExportResult {
  path: string;
  fileSize: number;
  width: number;
  height: number;
}

export interface SliceExportItem {
  name: string;
  rect: CropRect;
  enabled: boolean;
  formatOverride: OutputFormat | null;
  qualityOverride: number | null;
  customFileName: string | null;
  padColor: string | null;
}

export interface SliceExportArgs extends OutputOptions {
  sourcePath: string;
  outputDir: string;
  slices: SliceExportItem[];
  defaultFormat: OutputFormat;
  defaultQuality: number | null;
  defaultPngCompression: number | null;
  conflictStrategy: string;
}

/** What export.estimate_slices takes: export_slices' arguments without a folder or a conflict strategy. */
export type SliceEstimateArgs = Omit<SliceExportArgs, 'outputDir' | 'conflictStrategy'>;

/** The size an export would write (export.estimate_image, export.estimate_slices). */
export interface SizeEstimate {
  totalBytes: number;
  /** Some slices were not measured but estimated from the others. */
  estimated: boolean;
  /** The single image's output size; 0 for slices. */
  width: number;
  height: number;
  /** One per enabled slice; `index` counts disabled slices too. Empty for a single image. */
  slices: Array<{ index: number; bytes: number; measured: boolean }>;
}

export interface SliceFailure {
  index: number;
  fileName: string;
  error: string;
}

export interface SliceExportResult {
  successCount: number;
  failedCount: number;
  skippedCount: number;
  outputDir: string;
  totalSize: number;
  failures: SliceFailure[];
}

export interface SliceExportProgress {
  current: number;
  total: number;
  fileName: string;
}

export interface WindowSize {
  width: number;
  height: number;
}

export interface ResolutionPreset {
  label: string;
  width: number;
  height: number;
}

export interface AppConfig {
  recentFiles: string[];
  defaultExportDir: string | null;
  defaultFormat: OutputFormat;
  defaultQuality: number;
  defaultPngCompression: number;
  zoomDirection: boolean;
  zoomStep: number;
  enablePixelGrid: boolean;
  pixelGridThreshold: number;
  theme: Theme;
  windowSize: WindowSize | null;
  customResolutionPresets: ResolutionPreset[];
  canvasBgMode: string;
  canvasBgColor: string;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface MonitorInfo {
  name: string | null;
  size: { width: number; height: number };
  position: { x: number; y: number };
  scaleFactor: number;
}

export interface DragPayload {
  paths: string[];
  position: { x: number; y: number };
}

/** A picture the program has decoded and keeps open for the view: its metadata and its tile pyramid. */
export interface DocumentInfo extends ImageMetadata {
  id: string;
  tileSize: number;
  /** Level 0 is the picture; each next one halves it, rounding up. */
  levels: Array<{ width: number; height: number }>;
  /** How the decoded samples are stored ("rgba8", "rgb16", …). */
  layout: string;
  channels: number;
}

/** One pixel's samples exactly as the decoded picture stores them. */
export interface PixelSample {
  x: number;
  y: number;
  layout: string;
  values: number[];
}
