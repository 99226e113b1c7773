import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SizeEstimate } from '../bridge/types';

// The program is replaced: estimates are held until the test answers them.
const calls = vi.hoisted(() => ({ call: vi.fn() }));
vi.mock('../bridge/commands', () => calls);

const { ESTIMATE_PAUSE_MS, EstimateRunner } = await import('./estimate');
const { CommandFailure } = await import('../bridge/errors');

type Pending = { name: string; args: Record<string, unknown>; resolve: (v: SizeEstimate) => void; reject: (e: unknown) => void };
let asked: Pending[];
let cancels: Array<Record<string, unknown>>;

const estimate = (totalBytes: number): SizeEstimate => ({ totalBytes, estimated: false, width: 0, height: 0, slices: [] });
const request = (quality: number) => ({
  kind: 'image' as const,
  config: { sourcePath: '/a.png', crop: null, resize: null, format: 'jpeg' as const, quality, pngCompression: null, outputPath: '', dpi: null },
});

beforeEach(() => {
  vi.useFakeTimers();
  asked = [];
  cancels = [];
  calls.call.mockImplementation((name: string, args: Record<string, unknown>) => {
    if (name === 'export.cancel_estimate') {
      cancels.push(args);
      return Promise.resolve(null);
    }
    return new Promise((resolve, reject) => asked.push({ name, args, resolve, reject }));
  });
});

afterEach(() => vi.useRealTimers());

describe('EstimateRunner', () => {
  it('asks once the settings have stayed put, and shows the answer', async () => {
    const runner = new EstimateRunner();
    runner.update(request(80));
    expect(runner.state.pending).toBe(true);
    vi.advanceTimersByTime(ESTIMATE_PAUSE_MS - 1);
    runner.update(request(81));
    vi.advanceTimersByTime(ESTIMATE_PAUSE_MS - 1);
    expect(asked).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(asked.map((a) => a.name)).toEqual(['export.estimate_image']);
    expect((asked[0]?.args.config as { quality: number }).quality).toBe(81);
    asked[0]?.resolve(estimate(1234));
    await vi.runAllTimersAsync();
    expect(runner.state).toEqual({ pending: false, result: estimate(1234), error: '' });
  });

  it('stops the running estimate when the settings change, and drops its late answer', async () => {
    const runner = new EstimateRunner();
    runner.update(request(80));
    vi.advanceTimersByTime(ESTIMATE_PAUSE_MS);
    runner.update(request(50));
    expect(cancels).toEqual([{ keepSource: true }]);
    asked[0]?.reject(new CommandFailure('export.estimate_image', '已取消'));
    asked[0]?.resolve(estimate(1));
    await vi.advanceTimersByTimeAsync(ESTIMATE_PAUSE_MS);
    expect(runner.state.error).toBe('');
    expect(runner.state.pending).toBe(true);
    asked[1]?.resolve(estimate(2));
    await vi.runAllTimersAsync();
    expect(runner.state.result?.totalBytes).toBe(2);
  });

  it('does not ask again for the same settings', () => {
    const runner = new EstimateRunner();
    runner.update(request(80));
    vi.advanceTimersByTime(ESTIMATE_PAUSE_MS);
    runner.update(request(80));
    vi.advanceTimersByTime(ESTIMATE_PAUSE_MS);
    expect(asked).toHaveLength(1);
    expect(cancels).toHaveLength(0);
  });

  it('shows a failure in the interface language, but not a stop', async () => {
    const runner = new EstimateRunner();
    runner.update(request(80));
    vi.advanceTimersByTime(ESTIMATE_PAUSE_MS);
    asked[0]?.reject(new CommandFailure('export.estimate_image', '文件不存在: /a.png'));
    await vi.runAllTimersAsync();
    expect(runner.state.pending).toBe(false);
    expect(runner.state.error).not.toBe('');
  });

  it('lets the program forget the source once there is nothing more to estimate', async () => {
    const runner = new EstimateRunner();
    runner.update(request(80));
    vi.advanceTimersByTime(ESTIMATE_PAUSE_MS);
    asked[0]?.resolve(estimate(5));
    await vi.runAllTimersAsync();
    runner.update(null);
    expect(cancels).toEqual([{}]);
    expect(runner.state).toEqual({ pending: false, result: null, error: '' });
  });

  it('asks nothing for no request, and lets the program forget the source when stopped', async () => {
    const runner = new EstimateRunner();
    runner.update(null);
    vi.advanceTimersByTime(ESTIMATE_PAUSE_MS);
    expect(asked).toHaveLength(0);
    expect(runner.state.pending).toBe(false);
    runner.update(request(80));
    runner.stop();
    vi.advanceTimersByTime(ESTIMATE_PAUSE_MS);
    expect(asked).toHaveLength(0);
    expect(cancels).toEqual([{}]);
  });
});
