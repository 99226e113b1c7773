// The page's entry. The interface's language is settled before any of the
// application's modules load, since several of them copy their texts out of
// `t` when they are first evaluated; only then is the application imported
// and mounted.
import { createApp } from 'vue';
import './styles/theme.css';
import { connectBridge, isMockBridge } from './bridge/native';
import { LANGUAGE_CHOICES, applyLanguageChoice, type LanguageChoice } from './i18n';
import { readLanguageChoice } from './i18n/choice';

/** In a plain browser, where there is no store, ?lang=en or ?lang=zh-CN picks the language. */
function developmentChoice(): LanguageChoice | null {
  if (!isMockBridge()) return null;
  const asked = new URLSearchParams(location.search).get('lang');
  return LANGUAGE_CHOICES.find((c) => c === asked) ?? null;
}

async function start(): Promise<void> {
  await connectBridge();
  const choice = developmentChoice() ?? (await readLanguageChoice());
  applyLanguageChoice(choice, navigator.language);
  const [{ default: App }, { reopenAfterReload }] = await Promise.all([import('./App.vue'), import('./i18n/switch')]);
  createApp(App).mount('#app');
  await reopenAfterReload();
}

void start();
