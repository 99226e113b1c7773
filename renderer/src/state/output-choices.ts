// The output settings chosen in the export dialogs, shared by both and kept
// while the program runs, so that a choice made for one export is there for
// the next.
import { reactive } from 'vue';
import { defaultOutputChoices, type OutputChoices } from '../model/output-options';

export const outputChoices: OutputChoices = reactive(defaultOutputChoices());
