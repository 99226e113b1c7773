// Every rejection of a bridge call becomes a CommandFailure that keeps the text
// exactly as the program or the shell wrote it. What the user sees is that
// text in the interface's language (failureText): every caught failure passes
// through it on its way to a notice, a dialog or a panel, which makes it the
// place where the program's Chinese texts become English ones. Failure texts
// that arrive as data rather than as a rejection (each slice's failure in a
// batch export's summary) are passed through it where they are shown.
import { language } from '../i18n';
import { localiseFailure } from '../model/failure-texts';

export class CommandFailure extends Error {
  readonly text: string;
  readonly command: string;

  constructor(command: string, text: string) {
    super(text);
    this.name = 'CommandFailure';
    this.command = command;
    this.text = text;
  }
}

export function toFailure(command: string, reason: unknown): CommandFailure {
  if (reason instanceof CommandFailure) return reason;
  if (typeof reason === 'string') return new CommandFailure(command, reason);
  if (reason instanceof Error) return new CommandFailure(command, reason.message);
  return new CommandFailure(command, String(reason));
}

/** The text to show for anything caught around a bridge call, in the interface's language. */
export function failureText(reason: unknown): string {
  return localiseFailure(rawText(reason), language);
}

function rawText(reason: unknown): string {
  if (reason instanceof CommandFailure) return reason.text;
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}
