import { reactive } from 'vue';

export type Tool = 'hand' | 'crop' | 'slice';
export type PanelTab = 'crop' | 'resize' | 'slices';
export type Page = 'settings' | 'shortcuts' | 'about';

export const ui = reactive({
  tool: 'hand' as Tool,
  spaceHeld: false,
  panelVisible: true,
  panelTab: 'crop' as PanelTab,
  page: null as Page | null,
  exportOpen: false,
  sliceExportOpen: false,
  /** The batch export of many images with one layout. */
  batchExportOpen: false,
  /** A batch export is writing files. */
  exporting: false,
  busy: '' as string,
  dragOver: false,
});

export function selectTool(tool: Tool): void {
  ui.tool = tool;
  if (tool === 'crop' || tool === 'slice') {
    ui.panelTab = tool === 'crop' ? 'crop' : 'slices';
    ui.panelVisible = true;
  }
}

export function openPage(page: Page | null): void {
  ui.page = page;
}

/** Runs a long command with the busy indicator shown. */
export async function withBusy<T>(label: string, work: () => Promise<T>): Promise<T> {
  ui.busy = label;
  try {
    return await work();
  } finally {
    ui.busy = '';
  }
}
