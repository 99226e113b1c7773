// Changing the language while the window is open. Texts are copied out of
// `t` when modules first load, so the page is reloaded in the new language;
// the open image is opened again afterwards and the program's automatic
// keeping of work brings back its slices and crop area.
import { flushAutosave } from '../state/autosave';
import { openPath } from '../actions';
import { original } from '../state/image';
import { settings } from '../state/settings';
import { saveLanguageChoice } from './choice';
import { applyLanguageChoice, language, resolveLanguage, type LanguageChoice } from './index';

/** The session entry naming the image to open again once the reloaded page is up. */
const REOPEN_KEY = 'vantilo.reopen';

/**
 * Keeps `choice` and, when it changes the language shown, reloads the page.
 * Returns whether a reload was started. Saving failures are thrown.
 */
export async function changeLanguage(choice: LanguageChoice): Promise<boolean> {
  await saveLanguageChoice(choice);
  if (resolveLanguage(choice, navigator.language) === language) {
    // The texts stay as they are; only the choice the settings page shows changes.
    applyLanguageChoice(choice, navigator.language);
    return false;
  }
  await flushAutosave();
  const path = original.value?.meta.path;
  try {
    if (path) sessionStorage.setItem(REOPEN_KEY, path);
  } catch {
    // Without session storage the reloaded window starts empty, as at start-up.
  }
  location.reload();
  return true;
}

/** After a reload for a language change: opens the image that was open before. */
export async function reopenAfterReload(): Promise<void> {
  let path: string | null = null;
  try {
    path = sessionStorage.getItem(REOPEN_KEY);
    sessionStorage.removeItem(REOPEN_KEY);
  } catch {
    return;
  }
  if (!path) return;
  // Opening records the file in the recent list, which saves the whole
  // configuration: wait until it has been read, or the defaults would be saved.
  while (!settings.loaded) await new Promise((resolve) => setTimeout(resolve, 20));
  await openPath(path);
}
