/// <reference types="node" />
// Every name the page passes to call() must be one the window may call: a
// command of the program's table (src/commands/command_table.cpp), which
// needs no grant, or a shell operation granted to the window "main" in
// shell-config/grants.txt (and known to the shell, src/shell/operations.txt).
// Anything else is refused at run time with "not allowed"; here it fails with
// the name and the file that calls it.
//
// The names are read from the sources: a string literal, or a name whose
// type is a union of string literals (a parameter, a constant or a type
// alias of the same file), or either branch of a ?: expression. A name this
// test cannot read fails too: give it such a type.
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const REPO = fileURLToPath(new URL('../../../', import.meta.url));
const PAGE = join(REPO, 'renderer/src');
const read = (path: string) => readFileSync(join(REPO, path), 'utf8');

/** The program's command names, from its table: `CommandEntry{"name", …}`. */
function commandNames(cpp: string): Set<string> {
  return new Set([...cpp.matchAll(/CommandEntry\s*\{\s*"([^"]+)"/g)].map((m) => m[1]!));
}

/** The significant lines of a list file: no comments, no blank lines, each split at white space. */
function listLines(text: string): string[][] {
  return text
    .split('\n')
    .map((line) => line.replace(/#.*/, '').trim())
    .filter(Boolean)
    .map((line) => line.split(/\s+/));
}

const grantedTo = (grants: string, window: string) => new Set(listLines(grants).flatMap(([label, name]) => (label === window && name ? [name] : [])));

/** A name passed to call(), where it is passed. */
interface CallSite {
  name: string;
  file: string;
  line: number;
}

/** A call whose name cannot be read from the source. */
interface Unread {
  file: string;
  line: number;
  text: string;
}

/** The script blocks of a .vue file with the line before each; a .ts file is one block. */
function scriptBlocks(file: string, text: string): Array<{ code: string; lineBefore: number }> {
  if (!file.endsWith('.vue')) return [{ code: text, lineBefore: 0 }];
  return [...text.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((m) => ({
    code: m[1]!,
    lineBefore: text.slice(0, m.index + m[0].indexOf('>') + 1).split('\n').length - 1,
  }));
}

/** The local names under which a block imports call() from the bridge's commands. */
function callAliases(source: ts.SourceFile): Set<string> {
  const names = new Set<string>();
  for (const statement of source.statements) {
    if (!ts.isImportDeclaration(statement) || !ts.isStringLiteral(statement.moduleSpecifier)) continue;
    if (!/(^|\/)bridge\/commands$|^\.\/commands$/.test(statement.moduleSpecifier.text)) continue;
    const bindings = statement.importClause?.namedBindings;
    if (!bindings || !ts.isNamedImports(bindings)) continue;
    for (const element of bindings.elements) if ((element.propertyName ?? element.name).text === 'call') names.add(element.name.text);
  }
  return names;
}

/** The string literals a type stands for, or null when it is anything else. */
function literalsOfType(node: ts.TypeNode, source: ts.SourceFile, seen = new Set<string>()): string[] | null {
  if (ts.isParenthesizedTypeNode(node)) return literalsOfType(node.type, source, seen);
  if (ts.isLiteralTypeNode(node)) return ts.isStringLiteral(node.literal) ? [node.literal.text] : null;
  if (ts.isUnionTypeNode(node)) {
    const parts = node.types.map((part) => literalsOfType(part, source, seen));
    return parts.every((part) => part !== null) ? parts.flat() : null;
  }
  if (ts.isTypeReferenceNode(node) && ts.isIdentifier(node.typeName) && !node.typeArguments && !seen.has(node.typeName.text)) {
    const name = node.typeName.text;
    seen.add(name);
    const alias = source.statements.find((s): s is ts.TypeAliasDeclaration => ts.isTypeAliasDeclaration(s) && s.name.text === name);
    return alias ? literalsOfType(alias.type, source, seen) : null;
  }
  return null;
}

/** The declaration of `name` seen from `from`: a parameter of an enclosing function, or a variable of an enclosing block. */
function declarationOf(name: string, from: ts.Node): ts.ParameterDeclaration | ts.VariableDeclaration | null {
  for (let scope: ts.Node | undefined = from.parent; scope; scope = scope.parent) {
    if (ts.isFunctionLike(scope)) {
      const parameter = scope.parameters.find((p) => ts.isIdentifier(p.name) && p.name.text === name);
      if (parameter) return parameter;
    }
    if (ts.isBlock(scope) || ts.isSourceFile(scope)) {
      for (const statement of scope.statements) {
        if (!ts.isVariableStatement(statement)) continue;
        const found = statement.declarationList.declarations.find((d) => ts.isIdentifier(d.name) && d.name.text === name);
        if (found) return found;
      }
    }
  }
  return null;
}

/** The names an expression passed to call() can be, or null when they cannot be read. */
function namesOf(node: ts.Expression, source: ts.SourceFile): string[] | null {
  if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return [node.text];
  if (ts.isParenthesizedExpression(node) || ts.isAsExpression(node) || ts.isSatisfiesExpression(node)) return namesOf(node.expression, source);
  if (ts.isConditionalExpression(node)) {
    const [a, b] = [namesOf(node.whenTrue, source), namesOf(node.whenFalse, source)];
    return a && b ? [...a, ...b] : null;
  }
  if (ts.isIdentifier(node)) {
    const declaration = declarationOf(node.text, node);
    if (!declaration) return null;
    if (declaration.type) return literalsOfType(declaration.type, source);
    const constant = ts.isVariableDeclaration(declaration) && declaration.parent.flags & ts.NodeFlags.Const;
    return constant && declaration.initializer ? namesOf(declaration.initializer, source) : null;
  }
  return null;
}

/**
 * The call() names of one file (its path relative to the repository), the
 * calls whose names cannot be read, and its direct uses of the bridge's
 * invoke(), which only the bridge itself may make.
 */
function scanFile(file: string, text: string): { sites: CallSite[]; unread: Unread[]; invokes: Unread[] } {
  const sites: CallSite[] = [];
  const unread: Unread[] = [];
  const invokes: Unread[] = [];
  for (const { code, lineBefore } of scriptBlocks(file, text)) {
    const source = ts.createSourceFile(file, code, ts.ScriptTarget.Latest, true, ts.ScriptKind.TS);
    const aliases = callAliases(source);
    const where = (node: ts.Node) => ({
      file,
      line: lineBefore + source.getLineAndCharacterOfPosition(node.getStart(source)).line + 1,
      text: node.getText(source).slice(0, 80),
    });
    const visit = (node: ts.Node): void => {
      if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && aliases.has(node.expression.text)) {
        const first = node.arguments[0];
        const names = first ? namesOf(first, source) : null;
        const at = where(node);
        if (names) sites.push(...names.map((name) => ({ name, file, line: at.line })));
        else unread.push(at);
      }
      if (ts.isCallExpression(node) && ts.isPropertyAccessExpression(node.expression) && node.expression.name.text === 'invoke') invokes.push(where(node));
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return { sites, unread, invokes };
}

/** The names of the `Calls` table of bridge/commands.ts. */
function callTableNames(text: string): string[] {
  const source = ts.createSourceFile('commands.ts', text, ts.ScriptTarget.Latest, true, ts.ScriptKind.TS);
  const table = source.statements.find((s): s is ts.TypeAliasDeclaration => ts.isTypeAliasDeclaration(s) && s.name.text === 'Calls');
  if (!table || !ts.isTypeLiteralNode(table.type)) return [];
  return table.type.members.flatMap((m) => (m.name && (ts.isIdentifier(m.name) || ts.isStringLiteral(m.name)) ? [m.name.text] : []));
}

function pageFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return pageFiles(path);
    return /\.(ts|vue)$/.test(entry.name) && !/\.(test|bench)\.ts$/.test(entry.name) ? [path] : [];
  });
}

/** Why the window may not call `name`, or null when it may. */
function refusal(name: string, commands: ReadonlySet<string>, granted: ReadonlySet<string>, known: ReadonlySet<string>): string | null {
  if (commands.has(name)) return null;
  if (!granted.has(name)) return `${name} is neither a command of src/commands/command_table.cpp nor granted to the window "main" in shell-config/grants.txt`;
  if (!known.has(name)) return `${name} is granted but is no operation of src/shell/operations.txt`;
  return null;
}

describe('the scan of call sites', () => {
  const header = "import { call } from '../bridge/commands';\n";
  it.each([
    ['a string literal', `${header}call('open_image', {});`, ['open_image'], []],
    ['a name imported under another name', "import { call as run } from './bridge/commands';\nrun('a.b', {});", ['a.b'], []],
    ['from inside the bridge', "import { call } from './commands';\ncall('a.b', {});", ['a.b'], []],
    ['a parameter typed as a union', `${header}async function op(name: 'x.a' | 'x.b') {\n  await call(name, {});\n}`, ['x.a', 'x.b'], []],
    ['a type alias of the file', `${header}type Op = 'x.c' | ('x.d');\nconst f = (n: Op) => call(n, {});`, ['x.c', 'x.d'], []],
    ['a constant', `${header}const n = 'x.e';\ncall(n, {});`, ['x.e'], []],
    ['both branches of ?:', `${header}call(k ? 'p.q' : \`r.s\`, {});`, ['p.q', 'r.s'], []],
    ['a name it cannot read', `${header}\ncall(names[0], {});`, [], [3]],
    ['a parameter typed as a string', `${header}function f(n: string) {\n  return call(n, {});\n}`, [], [3]],
    ['a variable that may change', `${header}let n = 'x.f';\ncall(n, {});`, [], [3]],
    ['another function named call', "function call(n: string) {}\ncall('zz', {});\nf.call(null, 'yy');", [], []],
  ] as const)('%s', (_what, code, names, unreadLines) => {
    const { sites, unread } = scanFile('x.ts', code);
    expect(sites.map((s) => s.name)).toEqual(names);
    expect(unread.map((u) => u.line)).toEqual(unreadLines);
  });

  it('finds direct uses of invoke()', () => {
    expect(scanFile('x.ts', "const r = 1;\nawait window.vantilo.invoke('a.b', {});").invokes).toMatchObject([{ line: 2 }]);
  });

  it('reads the script of a .vue file, with its lines', () => {
    const vue =
      "<template>\n  <p />\n</template>\n\n<script setup lang=\"ts\">\nimport { call } from '../../bridge/commands';\n\nvoid call('dialog.open', {});\n</script>\n";
    expect(scanFile('x.vue', vue).sites).toEqual([{ name: 'dialog.open', file: 'x.vue', line: 8 }]);
  });

  it.each([
    ['a command needs no grant', 'open_image', null],
    ['a granted operation', 'dialog.open', null],
    ['an operation not granted', 'window.hide', 'window.hide is neither a command'],
    ['a name nobody knows', 'open_images', 'open_images is neither a command'],
    ['granted, unknown to the shell', 'dialog.peek', 'dialog.peek is granted but is no operation'],
  ])('%s', (_what, name, expected) => {
    const why = refusal(name, new Set(['open_image']), new Set(['dialog.open', 'dialog.peek']), new Set(['dialog.open', 'window.hide']));
    if (expected === null) expect(why).toBeNull();
    else expect(why).toContain(expected);
  });

  it('reads the program command table and the grants', () => {
    expect([...commandNames('CommandEntry{"open_image", ImplicitInput::None, f},\n  CommandEntry{ "b", x}')]).toEqual(['open_image', 'b']);
    expect([...grantedTo('# main no.this\nmain a.b\nother c.d\n  main   e.f  # why\n', 'main')]).toEqual(['a.b', 'e.f']);
  });
});

describe('the calls of the page', () => {
  const commands = commandNames(read('src/commands/command_table.cpp'));
  const granted = grantedTo(read('shell-config/grants.txt'), 'main');
  const known = new Set(listLines(read('src/shell/operations.txt')).map(([name]) => name!));
  const files = pageFiles(PAGE).map((path) => ({ file: relative(REPO, path), text: readFileSync(path, 'utf8') }));
  const scans = files.map(({ file, text }) => scanFile(file, text));
  const sites = scans.flatMap((s) => s.sites);

  it('finds the calls, literal and typed', () => {
    expect(commands.has('export_slices')).toBe(true);
    expect(granted.has('dialog.open')).toBe(true);
    const callers = (name: string) => sites.filter((s) => s.name === name).map((s) => s.file);
    expect(callers('export_slices')).toContain('renderer/src/components/dialogs/SliceExportDialog.vue');
    expect(callers('app.shell_version')).toContain('renderer/src/components/pages/AboutPage.vue');
    expect(callers('window.start_dragging')).toContain('renderer/src/actions.ts');
  });

  it('reads the name of every call', () => {
    const unread = scans.flatMap((s) => s.unread).map((u) => `${u.file}:${u.line}: the name passed to call() cannot be read: ${u.text}`);
    expect(unread).toEqual([]);
  });

  it('calls only commands and operations granted to the window', () => {
    const refused = sites.flatMap((site) => {
      const why = refusal(site.name, commands, granted, known);
      return why ? [`${site.file}:${site.line}: ${why}`] : [];
    });
    expect(refused).toEqual([]);
  });

  it('lists in its table of calls only what the window may call', () => {
    const file = 'renderer/src/bridge/commands.ts';
    const names = callTableNames(read(file));
    expect(names).toContain('open_image');
    const refused = names.flatMap((name) => {
      const why = refusal(name, commands, granted, known);
      return why ? [`${file}: Calls: ${why}`] : [];
    });
    expect(refused).toEqual([]);
  });

  it('goes through call() everywhere outside the bridge', () => {
    const direct = files
      .flatMap(({ file }, i) => (file.startsWith('renderer/src/bridge/') ? [] : scans[i]!.invokes))
      .map((u) => `${u.file}:${u.line}: invoke() called directly, not through call(): ${u.text}`);
    expect(direct).toEqual([]);
  });
});
