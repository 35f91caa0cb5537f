// What the soak runs share: the dev server and the Linux agent as separate
// processes, the agent's descriptors, threads and resident memory read from
// /proc, a viewer on the relay made of a plain WebSocket, and the verdict on
// whether the figures came back to their level.
//   node --experimental-websocket <run>.mjs DEVSERVER AGENT VIEWER-DIR
import { mkdtempSync, readFileSync, readdirSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import readline from 'node:readline';
import { Child, run as harnessRun, sleep } from '../e2e/viewer/harness.mjs';

export { sleep };
export const SKIP = 77;

// The three paths of the command line, a scratch folder, and the size of the
// run from the environment (name → default).
export function setup(sizes) {
  const [devserverPath, agentPath, viewerDir] = process.argv.slice(2);
  if (![devserverPath, agentPath, viewerDir].every((p) => p && existsSync(p))) {
    console.error('usage: node --experimental-websocket <run>.mjs PATH-TO-devserver PATH-TO-ambervolta-agent PATH-TO-tools/viewer');
    process.exit(1);
  }
  const size = {};
  for (const [name, def] of Object.entries(sizes)) {
    const v = process.env[name];
    size[name] = v === undefined || v === '' ? def : Number(v);
    if (!(size[name] > 0)) {
      console.error(`${name} must be a positive number, not ${v}`);
      process.exit(1);
    }
  }
  const dir = mkdtempSync(join(tmpdir(), 'av-soak-'));
  return { devserverPath, agentPath, viewerDir, dir, size };
}

// A child whose output lines also carry the time they arrived.
export class Proc extends Child {
  constructor(name, cmd, args, env) {
    super(name, cmd, args, env);
    this.timed = [];
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
      this.timed.push({ at: performance.now(), line });
    });
  }

  matching(re) {
    return this.timed.filter((e) => re.test(e.line));
  }

  // Waits until n lines match re; returns them.
  async waitCount(re, n, ms) {
    const end = performance.now() + ms;
    for (;;) {
      const m = this.matching(re);
      if (m.length >= n) return m;
      if (performance.now() > end || this.proc.exitCode !== null || this.proc.signalCode !== null) {
        throw new Error(`${this.name}: ${m.length} of ${n} lines matching ${re} after ${ms} ms; last lines:\n` +
          [...this.lines.slice(-15), ...this.stderr.slice(-15)].join('\n'));
      }
      await sleep(10);
    }
  }
}

// A TCP port that was free a moment ago, for a server that must come back on
// the same port.
export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export async function startDevserver(t, port = 0) {
  const ds = new Proc('devserver', t.devserverPath, ['--listen', `127.0.0.1:${port}`, '--viewer', t.viewerDir], process.env);
  const m = await ds.waitLine(/devserver listening on (http:\/\/\S+)/, 10000);
  ds.origin = m[1];
  return ds;
}

export const CODE = /^Sitzungsnummer: (\d{9})/;
export const ENDED = /^Sitzung beendet/;
export const RETRY = /^Keine Verbindung zum Server/;

// The Linux agent in quick-support mode with the stand-in desktop, agreeing
// to every session; its log goes to the scratch folder.
export async function startAgent(t, origin) {
  // Resident memory shows what the agent holds only if glibc gives freed
  // memory back: by default each new thread may get a new malloc arena (up
  // to eight per core, about 200 sessions to fill here) and, once a screen
  // buffer has been freed, later ones come from the heap and stay there.
  // Two arenas and a fixed mmap threshold return them at once.
  const env = {
    MALLOC_ARENA_MAX: '2', MALLOC_MMAP_THRESHOLD_: '131072',
    ...process.env, AMBERVOLTA_CONSOLE_CONSENT: 'allow', TMPDIR: t.dir,
  };
  delete env.AMBERVOLTA_SIM_INPUT_LOG;
  const agent = new Proc('agent', t.agentPath, ['--server', origin], env);
  const m = await agent.waitCount(CODE, 1, 20000);
  agent.code = CODE.exec(m[0].line)[1];
  return agent;
}

// Descriptors, threads and resident memory of a process.
export function stats(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => {
    const m = new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(status);
    if (!m) throw new Error(`/proc/${pid}/status has no ${name}`);
    return Number(m[1]);
  };
  return { fds: readdirSync(`/proc/${pid}/fd`).length, threads: field('Threads'), rssKiB: field('VmRSS') };
}

// The figures once the process has settled: two readings 100 ms apart with
// the same descriptors and threads (threads of an ended session are joined
// a moment after it says so), or the last reading after two seconds.
export async function settledStats(pid) {
  let prev = stats(pid);
  for (let i = 0; i < 20; i++) {
    await sleep(100);
    const cur = stats(pid);
    if (cur.fds === prev.fds && cur.threads === prev.threads) return cur;
    prev = cur;
  }
  return prev;
}

export function show(s) {
  return `${s.fds} fds, ${s.threads} threads, ${(s.rssKiB / 1024).toFixed(1)} MiB resident`;
}

// The level of a run of readings: the lowest of each figure. Resident memory
// swings by a few screen buffers that the allocator keeps for a while; a
// leak lifts the lowest reading, a swing does not.
export function level(readings) {
  return {
    fds: Math.min(...readings.map((s) => s.fds)),
    threads: Math.min(...readings.map((s) => s.threads)),
    rssKiB: Math.min(...readings.map((s) => s.rssKiB)),
  };
}

// What resident memory may differ by between two levels: what the allocator
// keeps, not a leak (4 KiB per session shows above it after 1,000 sessions).
export const slackKiB = 4096;

// What is wrong with the end level against the level after warm-up:
// descriptors and threads must be back exactly, resident memory within
// slackKiB.
export function levelProblems(warm, end) {
  const out = [];
  if (end.fds > warm.fds) out.push(`descriptors ${warm.fds} -> ${end.fds}`);
  if (end.threads > warm.threads) out.push(`threads ${warm.threads} -> ${end.threads}`);
  if (end.rssKiB > warm.rssKiB + slackKiB) {
    out.push(`resident memory ${warm.rssKiB} KiB -> ${end.rssKiB} KiB (more than ${slackKiB} KiB)`);
  }
  return out;
}

// Sessions one after another, each opened and ended by oneSession(i); the
// agent's figures are read once it has settled after each. The level after
// warm-up (sessions 10 to 20) and the level of the last ten must agree.
export async function sessionRow(agent, count, oneSession) {
  const warmFrom = Math.min(10, count);
  const warmTo = Math.min(20, count);
  const idle = await settledStats(agent.proc.pid);
  const readings = [];
  const started = Date.now();
  for (let i = 1; i <= count; i++) {
    await oneSession(i);
    readings.push(await settledStats(agent.proc.pid));
    if (i % Math.max(1, Math.floor(count / 10)) === 0) {
      console.log(`${i} sessions, ${((Date.now() - started) / i).toFixed(0)} ms each: ${show(readings[i - 1])}`);
    }
  }
  const warm = level(readings.slice(warmFrom - 1, warmTo));
  const end = level(readings.slice(-10));
  const peak = Math.max(...readings.map((s) => s.rssKiB));
  const line = (what, s) => console.log(`${what.padEnd(30)} ${show(s)}`);
  line('idle before the first session:', idle);
  line('after session 1:', readings[0]);
  line(`level of sessions ${warmFrom}-${warmTo}:`, warm);
  line('level of the last ten:', end);
  console.log(`highest resident memory after a session: ${(peak / 1024).toFixed(1)} MiB`);
  return levelProblems(warm, end, slackKiB);
}

// While frames stream, resident memory swings by a screen buffer or two
// within a frame; a reading is the lowest of twenty taken 100 ms apart (the
// highest is kept beside it).
async function streamingStats(pid) {
  const burst = [];
  for (let i = 0; i < 20; i++) {
    burst.push(stats(pid));
    await sleep(100);
  }
  return { ...level(burst), highKiB: Math.max(...burst.map((s) => s.rssKiB)) };
}

// Readings of a streaming session every 30 seconds (at least twenty in a
// short run) until totalMs have passed. The level after warm-up is that of
// the second tenth of the run, once the encoder and the queues are full; it
// must agree with the level of the last tenth, and frames must still come.
export async function streamRow(pid, viewer, totalMs) {
  const everyMs = Math.min(30000, totalMs / 20);
  const idle = stats(pid);
  await viewer.until(() => viewer.hello && viewer.frames >= 1, 60000, 'hello and the first frame');
  const start = Date.now();
  const readings = [];
  while (Date.now() - start < totalMs) {
    await sleep(Math.max(0, everyMs - 2000));  // the reading itself takes 2 s
    if (viewer.closed || viewer.error) {
      throw new Error(`the session ended after ${readings.length} readings: ${viewer.error ?? JSON.stringify(viewer.closed)}`);
    }
    const s = { ...(await streamingStats(pid)), minutes: (Date.now() - start) / 60000, frames: viewer.frames };
    readings.push(s);
    console.log(`${s.minutes.toFixed(1)} min, ${s.frames} frames: ${show(s)} (up to ${(s.highKiB / 1024).toFixed(1)})`);
  }
  const tenth = Math.max(1, Math.floor(readings.length / 10));
  const warm = level(readings.slice(tenth, 2 * tenth));
  const end = level(readings.slice(-tenth));
  const last = readings[readings.length - 1];
  const peak = readings.reduce((m, s) => (s.highKiB > m.highKiB ? s : m));
  const line = (what, s) => console.log(`${what.padEnd(30)} ${show(s)}`);
  line('idle before the session:', idle);
  line(`first reading (${readings[0].minutes.toFixed(1)} min):`, readings[0]);
  line('level of the second tenth:', warm);
  line('level of the last tenth:', end);
  console.log(`highest single reading: ${(peak.highKiB / 1024).toFixed(1)} MiB at ${peak.minutes.toFixed(1)} min`);
  console.log(`frames: ${last.frames} in ${last.minutes.toFixed(1)} min (${(last.frames / (last.minutes * 60)).toFixed(1)} per second)`);
  const problems = levelProblems(warm, end);
  if (last.frames <= readings[readings.length - 2].frames) problems.push('no frames in the last interval');
  return problems;
}

// A viewer on the relay: joins with the session number, counts the frames
// and acknowledges each one as the browser viewer does.
export class RelayViewer {
  constructor(origin, code, { consent = true } = {}) {
    this.frames = 0;
    this.hello = null;
    this.closed = null;
    this.waiters = [];
    const url = `${origin.replace(/^http/, 'ws')}/ws/viewer?code=${code}&technician=Soak&consent=${consent ? 1 : 0}`;
    this.ws = new WebSocket(url);
    this.ws.binaryType = 'arraybuffer';
    this.ws.onmessage = (e) => this.receive(e.data);
    this.ws.onerror = () => {};
    this.ws.onclose = (e) => {
      this.closed = { code: e.code, reason: e.reason };
      this.notify();
    };
  }

  receive(data) {
    if (typeof data === 'string') {
      let msg;
      try {
        msg = JSON.parse(data);
      } catch {
        return;
      }
      if (msg.relay === 'error') this.error = msg.message;
      if (msg.t === 'hello' && !this.hello) this.hello = msg;
    } else {
      const u8 = new Uint8Array(data);
      if (u8.length >= 5 && u8[0] === 2) {
        this.frames++;
        const seq = new DataView(data).getUint32(1);
        this.send({ t: 'fa', seq });
      }
    }
    this.notify();
  }

  send(msg) {
    if (this.ws.readyState === WebSocket.OPEN) this.ws.send(JSON.stringify(msg));
  }

  notify() {
    this.waiters = this.waiters.filter((w) => !w());
  }

  // Resolves once cond() holds; fails on a relay error, a close or the time.
  until(cond, ms, what) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        reject(new Error(`viewer: timed out waiting for ${what} (frames ${this.frames}, closed ${JSON.stringify(this.closed)})`));
      }, ms);
      const check = () => {
        if (cond()) {
          clearTimeout(timer);
          resolve();
          return true;
        }
        if (this.error || this.closed) {
          clearTimeout(timer);
          reject(new Error(`viewer: ${this.error ?? 'closed ' + JSON.stringify(this.closed)} while waiting for ${what}`));
          return true;
        }
        return false;
      };
      if (!check()) this.waiters.push(check);
    });
  }

  close() {
    if (this.ws.readyState === WebSocket.OPEN || this.ws.readyState === WebSocket.CONNECTING) this.ws.close();
  }
}

// Runs the body with the processes it owns, stops them all, exits 0 or 1:
// the viewer harness's run, for a node that has a WebSocket client.
export async function run(t, body) {
  if (typeof WebSocket === 'undefined') {
    console.error('this node has no WebSocket client; run it with --experimental-websocket');
    process.exit(1);
  }
  return harnessRun(t, body);
}
