// A stand-in for the shell's bridge when the page runs in a plain browser
// (the Vite dev server, screenshots). It answers every call the page makes
// with plausible values and keeps its "files" in memory; nothing here runs
// inside the desktop program.
import type { StandInBridge } from './native';
import type {
  AppConfig,
  CropRect,
  DocumentInfo,
  ExportConfig,
  ImageMetadata,
  OutputFormat,
  ResizeConfig,
  SizeEstimate,
  SliceEstimateArgs,
  SliceExportArgs,
  SliceExportResult,
  SliceTemplate,
  TemplateStore,
} from './types';
import { FORMAT_EXTENSION } from '../model/formats';
import { defaultConfig } from '../model/config';
import { exportedSize, resizeToFit } from '../model/resize';

interface MockFile {
  width: number;
  height: number;
  format: OutputFormat;
  draw: (ctx: CanvasRenderingContext2D, w: number, h: number) => void;
  bytes?: ArrayBuffer;
}

const DEMO_PATH = '/home/user/图片/sprite-sheet.png';
const files = new Map<string, MockFile>();

function drawDemo(ctx: CanvasRenderingContext2D, w: number, h: number): void {
  const g = ctx.createLinearGradient(0, 0, w, h);
  g.addColorStop(0, '#3b82f6');
  g.addColorStop(1, '#a855f7');
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, w, h * 0.42);
  ctx.clearRect(0, h * 0.42, w, h);
  const colors = ['#f97316', '#22c55e', '#eab308', '#ef4444', '#06b6d4', '#ec4899'];
  for (let i = 0; i < 12; i += 1) {
    const col = i % 6;
    const row = Math.floor(i / 6);
    ctx.fillStyle = colors[(i + row) % colors.length] ?? '#888';
    ctx.beginPath();
    ctx.arc(80 + col * 150, h * 0.55 + row * 150, 50, 0, Math.PI * 2);
    ctx.fill();
    ctx.fillStyle = 'rgba(255,255,255,0.85)';
    ctx.fillRect(60 + col * 150, h * 0.55 + row * 150 - 6, 40, 12);
  }
  ctx.fillStyle = 'rgba(255,255,255,0.9)';
  ctx.font = `bold ${Math.round(h / 8)}px sans-serif`;
  ctx.fillText('Vantilo', w * 0.06, h * 0.27);
}

files.set(DEMO_PATH, { width: 960, height: 640, format: 'png', draw: drawDemo });

function makeCanvas(w: number, h: number): HTMLCanvasElement {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  return c;
}

async function render(file: MockFile): Promise<ArrayBuffer> {
  if (file.bytes) return file.bytes;
  const c = makeCanvas(file.width, file.height);
  const ctx = c.getContext('2d');
  if (!ctx) throw new Error('canvas');
  file.draw(ctx, file.width, file.height);
  const blob = await new Promise<Blob>((resolve, reject) => c.toBlob((b) => (b ? resolve(b) : reject(new Error('toBlob'))), 'image/png'));
  file.bytes = await blob.arrayBuffer();
  return file.bytes;
}

function fileOf(path: string, text: string): MockFile {
  const f = files.get(path);
  if (!f) throw `${text}: No such file or directory (os error 2)`;
  return f;
}

function meta(path: string): ImageMetadata {
  if (!files.has(path)) throw `文件不存在: ${path}`;
  const f = fileOf(path, '无法打开文件');
  return {
    path,
    fileName: path.slice(path.lastIndexOf('/') + 1),
    width: f.width,
    height: f.height,
    format: f.format,
    fileSize: f.bytes?.byteLength ?? f.width * f.height,
  };
}

function derived(source: MockFile, crop: CropRect | null, width: number, height: number): MockFile {
  return {
    width,
    height,
    format: 'png',
    draw: (ctx, w, h) => {
      const c = makeCanvas(source.width, source.height);
      const sctx = c.getContext('2d');
      if (!sctx) return;
      source.draw(sctx, source.width, source.height);
      const r = crop ?? { x: 0, y: 0, width: source.width, height: source.height };
      ctx.drawImage(c, r.x, r.y, r.width, r.height, 0, 0, w, h);
    },
  };
}

/** The stand-in's pyramid: the file drawn at each level's size, kept while open. */
const levelCanvases = new Map<string, HTMLCanvasElement[]>();

function pyramidLevels(width: number, height: number): Array<{ width: number; height: number }> {
  const levels = [{ width, height }];
  for (let l = levels[0]; l && (l.width > 256 || l.height > 256); l = levels[levels.length - 1]) {
    levels.push({ width: Math.ceil(l.width / 2), height: Math.ceil(l.height / 2) });
  }
  return levels;
}

function openDocument(path: string): DocumentInfo {
  const info = meta(path);
  const levels = pyramidLevels(info.width, info.height);
  const file = fileOf(path, '无法打开文件');
  levelCanvases.set(
    path,
    levels.map(({ width, height }) => {
      const c = makeCanvas(width, height);
      const ctx = c.getContext('2d');
      if (ctx) {
        ctx.scale(width / file.width, height / file.height);
        file.draw(ctx, file.width, file.height);
      }
      return c;
    }),
  );
  return { ...info, id: path, tileSize: 256, levels, layout: 'rgba8', channels: 4 };
}

/** A tile of an open stand-in document, cut from its drawing. */
export async function mockTile(id: string, level: number, x: number, y: number, width: number, height: number): Promise<ImageBitmap> {
  const canvas = levelCanvases.get(id)?.[level];
  if (!canvas) throw new Error(`unknown document: ${id}`);
  return createImageBitmap(canvas, x, y, width, height);
}

/** Level-0 RGBA of a rectangle of an open stand-in document. */
export function mockRegion(id: string, x: number, y: number, width: number, height: number): Uint8ClampedArray {
  const canvas = levelCanvases.get(id)?.[0];
  const ctx = canvas?.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error(`unknown document: ${id}`);
  return ctx.getImageData(x, y, width, height).data;
}

let tempCounter = 0;
const CONFIG_KEY = 'vantilo-mock-config';

function loadConfig(): AppConfig {
  const stored = localStorage.getItem(CONFIG_KEY);
  if (stored) return { ...defaultConfig(), ...(JSON.parse(stored) as Partial<AppConfig>) };
  return { ...defaultConfig(), recentFiles: [DEMO_PATH, '/home/user/下载/已删除的照片.jpg'] };
}

const listeners = new Map<string, Set<(payload: unknown) => void>>();

function emit(event: string, payload: unknown): void {
  for (const handler of listeners.get(event) ?? []) handler(payload);
}

/** File names the stand-in has "written", per folder, so conflicts can be tried. */
const written = new Map<string, Set<string>>();

/** The batch export's rules for names and conflicts, acted out in memory with a visible pace. */
async function exportSlices(a: SliceExportArgs): Promise<SliceExportResult> {
  const source = fileOf(a.sourcePath, '无法打开文件');
  const folder = written.get(a.outputDir) ?? new Set<string>();
  written.set(a.outputDir, folder);
  const enabled = a.slices.map((s, index) => ({ s, index })).filter(({ s }) => s.enabled);
  const result: SliceExportResult = { successCount: 0, failedCount: 0, skippedCount: 0, outputDir: a.outputDir, totalSize: 0, failures: [] };
  const pause = Math.max(1, Math.min(40, 3000 / Math.max(1, enabled.length)));
  for (const [k, { s, index }] of enabled.entries()) {
    const format = s.formatOverride ?? a.defaultFormat;
    const base = s.customFileName && /\S/u.test(s.customFileName) ? s.customFileName : s.name;
    const fileName = `${base}.${FORMAT_EXTENSION[format]}`;
    emit('slice-export-progress', { current: k + 1, total: enabled.length, fileName });
    await new Promise((resolve) => setTimeout(resolve, pause));
    let target = fileName;
    if (folder.has(fileName)) {
      if (a.conflictStrategy === 'skip') {
        result.skippedCount += 1;
        continue;
      }
      if (a.conflictStrategy !== 'overwrite') {
        const last = fileName.slice(fileName.lastIndexOf('/') + 1);
        const dot = last.lastIndexOf('.');
        const stem = (dot > 0 ? last.slice(0, dot) : last) || 'slice';
        const ext = (dot > 0 ? last.slice(dot + 1) : '') || 'png';
        for (let n = 1; ; n += 1) {
          target = `${stem} (${n}).${ext}`;
          if (!folder.has(target)) break;
        }
      }
    }
    const x = Math.min(s.rect.x, source.width - 1);
    const y = Math.min(s.rect.y, source.height - 1);
    const w = Math.min(source.width - x, s.rect.width);
    const h = Math.min(source.height - y, s.rect.height);
    if (w === 0 || h === 0) {
      result.failedCount += 1;
      result.failures.push({ index, fileName, error: '切片区域无效' });
      continue;
    }
    folder.add(target);
    result.successCount += 1;
    result.totalSize += Math.round(w * h * (format === 'jpeg' ? 0.4 : 1.6)) + 120;
  }
  if (a.coordinates) {
    const stem = a.sourcePath.slice(a.sourcePath.lastIndexOf('/') + 1).replace(/\.[^.]*$/, '');
    const file = a.coordinates.file.replaceAll('{name}', stem);
    const json = /\.json$/i.test(file) ? file : `${file}.json`;
    result.coordinatesFile = `${a.outputDir}/${json}`;
    result.cssFile = a.coordinates.css ? `${a.outputDir}/${json.replace(/\.json$/i, '')}.css` : null;
  }
  return result;
}

/** The stand-in's saved templates, and the template files it has "written". */
const templateStore: SliceTemplate[] = [
  {
    name: '图标 4×4',
    rules: { grid: { mode: 'count', across: 4, down: 4, offsetX: 0, offsetY: 0, spacingX: 0, spacingY: 0, remainder: 'keep' }, padColor: null },
    nameTemplate: null,
    trim: null,
  },
];
const templateFiles = new Map<string, SliceTemplate[]>();
let lastTemplateFile: string | null = null;

function templateReply(): TemplateStore {
  return { templates: structuredClone(templateStore), problems: [] };
}

function templateAt(name: unknown): number {
  const at = templateStore.findIndex((x) => x.name === name);
  if (at < 0) throw `没有名为“${String(name)}”的模板`;
  return at;
}

const templateHandlers: Record<string, (args: Record<string, unknown>) => unknown> = {
  'templates.list': () => templateReply(),
  'templates.save': (a) => {
    const template = structuredClone(a.template) as SliceTemplate;
    const at = templateStore.findIndex((x) => x.name === template.name);
    if (at >= 0 && a.replace !== true) throw `已有名为“${template.name}”的模板`;
    if (at >= 0) templateStore[at] = template;
    else templateStore.push(template);
    return templateReply();
  },
  'templates.rename': (a) => {
    const at = templateAt(a.from);
    if (templateStore.some((x) => x.name === a.to)) throw `已有名为“${String(a.to)}”的模板`;
    (templateStore[at] as SliceTemplate).name = String(a.to);
    return templateReply();
  },
  'templates.delete': (a) => {
    templateStore.splice(templateAt(a.name), 1);
    return templateReply();
  },
  'templates.export': (a) => {
    const chosen = (a.names as string[]).map((name) => structuredClone(templateStore[templateAt(name)] as SliceTemplate));
    templateFiles.set(String(a.path), chosen);
    lastTemplateFile = String(a.path);
    return {};
  },
  'templates.import': (a) => {
    const found = templateFiles.get(String(a.path));
    if (!found) throw `无法打开文件: ${String(a.path)}: No such file or directory (os error 2)`;
    const added: string[] = [];
    for (const template of structuredClone(found)) {
      let name = template.name;
      for (let n = 2; templateStore.some((x) => x.name === name); n += 1) name = `${template.name} (${n})`;
      templateStore.push({ ...template, name });
      added.push(name);
    }
    return { ...templateReply(), added };
  },
};

const handlers: Record<string, (args: Record<string, unknown>) => unknown> = {
  open_image: (a) => meta(String(a.path)),
  'document.open': (a) => openDocument(String(a.path)),
  // The stand-in decodes nothing slowly: no quick look.
  'document.quick_look': () => null,
  'document.close': (a) => {
    levelCanvases.delete(String(a.id));
    return null;
  },
  'document.pixel': (a) => {
    const [r, g, b, alpha] = mockRegion(String(a.id), Number(a.x), Number(a.y), 1, 1);
    return { x: a.x, y: a.y, layout: 'rgba8', values: [r, g, b, alpha] };
  },
  crop_image: (a) => {
    const source = fileOf(String(a.sourcePath), '无法打开文件');
    const width = Number(a.width);
    const height = Number(a.height);
    if (width === 0 || height === 0) throw '裁剪区域宽高必须大于 0';
    const x = Number(a.x);
    const y = Number(a.y);
    if (x >= source.width || y >= source.height) throw '裁剪区域超出图片边界';
    const w = Math.min(width, source.width - x);
    const h = Math.min(height, source.height - y);
    const path = `/tmp/vantilo/${(tempCounter += 1)}-crop.png`;
    files.set(path, derived(source, { x, y, width: w, height: h }, w, h));
    return { path, width: w, height: h };
  },
  resize_image: (a) => {
    const config = a.config as ResizeConfig;
    const source = fileOf(config.sourcePath, '无法打开文件');
    if (config.targetWidth === 0 || config.targetHeight === 0) throw '目标宽高必须为正整数';
    const size = resizeToFit(source.width, source.height, config.targetWidth, config.targetHeight);
    const path = `/tmp/vantilo/${(tempCounter += 1)}-resize.png`;
    files.set(path, derived(source, null, size.width, size.height));
    return { path, width: config.targetWidth, height: config.targetHeight, fileSize: size.width * size.height };
  },
  export_image: (a) => {
    const config = a.config as ExportConfig;
    const source = fileOf(config.sourcePath, '无法打开文件');
    const c = config.crop;
    const cropped =
      c && c.width > 0 && c.height > 0
        ? {
            width: Math.min(c.width, source.width - Math.min(c.x, source.width - 1)),
            height: Math.min(c.height, source.height - Math.min(c.y, source.height - 1)),
          }
        : source;
    const size = exportedSize(cropped, config.resize);
    return { path: config.outputPath, fileSize: Math.round(size.width * size.height * 1.7), width: size.width, height: size.height };
  },
  load_config: () => loadConfig(),
  save_config: (a) => {
    localStorage.setItem(CONFIG_KEY, JSON.stringify(a.config));
    return null;
  },
  export_slices: (a) => exportSlices(a as unknown as SliceExportArgs),
  'export.estimate_image': async (a) => {
    const config = a.config as ExportConfig;
    const source = fileOf(config.sourcePath, '无法打开文件');
    const size = exportedSize(config.crop && config.crop.width > 0 ? config.crop : source, config.resize);
    await new Promise((resolve) => setTimeout(resolve, 120));
    const estimate: SizeEstimate = {
      totalBytes: Math.round(size.width * size.height * mockBytesPerPixel(config.format, config)),
      estimated: false,
      width: size.width,
      height: size.height,
      slices: [],
    };
    return estimate;
  },
  'export.estimate_slices': async (a) => {
    const args = a as unknown as SliceEstimateArgs;
    fileOf(args.sourcePath, '无法打开文件');
    await new Promise((resolve) => setTimeout(resolve, 200));
    const slices = args.slices.flatMap((s, index) =>
      s.enabled
        ? [
            {
              index,
              bytes: Math.round(s.rect.width * s.rect.height * mockBytesPerPixel(s.formatOverride ?? args.defaultFormat, args)),
              measured: index % 4 === 0,
            },
          ]
        : [],
    );
    const estimate: SizeEstimate = {
      totalBytes: slices.reduce((sum, s) => sum + s.bytes, 0),
      estimated: slices.some((s) => !s.measured),
      width: 0,
      height: 0,
      slices,
    };
    return estimate;
  },
  'export.cancel_estimate': () => null,
  ...templateHandlers,
  'dialog.open': (a) =>
    a.directory
      ? '/home/user/导出'
      : lastTemplateFile && (a.filters as Array<{ extensions: string[] }> | undefined)?.[0]?.extensions.includes('json')
        ? lastTemplateFile
        : a.multiple
          ? [DEMO_PATH]
          : DEMO_PATH,
  'file.list_folder': (a) => {
    const folder = String(a.path).replace(/\/+$/, '');
    return [...files.keys()].filter((p) => p.slice(0, p.lastIndexOf('/')) === folder).sort();
  },
  'dialog.save': (a) => (typeof a.defaultPath === 'string' ? a.defaultPath : '/home/user/导出/image.png'),
  'dialog.message': () => null,
  'dialog.confirm': () => true,
  'window.is_maximized': () => false,
  'window.inner_size': () => ({ width: window.innerWidth, height: window.innerHeight }),
  'window.scale_factor': () => window.devicePixelRatio,
  'window.theme': () => (matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'),
  'app.name': () => 'Vantilo',
  'app.version': () => '1.0.2610+12',
  'app.identifier': () => 'com.pixvane.app',
  'app.shell_version': () => '开发预览',
  'app.launch_files': () => [],
  'app.data_folders': () => ({ config: '/home/user/.config/vantilo', cache: '/home/user/.cache/vantilo', portable: false }),
  'path.join': (a) => (a.paths as string[]).join('/').replace(/\/+/g, '/'),
  'path.dirname': (a) => String(a.path).replace(/\/[^/]*$/, '') || '/',
  'path.picture_dir': () => '/home/user/图片',
};

/** A plausible size per pixel for the mock's estimates. */
function mockBytesPerPixel(format: OutputFormat, options: { webpLossless?: boolean; jpegChroma?: string; pngPalette?: boolean }): number {
  switch (format) {
    case 'jpeg':
      return options.jpegChroma === '4:2:0' ? 0.25 : 0.36;
    case 'webp':
      return options.webpLossless === false ? 0.12 : 1.1;
    case 'png':
      return options.pngPalette ? 0.5 : 1.7;
    case 'gif':
      return 0.6;
    case 'bmp':
      return 4;
    case 'tiff':
      return 2;
  }
}

export function createMockBridge(): StandInBridge {
  return {
    tile: mockTile,
    region: mockRegion,
    demoPath: DEMO_PATH,
    async invoke(name, args = {}) {
      const handler = handlers[name];
      if (handler) return handler(args);
      if (name.startsWith('window.') || name.startsWith('opener.')) return null;
      throw `Command ${name} not found`;
    },
    async invokeBinary(name, args = {}) {
      if (name !== 'read_image_bytes') throw `Command ${name} not found`;
      const file = files.get(String(args.path));
      if (!file) throw '读取文件失败: No such file or directory (os error 2)';
      return (await render(file)).slice(0);
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
  };
}
