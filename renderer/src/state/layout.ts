// Saving the slice layout to a JSON file and loading one, through the web
// view's own file chooser and download.
import { t } from '../i18n';
import { layoutText, parseLayout } from '../slicing/layout';
import { notify } from './notices';
import { commit, exportItems, imageStem, newSlice, slices } from './slices';

export function saveLayout(): void {
  const blob = new Blob([layoutText(exportItems())], { type: 'application/json' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = `${imageStem()}.slices.json`;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
  notify('success', t.slices.layoutSaved(slices.list.length));
}

export function loadLayout(): void {
  const input = document.createElement('input');
  input.type = 'file';
  input.accept = '.json,application/json';
  input.onchange = async () => {
    const file = input.files?.[0];
    if (!file) return;
    const items = parseLayout(await file.text());
    if (!items) {
      notify('error', t.slices.layoutInvalid);
      return;
    }
    const made = items.map(({ rect, name, ...rest }) => newSlice(rect, name, rest));
    commit(made, new Set());
    notify('success', t.slices.layoutLoaded(made.length));
  };
  input.click();
}
