// The output settings chosen in the export dialogs, shared by both and kept
// while the program runs, so that a choice made for one export is there for
// the next. The slice export's coordinates file and trim are kept the same way.
import { reactive } from 'vue';
import { defaultOutputChoices, type OutputChoices } from '../model/output-options';
import { defaultSliceExtras, type SliceExtrasChoices } from '../model/slice-extras';

export const outputChoices: OutputChoices = reactive(defaultOutputChoices());

export const sliceExtras: SliceExtrasChoices = reactive(defaultSliceExtras());
