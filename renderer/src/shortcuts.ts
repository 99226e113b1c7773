// The keyboard map: one table drives both the key handling and the
// shortcuts page.
import { applyCrop, openExport, openWithDialog } from './actions';
import { t } from './i18n';
import { crop, setCropRect } from './state/crop';
import { actualSize, fitImage, zoomStep } from './state/viewport';
import { openPage, selectTool, ui } from './state/tools';

export interface Shortcut {
  group: keyof typeof t.shortcuts.groups;
  keys: string[];
  label: string;
  /** Matches a key event; absent for entries that only document pointer gestures. */
  match?: (e: KeyboardEvent) => boolean;
  run?: () => void;
}

const ctrl = (e: KeyboardEvent) => e.ctrlKey || e.metaKey;
const plain = (e: KeyboardEvent) => !e.ctrlKey && !e.metaKey && !e.altKey;
const K = t.shortcuts.keys;

export const SHORTCUTS: Shortcut[] = [
  { group: 'file', keys: ['Ctrl', 'O'], label: t.shortcuts.open, match: (e) => ctrl(e) && e.key.toLowerCase() === 'o', run: () => void openWithDialog() },
  { group: 'file', keys: ['Ctrl', 'E'], label: t.shortcuts.export, match: (e) => ctrl(e) && !e.shiftKey && e.key.toLowerCase() === 'e', run: openExport },
  { group: 'tools', keys: ['H'], label: t.shortcuts.hand, match: (e) => plain(e) && e.key.toLowerCase() === 'h', run: () => selectTool('hand') },
  { group: 'tools', keys: ['C'], label: t.shortcuts.crop, match: (e) => plain(e) && e.key.toLowerCase() === 'c', run: () => selectTool('crop') },
  { group: 'tools', keys: [K.space, K.drag], label: t.shortcuts.pan },
  { group: 'tools', keys: [K.middle, K.drag], label: t.shortcuts.panMiddle },
  { group: 'view', keys: ['Ctrl', '+'], label: t.shortcuts.zoomIn, match: (e) => (ctrl(e) || plain(e)) && (e.key === '+' || e.key === '='), run: () => zoomStep(1) },
  { group: 'view', keys: ['Ctrl', '-'], label: t.shortcuts.zoomOut, match: (e) => (ctrl(e) || plain(e)) && (e.key === '-' || e.key === '_'), run: () => zoomStep(-1) },
  { group: 'view', keys: ['Ctrl', '0'], label: t.shortcuts.fit, match: (e) => ctrl(e) && e.key === '0', run: () => fitImage(true) },
  { group: 'view', keys: ['Ctrl', '1'], label: t.shortcuts.actual, match: (e) => ctrl(e) && e.key === '1', run: () => actualSize() },
  { group: 'view', keys: [K.wheel], label: t.shortcuts.wheelZoom },
  { group: 'view', keys: ['Shift', K.wheel], label: t.shortcuts.wheelPanX },
  { group: 'view', keys: ['Alt', K.wheel], label: t.shortcuts.wheelPanY },
  { group: 'view', keys: ['Tab'], label: t.shortcuts.togglePanel, match: (e) => plain(e) && !e.shiftKey && e.key === 'Tab', run: () => (ui.panelVisible = !ui.panelVisible) },
  { group: 'edit', keys: ['Enter'], label: t.shortcuts.applyCrop, match: (e) => plain(e) && e.key === 'Enter' && ui.tool === 'crop' && crop.rect !== null, run: () => void applyCrop() },
  { group: 'edit', keys: ['Esc'], label: t.shortcuts.clearCrop, match: (e) => e.key === 'Escape', run: () => setCropRect(null) },
  { group: 'app', keys: ['Ctrl', ','], label: t.shortcuts.settings, match: (e) => ctrl(e) && e.key === ',', run: () => openPage('settings') },
  { group: 'app', keys: ['F1'], label: t.shortcuts.shortcuts, match: (e) => e.key === 'F1', run: () => openPage('shortcuts') },
];

function typingInField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el) return false;
  return el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName);
}

/** Handles a key press for the main screen; returns whether it was used. */
export function handleShortcut(e: KeyboardEvent): boolean {
  if (ui.exportOpen || ui.page) {
    if (e.key === 'Escape') {
      ui.exportOpen = false;
      ui.page = null;
      return true;
    }
    return false;
  }
  if (typingInField(e.target) && !ctrl(e)) return false;
  for (const s of SHORTCUTS) {
    if (s.match && s.run && s.match(e)) {
      s.run();
      return true;
    }
  }
  return false;
}
