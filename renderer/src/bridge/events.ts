import { nativeBridge } from './native';
import type { DragPayload, SliceExportProgress } from './types';

export type Events = {
  'slice-export-progress': SliceExportProgress;
  'drag-enter': DragPayload;
  'drag-leave': null;
  'drag-drop': DragPayload;
  /** The window system asked to close the window while the page guards it. */
  'close-requested': null;
};

/** Registers a handler for a named event; returns the function that removes it. */
export function listen<K extends keyof Events>(name: K, handler: (payload: Events[K]) => void): () => void {
  return nativeBridge().listen(name, (payload) => handler(payload as Events[K]));
}
