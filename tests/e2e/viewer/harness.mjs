// What the viewer tests share: the dev server and the Linux agent as child
// processes, the relay's traffic log, headless chromium with the viewer page.
//   node <test>.mjs PATH-TO-devserver PATH-TO-ambervolta-agent PATH-TO-tools/viewer
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import readline from 'node:readline';
import { findChromium, loadPlaywright, launch } from '../rtc/browser.mjs';

export const SKIP = 77;

// The command line, or exit 1 with the usage; exit 77 without a browser.
export function setup() {
  const [devserverPath, agentPath, viewerDir] = process.argv.slice(2);
  if (![devserverPath, agentPath, viewerDir].every((p) => p && existsSync(p))) {
    console.error('usage: node <test>.mjs PATH-TO-devserver PATH-TO-ambervolta-agent PATH-TO-tools/viewer');
    process.exit(1);
  }
  const playwright = loadPlaywright();
  if (!playwright) {
    console.log('skipped: playwright-core is not installed (PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci in tests/e2e)');
    process.exit(SKIP);
  }
  const chromium = findChromium();
  if (!chromium) {
    console.log('skipped: chromium is not on PATH');
    process.exit(SKIP);
  }
  const dir = mkdtempSync(join(tmpdir(), 'av-viewer-'));
  return { devserverPath, agentPath, viewerDir, playwright, chromium, dir };
}

// Where screenshots go: the committed ones with AV_SCREENSHOTS=1, otherwise
// the test's folder.
export function shotsDir(t) {
  const dir = process.env.AV_SCREENSHOTS ? join(dirname(fileURLToPath(import.meta.url)), 'screenshots') : t.dir;
  mkdirSync(dir, { recursive: true });
  return dir;
}

// A child process whose standard output is read line by line.
export class Child {
  constructor(name, cmd, args, env) {
    this.name = name;
    this.lines = [];
    this.waiters = [];
    this.proc = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
    this.stderr = [];
    readline.createInterface({ input: this.proc.stderr }).on('line', (l) => this.stderr.push(l));
    readline.createInterface({ input: this.proc.stdout }).on('line', (l) => {
      this.lines.push(l);
      this.waiters = this.waiters.filter((w) => !w());
    });
  }
  // The first match of re in a line seen so far or still to come.
  waitLine(re, ms) {
    return new Promise((resolve, reject) => {
      let timer;
      const check = () => {
        for (const l of this.lines) {
          const m = re.exec(l);
          if (m) {
            clearTimeout(timer);
            resolve(m);
            return true;
          }
        }
        return false;
      };
      if (check()) return;
      timer = setTimeout(() => reject(new Error(`${this.name}: no line matching ${re} in ${ms} ms; output:\n` +
        [...this.lines, ...this.stderr.slice(-20)].join('\n'))), ms);
      this.waiters.push(check);
    });
  }
  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill('SIGTERM');
    await this.exited;
  }
}

export async function startDevserver(t, extraArgs = []) {
  const relayLog = join(t.dir, 'relay.log');
  const ds = new Child('devserver', t.devserverPath,
    ['--listen', '127.0.0.1:0', '--viewer', t.viewerDir, '--relay-log', relayLog, ...extraArgs], process.env);
  const m = await ds.waitLine(/devserver listening on (http:\/\/\S+)/, 10000);
  ds.origin = m[1];
  ds.relay = new RelayLog(relayLog);
  return ds;
}

// The Linux agent in quick-support mode, accepting every consent prompt.
// With the stand-in desktop's input log (when the build has it), every
// injection is written to agent.inputLog.
export async function startAgent(t, origin, extraEnv = {}) {
  const inputLog = join(t.dir, 'input.log');
  const env = { ...process.env, AMBERVOLTA_CONSOLE_CONSENT: 'allow', TMPDIR: t.dir, AMBERVOLTA_SIM_INPUT_LOG: inputLog, ...extraEnv };
  const agent = new Child('agent', t.agentPath, ['--server', origin], env);
  const m = await agent.waitLine(/Sitzungsnummer: (\d{9})/, 15000);
  agent.code = m[1];
  agent.inputLogPath = inputLog;
  // The stand-in desktop writes the log only if it was built with it.
  agent.hasInputLog = readFileSync(t.agentPath).includes('AMBERVOLTA_SIM_INPUT_LOG');
  return agent;
}

export function readInputLog(agent) {
  return existsSync(agent.inputLogPath) ? readFileSync(agent.inputLogPath, 'utf8').split('\n').filter(Boolean) : [];
}

// The relay's traffic log: one line per relayed message,
//   <local date> <local time> <µs since epoch> <viewer>agent|agent>viewer> text <json>
//   ... binary <type> <bytes> [seq <n>]
export class RelayLog {
  constructor(path) {
    this.path = path;
  }
  entries() {
    if (!existsSync(this.path)) return [];
    const out = [];
    for (const line of readFileSync(this.path, 'utf8').split('\n')) {
      const m = /^\S+ \S+ (\d+) (viewer>agent|agent>viewer) (text|binary) (.*)$/.exec(line);
      if (!m) continue;
      const e = { us: Number(m[1]), dir: m[2] };
      if (m[3] === 'text') {
        try {
          e.msg = JSON.parse(m[4]);
        } catch {
          e.msg = null;
        }
      } else {
        const [type, size, , seq] = m[4].split(' ');
        e.type = Number(type);
        e.size = Number(size);
        if (seq !== undefined) e.seq = Number(seq);
      }
      out.push(e);
    }
    return out;
  }
  // JSON messages the viewer sent, optionally of one type.
  fromViewer(type) {
    return this.entries().filter((e) => e.dir === 'viewer>agent' && e.msg && (!type || e.msg.t === type));
  }
  fromAgent(type) {
    return this.entries().filter((e) => e.dir === 'agent>viewer' && e.msg && (!type || e.msg.t === type));
  }
}

export async function startBrowser(t) {
  return launch(t.playwright, t.chromium);
}

// A page with the viewer, joined to the session number.
export async function openViewer(browser, origin, code, { rtc = false, viewport = { width: 1280, height: 800 } } = {}) {
  const page = await browser.newPage({ viewport });
  page.on('pageerror', (e) => console.error('page error:', e.message));
  page.on('console', (m) => m.type() === 'error' && console.error('page:', m.text()));
  await page.goto(`${origin}/viewer/?code=${code}&technician=E2E&rtc=${rtc ? 1 : 0}`);
  return page;
}

// Waits until fn(arg) is truthy in the page; returns its value.
export async function waitPage(page, fn, arg, ms, what) {
  try {
    const h = await page.waitForFunction(fn, arg, { timeout: ms, polling: 50 });
    return await h.jsonValue();
  } catch (e) {
    const s = await page.evaluate(() => ({
      status: viewerState.status, frames: viewerState.framesDrawn, carrier: viewerState.carrier,
      last: viewerState.received.slice(-5).map((r) => r.msg),
    })).catch(() => ({}));
    throw new Error(`timed out waiting for ${what}: ${e.message.split('\n')[0]}; viewer: ${JSON.stringify(s)}`);
  }
}

// The codes the relay and the agent use; none may reach the status line.
const RAW = /host_auth|session number|not online|busy|went offline|\(\d{4}/;

// The status line once the page has stopped waiting, checked for raw codes;
// the log holds the raw notice, behind the closed details switch.
export async function refusalShown(page, rawInLog) {
  await waitPage(page, () => viewerState.status === 'ended' ||
    (viewerState.status === 'idle' && document.getElementById('status').textContent !== 'Nicht verbunden'),
  null, 20000, 'the refusal');
  const status = await page.textContent('#status');
  assert.doesNotMatch(status, RAW, 'a raw code in the status line');
  assert.equal(await page.$eval('#details', (d) => d.open), false, 'the details are closed');
  assert.equal(await page.isVisible('#log'), false, 'the log is behind the details switch');
  if (rawInLog) assert.match(await page.textContent('#log'), rawInLog);
  return status;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  if (!s.length) return NaN;
  return (s[(s.length - 1) >> 1] + s[s.length >> 1]) / 2;
}

// Pixels of the canvas, read in the page: [[r,g,b], ...] for the points.
export function pixels(page, points) {
  return page.evaluate((points) => {
    const c = document.getElementById('canvas').getContext('2d');
    return points.map(([x, y]) => [...c.getImageData(x, y, 1, 1).data.slice(0, 3)]);
  }, points);
}

// The left edge of the orange box on the taskbar row, or -1.
export function boxLeft(page) {
  return page.evaluate(() => {
    const c = document.getElementById('canvas');
    const row = c.getContext('2d').getImageData(0, c.height - 16, c.width, 1).data;
    for (let x = 0; x < c.width; x++) {
      const [r, g, b] = row.slice(x * 4, x * 4 + 3);
      if (r > 200 && g > 110 && g < 180 && b < 60) return x;
    }
    return -1;
  });
}

// Runs the test body with the processes and the browser, tears all down,
// and exits 0 or 1.
export async function run(t, body) {
  const owned = [];
  let failed = false;
  try {
    await body({ own: (x) => (owned.push(x), x) });
    console.log('PASS');
  } catch (e) {
    failed = true;
    console.error('FAIL:', e.stack ?? e);
  } finally {
    for (const x of owned.reverse()) {
      try {
        if (x.close) await x.close();
        else await x.stop();
      } catch {}
    }
    if (!failed) rmSync(t.dir, { recursive: true, force: true });
    else console.error(`kept ${t.dir} (relay.log, input.log, agent log)`);
  }
  process.exit(failed ? 1 : 0);
}
