// Reading and keeping the user's language choice in the program's page store.
import { call } from '../bridge/commands';
import { INTERFACE_STORE, languageChoiceText, parseLanguageChoice, type LanguageChoice } from './index';

/**
 * How long the start waits for the stored choice. The store answers from a
 * small local file in a few milliseconds; the limit only matters when the
 * program does not answer at all, and then the window should still appear
 * promptly, in the system's language.
 */
const READ_TIMEOUT_MS = 1500;

/** The stored choice; "auto" when nothing is stored or the store cannot be reached in time. */
export async function readLanguageChoice(timeoutMs = READ_TIMEOUT_MS): Promise<LanguageChoice> {
  let timer = 0;
  const late = new Promise<null>((resolve) => {
    timer = window.setTimeout(() => resolve(null), timeoutMs);
  });
  try {
    // The stand-in bridge of a plain browser has no store and rejects the call.
    const text = await Promise.race([call('store.read', { name: INTERFACE_STORE }), late]);
    return parseLanguageChoice(text);
  } catch {
    return 'auto';
  } finally {
    window.clearTimeout(timer);
  }
}

/** Keeps the choice for the next start; a failure is the caller's to show. */
export async function saveLanguageChoice(choice: LanguageChoice): Promise<void> {
  await call('store.write', { name: INTERFACE_STORE, text: languageChoiceText(choice) });
}
