// Pure mapping between the stored configuration and what the page uses.
import { OUTPUT_FORMATS, THEMES, type AppConfig, type OutputFormat, type ResolutionPreset } from '../bridge/types';

export const RECENT_LIMIT = 20;
export const BG_MODES = ['default', 'checkerboard', 'solid'] as const;
export type BgMode = (typeof BG_MODES)[number];

export function defaultConfig(): AppConfig {
  return {
    recentFiles: [],
    defaultExportDir: null,
    defaultFormat: 'png',
    defaultQuality: 85,
    defaultPngCompression: 6,
    zoomDirection: true,
    zoomStep: 1.2,
    enablePixelGrid: true,
    pixelGridThreshold: 8.0,
    theme: 'auto',
    windowSize: null,
    customResolutionPresets: [],
    canvasBgMode: 'default',
    canvasBgColor: '#1e1e1e',
  };
}

export const ZOOM_STEP_RANGE = { min: 1.05, max: 4 } as const;
export const GRID_THRESHOLD_RANGE = { min: 2, max: 64 } as const;

const clampInt = (v: number, lo: number, hi: number, fallback: number) => (Number.isFinite(v) ? Math.min(hi, Math.max(lo, Math.round(v))) : fallback);
const clampFloat = (v: number, lo: number, hi: number, fallback: number) => (Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : fallback);

export function isHexColor(text: string): boolean {
  return /^#[0-9a-fA-F]{6}$/.test(text);
}

/** Settings of the image view, read from the configuration with safe fallbacks. */
export interface ViewSettings {
  zoomStep: number;
  zoomInOnWheelUp: boolean;
  pixelGrid: boolean;
  pixelGridThreshold: number;
  bgMode: BgMode;
  bgColor: string;
}

export function viewSettings(config: AppConfig): ViewSettings {
  const defaults = defaultConfig();
  const mode = (BG_MODES as readonly string[]).includes(config.canvasBgMode) ? (config.canvasBgMode as BgMode) : 'default';
  return {
    zoomStep: config.zoomStep > 1 ? clampFloat(config.zoomStep, ZOOM_STEP_RANGE.min, ZOOM_STEP_RANGE.max, defaults.zoomStep) : defaults.zoomStep,
    zoomInOnWheelUp: config.zoomDirection,
    pixelGrid: config.enablePixelGrid,
    pixelGridThreshold: clampFloat(config.pixelGridThreshold, GRID_THRESHOLD_RANGE.min, GRID_THRESHOLD_RANGE.max, defaults.pixelGridThreshold),
    bgMode: mode,
    bgColor: isHexColor(config.canvasBgColor) ? config.canvasBgColor : defaults.canvasBgColor,
  };
}

/** Export defaults as the dialogs show them: JPEG quality 1–100, PNG compression 0–9. */
export interface ExportDefaults {
  format: OutputFormat;
  quality: number;
  pngCompression: number;
  folder: string | null;
}

export function exportDefaults(config: AppConfig): ExportDefaults {
  return {
    format: config.defaultFormat,
    quality: clampInt(config.defaultQuality, 1, 100, 85),
    pngCompression: clampInt(config.defaultPngCompression, 0, 9, 6),
    folder: config.defaultExportDir && config.defaultExportDir.trim() !== '' ? config.defaultExportDir : null,
  };
}

/** The recent files list with `path` put first, without duplicates, at most RECENT_LIMIT long. */
export function addRecent(list: readonly string[], path: string): string[] {
  return [path, ...list.filter((p) => p !== path)].slice(0, RECENT_LIMIT);
}

export function removeRecent(list: readonly string[], path: string): string[] {
  return list.filter((p) => p !== path);
}

function cleanPreset(p: ResolutionPreset): ResolutionPreset | null {
  const width = Math.round(p.width);
  const height = Math.round(p.height);
  const valid = (v: number) => Number.isFinite(v) && v >= 1 && v <= 4_294_967_295;
  if (!valid(width) || !valid(height)) return null;
  return { label: p.label.trim() || `${width} × ${height}`, width, height };
}

/**
 * The record to hand to save_config: every integer field a whole number in
 * its range (the store rejects fractions and refuses out-of-range values
 * whole), enumerations from their closed sets, and the page's own limits on
 * the rest.
 */
export function configForSaving(config: AppConfig): AppConfig {
  const defaults = defaultConfig();
  const seen = new Set<string>();
  const recentFiles = config.recentFiles.filter((p) => typeof p === 'string' && p !== '' && !seen.has(p) && seen.add(p)).slice(0, RECENT_LIMIT);
  return {
    recentFiles,
    defaultExportDir: config.defaultExportDir && config.defaultExportDir.trim() !== '' ? config.defaultExportDir : null,
    defaultFormat: OUTPUT_FORMATS.includes(config.defaultFormat) ? config.defaultFormat : defaults.defaultFormat,
    defaultQuality: clampInt(config.defaultQuality, 0, 255, defaults.defaultQuality),
    defaultPngCompression: clampInt(config.defaultPngCompression, 0, 255, defaults.defaultPngCompression),
    zoomDirection: config.zoomDirection,
    zoomStep: clampFloat(config.zoomStep, ZOOM_STEP_RANGE.min, ZOOM_STEP_RANGE.max, defaults.zoomStep),
    enablePixelGrid: config.enablePixelGrid,
    pixelGridThreshold: clampFloat(config.pixelGridThreshold, GRID_THRESHOLD_RANGE.min, GRID_THRESHOLD_RANGE.max, defaults.pixelGridThreshold),
    theme: THEMES.includes(config.theme) ? config.theme : defaults.theme,
    windowSize: config.windowSize
      ? { width: clampInt(config.windowSize.width, 1, 100_000, 1440), height: clampInt(config.windowSize.height, 1, 100_000, 900) }
      : null,
    customResolutionPresets: config.customResolutionPresets.map(cleanPreset).filter((p): p is ResolutionPreset => p !== null),
    canvasBgMode: (BG_MODES as readonly string[]).includes(config.canvasBgMode) ? config.canvasBgMode : defaults.canvasBgMode,
    canvasBgColor: isHexColor(config.canvasBgColor) ? config.canvasBgColor.toLowerCase() : defaults.canvasBgColor,
  };
}

/** Quality on the dialogs' 1–100 scale back to the stored field. */
export function withExportDefaults(config: AppConfig, d: Partial<ExportDefaults>): AppConfig {
  return {
    ...config,
    defaultFormat: d.format ?? config.defaultFormat,
    defaultQuality: d.quality !== undefined ? clampInt(d.quality, 1, 100, 85) : config.defaultQuality,
    defaultPngCompression: d.pngCompression !== undefined ? clampInt(d.pngCompression, 0, 9, 6) : config.defaultPngCompression,
    defaultExportDir: d.folder !== undefined ? d.folder : config.defaultExportDir,
  };
}

export const WINDOW_MIN = { width: 960, height: 640 } as const;

/** The remembered window size to apply at start, or null when there is none worth applying. */
export function windowSizeToApply(config: AppConfig, current: { width: number; height: number }): { width: number; height: number } | null {
  const size = config.windowSize;
  if (!size) return null;
  const width = Math.max(WINDOW_MIN.width, size.width);
  const height = Math.max(WINDOW_MIN.height, size.height);
  if (Math.abs(width - current.width) < 2 && Math.abs(height - current.height) < 2) return null;
  return { width, height };
}
