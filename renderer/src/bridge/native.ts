// The object the desktop shell injects before the page's scripts. Outside the
// shell (a plain browser, the Vite dev server) a small stand-in takes its place
// so that the page can be developed and photographed; it is loaded only then,
// so the desktop program's bundle never evaluates it.

export interface VantiloBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  invokeBinary(name: string, args?: Record<string, unknown>): Promise<ArrayBuffer>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

/** The stand-in also draws what the shell serves over its own URLs: tiles and regions of open documents. */
export interface StandInBridge extends VantiloBridge {
  tile(id: string, level: number, x: number, y: number, width: number, height: number): Promise<ImageBitmap>;
  region(id: string, x: number, y: number, width: number, height: number): Uint8ClampedArray;
  /** The demo file that the development URLs (?open) open. */
  readonly demoPath: string;
}

declare global {
  interface Window {
    vantilo?: VantiloBridge;
  }
}

let instance: VantiloBridge | null = null;
let standIn: StandInBridge | null = null;

/**
 * Settles which bridge the page talks to, before anything calls it: the
 * shell's, or in a plain browser the stand-in, which is imported only here.
 */
export async function connectBridge(): Promise<void> {
  if (instance || window.vantilo) return;
  const { createMockBridge } = await import('./mock');
  standIn = createMockBridge();
  instance = standIn;
}

export function nativeBridge(): VantiloBridge {
  if (!instance) {
    if (!window.vantilo) throw new Error('the bridge was called before connectBridge() settled it');
    instance = window.vantilo;
  }
  return instance;
}

export function isMockBridge(): boolean {
  return window.vantilo === undefined;
}

/** The stand-in bridge when the page runs without the shell (after connectBridge), else null. */
export function standInBridge(): StandInBridge | null {
  return standIn;
}
