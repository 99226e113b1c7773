// The keyboard map: one table drives both the key handling and the
// shortcuts page.
import { applyCrop, openExport, openWithDialog } from './actions';
import { t } from './i18n';
import { crop, setCropRect } from './state/crop';
import { actualSize, fitImage, zoomStep } from './state/viewport';
import { openPage, selectTool, ui } from './state/tools';
import { endEditGroup, redo, undo } from './state/history';
import { duplicateSelected, moveSelected, removeSelected, select, selectAll, slices } from './state/slices';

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
  { group: 'tools', keys: ['S'], label: t.shortcuts.slice, match: (e) => plain(e) && e.key.toLowerCase() === 's', run: () => selectTool('slice') },
  { group: 'tools', keys: [K.space, K.drag], label: t.shortcuts.pan },
  { group: 'tools', keys: [K.middle, K.drag], label: t.shortcuts.panMiddle },
  {
    group: 'view',
    keys: ['Ctrl', '+'],
    label: t.shortcuts.zoomIn,
    match: (e) => (ctrl(e) || plain(e)) && (e.key === '+' || e.key === '='),
    run: () => zoomStep(1),
  },
  {
    group: 'view',
    keys: ['Ctrl', '-'],
    label: t.shortcuts.zoomOut,
    match: (e) => (ctrl(e) || plain(e)) && (e.key === '-' || e.key === '_'),
    run: () => zoomStep(-1),
  },
  { group: 'view', keys: ['Ctrl', '0'], label: t.shortcuts.fit, match: (e) => ctrl(e) && e.key === '0', run: () => fitImage(true) },
  { group: 'view', keys: ['Ctrl', '1'], label: t.shortcuts.actual, match: (e) => ctrl(e) && e.key === '1', run: () => actualSize() },
  { group: 'view', keys: [K.wheel], label: t.shortcuts.wheelZoom },
  { group: 'view', keys: ['Shift', K.wheel], label: t.shortcuts.wheelPanX },
  { group: 'view', keys: ['Alt', K.wheel], label: t.shortcuts.wheelPanY },
  {
    group: 'view',
    keys: ['Tab'],
    label: t.shortcuts.togglePanel,
    match: (e) => plain(e) && !e.shiftKey && e.key === 'Tab',
    run: () => (ui.panelVisible = !ui.panelVisible),
  },
  { group: 'edit', keys: ['Ctrl', 'Z'], label: t.shortcuts.undo, match: (e) => ctrl(e) && !e.shiftKey && e.key.toLowerCase() === 'z', run: undo },
  { group: 'edit', keys: ['Ctrl', 'Shift', 'Z'], label: t.shortcuts.redo, match: (e) => ctrl(e) && e.shiftKey && e.key.toLowerCase() === 'z', run: redo },
  { group: 'edit', keys: ['Ctrl', 'Y'], label: t.shortcuts.redo, match: (e) => ctrl(e) && e.key.toLowerCase() === 'y', run: redo },
  { group: 'slices', keys: [K.drag], label: t.shortcuts.sliceDraw },
  { group: 'slices', keys: ['Shift', K.click], label: t.shortcuts.sliceToggle },
  { group: 'slices', keys: ['Shift', K.drag], label: t.shortcuts.sliceMarquee },
  {
    group: 'slices',
    keys: ['Ctrl', 'A'],
    label: t.shortcuts.sliceAll,
    match: (e) => ctrl(e) && e.key.toLowerCase() === 'a' && ui.tool === 'slice',
    run: selectAll,
  },
  {
    group: 'slices',
    keys: ['Ctrl', 'D'],
    label: t.shortcuts.sliceDuplicate,
    match: (e) => ctrl(e) && e.key.toLowerCase() === 'd' && slices.selected.size > 0,
    run: () => duplicateSelected(),
  },
  {
    group: 'slices',
    keys: ['Delete'],
    label: t.shortcuts.sliceDelete,
    match: (e) => (e.key === 'Delete' || e.key === 'Backspace') && slices.selected.size > 0,
    run: removeSelected,
  },
  {
    group: 'slices',
    keys: ['←', '↑', '→', '↓'],
    label: t.shortcuts.sliceNudge,
    match: (e) => !ctrl(e) && !e.shiftKey && nudgeOf(e) !== null && slices.selected.size > 0 && ui.tool === 'slice',
  },
  {
    group: 'slices',
    keys: ['Shift', '←', '↑', '→', '↓'],
    label: t.shortcuts.sliceNudge10,
    match: (e) => !ctrl(e) && e.shiftKey && nudgeOf(e) !== null && slices.selected.size > 0 && ui.tool === 'slice',
  },
  {
    group: 'edit',
    keys: ['Enter'],
    label: t.shortcuts.applyCrop,
    match: (e) => plain(e) && e.key === 'Enter' && ui.tool === 'crop' && crop.rect !== null,
    run: () => void applyCrop(),
  },
  {
    group: 'edit',
    keys: ['Esc'],
    label: t.shortcuts.clearCrop,
    match: (e) => e.key === 'Escape',
    run: () => (ui.tool === 'slice' && slices.selected.size ? select([]) : setCropRect(null)),
  },
  { group: 'app', keys: ['Ctrl', ','], label: t.shortcuts.settings, match: (e) => ctrl(e) && e.key === ',', run: () => openPage('settings') },
  { group: 'app', keys: ['F1'], label: t.shortcuts.shortcuts, match: (e) => e.key === 'F1', run: () => openPage('shortcuts') },
];

const ARROWS: Record<string, [number, number]> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

function nudgeOf(e: KeyboardEvent): [number, number] | null {
  return ARROWS[e.key] ?? null;
}

/** Arrow keys move the selected slices by 1 pixel, or 10 with Shift; a held key is one undo step. */
function nudge(e: KeyboardEvent): void {
  const d = nudgeOf(e);
  if (!d) return;
  const step = e.shiftKey ? 10 : 1;
  moveSelected(d[0] * step, d[1] * step, 'nudge');
}

/** Ends the undo step of a held arrow key. */
export function handleShortcutUp(e: KeyboardEvent): void {
  if (nudgeOf(e)) endEditGroup();
}

function typingInField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el) return false;
  return el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName);
}

/** Handles a key press for the main screen; returns whether it was used. */
export function handleShortcut(e: KeyboardEvent): boolean {
  if (ui.exportOpen || ui.sliceExportOpen || ui.page) {
    if (e.key === 'Escape') {
      ui.exportOpen = false;
      ui.page = null;
      return true;
    }
    return false;
  }
  // In a text field the field's own editing keys (select all, undo, redo) win.
  if (typingInField(e.target) && (!ctrl(e) || ['a', 'z', 'y'].includes(e.key.toLowerCase()))) return false;
  for (const s of SHORTCUTS) {
    if (s.match && s.match(e)) {
      // While a crop or a scale is being applied only the view may change:
      // an edit now would land on a picture that is about to be replaced.
      if (ui.busy && s.group !== 'view') return true;
      if (s.run) s.run();
      else nudge(e);
      return true;
    }
  }
  return false;
}
