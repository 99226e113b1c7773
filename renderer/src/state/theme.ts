// Applies the configured theme to the document; "auto" follows the system
// and changes with it while the program runs.
import { computed, ref, watchEffect } from 'vue';
import { call } from '../bridge/commands';
import { settings } from './settings';

const media = window.matchMedia('(prefers-color-scheme: dark)');
const systemDark = ref(media.matches);

media.addEventListener('change', () => {
  systemDark.value = media.matches;
});

/** The shell knows the desktop's theme even where the web view's media query does not follow it. */
async function askShell(): Promise<void> {
  try {
    systemDark.value = (await call('window.theme', {})) === 'dark';
  } catch {
    // keep what the media query says
  }
}

export const isDark = computed(() => (settings.config.theme === 'auto' ? systemDark.value : settings.config.theme === 'dark'));

export function installTheme(): void {
  watchEffect(() => {
    document.documentElement.dataset.theme = isDark.value ? 'dark' : 'light';
  });
  void askShell();
  window.addEventListener('focus', () => void askShell());
}
