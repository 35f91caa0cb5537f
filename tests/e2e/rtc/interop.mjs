// Interop of the WebRTC answerer with chromium. Headless chromium offers a
// data channel "av"; the C++ program (interop_peer.cpp) answers with
// rtc::PeerConnection; signalling travels as JSON lines over the program's
// standard input and output. Run inside netns.sh so that nothing leaves the
// machine:
//   tests/e2e/rtc/netns.sh node tests/e2e/rtc/interop.mjs build/.../rtc_interop_peer
//   tests/e2e/rtc/netns.sh node tests/e2e/rtc/interop.mjs wine build/.../rtc_interop_peer.exe
// Exits 0 on success, 1 on failure, 77 when playwright-core or chromium is missing.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync } from 'node:fs';
import readline from 'node:readline';
import { findChromium, loadPlaywright, launch } from './browser.mjs';

const SKIP = 77;
// The program, possibly behind a runner such as wine.
const [program, ...programArgs] = process.argv.slice(2);
const peerPath = programArgs.length ? programArgs[programArgs.length - 1] : program;
if (!program || !existsSync(peerPath)) {
  console.error('usage: interop.mjs [RUNNER] PATH-TO-rtc_interop_peer');
  process.exit(1);
}
const playwright = loadPlaywright();
if (!playwright) {
  console.log('skipped: playwright-core is not installed (PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci in tests/e2e)');
  process.exit(SKIP);
}
const chromiumPath = findChromium();
if (!chromiumPath) {
  console.log('skipped: chromium is not on PATH');
  process.exit(SKIP);
}

// ---------------------------------------------------------------- messages
// Must match agentMessages() in interop_peer.cpp.
function agentMessages() {
  const bytes = Buffer.alloc(256, 0).map((_, i) => i);
  const big = Buffer.alloc(200 * 1024).map((_, i) => (i * 31 + 7) & 255);
  return [
    { text: true, data: Buffer.from('hello from the agent') },
    { text: true, data: Buffer.alloc(0) },
    { text: false, data: bytes },
    { text: false, data: Buffer.alloc(0) },
    { text: false, data: big },
    { text: true, data: Buffer.from('grüße ✓') },
    { text: true, data: Buffer.from('0123456789'.repeat(200 * 1024 / 10)) },
  ];
}

// What the page sends: texts as strings, binaries as byte lists built in the page.
const browserMessages = [
  { text: true, value: 'hello from chromium' },
  { text: true, value: '' },
  { text: false, pattern: 'countdown', size: 256 },
  { text: false, pattern: 'countdown', size: 0 },
  { text: false, pattern: 'mix', size: 200 * 1024 },
  { text: true, value: 'ünïcødé ✓' },
];
function browserBytes(m) {
  if (m.text) return Buffer.from(m.value);
  if (m.pattern === 'countdown') return Buffer.alloc(m.size).map((_, i) => 255 - i);
  return Buffer.alloc(m.size).map((_, i) => (i * 17 + 3) & 255);
}
const sha256 = (b) => createHash('sha256').update(b).digest('hex');

// ---------------------------------------------------------------- the agent
// The agent of the step under way, for the report of a failure.
let current = null;

class Agent {
  constructor(args = []) {
    current = this;
    this.proc = spawn(program, [...programArgs, ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.events = [];
    this.waiters = [];
    this.iceHandler = null;
    this.iceBuffer = [];
    this.candidateTypes = new Set();
    this.exited = new Promise((resolve) => this.proc.on('exit', resolve));
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => this.onLine(line));
    // Starting a program can take long on a loaded machine (under Wine,
    // more so): the steps' limits count from its first line.
    this.ready = this.waitFor((e) => e.t === 'ready', 120000, 'the agent to start');
  }
  onLine(line) {
    const e = JSON.parse(line);
    if (e.t === 'ice') {
      this.candidateTypes.add(/ typ (\w+)/.exec(e.candidate.candidate)?.[1]);
      if (this.iceHandler) this.iceHandler(e.candidate);
      else this.iceBuffer.push(e.candidate);
      return;
    }
    this.events.push(e);
    this.waiters = this.waiters.filter((w) => !w.check());
  }
  send(msg) {
    this.proc.stdin.write(JSON.stringify(msg) + '\n');
  }
  // The first event (already seen or still to come) that matches; it is consumed.
  waitFor(pred, ms, what) {
    return new Promise((resolve, reject) => {
      const w = {
        check: () => {
          const i = this.events.findIndex(pred);
          if (i < 0) return false;
          clearTimeout(w.timer);
          resolve(this.events.splice(i, 1)[0]);
          return true;
        },
      };
      if (w.check()) return;
      w.timer = setTimeout(() => {
        this.waiters = this.waiters.filter((x) => x !== w);
        reject(new Error(`timed out waiting for ${what}; events: ${JSON.stringify(this.events.slice(-10))}`));
      }, ms);
      this.waiters.push(w);
    });
  }
  // Browser candidates go to the agent as they come; the agent's go to the
  // page once the answer is applied there.
  deliverIceTo(page) {
    this.iceHandler = (c) => page.evaluate((c) => window.rtc.addCandidate(c), c).catch(() => {});
    for (const c of this.iceBuffer.splice(0)) this.iceHandler(c);
  }
  // The agent ends its peer connection and exits when its input ends.
  async stop() {
    this.proc.stdin.end();
    await withTimeout(this.exited, 20000, 'the agent to exit after its input ended');
  }
}

// ---------------------------------------------------------------- the page
function pageScript() {
  const b64 = (buf) => {
    const u8 = new Uint8Array(buf);
    let s = '';
    for (let i = 0; i < u8.length; i += 0x8000) s += String.fromCharCode(...u8.subarray(i, i + 0x8000));
    return btoa(s);
  };
  const bytes = (m) => {
    const u8 = new Uint8Array(m.size);
    for (let i = 0; i < m.size; i++) u8[i] = m.pattern === 'countdown' ? 255 - i : (i * 17 + 3) & 255;
    return u8;
  };
  window.rtc = {
    async makeOffer(config) {
      if (this.pc) this.pc.close();
      this.received = [];
      this.bench = null;
      const pc = (this.pc = new RTCPeerConnection(config));
      pc.onicecandidate = (e) => {
        if (e.candidate) window.toAgent({ t: 'ice', candidate: e.candidate.toJSON() });
      };
      const av = (this.av = pc.createDataChannel('av'));
      av.binaryType = 'arraybuffer';
      this.opened = new Promise((resolve) => (av.onopen = resolve));
      this.closed = new Promise((resolve) => (av.onclose = resolve));
      av.onmessage = (e) => {
        if (this.bench) {
          this.bench.bytes += e.data.byteLength;
          if (++this.bench.count === this.bench.want) this.bench.done();
          return;
        }
        this.received.push(typeof e.data === 'string' ? { text: true, data: e.data } : { text: false, data: b64(e.data) });
      };
      await pc.setLocalDescription(await pc.createOffer());
      return pc.localDescription.sdp;
    },
    async applyAnswer(sdp) {
      await this.pc.setRemoteDescription({ type: 'answer', sdp });
    },
    async addCandidate(c) {
      await this.pc.addIceCandidate(c);
    },
    sendAll(messages) {
      for (const m of messages) this.av.send(m.text ? m.value : bytes(m));
    },
    // Opens a second channel and resolves when it has closed again.
    async otherChannel() {
      const ch = this.pc.createDataChannel('other');
      let opened = false;
      ch.onopen = () => (opened = true);
      await new Promise((resolve) => (ch.onclose = resolve));
      return { opened, state: ch.readyState };
    },
    startBench(want) {
      this.bench = { want, count: 0, bytes: 0 };
      return new Promise((resolve) => (this.bench.done = () => resolve(this.bench.bytes)));
    },
  };
}

// ---------------------------------------------------------------- steps
async function negotiate(page, agent, { tamper = false, config = {} } = {}) {
  let sdp = await page.evaluate((config) => window.rtc.makeOffer(config), config);
  if (tamper) {
    // One hex digit of the certificate fingerprint changed.
    sdp = sdp.replace(/(a=fingerprint:sha-256 )(.)/, (_, p, c) => p + (c === 'A' ? 'B' : 'A'));
  }
  // Whatever the previous peer connection said is history now.
  agent.iceHandler = null;
  agent.iceBuffer = [];
  const start = performance.now();
  agent.send({ t: 'offer', sdp });
  // (An error of the previous peer connection's last callback may come first.)
  const answer = await agent.waitFor((e) => e.t === 'answer' || (e.t === 'error' && /^(new|offer):/.test(e.what)), 10000, 'the answer');
  assert.equal(answer.t, 'answer', JSON.stringify(answer));
  agent.events.length = 0;
  await page.evaluate((sdp) => window.rtc.applyAnswer(sdp), answer.sdp);
  agent.deliverIceTo(page);
  return start;
}

async function waitOpen(page, agent, start) {
  await withTimeout(page.evaluate(() => window.rtc.opened), 15000, 'the channel to open in chromium');
  const ms = performance.now() - start;
  await agent.waitFor((e) => e.t === 'channel' && e.label === 'av', 5000, 'the agent to see "av"');
  return ms;
}

function withTimeout(p, ms, what) {
  let timer;
  return Promise.race([
    p.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms))),
  ]);
}

async function messagesBothWays(page, agent) {
  await agent.waitFor((e) => e.t === 'sent', 5000, 'the agent to send its messages');
  const want = agentMessages();
  await withTimeout(
    (async () => {
      while ((await page.evaluate(() => window.rtc.received.length)) < want.length) await new Promise((r) => setTimeout(r, 20));
    })(),
    10000,
    'chromium to receive the agent messages',
  );
  const got = await page.evaluate(() => window.rtc.received);
  assert.equal(got.length, want.length, 'number of messages at chromium');
  got.forEach((m, i) => {
    const data = m.text ? Buffer.from(m.data, 'utf8') : Buffer.from(m.data, 'base64');
    assert.equal(m.text, want[i].text, `message ${i} kind`);
    assert.ok(data.equals(want[i].data), `message ${i} content (${data.length} bytes, want ${want[i].data.length})`);
  });

  await page.evaluate((ms) => window.rtc.sendAll(ms), browserMessages);
  for (const [i, m] of browserMessages.entries()) {
    const e = await agent.waitFor((e) => e.t === 'msg', 10000, `message ${i} at the agent`);
    const b = browserBytes(m);
    assert.deepEqual(e, { t: 'msg', text: m.text, size: b.length, sha256: sha256(b) }, `message ${i} at the agent`);
  }
  console.log(`messages: ${want.length} agent -> chromium and ${browserMessages.length} chromium -> agent match`);
}

async function otherLabelClosed(page, agent) {
  const result = withTimeout(page.evaluate(() => window.rtc.otherChannel()), 10000, 'chromium to see "other" closed');
  await agent.waitFor((e) => e.t === 'channel' && e.label === 'other', 5000, 'the agent to see "other"');
  await agent.waitFor((e) => e.t === 'channel-closed' && e.label === 'other', 5000, 'the agent to close "other"');
  const r = await result;
  assert.equal(r.state, 'closed');
  const av = await page.evaluate(() => window.rtc.av.readyState);
  assert.equal(av, 'open', '"av" stays open');
  console.log('channel "other": closed by the agent, "av" still open');
}

async function throughput(page, agent) {
  const count = 400;
  const size = 60 * 1024;
  const done = page.evaluate((n) => window.rtc.startBench(n), count);
  const start = performance.now();
  agent.send({ t: 'bench', count, size });
  const bytes = await withTimeout(done, 60000, 'the bench messages');
  const seconds = (performance.now() - start) / 1000;
  assert.equal(bytes, count * size);
  await agent.waitFor((e) => e.t === 'bench-done', 5000, 'bench-done');
  console.log(`throughput: ${count} x 60 KiB agent -> chromium in ${seconds.toFixed(3)} s = ${(bytes / seconds / 1e6).toFixed(1)} MB/s`);
}

async function agentCloses(page, agent) {
  agent.send({ t: 'close' });
  await withTimeout(page.evaluate(() => window.rtc.closed), 10000, 'chromium to see "av" closed after Close');
  console.log('close: chromium saw "av" close after the agent closed the peer connection');
}

async function openTimes(page, agent, runs) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = await negotiate(page, agent);
    times.push(await waitOpen(page, agent, start));
  }
  times.sort((a, b) => a - b);
  const median = (times[(runs - 1) >> 1] + times[runs >> 1]) / 2;
  console.log(`offer -> open: median ${median.toFixed(1)} ms over ${runs} (min ${times[0].toFixed(1)}, max ${times[runs - 1].toFixed(1)})`);
}

async function fingerprintMismatch(page, agent) {
  await negotiate(page, agent, { tamper: true });
  const state = await agent.waitFor((e) => e.t === 'state', 20000, 'the agent to fail');
  assert.equal(state.state, 'failed');
  assert.ok(!agent.events.some((e) => e.t === 'channel'), 'no channel with a wrong fingerprint');
  const av = await page.evaluate(() => window.rtc.av.readyState);
  assert.notEqual(av, 'open');
  console.log(`fingerprint mismatch: agent failed, chromium channel ${av}`);
}

// ---------------------------------------------------------------- TURN
function turnServer() {
  try {
    execFileSync('sh', ['-c', 'command -v turnserver'], { stdio: 'ignore' });
  } catch {
    return null;
  }
  const proc = spawn('turnserver', [
    '--listening-ip=10.99.0.2', '--relay-ip=10.99.0.2', '--listening-port=3478',
    '--lt-cred-mech', '--user=av:secret', '--realm=ambervolta.test',
    '--no-tls', '--no-dtls', '--no-cli', '--no-stdout-log', '--log-file=stdout', '--simple-log',
    '--min-port=49160', '--max-port=49200', '--allow-loopback-peers', '--no-multicast-peers',
  ], { stdio: ['ignore', 'ignore', 'ignore'] });
  return proc;
}

function turnListening() {
  try {
    return execFileSync('ss', ['-Hlun', 'sport = :3478'], { encoding: 'utf8' }).trim() !== '';
  } catch {
    return false;
  }
}

async function turnOnly(browser) {
  const turn = turnServer();
  if (!turn) {
    console.log('turn: skipped, no turnserver');
    return;
  }
  // Until the relay listens (a fixed wait is too short on a loaded machine).
  for (let i = 0; i < 100 && !turnListening(); i++) await new Promise((r) => setTimeout(r, 100));
  const agent = new Agent(['--turn', 'turn:10.99.0.2:3478?transport=udp', 'av', 'secret']);
  const page = await newPage(browser, agent);
  try {
    const config = { iceServers: [{ urls: 'turn:10.99.0.2:3478?transport=udp', username: 'av', credential: 'secret' }], iceTransportPolicy: 'relay' };
    const start = await negotiate(page, agent, { config });
    const ms = await waitOpen(page, agent, start);
    // The channel may open before chromium's nominating check has come
    // back (on a slow machine it often does): ask for the pair the
    // transport has selected, and give the nomination a few seconds.
    const pair = await page.evaluate(async () => {
      for (let i = 0; i < 100; i++) {
        const stats = await window.rtc.pc.getStats();
        for (const s of stats.values()) {
          const selected = s.type === 'transport' && s.selectedCandidatePairId && stats.get(s.selectedCandidatePairId);
          if (selected && selected.state === 'succeeded') return stats.get(selected.localCandidateId).candidateType;
          if (s.type === 'candidate-pair' && s.nominated && s.state === 'succeeded') return stats.get(s.localCandidateId).candidateType;
        }
        await new Promise((r) => setTimeout(r, 100));
      }
      return null;
    });
    assert.equal(pair, 'relay');
    assert.ok(agent.candidateTypes.has('relay'), `the agent gathered a relay candidate (${[...agent.candidateTypes]})`);
    await messagesBothWays(page, agent);
    console.log(`turn: relay-only channel open in ${ms.toFixed(1)} ms, messages match`);
  } finally {
    await agent.stop();
    await page.close();
    turn.kill();
  }
}

// A page whose candidates go to the agent.
async function newPage(browser, agent) {
  await agent.ready;
  const page = await browser.newPage();
  page.on('console', (m) => m.type() === 'error' && console.error('page:', m.text()));
  await page.exposeFunction('toAgent', (msg) => agent.send(msg));
  await page.evaluate(pageScript);
  return page;
}

// ---------------------------------------------------------------- main
const browser = await launch(playwright, chromiumPath);
let failed = false;
try {
  const agent = new Agent();
  const page = await newPage(browser, agent);

  const start = await negotiate(page, agent);
  await waitOpen(page, agent, start);
  await messagesBothWays(page, agent);
  await otherLabelClosed(page, agent);
  await throughput(page, agent);
  await agentCloses(page, agent);
  await openTimes(page, agent, 20);
  await fingerprintMismatch(page, agent);
  await agent.stop();
  await page.close();

  if (process.env.AV_RTC_TURN !== '0') await turnOnly(browser);
  console.log('PASS');
} catch (e) {
  failed = true;
  console.error('FAIL:', e.stack ?? e);
  if (current) console.error('the agent\'s last events:', JSON.stringify(current.events.slice(-10)));
} finally {
  await browser.close();
}
process.exit(failed ? 1 : 0);
