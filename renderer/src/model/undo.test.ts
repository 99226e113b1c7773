import { describe, expect, it } from 'vitest';
import { UndoStack } from './undo';

/** Runs a script of edits on a number; "e:<value>:<group>" edits, "u" undoes, "r" redoes, "c" closes the group. */
function run(script: string[]): { value: number; history: number[] } {
  const stack = new UndoStack<number>(3);
  let value = 0;
  const history: number[] = [];
  for (const step of script) {
    const [op, arg, group] = step.split(':');
    if (op === 'e') {
      stack.record(value, group || null);
      value = Number(arg);
    } else if (op === 'u') value = stack.undo(value) ?? value;
    else if (op === 'r') value = stack.redo(value) ?? value;
    else if (op === 'c') stack.closeGroup();
    history.push(value);
  }
  return { value, history };
}

describe('UndoStack', () => {
  it.each<[string, string[], number]>([
    ['undo goes back one edit', ['e:1', 'e:2', 'u'], 1],
    ['undo past the start stays at the start', ['e:1', 'u', 'u'], 0],
    ['redo replays an undone edit', ['e:1', 'e:2', 'u', 'u', 'r'], 1],
    ['a new edit drops the redo steps', ['e:1', 'e:2', 'u', 'e:5', 'r'], 5],
    ['a drag is one step', ['e:1', 'e:2:drag', 'e:3:drag', 'e:4:drag', 'u'], 1],
    ['a closed group starts a new step', ['e:1:nudge', 'e:2:nudge', 'c', 'e:3:nudge', 'u'], 2],
    ['ungrouped edits never merge', ['e:1', 'e:2', 'e:3', 'u', 'u'], 1],
    ['an undo ends the group', ['e:1:k', 'e:2:k', 'u', 'e:3:k', 'e:4:k', 'u'], 0],
    ['the oldest steps fall off past the limit', ['e:1', 'e:2', 'e:3', 'e:4', 'u', 'u', 'u', 'u'], 1],
  ])('%s', (_name, script, expected) => {
    expect(run(script).value).toBe(expected);
  });
});
