// The size an export will write, shown in its dialog while the user chooses
// the settings. The program measures it in the background (the shell's
// export.estimate_* operations, on a worker thread of their own); the page
// never waits for it.
import { getCurrentInstance, onBeforeUnmount, reactive, watch } from 'vue';
import { call } from '../bridge/commands';
import { CommandFailure, failureText } from '../bridge/errors';
import type { ExportConfig, SizeEstimate, SliceEstimateArgs } from '../bridge/types';

export type EstimateRequest = { kind: 'image'; config: ExportConfig } | { kind: 'slices'; args: SliceEstimateArgs };

export interface EstimateState {
  /** An estimate of the current settings is on its way. */
  pending: boolean;
  /** The estimate of the current settings; null while it is on its way, or when there is none. */
  result: SizeEstimate | null;
  /** Why there is none, in the interface's language. */
  error: string;
}

/** How long the settings must stay put before an estimate is asked for: a slider sends a value at every step. */
export const ESTIMATE_PAUSE_MS = 250;

/** The program's text for an estimate stopped because a newer one started. */
const CANCELLED = '已取消';

/**
 * Keeps `state` to the estimate of the latest request. A changed request
 * stops the estimate running (the program keeps the decoded source for the
 * next one) and asks again after a pause; an answer that comes for an older
 * request is dropped.
 */
export class EstimateRunner {
  readonly state: EstimateState = reactive({ pending: false, result: null, error: '' });
  private generation = 0;
  private key = '';
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** An estimate has been asked for and has not answered. */
  private inFlight = false;
  /** An estimate has been asked for since the last time the program was told to let go of the source. */
  private asked = false;

  update(request: EstimateRequest | null): void {
    const key = request ? JSON.stringify(request) : '';
    if (key === this.key) return;
    this.key = key;
    this.generation += 1;
    this.clearTimer();
    if (!request && this.asked) {
      // Nothing more to estimate (the export starts): the program lets go
      // of the source it kept, which the export is about to decode itself.
      this.asked = false;
      this.inFlight = false;
      void call('export.cancel_estimate', {}).catch(() => {});
    } else if (this.inFlight) {
      this.inFlight = false;
      void call('export.cancel_estimate', { keepSource: true }).catch(() => {});
    }
    this.state.result = null;
    this.state.error = '';
    this.state.pending = request !== null;
    if (!request) return;
    const generation = this.generation;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.run(request, generation);
    }, ESTIMATE_PAUSE_MS);
  }

  /** Stops for good (the dialog closes, or the export starts): the program lets go of the source it kept. */
  stop(): void {
    this.generation += 1;
    this.key = '';
    this.clearTimer();
    this.inFlight = false;
    this.asked = false;
    this.state.pending = false;
    void call('export.cancel_estimate', {}).catch(() => {});
  }

  private async run(request: EstimateRequest, generation: number): Promise<void> {
    this.inFlight = true;
    this.asked = true;
    try {
      const result =
        request.kind === 'image' ? await call('export.estimate_image', { config: request.config }) : await call('export.estimate_slices', request.args);
      if (generation !== this.generation) return;
      this.state.result = result;
      this.state.error = '';
    } catch (reason) {
      if (generation !== this.generation) return;
      // Stopped by someone else's newer estimate: nothing to say.
      this.state.error = reason instanceof CommandFailure && reason.text === CANCELLED ? '' : failureText(reason);
    } finally {
      if (generation === this.generation) {
        this.inFlight = false;
        this.state.pending = false;
      }
    }
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

/** An estimate that follows `request` for as long as the calling component lives. */
export function useSizeEstimate(request: () => EstimateRequest | null): EstimateState {
  const runner = new EstimateRunner();
  watch(request, (value) => runner.update(value), { immediate: true });
  if (getCurrentInstance()) onBeforeUnmount(() => runner.stop());
  return runner.state;
}
