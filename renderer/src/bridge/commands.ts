// Typed calls to the program's commands and the shell's operations. Components
// use these functions and never the injected bridge object itself.
import { nativeBridge } from './native';
import { toFailure } from './errors';
import type {
  AppConfig,
  CropResult,
  ExportConfig,
  ExportResult,
  FileFilter,
  ImageMetadata,
  MonitorInfo,
  ResizeConfig,
  ResizeResult,
  SliceExportArgs,
  SliceExportResult,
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

  'opener.open_url': { args: { url: string }; result: null };
  'opener.reveal_item': { args: { path: string }; result: null };

  'app.name': { args: None; result: string };
  'app.version': { args: None; result: string };
  'app.identifier': { args: None; result: string };
  'app.shell_version': { args: None; result: string };

  'path.join': { args: { paths: string[] }; result: string };
  'path.dirname': { args: { path: string }; result: string };
  'path.basename': { args: { path: string; ext?: string }; result: string };
  'path.extname': { args: { path: string }; result: string };
  'path.picture_dir': { args: None; result: string };
};

export type CallName = keyof Calls;

/** Calls a command or shell operation; a rejection becomes a CommandFailure. */
export async function call<K extends CallName>(name: K, args: Calls[K]['args']): Promise<Calls[K]['result']> {
  try {
    return (await nativeBridge().invoke(name, args as Record<string, unknown>)) as Calls[K]['result'];
  } catch (reason) {
    throw toFailure(name, reason);
  }
}

/** The file's bytes, carried without a JSON array of numbers. */
export async function readImageBytes(path: string): Promise<ArrayBuffer> {
  try {
    return await nativeBridge().invokeBinary('read_image_bytes', { path });
  } catch (reason) {
    throw toFailure('read_image_bytes', reason);
  }
}
