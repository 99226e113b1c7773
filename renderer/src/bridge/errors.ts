// Every rejection of a bridge call becomes a CommandFailure whose text is shown
// to the user exactly as the program or the shell wrote it.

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

/** The text to show for anything caught around a bridge call. */
export function failureText(reason: unknown): string {
  if (reason instanceof CommandFailure) return reason.text;
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}
