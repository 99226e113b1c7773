import { zhCN, type Messages } from './zh-CN';

/** The active language's texts. */
export const t: Messages = zhCN;
