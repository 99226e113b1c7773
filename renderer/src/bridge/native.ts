// The object the desktop shell injects before the page's scripts. Outside the
// shell (a plain browser, the Vite dev server) a small stand-in takes its place
// so that the page can be developed and photographed.
import { createMockBridge } from './mock';

export interface VantiloBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  invokeBinary(name: string, args?: Record<string, unknown>): Promise<ArrayBuffer>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    vantilo?: VantiloBridge;
  }
}

let instance: VantiloBridge | null = null;

export function nativeBridge(): VantiloBridge {
  if (!instance) instance = window.vantilo ?? createMockBridge();
  return instance;
}

export function isMockBridge(): boolean {
  return window.vantilo === undefined;
}
