// The interface's language. It is settled once, before the application's
// modules load (see main.ts), because several of them copy texts out of `t`
// when they are first evaluated (the shortcut table, tool lists); changing
// the language later therefore means reloading the page.
import { en } from './en';
import { zhCN, type Messages } from './zh-CN';

export type { Messages };

/** A language the interface is written in. */
export type Language = 'zh-CN' | 'en';
/** What the user chose in the settings: a language, or the system's. */
export type LanguageChoice = 'auto' | Language;
export const LANGUAGE_CHOICES: readonly LanguageChoice[] = ['auto', 'zh-CN', 'en'];

const MESSAGES: Record<Language, Messages> = { 'zh-CN': zhCN, en };

/** The active language's texts. Reassigned only by setLanguage, before the application starts. */
export let t: Messages = zhCN;
/** The active language. */
export let language: Language = 'zh-CN';
/** The choice the active language came from, as the settings page shows it. */
export let languageChoice: LanguageChoice = 'auto';

/** Makes `lang` the interface's language and tells the document, for fonts and assistive tools. */
export function setLanguage(lang: Language): void {
  language = lang;
  t = MESSAGES[lang];
  if (typeof document !== 'undefined') document.documentElement.lang = lang;
}

/**
 * The language that follows the system's: Chinese for any Chinese tag
 * ("zh", "zh-CN", "zh-Hant-TW", also written with underscores), English for
 * everything else, including the "C" that WebKit reports for the C locale.
 */
export function systemLanguage(tag: string | null | undefined): Language {
  return /^zh(?:$|[-_])/i.test((tag ?? '').trim()) ? 'zh-CN' : 'en';
}

/** The language a choice stands for, given the system's language tag. */
export function resolveLanguage(choice: LanguageChoice, systemTag: string | null | undefined): Language {
  return choice === 'auto' ? systemLanguage(systemTag) : choice;
}

/** Starts the interface in the language `choice` stands for; returns that language. */
export function applyLanguageChoice(choice: LanguageChoice, systemTag: string | null | undefined): Language {
  languageChoice = choice;
  setLanguage(resolveLanguage(choice, systemTag));
  return language;
}

/** The page-store record that keeps the choice (config.json keeps only the program's own settings). */
export const INTERFACE_STORE = 'interface';

/** The choice kept in the stored record's text; anything unreadable counts as "auto". */
export function parseLanguageChoice(text: string | null | undefined): LanguageChoice {
  if (!text) return 'auto';
  try {
    const record: unknown = JSON.parse(text);
    const value = record && typeof record === 'object' ? (record as { language?: unknown }).language : undefined;
    return LANGUAGE_CHOICES.find((c) => c === value) ?? 'auto';
  } catch {
    return 'auto';
  }
}

/** The stored record's text for a choice. */
export function languageChoiceText(choice: LanguageChoice): string {
  return JSON.stringify({ language: choice });
}
