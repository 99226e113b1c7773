/// <reference types="node" />
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { AppConfig } from '../bridge/types';
import { addRecent, configForSaving, defaultConfig, exportDefaults, removeRecent, viewSettings, windowSizeToApply, withExportDefaults } from './config';

const config = (patch: Partial<AppConfig>): AppConfig => ({ ...defaultConfig(), ...patch });

// The defaults the native configuration store fills in too: both sides must agree.
const sharedDefaults = JSON.parse(readFileSync(new URL('../../../tests/vectors/config_defaults.json', import.meta.url), 'utf8')) as AppConfig;

describe('defaults shared with the native configuration store', () => {
  it('has the same fields, values and order', () => {
    expect(defaultConfig()).toEqual(sharedDefaults);
    expect(Object.keys(defaultConfig())).toEqual(Object.keys(sharedDefaults));
  });
});

describe('recent files', () => {
  it('puts the newest first without duplicates', () => {
    expect(addRecent(['/a', '/b', '/c'], '/b')).toEqual(['/b', '/a', '/c']);
  });

  it('keeps at most twenty', () => {
    const list = Array.from({ length: 20 }, (_, i) => `/f${i}`);
    const next = addRecent(list, '/new');
    expect(next).toHaveLength(20);
    expect(next[0]).toBe('/new');
    expect(next).not.toContain('/f19');
  });

  it('removes one entry', () => {
    expect(removeRecent(['/a', '/b'], '/a')).toEqual(['/b']);
  });
});

describe('viewSettings', () => {
  it('maps the defaults', () => {
    expect(viewSettings(defaultConfig())).toEqual({
      zoomStep: 1.2,
      zoomInOnWheelUp: true,
      pixelGrid: true,
      pixelGridThreshold: 8,
      bgMode: 'default',
      bgColor: '#1e1e1e',
    });
  });

  it.each<[Partial<AppConfig>, Partial<ReturnType<typeof viewSettings>>]>([
    [{ zoomStep: 0.5 }, { zoomStep: 1.2 }],
    [{ zoomStep: 1 }, { zoomStep: 1.2 }],
    [{ zoomStep: 100 }, { zoomStep: 4 }],
    [{ pixelGridThreshold: -3 }, { pixelGridThreshold: 2 }],
    [{ canvasBgMode: 'plaid' }, { bgMode: 'default' }],
    [
      { canvasBgMode: 'solid', canvasBgColor: 'red' },
      { bgMode: 'solid', bgColor: '#1e1e1e' },
    ],
    [{ zoomDirection: false }, { zoomInOnWheelUp: false }],
  ])('falls back or clamps for %o', (patch, expected) => {
    expect(viewSettings(config(patch))).toMatchObject(expected);
  });
});

describe('export defaults', () => {
  it.each([
    [85, 6, 85, 6],
    [0, 0, 1, 0],
    [255, 255, 100, 9],
  ])('stored quality %d, compression %d → %d, %d', (q, c, eq, ec) => {
    const d = exportDefaults(config({ defaultQuality: q, defaultPngCompression: c }));
    expect([d.quality, d.pngCompression]).toEqual([eq, ec]);
  });

  it('treats a blank export folder as none, both ways', () => {
    expect(exportDefaults(config({ defaultExportDir: '  ' })).folder).toBeNull();
    expect(withExportDefaults(defaultConfig(), { folder: '/out', quality: 92.6 })).toMatchObject({ defaultExportDir: '/out', defaultQuality: 93 });
  });
});

describe('configForSaving', () => {
  it('leaves a valid record unchanged', () => {
    const valid = config({
      recentFiles: ['/a.png'],
      windowSize: { width: 1200, height: 800 },
      customResolutionPresets: [{ label: '横幅', width: 1500, height: 500 }],
    });
    expect(configForSaving(valid)).toEqual(valid);
  });

  it('makes every integer whole and in range, and drops what the store would refuse', () => {
    const saved = configForSaving(
      config({
        recentFiles: ['/a', '', '/a', '/b'],
        defaultExportDir: '',
        defaultQuality: 300,
        defaultPngCompression: 6.5,
        zoomStep: Number.NaN,
        windowSize: { width: 1439.6, height: 899.5 },
        customResolutionPresets: [
          { label: '  ', width: 64.2, height: 64 },
          { label: 'zero', width: 0, height: 10 },
        ],
        canvasBgColor: '#ABCDEF',
        theme: 'Dark' as AppConfig['theme'],
      }),
    );
    expect(saved).toMatchObject({
      recentFiles: ['/a', '/b'],
      defaultExportDir: null,
      defaultQuality: 255,
      defaultPngCompression: 7,
      zoomStep: 1.2,
      windowSize: { width: 1440, height: 900 },
      customResolutionPresets: [{ label: '64 × 64', width: 64, height: 64 }],
      canvasBgColor: '#abcdef',
      theme: 'auto',
    });
  });
});

describe('windowSizeToApply', () => {
  it.each([
    [null, null],
    [{ width: 1440, height: 900 }, null],
    [
      { width: 1200, height: 700 },
      { width: 1200, height: 700 },
    ],
    [
      { width: 400, height: 300 },
      { width: 960, height: 640 },
    ],
  ])('%o → %o', (saved, expected) => {
    expect(windowSizeToApply(config({ windowSize: saved }), { width: 1440, height: 900 })).toEqual(expected);
  });
});
