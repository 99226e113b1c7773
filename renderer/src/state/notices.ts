import { reactive } from 'vue';

export type NoticeKind = 'info' | 'success' | 'error';

export interface Notice {
  id: number;
  kind: NoticeKind;
  text: string;
  title?: string;
}

let nextId = 1;
export const notices = reactive<Notice[]>([]);

/** Shows a message; errors stay until dismissed, others fade after a few seconds. */
export function notify(kind: NoticeKind, text: string, title?: string): void {
  const id = nextId++;
  notices.push(title === undefined ? { id, kind, text } : { id, kind, text, title });
  if (kind !== 'error') setTimeout(() => dismiss(id), 3500);
  while (notices.length > 5) notices.shift();
}

export function dismiss(id: number): void {
  const at = notices.findIndex((n) => n.id === id);
  if (at >= 0) notices.splice(at, 1);
}
