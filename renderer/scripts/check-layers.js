// Checks the imports under src/ against the page's layer table in
// docs/architecture.md (the rows between "<!-- layers: renderer -->" and
// "<!-- end layers -->"): which rows each row may import, at run time or for
// types only; that no module imports itself again at run time through others;
// and that the table's rows allow no cycle among themselves. The table holds
// the rules; this script holds none of its own. Each breach is printed with
// its file, line and rule, and the exit status is 1.
//
// Usage: node scripts/check-layers.js [--root DIR]   (DIR: the repository)
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const DOC = 'docs/architecture.md';

/** The body rows of the page's table, each as its cells. */
function tableRows(text) {
  const begin = '<!-- layers: renderer -->';
  const start = text.indexOf(begin);
  const end = text.indexOf('<!-- end layers -->', start);
  if (start < 0 || end < 0) throw new Error(`${DOC}: no table between ${begin} and <!-- end layers -->`);
  const rows = text
    .slice(start + begin.length, end)
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line.startsWith('|'))
    .map((line) =>
      line
        .replace(/^\||\|$/g, '')
        .split('|')
        .map((cell) => cell.trim()),
    )
    .filter((cells) => !cells.every((cell) => /^[-: ]*$/.test(cell)));
  if (rows.length < 2) throw new Error(`${DOC}: the page's layer table has no rows`);
  return rows.slice(1);
}

const codes = (cell) => [...(cell ?? '').matchAll(/`([^`]+)`/g)].map((m) => m[1]);

function readRules(text) {
  const rules = new Map();
  for (const cells of tableRows(text)) {
    const [name, ...extra] = codes(cells[0]);
    if (!name || extra.length) throw new Error(`${DOC}: page table row "${cells[0]}" must name one row`);
    rules.set(name, { runtime: codes(cells[1]), types: codes(cells[2]) });
  }
  return rules;
}

/** The row of a module path (no extension): the longest row name that is the path or a folder above it. */
function rowOf(rules, module) {
  let best = null;
  for (const name of rules.keys()) {
    if ((module === name || module.startsWith(`${name}/`)) && (!best || name.length > best.length)) best = name;
  }
  return best;
}

/** True when `target` (a row, or a module inside one) allows importing `module`. */
function allows(rules, target, module) {
  return rules.has(target) ? rowOf(rules, module) === target : module === target;
}

function walk(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => (entry.isDirectory() ? walk(join(folder, entry.name)) : [join(folder, entry.name)]));
}

/** The script blocks of a .vue file, with the line each starts on; a .ts file is one block. */
function scriptBlocks(file, text) {
  if (!file.endsWith('.vue')) return [{ code: text, firstLine: 0 }];
  return [...text.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((m) => ({
    code: m[1],
    firstLine: text.slice(0, m.index + m[0].indexOf('>') + 1).split('\n').length - 1,
  }));
}

/** Every relative import of a file: specifier, line, and kind (runtime, type, dynamic). */
function importsOf(file, text) {
  const found = [];
  for (const { code, firstLine } of scriptBlocks(file, text)) {
    const source = ts.createSourceFile(file, code, ts.ScriptTarget.Latest, true, ts.ScriptKind.TS);
    const add = (node, specifier, kind) => {
      const line = firstLine + source.getLineAndCharacterOfPosition(node.getStart(source)).line + 1;
      found.push({ specifier, line, kind });
    };
    const visit = (node) => {
      if (ts.isImportDeclaration(node) && ts.isStringLiteral(node.moduleSpecifier)) {
        add(node, node.moduleSpecifier.text, node.importClause?.isTypeOnly ? 'type' : 'runtime');
      } else if (ts.isExportDeclaration(node) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
        add(node, node.moduleSpecifier.text, node.isTypeOnly ? 'type' : 'runtime');
      } else if (
        ts.isCallExpression(node) &&
        node.expression.kind === ts.SyntaxKind.ImportKeyword &&
        node.arguments[0] &&
        ts.isStringLiteralLike(node.arguments[0])
      ) {
        add(node, node.arguments[0].text, 'dynamic');
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return found.filter((i) => i.specifier.startsWith('.'));
}

/** The module path (relative to src, no extension) a specifier names, or null for a non-module file (CSS). */
function resolveModule(srcDir, file, specifier) {
  const base = resolve(dirname(file), specifier.replace(/\?.*$/, ''));
  for (const candidate of [base, `${base}.ts`, join(base, 'index.ts')]) {
    if (/\.(ts|vue)$/.test(candidate) && existsSync(candidate)) {
      return relative(srcDir, candidate)
        .split(sep)
        .join('/')
        .replace(/\.(ts|vue)$/, '');
    }
  }
  return null;
}

/** A cycle through `edges` (node -> nodes), as a list that starts and ends with the same node, or null. */
function findCycle(edges) {
  const state = new Map();
  const path = [];
  const visit = (node) => {
    state.set(node, 'open');
    path.push(node);
    for (const next of edges.get(node) ?? []) {
      if (state.get(next) === 'open') return [...path.slice(path.indexOf(next)), next];
      if (!state.has(next)) {
        const found = visit(next);
        if (found) return found;
      }
    }
    path.pop();
    state.set(node, 'done');
    return null;
  };
  for (const node of [...edges.keys()].sort()) {
    if (!state.has(node)) {
      const found = visit(node);
      if (found) return found;
    }
  }
  return null;
}

export function check(root) {
  const rules = readRules(readFileSync(join(root, DOC), 'utf8'));
  const problems = [];
  for (const [name, rule] of rules) {
    for (const target of [...rule.runtime, ...rule.types]) {
      if (!rules.has(target) && !rowOf(rules, target)) problems.push(`${DOC}: page row ${name} allows ${target}, which is in no row`);
    }
  }
  const rowEdges = new Map([...rules].map(([name, rule]) => [name, rule.runtime.map((t) => rowOf(rules, t)).filter((t) => t && t !== name)]));
  const rowCycle = findCycle(rowEdges);
  if (rowCycle) problems.push(`${DOC}: the page's layer table lets rows import each other in a cycle: ${rowCycle.join(' -> ')}`);

  const srcDir = join(root, 'renderer', 'src');
  const moduleEdges = new Map();
  const lineOf = new Map();
  for (const file of walk(srcDir).sort()) {
    if (!/\.(ts|vue)$/.test(file) || /\.d\.ts$/.test(file)) continue;
    const module = relative(srcDir, file)
      .split(sep)
      .join('/')
      .replace(/\.(ts|vue)$/, '');
    const shown = `renderer/src/${relative(srcDir, file).split(sep).join('/')}`;
    const isTest = /\.(test|bench)$/.test(module);
    const row = rowOf(rules, module);
    if (!row && !isTest) {
      problems.push(`${shown}: in no row of the page's layer table (${DOC})`);
      continue;
    }
    const runtimeTargets = [];
    for (const { specifier, line, kind } of importsOf(file, readFileSync(file, 'utf8'))) {
      const target = resolveModule(srcDir, file, specifier);
      if (target === null) continue;
      if (kind === 'runtime') {
        runtimeTargets.push(target);
        lineOf.set(`${module} ${target}`, `${shown}:${line}`);
      }
      if (isTest || rowOf(rules, target) === row) continue;
      const rule = rules.get(row);
      const allowed = kind === 'type' ? [...rule.runtime, ...rule.types] : rule.runtime;
      if (allowed.some((t) => allows(rules, t, target))) continue;
      const how = kind === 'type' ? 'types from' : kind === 'dynamic' ? 'dynamically' : '';
      const may = rule.runtime.length ? rule.runtime.join(', ') : 'nothing outside itself';
      const typesToo = rule.types.length ? `, and types from ${rule.types.join(', ')}` : '';
      problems.push(`${shown}:${line}: imports ${how ? `${how} ` : ''}${target}, but ${row} may import only ${may}${typesToo} (page layer table, ${DOC})`);
    }
    moduleEdges.set(module, runtimeTargets);
  }
  const moduleCycle = findCycle(moduleEdges);
  if (moduleCycle) {
    const steps = moduleCycle.slice(0, -1).map((m, i) => `${lineOf.get(`${m} ${moduleCycle[i + 1]}`)} imports ${moduleCycle[i + 1]}`);
    problems.push(`runtime import cycle ${moduleCycle.join(' -> ')}:\n  ${steps.join('\n  ')}\n  (use import type, or invert the dependency; ${DOC})`);
  }
  return problems;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const at = process.argv.indexOf('--root');
  const root = at > 0 ? resolve(process.argv[at + 1]) : resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
  let problems;
  try {
    problems = check(root);
  } catch (error) {
    console.error(`Layers: ${error.message}`);
    process.exit(1);
  }
  for (const problem of problems) console.error(problem);
  if (problems.length) {
    console.error(`Layers: ${problems.length} rule breaches in renderer/src.`);
    process.exit(1);
  }
  console.log('Layers: renderer/src keeps the rules of docs/architecture.md.');
}
