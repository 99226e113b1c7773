import type { ResolutionPreset } from '../../bridge/types';
import { t } from '../../i18n';

export interface PresetGroup {
  id: 'screen' | 'icon' | 'social';
  presets: ResolutionPreset[];
}

/** Built-in target sizes: common screens, icon sizes and social-media formats. */
export const BUILT_IN_PRESETS: PresetGroup[] = [
  {
    id: 'screen',
    presets: [
      { label: '4K UHD', width: 3840, height: 2160 },
      { label: '2K QHD', width: 2560, height: 1440 },
      { label: '1080p', width: 1920, height: 1080 },
      { label: '720p', width: 1280, height: 720 },
      { label: 'WXGA', width: 1366, height: 768 },
    ],
  },
  {
    id: 'icon',
    presets: [16, 32, 48, 64, 128, 256, 512, 1024].map((s) => ({ label: `${s}`, width: s, height: s })),
  },
  {
    id: 'social',
    presets: [
      { label: `${t.resize.socialPresets.square} 1:1`, width: 1080, height: 1080 },
      { label: `${t.resize.socialPresets.portrait} 4:5`, width: 1080, height: 1350 },
      { label: `${t.resize.socialPresets.story} 9:16`, width: 1080, height: 1920 },
      { label: t.resize.socialPresets.card, width: 1200, height: 630 },
      { label: `${t.resize.socialPresets.banner} 3:1`, width: 1500, height: 500 },
    ],
  },
];
