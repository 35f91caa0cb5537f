// Checks of the PowerShell scripts that ship inside the agent, on their
// syntax trees (the tree-sitter PowerShell grammar as WebAssembly): each
// script parses, keeps the output contract the agent's parsers rely on, and
// stays clear of faults that only a real Windows would otherwise show.
//
//   node check.mjs REPOSITORY_ROOT
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { Parser, Language } from 'web-tree-sitter';

const root = process.argv[2] ?? path.resolve(import.meta.dirname, '../..');
const scripts = {
  inventory: 'src/inventory/scripts/inventory.ps1',
  winupdate: 'src/inventory/scripts/winupdate.ps1',
  deploy: 'src/netscan/scripts/deploy.ps1',
  restore: 'src/netscan/scripts/deploy-restore.ps1',
};

await Parser.init();
const grammar = createRequire(import.meta.url).resolve('tree-sitter-powershell/tree-sitter-powershell.wasm');
const parser = new Parser();
parser.setLanguage(await Language.load(grammar));

const trees = {};
for (const [name, file] of Object.entries(scripts)) {
  trees[name] = parser.parse(fs.readFileSync(path.join(root, file), 'utf8')).rootNode;
}
const read = (file) => fs.readFileSync(path.join(root, file), 'utf8');

function* walk(node) {
  yield node;
  for (const child of node.children) yield* walk(child);
}
const all = (node, type) => [...walk(node)].filter((n) => n.type === type);
const where = (node) => `line ${node.startPosition.row + 1}: ${node.text.split('\n')[0].slice(0, 80)}`;
function ancestor(node, test) {
  for (let n = node.parent; n; n = n.parent) if (test(n)) return n;
  return null;
}

// $x.Name and $x.Name() (member_access, invokation_expression): the
// member's name; the object is the first named child.
const memberName = (access) => access.children.find((c) => c.type === 'member_name')?.text;
const accesses = (node, name) =>
  [...walk(node)].filter((a) => (a.type === 'member_access' || a.type === 'invokation_expression') &&
    memberName(a)?.toLowerCase() === name.toLowerCase());
// The command (Get-Thing -Flag $arg ...) that a node is an argument of.
const commandOf = (node) => ancestor(node, (n) => n.type === 'command');
const commandName = (cmd) => cmd.children.find((c) => c.type === 'command_name')?.text;
const parameters = (cmd) => all(cmd, 'command_parameter').map((p) => p.text.toLowerCase());
// Top-level assignments: variable or member text → right-hand side text.
function assignments(node) {
  const out = new Map();
  for (const a of all(node, 'assignment_expression')) {
    const left = a.children.find((c) => c.type === 'left_assignment_expression');
    const right = a.children.find((c) => c.type === 'pipeline');
    if (left && right) out.set(left.text.trim().toLowerCase(), right.text.trim());
  }
  return out;
}
// Inside the body of a try statement (not its catch or finally part).
const inTryBody = (node) =>
  ancestor(node, (n) => n.type === 'statement_block' && n.parent?.type === 'try_statement') !== null;

test('every shipped script parses as PowerShell', () => {
  for (const [name, tree] of Object.entries(trees)) {
    const bad = [...walk(tree)].filter((n) => n.isError || n.isMissing).map(where);
    assert.deepEqual(bad, [], `${scripts[name]} has syntax errors`);
  }
});

test('every script stops on errors, shows no progress and writes UTF-8 without byte-order mark', () => {
  for (const [name, tree] of Object.entries(trees)) {
    const set = assignments(tree);
    assert.equal(set.get('$erroractionpreference'), "'Stop'", scripts[name]);
    assert.equal(set.get('$progresspreference'), "'SilentlyContinue'", scripts[name]);
    assert.match(set.get('[console]::outputencoding') ?? '', /UTF8Encoding\s+\$false$/, scripts[name]);
  }
});

test('the JSON members the inventory and Windows Update scripts write are members the agent reads', () => {
  const known = new Set([...read('src/inventory/records_json.h').matchAll(/Member\("([a-z_]+)"/g)].map((m) => m[1]));
  assert.ok(known.size > 40, 'no members found in records_json.h');
  for (const name of ['inventory', 'winupdate']) {
    const keys = all(trees[name], 'hash_entry').map((e) => e.namedChildren[0].text);
    assert.ok(keys.length > 0);
    assert.deepEqual(keys.filter((k) => !known.has(k)), [], `${scripts[name]} writes members the agent does not know`);
  }
});

// The fixtures of the parser tests stand for what the scripts print: they
// use only members the scripts write, and together cover all of them.
test('the parser fixtures use the members the scripts write', () => {
  const fixtures = path.join(root, 'tests/fixtures/powershell');
  const keysOf = (value, out = new Set()) => {
    if (Array.isArray(value)) value.forEach((v) => keysOf(v, out));
    else if (value && typeof value === 'object') {
      for (const [k, v] of Object.entries(value)) keysOf(v, out.add(k));
    }
    return out;
  };
  const lines = (file) => fs.readFileSync(path.join(fixtures, file), 'utf8').split('\n')
    .map((l) => l.trim()).filter((l) => l.startsWith('{')).map((l) => JSON.parse(l));
  const written = (name) => new Set(all(trees[name], 'hash_entry').map((e) => e.namedChildren[0].text));
  const document = (file) => JSON.parse(fs.readFileSync(path.join(fixtures, file), 'utf8').replace(/^\uFEFF/, ''));
  const cases = [
    { script: 'inventory', files: ['inventory_ps51.json', 'inventory_small.json'], read: (f) => keysOf(document(f)) },
    { script: 'winupdate', files: fs.readdirSync(fixtures).filter((f) => f.startsWith('winupdate_')), read: (f) => keysOf(lines(f)) },
    { script: 'deploy', files: ['deploy_lines.txt'], read: (f) => keysOf(lines(f)) },
  ];
  for (const c of cases) {
    const script = written(c.script);
    const used = new Set();
    for (const file of c.files) {
      const keys = c.read(file);
      assert.deepEqual([...keys].filter((k) => !script.has(k)), [], `${file}: members ${scripts[c.script]} never writes`);
      keys.forEach((k) => used.add(k));
    }
    assert.deepEqual([...script].filter((k) => !used.has(k)), [], `members of ${scripts[c.script]} that no fixture has`);
  }
});

// A failing COM call reaches the script as PowerShell's
// MethodInvocationException (HRESULT 0x80131501) around the COM exception.
test('winupdate.ps1 reports the HRESULT of the innermost exception', () => {
  const reads = accesses(trees.winupdate, 'HResult');
  assert.ok(reads.length > 0, 'no HResult read');
  for (const r of reads) {
    const object = r.namedChildren[0];
    assert.ok(object.type === 'invokation_expression' && memberName(object) === 'GetBaseException',
      `HResult of the wrapper exception: ${where(r)}`);
  }
});

// Get-HotFix parses WMI's InstalledOn text in a script property that throws
// on dates it cannot read; under 'Stop' that would end the whole script.
test('inventory.ps1 reads InstalledOn only inside a try block', () => {
  const reads = accesses(trees.inventory, 'InstalledOn');
  assert.ok(reads.length > 0, 'InstalledOn is never read');
  assert.deepEqual(reads.filter((r) => !inTryBody(r)).map(where), []);
  // A hotfix without a date is kept (with 0), not filtered out.
  const filters = all(trees.inventory, 'command').filter((c) => /^(Where-Object|where|\?)$/i.test(commandName(c)));
  assert.deepEqual(filters.filter((c) => /InstalledOn/i.test(c.text)).map(where), []);
});

// The Windows Update agent documents its result dates as UTC; COM hands
// them to PowerShell as dates without a kind, which ToUniversalTime would
// take for local time. The CIM and hotfix dates are local times.
test('inventory.ps1 converts the Windows Update dates as UTC and the others as local time', () => {
  const utc = ['LastSearchSuccessDate', 'LastInstallationSuccessDate'];
  const local = ['InstallDate', 'LastBootUpTime', 'ReleaseDate', 'InstalledOn'];
  for (const name of [...utc, ...local]) {
    const reads = accesses(trees.inventory, name).filter((r) => commandName(commandOf(r) ?? r) === 'Get-UnixTime');
    assert.ok(reads.length > 0, `${name} is not converted with Get-UnixTime`);
    for (const r of reads) {
      assert.equal(parameters(commandOf(r)).includes('-utc'), utc.includes(name), `${name}: ${where(commandOf(r))}`);
    }
  }
  const fn = all(trees.inventory, 'function_statement').find((f) => f.namedChildren[0].text === 'Get-UnixTime');
  assert.ok(fn, 'no Get-UnixTime');
  const specify = accesses(fn, 'SpecifyKind');
  assert.ok(specify.length > 0, 'Get-UnixTime never marks a date as UTC');
  for (const s of specify) {
    const guard = ancestor(s, (n) => n.type === 'if_statement');
    assert.ok(guard && /\$Utc\b/i.test(guard.namedChildren[0].text), `SpecifyKind without -Utc: ${where(s)}`);
  }
});

// One local user can write any number of uninstall entries of any length.
test('inventory.ps1 bounds the software list as the parser does, machine-wide entries first', () => {
  const header = read('src/inventory/inventory.h');
  const constant = (name) => Number(header.match(new RegExp(`${name} = (\\d+);`))?.[1]);
  const set = assignments(trees.inventory);
  assert.equal(Number(set.get('$maxsoftware')), constant('kMaxSoftware'));
  const breaks = all(trees.inventory, 'if_statement').filter(
    (s) => /^\$software\.Count -ge \$maxSoftware$/.test(s.namedChildren[0].text) && all(s, 'flow_control_statement').some((f) => f.text === 'break'));
  const loops = all(trees.inventory, 'foreach_statement').filter((l) => /\$uninstallPaths|\$entries/.test(l.namedChildren[1].text));
  assert.equal(loops.length, 2);
  for (const loop of loops) {
    // Nodes are fresh objects on every access: compared by id.
    assert.ok(breaks.some((b) => ancestor(b, (n) => n.type === 'foreach_statement').id === loop.id), `unbounded: ${where(loop)}`);
  }
  const cut = { DisplayName: 'kMaxSoftwareName', DisplayVersion: 'kMaxSoftwareVersion', Publisher: 'kMaxSoftwarePublisher' };
  for (const [value, limit] of Object.entries(cut)) {
    const reads = accesses(trees.inventory, value).filter((r) => commandName(commandOf(r) ?? r) === 'Get-ShortText');
    assert.ok(reads.length > 0, `${value} is not cut`);
    for (const r of reads) assert.match(commandOf(r).text, new RegExp(`\\s${constant(limit)}$`), where(r));
  }
  // The keys of each source are read as a stream that stops at maxExamined.
  const sources = loops.find((l) => /\$uninstallPaths/.test(l.namedChildren[1].text));
  const reads = all(sources, 'command').filter((c) => /^Get-ItemProperty$/i.test(commandName(c)));
  assert.ok(reads.length > 0, 'no uninstall entries read');
  for (const r of reads) {
    const line = ancestor(r, (n) => n.type === 'pipeline');
    assert.match(line.text, /^Get-ChildItem -Path \$path\b[^|]*\|\s*Select-Object -First \$maxExamined\s*\|\s*Get-ItemProperty\b/, where(r));
  }
  assert.ok(Number(set.get('$maxexamined')) >= constant('kMaxSoftware'), 'fewer keys read than entries kept');
  const paths = set.get('$uninstallpaths') ?? '';
  assert.ok(paths.indexOf('HKLM:') >= 0 && paths.lastIndexOf('HKLM:') < paths.indexOf('HKEY_USERS'), paths);
});

// Exit codes longer than 32 bits broke the script's integer cast; the agent
// now judges the output, by its last "Exitcode:" report.
test('deploy.ps1 leaves the exit code to the agent', () => {
  assert.deepEqual(all(trees.deploy, 'cast_expression').filter((c) => /^\[(int|int32|int64|long)\]/i.test(c.text)).map(where), []);
  assert.deepEqual(all(trees.deploy, 'string_literal').filter((s) => /Exitcode/i.test(s.text)).map(where), []);
  const keys = all(trees.deploy, 'hash_entry').map((e) => e.namedChildren[0].text);
  assert.deepEqual(keys, ['target', 'state', 'message']);
});
