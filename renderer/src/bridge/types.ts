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
  /** Absent or null: the request's trim; false: never trimmed; settings: trimmed so. */
  trim?: SliceTrim;
}

/** Cutting transparent borders off a slice after it is cut. */
export interface TrimSettings {
  /** A pixel whose alpha is at most this (0..254) counts as transparent. */
  threshold: number;
  /** Pixels kept around the content (0..4096), never beyond the slice. */
  margin: number;
}

/** A slice's own trim: null follows the request (or the template), false is off. */
export type SliceTrim = TrimSettings | false | null;

/** The coordinates file written after the slices (export_slices' `coordinates`). */
export interface CoordinatesOption {
  /** A name template; {name} is the source's stem, ".json" is added when missing. */
  file: string;
  /** A CSS file of sprite rules beside it. */
  css: boolean;
}

export interface SliceExportArgs extends OutputOptions {
  sourcePath: string;
  outputDir: string;
  slices: SliceExportItem[];
  defaultFormat: OutputFormat;
  defaultQuality: number | null;
  defaultPngCompression: number | null;
  conflictStrategy: string;
  /** Absent unless asked for: the request stays as it has always been. */
  coordinates?: CoordinatesOption | null;
  trim?: TrimSettings | null;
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
  /** Present when a coordinates file was asked for: its path, or null when it was not written. */
  coordinatesFile?: string | null;
  cssFile?: string | null;
}

/** The settings of a grid as a template keeps them (the page's GridSettings, wire names). */
export interface TemplateGrid {
  mode: 'count' | 'cell';
  across: number;
  down: number;
  offsetX: number;
  offsetY: number;
  spacingX: number;
  spacingY: number;
  remainder: 'keep' | 'drop' | 'pad';
}

/** A slice of a fixed-rectangle template: an export item with its own trim. */
export interface TemplateSlice extends SliceExportItem {
  trim: SliceTrim;
}

interface TemplateBase {
  name: string;
  /** Null: "{name}_{row:2}_{col:2}" for rules, each slice's own name for rectangles. */
  nameTemplate: string | null;
  trim: TrimSettings | null;
}

/** A saved layout: rules laid on any image, or rectangles drawn on an image of one size. */
export type SliceTemplate =
  | (TemplateBase & { rules: { grid: TemplateGrid; padColor: string | null }; rects?: undefined })
  | (TemplateBase & { rects: { sourceWidth: number; sourceHeight: number; slices: TemplateSlice[] }; rules?: undefined });

/** The program's templates after a change, and what it could not read or keep. */
export interface TemplateStore {
  templates: SliceTemplate[];
  problems: string[];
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

/**
 * A reduced decode of a large JPEG, shown while the whole one runs: the size
 * of the picture it stands for, and its own levels (level 0 is the reduced
 * decode) and tiles, fetched under its own id.
 */
export interface QuickLookInfo {
  id: string;
  width: number;
  height: number;
  tileSize: number;
  levels: Array<{ width: number; height: number }>;
}

/** One pixel's samples exactly as the decoded picture stores them. */
export interface PixelSample {
  x: number;
  y: number;
  layout: string;
  values: number[];
}
