// The configuration as the page holds it: loaded once, changed by the
// settings page and the panels, saved at once after every change.
import { computed, reactive } from 'vue';
import { call } from '../bridge/commands';
import { failureText } from '../bridge/errors';
import type { AppConfig } from '../bridge/types';
import { configForSaving, defaultConfig, exportDefaults, viewSettings } from '../model/config';
import { notify } from './notices';

export const settings = reactive({ config: defaultConfig(), loaded: false });

export const view = computed(() => viewSettings(settings.config));
export const exportSettings = computed(() => exportDefaults(settings.config));

/**
 * Loads the configuration. A damaged file is reported by the program with
 * its own text; the page then carries on with the defaults and returns that
 * text so it can be shown once.
 */
export async function loadSettings(): Promise<string | null> {
  try {
    settings.config = await call('load_config', {});
    return null;
  } catch (reason) {
    settings.config = defaultConfig();
    return failureText(reason);
  } finally {
    settings.loaded = true;
  }
}

let saving: Promise<void> = Promise.resolve();

/** Applies a change at once and saves the whole record; saves run one after another. */
export function updateConfig(patch: Partial<AppConfig>): Promise<void> {
  settings.config = configForSaving({ ...settings.config, ...patch });
  const snapshot = settings.config;
  saving = saving.then(async () => {
    try {
      await call('save_config', { config: snapshot });
    } catch (reason) {
      notify('error', failureText(reason));
    }
  });
  return saving;
}
