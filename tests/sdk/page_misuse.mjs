// The type check really covers the built-in page: each case copies the SDK and the page into
// a temporary tree, makes one misuse of the host's API in one file, and expects tsc to fail
// on that file. The unchanged copy must pass, so a failure is the misuse's own.
//
//   node page_misuse.mjs SOURCE_DIR
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const source = process.argv[2];
if (!source) throw new Error('usage: node page_misuse.mjs SOURCE_DIR');
const tsc = join(source, 'sdk', 'node_modules', 'typescript', 'bin', 'tsc');

// [what goes wrong, file under data/WebBundle, text in it, replacement]
const cases = [
  ['a misspelt store command', 'library.js', "cmd: 'vellTakePending'", "cmd: 'vellTakePendings'"],
  ['an argument of the wrong type', 'library.js', 'keep: 12', "keep: '12'"],
  ['a reply read before testing "ok"', 'library.js', 'scan.ok ? scan.items : []', 'scan.items'],
  ['a label key the host does not have', 'menu.js', "'view:summary': 'Project Info',", "'view:sumary': 'Project Info',"],
  ['a state value of the wrong type', 'library.js', 'inWorkspace: true, board: true', "inWorkspace: 'yes', board: true"],
  ['a chrome field the host does not send', 'app.js', 'state.fullscreen', 'state.fullScreen'],
  ['a hook given its result, not itself', 'library.js', 'onFlush(save);', 'onFlush(save());'],
  ['the module drifting from its declarations', 'quor-host.js', "post({ type: 'titlebar', band, holes });",
    "post({ type: 'titlebar', band, hole: holes });"],
];

const root = mkdtempSync(join(tmpdir(), 'quor-sdk-'));
const bundle = join(root, 'data', 'WebBundle');
let failures = 0;

function copyTree() {
  rmSync(root, { recursive: true, force: true });
  cpSync(join(source, 'data', 'WebBundle'), bundle, { recursive: true });
  for (const file of ['quor-host.d.ts', 'tsconfig.json'])
    cpSync(join(source, 'sdk', file), join(root, 'sdk', file));
}

// tsc's report, or null when the check passed.
function check() {
  try {
    execFileSync(process.execPath, [tsc, '--noEmit', '-p', join(root, 'sdk')], { encoding: 'utf8' });
    return null;
  } catch (error) {
    return String(error.stdout) + String(error.stderr);
  }
}

try {
  copyTree();
  const unchanged = check();
  if (unchanged !== null) {
    console.log(`FAIL the unchanged page does not type-check:\n${unchanged}`);
    failures++;
  }
  for (const [what, file, text, replacement] of cases) {
    copyTree();
    const path = join(bundle, file);
    const original = readFileSync(path, 'utf8');
    if (!original.includes(text)) {
      console.log(`FAIL ${what}: "${text}" is no longer in ${file}; update the case`);
      failures++;
      continue;
    }
    writeFileSync(path, original.replace(text, replacement));
    const report = check();
    if (report !== null && report.includes(file)) {
      console.log(`ok   ${what} (${file})`);
    } else {
      console.log(`FAIL ${what}: tsc ${report === null ? 'passed' : `failed elsewhere:\n${report}`}`);
      failures++;
    }
  }
} finally {
  rmSync(root, { recursive: true, force: true });
}

const total = cases.length + 1;
console.log(`${total - failures} passed, ${failures} failed`);
process.exit(failures ? 1 : 0);
