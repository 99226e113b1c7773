// The saved slice templates: the list the program keeps (templates.json in
// its configuration folder), saving the layout on the canvas as one, laying
// one on the picture, and moving them to and from files. The program reads
// and writes the file; this store keeps the last list it answered with.
//
// For other parts of the page (the batch export of many images):
// listTemplates() asks the program for the list, and evaluateForImage() lays
// one on an image of a given size and name.
import { shallowReactive } from 'vue';
import { call } from '../bridge/commands';
import { failureText } from '../bridge/errors';
import type { SliceTemplate, TemplateStore } from '../bridge/types';
import { t } from '../i18n';
import { splitName } from '../model/formats';
import { trimOf } from '../model/slice-extras';
import { gridSettingsOf } from '../slicing/generator-forms';
import { DEFAULT_NAME_TEMPLATE } from '../slicing/grid';
import {
  checkTemplateName,
  cleanTemplateName,
  evaluateTemplate,
  readTemplate,
  templateFromLayout,
  type TemplateFailure,
  type TemplateFit,
  type TemplateResult,
} from '../slicing/templates';
import { gridForm, sections } from './grid';
import { current } from './image';
import { notify } from './notices';
import { sliceExtras } from './output-choices';
import { commit, exportItems, imageStem, newSlice, slices } from './slices';

export const templates = shallowReactive({
  /** The program's templates as it last answered; empty until first asked. */
  list: [] as readonly SliceTemplate[],
  /** The list has been asked for once. */
  loaded: false,
  /** A call to the program is under way. */
  busy: false,
});

/** Takes a reply's list; what it could not read or keep is shown as a notice. */
function take(reply: TemplateStore, problemsTitle: string = t.templates.problemsTitle): readonly SliceTemplate[] {
  // The program checks every template it reads; one that still does not read here is left out rather than half shown.
  templates.list = reply.templates.map(readTemplate).filter((x): x is SliceTemplate => x !== null);
  templates.loaded = true;
  if (reply.problems.length) notify('error', reply.problems.join('\n'), problemsTitle);
  return templates.list;
}

async function run<T>(work: () => Promise<T>): Promise<T | null> {
  templates.busy = true;
  try {
    return await work();
  } catch (reason) {
    notify('error', failureText(reason));
    return null;
  } finally {
    templates.busy = false;
  }
}

/** Asks the program for its templates; the list, or null when it could not answer (said in a notice). */
export async function listTemplates(): Promise<readonly SliceTemplate[] | null> {
  return run(async () => take(await call('templates.list', {})));
}

/** The {name} of an image's slices: its file name without the extension. */
export function stemOf(fileName: string): string {
  return splitName(fileName).stem || 'slice';
}

/** The slices `template` makes on an image of this size and file name (see slicing/templates.ts). */
export function evaluateForImage(
  template: SliceTemplate,
  image: { width: number; height: number; fileName: string },
  fit: TemplateFit = 'skip',
): TemplateResult {
  return evaluateTemplate(template, image.width, image.height, stemOf(image.fileName), fit);
}

/** The words for a template that cannot be laid on an image. */
export function templateFailureText(failure: TemplateFailure): string {
  if (failure.kind === 'grid') return t.templates.gridFailed(t.slices.gridErrors[failure.error.kind]);
  return t.templates.sizeMismatch(failure.width, failure.height, failure.sourceWidth, failure.sourceHeight);
}

/** The layout on the canvas as a template named `name`; null without a picture. */
export function layoutAsTemplate(name: string): SliceTemplate | null {
  const meta = current.value?.meta;
  if (!meta) return null;
  return templateFromLayout(name, {
    slices: exportItems(),
    width: meta.width,
    height: meta.height,
    stem: imageStem(),
    grid: { settings: gridSettingsOf(gridForm), padColor: gridForm.padColor, nameTemplate: slices.template },
    trim: trimOf(sliceExtras),
  });
}

/**
 * Saves the layout as a template. A name already used is replaced only when
 * the user agrees. Returns whether it was saved.
 */
export async function saveLayoutAsTemplate(name: string): Promise<boolean> {
  const clean = cleanTemplateName(name);
  const error = checkTemplateName(clean, []);
  if (error) {
    notify('error', t.templates.nameErrors[error]);
    return false;
  }
  const template = layoutAsTemplate(clean);
  if (!template) return false;
  const saved = await run(async () => {
    const replace = templates.list.some((x) => x.name === clean);
    if (replace && !(await call('dialog.confirm', { title: t.templates.replaceTitle, message: t.templates.replaceConfirm(clean) }))) return false;
    take(await call('templates.save', { template, replace }));
    return true;
  });
  if (saved) notify('success', t.templates.saved(clean));
  return saved === true;
}

/**
 * Replaces the slices with what `template` makes on the picture, as one
 * undoable edit. Fixed rectangles made for another size are cut to the
 * picture when the user agrees. Rules also set the grid form and the naming
 * template to theirs, so that the panel shows what made the slices; a
 * template's trim becomes the export's.
 */
export async function applyTemplate(template: SliceTemplate): Promise<boolean> {
  const meta = current.value?.meta;
  if (!meta) return false;
  const stem = imageStem();
  let result = evaluateTemplate(template, meta.width, meta.height, stem, 'skip');
  if (!result.ok && result.failure.kind === 'size-mismatch') {
    const { width, height, sourceWidth, sourceHeight } = result.failure;
    const clip = await run(() =>
      call('dialog.confirm', { title: t.templates.clipTitle, message: t.templates.clipConfirm(width, height, sourceWidth, sourceHeight) }),
    );
    if (!clip) return false;
    result = evaluateTemplate(template, meta.width, meta.height, stem, 'clip');
  }
  if (!result.ok) {
    notify('error', templateFailureText(result.failure));
    return false;
  }
  const made = result.slices.map(({ rect, name, cell, ...rest }) => newSlice(rect, name, { ...rest, cell }));
  commit(made, new Set());
  slices.preview = null;
  // A generator's preview over the slices just made would look like more slices.
  sections.open = null;
  if (template.rules) {
    const g = template.rules.grid;
    slices.template = template.nameTemplate ?? DEFAULT_NAME_TEMPLATE;
    Object.assign(gridForm, {
      mode: g.mode,
      ...(g.mode === 'count' ? { columns: g.across, rows: g.down } : { cellWidth: g.across, cellHeight: g.down }),
      offsetX: g.offsetX,
      offsetY: g.offsetY,
      spacingX: g.spacingX,
      spacingY: g.spacingY,
      remainder: g.remainder,
      skipEmpty: false,
      ...(template.rules.padColor ? { padColor: template.rules.padColor } : {}),
    });
  }
  if (template.trim) Object.assign(sliceExtras, { trim: true, trimThreshold: template.trim.threshold, trimMargin: template.trim.margin });
  notify('success', t.templates.applied(template.name, made.length));
  return true;
}

/** Renames a template; returns whether it was renamed. */
export async function renameTemplate(from: string, to: string): Promise<boolean> {
  const clean = cleanTemplateName(to);
  if (clean === from) return true;
  const error = checkTemplateName(
    clean,
    templates.list.map((x) => x.name),
    from,
  );
  if (error) {
    notify('error', t.templates.nameErrors[error]);
    return false;
  }
  return (await run(async () => take(await call('templates.rename', { from, to: clean })))) !== null;
}

/** Deletes a template once the user confirms. */
export async function deleteTemplate(name: string): Promise<void> {
  await run(async () => {
    if (!(await call('dialog.confirm', { title: t.templates.deleteTitle, message: t.templates.deleteConfirm(name) }))) return;
    take(await call('templates.delete', { name }));
  });
}

const FILTERS = () => [{ name: t.templates.filter, extensions: ['json'] }];

/** Writes the named templates to a file the user picks. */
export async function exportTemplates(names: readonly string[]): Promise<void> {
  if (!names.length) return;
  const done = await run(async () => {
    const base = names.length === 1 ? (names[0] as string).replace(/[\\/:*?"<>|]+/g, '_') : 'templates';
    const path = await call('dialog.save', { title: t.templates.exportTitle, defaultPath: `${base}.json`, filters: FILTERS() });
    if (!path) return false;
    await call('templates.export', { names: [...names], path });
    return true;
  });
  if (done) notify('success', t.templates.exported(names.length));
}

/** Adds the templates of a file the user picks; names already used get a number. */
export async function importTemplates(): Promise<void> {
  await run(async () => {
    const picked = await call('dialog.open', { title: t.templates.importTitle, multiple: false, filters: FILTERS() });
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    const reply = await call('templates.import', { path });
    take(reply, t.templates.importProblemsTitle);
    if (reply.added.length) notify('success', t.templates.imported(reply.added.length, reply.added.join(t.common.listSeparator)));
    else if (!reply.problems.length) notify('info', t.templates.importedNone);
  });
}
