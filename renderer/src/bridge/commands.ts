// Typed calls to the program's commands and the shell's operations. Components
// use these functions and never the injected bridge object itself.
import { nativeBridge, standInBridge } from './native';
import { toFailure } from './errors';
import type {
  AppConfig,
  CropResult,
  DocumentInfo,
  QuickLookInfo,
  ExportConfig,
  ExportResult,
  FileFilter,
  ImageMetadata,
  MonitorInfo,
  PixelSample,
  ResizeConfig,
  ResizeResult,
  SizeEstimate,
  SliceEstimateArgs,
  SliceExportArgs,
  SliceExportResult,
  SliceTemplate,
  TemplateStore,
} from './types';

type None = Record<string, never>;
type Size = { width: number; height: number };

export type Calls = {
  open_image: { args: { path: string }; result: ImageMetadata };
  crop_image: { args: { sourcePath: string; x: number; y: number; width: number; height: number }; result: CropResult };
  export_image: { args: { config: ExportConfig }; result: ExportResult };
  resize_image: { args: { config: ResizeConfig }; result: ResizeResult };
  export_slices: { args: SliceExportArgs; result: SliceExportResult };
  load_config: { args: None; result: AppConfig };
  save_config: { args: { config: AppConfig }; result: null };

  'window.minimize': { args: None; result: null };
  'window.maximize': { args: None; result: null };
  'window.unmaximize': { args: None; result: null };
  'window.toggle_maximize': { args: None; result: null };
  'window.close': { args: None; result: null };
  'window.set_close_guard': { args: { guard: boolean }; result: null };
  'window.center': { args: None; result: null };
  'window.set_focus': { args: None; result: null };
  'window.start_dragging': { args: None; result: null };
  'window.set_size': { args: Size; result: null };
  'window.is_maximized': { args: None; result: boolean };
  'window.inner_size': { args: None; result: Size };
  'window.scale_factor': { args: None; result: number };
  'window.theme': { args: None; result: 'light' | 'dark' };
  'window.current_monitor': { args: None; result: MonitorInfo | null };

  'dialog.message': { args: { message: string; title?: string; kind?: 'info' | 'warning' | 'error' }; result: null };
  'dialog.confirm': { args: { message: string; title?: string }; result: boolean };
  'dialog.open': {
    args: { title?: string; defaultPath?: string; multiple?: boolean; directory?: boolean; filters?: FileFilter[] };
    result: string | string[] | null;
  };
  'dialog.save': { args: { title?: string; defaultPath?: string; filters?: FileFilter[] }; result: string | null };

  'document.open': { args: { path: string }; result: DocumentInfo };
  'document.quick_look': { args: { path: string; width: number; height: number }; result: QuickLookInfo | null };
  'document.close': { args: { id: string }; result: null };
  'document.pixel': { args: { id: string; x: number; y: number }; result: PixelSample };

  'export.cancel': { args: None; result: null };
  'export.estimate_image': { args: { config: ExportConfig }; result: SizeEstimate };
  'export.estimate_slices': { args: SliceEstimateArgs; result: SizeEstimate };
  'export.cancel_estimate': { args: { keepSource?: boolean }; result: null };
  'store.read': { args: { name: string }; result: string | null };
  'store.write': { args: { name: string; text: string }; result: null };
  'store.remove': { args: { name: string }; result: null };
  'store.list': { args: None; result: Array<{ name: string; size: number; modified: number }> };
  'file.stamp': { args: { path: string }; result: { size: number; modified: number } };
  /** The regular files directly in a folder, full paths sorted by name. */
  'file.list_folder': { args: { path: string }; result: string[] };
  'layout.read': { args: { path: string }; result: string };
  'layout.write': { args: { path: string; text: string }; result: null };
  'templates.list': { args: None; result: TemplateStore };
  'templates.save': { args: { template: SliceTemplate; replace: boolean }; result: TemplateStore };
  'templates.rename': { args: { from: string; to: string }; result: TemplateStore };
  'templates.delete': { args: { name: string }; result: TemplateStore };
  'templates.export': { args: { names: string[]; path: string }; result: Record<string, never> };
  'templates.import': { args: { path: string }; result: TemplateStore & { added: string[] } };

  'opener.open_url': { args: { url: string }; result: null };
  'opener.reveal_item': { args: { path: string }; result: null };

  'app.name': { args: None; result: string };
  'app.version': { args: None; result: string };
  'app.identifier': { args: None; result: string };
  'app.shell_version': { args: None; result: string };
  'app.data_folders': { args: None; result: { config: string; cache: string; portable: boolean } };
  /** The files the program was started with ("Open with"); given out once. */
  'app.launch_files': { args: None; result: string[] };

  'path.join': { args: { paths: string[] }; result: string };
  'path.dirname': { args: { path: string }; result: string };
  'path.basename': { args: { path: string; ext?: string }; result: string };
  'path.extname': { args: { path: string }; result: string };
  'path.picture_dir': { args: None; result: string };
};

export type CallName = keyof Calls;

/** True when the page runs without the desktop shell, on the stand-in bridge. */
export { isMockBridge } from './native';

/** The stand-in's demo file, which development URLs open; null inside the desktop shell. */
export function standInDemoPath(): string | null {
  return standInBridge()?.demoPath ?? null;
}

/** Calls a command or shell operation; a rejection becomes a CommandFailure. */
export async function call<K extends CallName>(name: K, args: Calls[K]['args']): Promise<Calls[K]['result']> {
  try {
    return (await nativeBridge().invoke(name, args as Record<string, unknown>)) as Calls[K]['result'];
  } catch (reason) {
    throw toFailure(name, reason);
  }
}

/**
 * One tile of an open document's pyramid, made a bitmap. The program sends it
 * as an image file (an exact PNG at level 0, a JPEG for some reduced tiles),
 * which the web view's own decoders read far faster than any script could.
 */
export async function loadTile(
  id: string,
  level: number,
  column: number,
  row: number,
  x: number,
  y: number,
  width: number,
  height: number,
): Promise<ImageBitmap> {
  const standIn = standInBridge();
  if (standIn) return standIn.tile(id, level, x, y, width, height);
  const response = await fetch(`/__vantilo/tile/${encodeURIComponent(id)}/${level}/${column}/${row}`);
  if (!response.ok) throw new Error(`tile ${level}/${column}/${row}: ${response.status} ${await response.text()}`);
  // No colour management: the samples are drawn as the program made them.
  const bitmap = await createImageBitmap(await response.blob(), { premultiplyAlpha: 'default', colorSpaceConversion: 'none' });
  if (bitmap.width !== width || bitmap.height !== height) {
    bitmap.close();
    throw new Error(`tile ${level}/${column}/${row}: ${bitmap.width} × ${bitmap.height} instead of ${width} × ${height}`);
  }
  return bitmap;
}

/** The 8-bit RGBA pixels of a rectangle of an open document, for the page's own analyses. */
export async function loadRegion(id: string, x: number, y: number, width: number, height: number): Promise<Uint8ClampedArray> {
  const standIn = standInBridge();
  if (standIn) return standIn.region(id, x, y, width, height);
  const response = await fetch(`/__vantilo/region/${encodeURIComponent(id)}/${x}/${y}/${width}/${height}`);
  if (!response.ok) throw toFailure('region', `${response.status} ${await response.text()}`);
  const bytes = await response.arrayBuffer();
  if (bytes.byteLength !== width * height * 4) throw toFailure('region', `${bytes.byteLength} bytes for ${width} × ${height}`);
  return new Uint8ClampedArray(bytes);
}
