// Sessions between the agent and viewers whose WebRTC end is not chromium:
// aiortc, pion and GStreamer's webrtcbin. This driver is the viewer's
// session logic: it joins the dev server's "/ws/viewer" with the agent's
// session number, waits for "hello", lets the peer offer the data channel
// "av", relays "rtc-offer", "rtc-answer" and "rtc-ice" between the peer and
// the session WebSocket, and once "rtc-active" has come and the channel is
// open, speaks the session protocol over the channel: "monitor" is answered
// by "hello", "cad" (quick support) by "info", and screen frames arrive and
// are acknowledged.
//
// Carriers:
//   "direct"    host candidates both ways;
//   "filtered"  the agent behind a stateful firewall: the viewer's packets
//               reach it only on flows the agent opened, so ICE works only
//               when the agent uses the viewer's candidates (trickled or in
//               the offer) and checks them itself. The peer runs as "nobody"
//               and nftables drops every new UDP flow of that user;
//   "turn"      the dev server hands a TURN server in the namespace to agent
//               and viewer; the peer gathers relay candidates only, so every
//               path goes through the relay.
//
// A peer is a program that talks JSON lines on standard input and output:
//   out: {"t":"offer","sdp":...}  {"t":"ice","candidate":{candidate,sdpMid,sdpMLineIndex}}
//        {"t":"state","state":...}  {"t":"open"}  {"t":"closed"}
//        {"t":"msg","text":true,"data":...}  {"t":"msg","text":false,"size":N,"head":HEX}
//        {"t":"error","what":...}
//   in:  {"t":"answer","sdp":...}  {"t":"ice","candidate":{...}}  {"t":"send","data":...}  {"t":"close"}
// and exits 77 when its WebRTC stack is not installed.
//
// Prints the table peer x build x carrier -> channel open, messages
// exchanged, time from offer to "rtc-active" (median of AV_PEERS_RUNS runs,
// 3 by default); nothing timed is asserted. AV_PEERS_ONLY=pion,aiortc and
// AV_PEERS_CARRIERS=direct narrow the table; AV_PEERS_DEBUG=1 logs the
// signalling; with AV_PEERS_OFFERS=DIR one offer of each peer is written
// there as <peer>-offer.sdp.
//
//   node --experimental-websocket peers.mjs --devserver PATH --pion PATH --agent PATH
//   node --experimental-websocket peers.mjs --devserver PATH --pion PATH --build wine
// (the exe from AV_AGENT_EXE under Wine on DISPLAY, as tests/win/run-under-wine
// sets them). Run inside tests/e2e/rtc/netns.sh. Exits 0, 1, or 77 when nothing could run.
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, openSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import readline from 'node:readline';
import { median, sleep } from '../viewer/harness.mjs';
import { describe, candidateType, candidatesIn } from './sdp-form.mjs';

const SKIP = 77;
const here = dirname(fileURLToPath(import.meta.url));
const args = Object.fromEntries(process.argv.slice(2).reduce((acc, a, i, all) => {
  if (a.startsWith('--')) acc.push([a.slice(2), all[i + 1]]);
  return acc;
}, []));
const wine = args.build === 'wine';
if (!args.devserver || !existsSync(args.devserver) || !(wine || (args.agent && existsSync(args.agent)))) {
  console.error('usage: peers.mjs --devserver PATH --pion PATH (--agent PATH | --build wine)');
  process.exit(1);
}
const exe = process.env.AV_AGENT_EXE;
if (wine && !(exe && existsSync(exe) && process.env.DISPLAY)) {
  console.log('skipped: AV_AGENT_EXE and DISPLAY are set by tests/win/run-under-wine');
  process.exit(SKIP);
}
if (typeof WebSocket === 'undefined') {
  console.log('skipped: this node has no WebSocket (node 20 needs --experimental-websocket)');
  process.exit(SKIP);
}
const build = wine ? 'wine exe' : 'linux';
const runs = Number(process.env.AV_PEERS_RUNS || 3);
const TURN = { url: 'turn:10.99.0.2:3478?transport=udp', user: 'av', credential: 'secret' };
const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
const peers = [
  { name: 'aiortc', cmd: python, args: [join(here, 'aiortc_peer.py')] },
  { name: 'pion', cmd: args.pion, args: [] },
  { name: 'webrtcbin', cmd: python, args: [join(here, 'webrtcbin_peer.py')] },
].filter((p) => !process.env.AV_PEERS_ONLY || process.env.AV_PEERS_ONLY.split(',').includes(p.name));
const carriers = ['direct', 'filtered', 'turn'].filter((c) => !process.env.AV_PEERS_CARRIERS || process.env.AV_PEERS_CARRIERS.split(',').includes(c));
// What quick support answers to "cad".
const CAD_INFO = 'Strg+Alt+Entf ist nur im Host-Modus verfügbar.';
const slow = wine ? 3 : 1;  // Wine starts and answers more slowly

// ---------------------------------------------------------------- processes

// Everything started here, so that a test timeout (SIGTERM) leaves no agent,
// peer or server behind.
const live = new Set();
function track(proc) {
  live.add(proc);
  proc.on('exit', () => live.delete(proc));
  return proc;
}
for (const sig of ['SIGTERM', 'SIGINT']) {
  process.on(sig, () => {
    for (const p of live) p.kill('SIGKILL');
    process.exit(1);
  });
}

// A child whose standard output is read as JSON lines; as "nobody" when
// asUser is given ({uid, gid, home}).
class Peer {
  constructor(stack, extra, asUser) {
    this.name = stack.name;
    this.events = [];
    this.stderr = [];
    const opts = { stdio: ['pipe', 'pipe', 'pipe'] };
    if (asUser) Object.assign(opts, { uid: asUser.uid, gid: asUser.gid, env: { ...process.env, HOME: asUser.home } });
    this.proc = track(spawn(stack.cmd, [...stack.args, ...extra], opts));
    this.exited = new Promise((resolve) => this.proc.on('exit', (code) => resolve(code)));
    this.proc.on('error', (e) => this.push({ t: 'error', what: e.message }));
    this.proc.stdin.on('error', () => {});
    readline.createInterface({ input: this.proc.stderr }).on('line', (l) => this.stderr.push(l));
    readline.createInterface({ input: this.proc.stdout }).on('line', (l) => {
      let msg;
      try {
        msg = JSON.parse(l);
      } catch {
        msg = { t: 'error', what: `not JSON: ${l.slice(0, 200)}` };
      }
      this.push(msg);
    });
  }
  push(msg) {
    this.events.push(msg);
    if (this.onEvent) this.onEvent(msg);
  }
  send(msg) {
    if (this.proc.exitCode === null) this.proc.stdin.write(JSON.stringify(msg) + '\n');
  }
  async stop() {
    this.send({ t: 'close' });
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), 5000);
    const code = await this.exited;
    clearTimeout(timer);
    return code;
  }
}

function turnServer() {
  try {
    execFileSync('sh', ['-c', 'command -v turnserver'], { stdio: 'ignore' });
  } catch {
    return null;
  }
  // A peer that is killed keeps its relay port until the allocation times
  // out (10 minutes): room for many runs (AV_PEERS_RUNS).
  return track(spawn('turnserver', [
    '--listening-ip=10.99.0.2', '--relay-ip=10.99.0.2', '--listening-port=3478',
    '--lt-cred-mech', `--user=${TURN.user}:${TURN.credential}`, '--realm=ambervolta.test',
    '--no-tls', '--no-dtls', '--no-cli', '--no-stdout-log', '--log-file=stdout', '--simple-log',
    '--min-port=49160', '--max-port=49900', '--allow-loopback-peers', '--no-multicast-peers',
  ], { stdio: 'ignore' }));
}

// The firewall of the "filtered" carrier: new UDP flows of the peer's user
// are dropped, replies on flows the agent opened pass. Returns the number of
// packets dropped so far, which shows that the filter was in the way.
const NOBODY = { uid: 65534, gid: 65534 };
function filterPeers() {
  const nft = (...a) => execFileSync('nft', a, { encoding: 'utf8' });
  nft('add', 'table', 'inet', 'avpeers');
  nft('add', 'chain', 'inet', 'avpeers', 'out', '{ type filter hook output priority 0 ; }');
  nft('add', 'rule', 'inet', 'avpeers', 'out', 'meta', 'skuid', String(NOBODY.uid), 'meta', 'l4proto', 'udp',
    'ct', 'state', 'new', 'counter', 'drop');
  return {
    dropped: () => Number(/packets (\d+)/.exec(nft('list', 'chain', 'inet', 'avpeers', 'out'))?.[1] ?? 0),
    remove: () => nft('delete', 'table', 'inet', 'avpeers'),
  };
}

// The dev server on a free loopback port; its standard error (the log with
// the session numbers it hands out) is kept.
async function startDevserver(extra) {
  const proc = track(spawn(args.devserver, ['--listen', '127.0.0.1:0', ...extra], { stdio: ['ignore', 'pipe', 'pipe'] }));
  const stderr = [];
  readline.createInterface({ input: proc.stderr }).on('line', (l) => stderr.push(l));
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  const origin = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the dev server did not start: ${stderr.join(' ')}`)), 10000);
    readline.createInterface({ input: proc.stdout }).on('line', (l) => {
      const m = /devserver listening on (http:\/\/\S+)/.exec(l);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
  });
  return { origin, stderr, stop: async () => { proc.kill('SIGTERM'); await exited; } };
}

// The agent of this build against the dev server at origin. The Linux
// stand-in agrees to every session; the exe under Wine is told by the
// viewer's consent=0 that no consent is needed.
async function startAgent(dir, origin, logName) {
  const log = openSync(join(dir, logName), 'w');
  let proc;
  if (wine) {
    // Sockets under Wine belong to the wineserver: one started outside this
    // namespace would carry the exe's traffic outside it. Wait until none runs.
    try { execFileSync('wineserver', ['-w'], { stdio: 'ignore', timeout: 30000 }); } catch {}
    proc = track(spawn('wine', [exe, '--server', origin], { stdio: ['ignore', log, log] }));
  } else {
    const env = { ...process.env, AMBERVOLTA_CONSOLE_CONSENT: 'allow', TMPDIR: dir };
    proc = track(spawn(args.agent, ['--server', origin], { env, stdio: ['ignore', log, log] }));
  }
  return { stop: async () => { proc.kill('SIGKILL'); await new Promise((r) => proc.exitCode !== null ? r() : proc.on('exit', r)); } };
}

// The newest session number the dev server handed out.
async function sessionCode(ds, ms) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
    const codes = ds.stderr.map((l) => /"type":"code","code":"(\d{9})"/.exec(l)).filter(Boolean);
    if (codes.length) return codes[codes.length - 1][1];
  }
  throw new Error(`the agent got no session number in ${ms} ms`);
}

// ---------------------------------------------------------------- one session

// Resolves when pred() holds, checked whenever something arrives.
function until(state, pred, ms, what) {
  return new Promise((resolve, reject) => {
    const check = () => {
      const v = pred();
      if (!v) return false;
      clearTimeout(timer);
      resolve(v);
      return true;
    };
    const timer = setTimeout(() => {
      state.checks = state.checks.filter((c) => c !== check);
      reject(new Error(`no ${what} within ${ms} ms`));
    }, ms);
    if (!check()) state.checks.push(check);
  });
}

// One session: join, move onto the channel, exchange messages, leave.
// Returns what was seen; throws with what went wrong.
async function session(stack, origin, code, carrier, r, filter) {
  const s = { checks: [], ws: [], dc: [], early: [], offerAt: 0, activeAt: 0, openAt: 0, sentDC: 0, errors: [] };
  const changed = () => { s.checks = s.checks.filter((c) => !c()); };
  const ws = new WebSocket(`${origin.replace(/^http/, 'ws')}/ws/viewer?code=${code}&technician=Interop&consent=0`);
  ws.binaryType = 'arraybuffer';
  let peer = null;
  r.cleanup = async () => {
    try { ws.close(); } catch {}
    if (peer) await peer.stop();
  };
  const sendWS = (msg) => ws.send(JSON.stringify(msg));
  const sendDC = (msg) => { peer.send({ t: 'send', data: JSON.stringify(msg) }); s.sentDC++; };

  // Everything the agent sends, by carrier; frames are acknowledged on the
  // carrier they came over, as the viewer does.
  const fromAgent = (carrier, text, data) => {
    const list = carrier === 'ws' ? s.ws : s.dc;
    if (text) {
      let msg;
      try { msg = JSON.parse(data); } catch { msg = { t: '(not JSON)' }; }
      list.push({ at: performance.now(), msg });
      if (carrier === 'ws') onSignal(msg);
    } else {
      const head = Buffer.from(data);
      list.push({ at: performance.now(), type: head[0] });
      if (head[0] === 2 && head.length >= 5) {
        const fa = { t: 'fa', seq: head.readUInt32BE(1) };
        if (carrier === 'ws') sendWS(fa);
        else sendDC(fa);
      }
    }
    changed();
  };
  const onSignal = (msg) => {
    if (process.env.AV_PEERS_DEBUG) console.error('ws >', JSON.stringify(msg).slice(0, 300));
    if (msg.relay === 'joined') s.ice = msg.ice || [];
    if (msg.relay === 'error') s.errors.push(`relay: ${msg.message}`);
    if (!peer) return;
    if (msg.t === 'rtc-answer') {
      r.answer = msg.sdp;
      peer.send({ t: 'answer', sdp: msg.sdp });
      for (const c of s.early.splice(0)) peer.send({ t: 'ice', candidate: c });
    } else if (msg.t === 'rtc-ice') {
      // Held until the answer is applied, as the browser viewer does.
      if (r.answer) peer.send({ t: 'ice', candidate: msg.candidate });
      else s.early.push(msg.candidate);
    } else if (msg.t === 'rtc-active') {
      s.activeAt = performance.now();
    }
  };
  ws.onmessage = (e) => typeof e.data === 'string' ? fromAgent('ws', true, e.data) : fromAgent('ws', false, e.data);
  ws.onclose = (e) => { s.closed = `${e.code} ${e.reason}`; changed(); };

  await until(s, () => s.closed || s.ws.find((e) => e.msg?.t === 'hello'), 20000 * slow, '"hello" on the session WebSocket');
  if (s.closed) throw new Error(`the session WebSocket closed before "hello": ${s.closed}`);
  const hello = s.ws.find((e) => e.msg.t === 'hello').msg;
  if (!hello.caps?.webrtc) throw new Error(`"hello" offers no WebRTC: ${JSON.stringify(hello.caps)}`);

  const extra = ['--ice', JSON.stringify(carrier === 'turn' ? s.ice : [])];
  if (carrier === 'turn') extra.push('--relay');
  peer = new Peer(stack, extra, filter ? { ...NOBODY, home: filter.home } : null);
  r.peerCandidates = [];
  peer.onEvent = (ev) => {
    if (process.env.AV_PEERS_DEBUG) console.error(`${stack.name} >`, JSON.stringify(ev).slice(0, 300));
    if (ev.t === 'offer') {
      r.offer = ev.sdp;
      r.peerCandidates.push(...candidatesIn(ev.sdp));
      s.offerAt = performance.now();
      sendWS({ t: 'rtc-offer', sdp: ev.sdp });
    } else if (ev.t === 'ice') {
      r.peerCandidates.push(ev.candidate.candidate);
      sendWS({ t: 'rtc-ice', candidate: ev.candidate });
    } else if (ev.t === 'open') {
      s.openAt = performance.now();
    } else if (ev.t === 'msg') {
      fromAgent('dc', ev.text, ev.text ? ev.data : Buffer.from(ev.head, 'hex'));
    } else if (ev.t === 'error') {
      s.errors.push(ev.what);
    }
    changed();
  };
  peer.exited.then((code) => { s.peerExited = code; changed(); });

  const gone = () => s.closed || s.peerExited !== undefined;
  await until(s, () => gone() || (s.activeAt && s.openAt), 30000 * slow, '"rtc-active" and an open channel').catch(() => {});
  if (s.peerExited === SKIP) return { skipped: peer.stderr.join(' ').replace(/^skipped: /, '') || 'the peer is not installed' };
  if (gone()) throw new Error(`ended before the channel opened: ${s.closed ?? `peer exit ${s.peerExited}`}; ${s.errors.join('; ')}`);
  if (!s.activeAt || !s.openAt) {
    const states = peer.events.filter((e) => e.t === 'state').map((e) => e.state);
    throw new Error(`no ${s.activeAt ? '' : '"rtc-active" '}${s.openAt ? '' : 'open channel '}within ${30 * slow} s; ` +
      `peer states: ${states.join(' ') || 'none'}; ${s.errors.join('; ')}\n  ${peer.stderr.slice(-15).join('\n  ')}`);
  }

  // The session protocol over the channel: an answer to each question, and
  // a screen frame.
  const onChannel = async (pred, ms, what) => {
    const found = await until(s, () => gone() || s.dc.find(pred), ms, what);
    if (gone()) throw new Error(`ended while waiting for ${what}: ${s.closed ?? `peer exit ${s.peerExited}`}; ${s.errors.join('; ')}`);
    return found;
  };
  sendDC({ t: 'monitor', i: 0 });
  await onChannel((e) => e.msg?.t === 'hello', 10000 * slow, '"hello" over the channel in answer to "monitor"');
  sendDC({ t: 'cad' });
  const info = await onChannel((e) => e.msg?.t === 'info', 10000 * slow, '"info" over the channel in answer to "cad"');
  if (info.msg.text !== CAD_INFO) throw new Error(`"cad" in quick support got ${JSON.stringify(info.msg)}`);
  await onChannel((e) => e.type === 2, 20000 * slow, 'a frame over the channel');
  const late = s.ws.filter((e) => e.at > s.openAt && e.msg && ['hello', 'info'].includes(e.msg.t));
  if (late.length) throw new Error(`answers came over the WebSocket instead of the channel: ${late.map((e) => e.msg.t)}`);

  if (carrier === 'turn') {
    const types = [...new Set(r.peerCandidates.map(candidateType))];
    if (types.join() !== 'relay') throw new Error(`the peer offered ${types.join(', ') || 'no'} candidates; the relay run needs relay ones only`);
  }
  return {
    activeMs: s.activeAt - s.offerAt,
    openMs: s.openAt - s.offerAt,
    sent: s.sentDC,
    received: s.dc.length,
  };
}

// ---------------------------------------------------------------- the table

const dir = mkdtempSync(join(tmpdir(), 'av-peers-'));
const cells = [];
let failed = false;
const offersDir = process.env.AV_PEERS_OFFERS;
const offersSaved = new Set();

for (const carrier of carriers) {
  let turn = null;
  if (carrier === 'turn') {
    turn = turnServer();
    if (!turn) {
      for (const p of peers) cells.push({ peer: p.name, carrier, skipped: 'no turnserver (coturn)' });
      continue;
    }
    await sleep(500);
  }
  let filter = null;
  if (carrier === 'filtered') {
    try {
      filter = filterPeers();
    } catch (e) {
      for (const p of peers) cells.push({ peer: p.name, carrier, skipped: `no nftables here (${e.message.split('\n')[0]})` });
      continue;
    }
    // The peers run as "nobody": a home of their own, and the way to it.
    filter.home = join(dir, 'home');
    mkdirSync(filter.home, { mode: 0o777 });
    chmodSync(filter.home, 0o777);
    chmodSync(dir, 0o755);
  }
  const ds = await startDevserver(carrier === 'turn' ? ['--ice', `${TURN.url},${TURN.user},${TURN.credential}`] : []);
  const agent = await startAgent(dir, ds.origin, `agent-${carrier}.log`);
  try {
    for (const stack of peers) {
      const cell = { peer: stack.name, carrier, results: [], errors: [] };
      cells.push(cell);
      if (!stack.cmd || (stack.cmd !== python && !existsSync(stack.cmd))) {
        cell.skipped = `${stack.name} peer not built`;
        continue;
      }
      // The first failure ends the cell: the next runs would only wait as long.
      for (let i = 0; i < runs && !cell.skipped && !cell.errors.length; i++) {
        const r = {};
        try {
          const code = await sessionCode(ds, 60000 * slow);
          const out = await session(stack, ds.origin, code, carrier, r, filter);
          if (out.skipped) cell.skipped = out.skipped;
          else cell.results.push(out);
        } catch (e) {
          cell.errors.push(e.message);
          console.error(`${stack.name} / ${build} / ${carrier}, run ${i + 1}: ${e.message}`);
        } finally {
          await r.cleanup?.();
        }
        if (r.offer && i === 0) {
          console.log(`${stack.name} offers:  ${describe(r.offer)}`);
          if (r.answer) console.log(`agent answers: ${describe(r.answer)}`);
          if (offersDir && !offersSaved.has(stack.name) && carrier === 'direct') {
            writeFileSync(join(offersDir, `${stack.name}-offer.sdp`), r.offer);
            offersSaved.add(stack.name);
          }
        }
        await sleep(300);
      }
      if (!cell.skipped && cell.errors.length) failed = true;
    }
  } finally {
    await agent.stop();
    await ds.stop();
    if (turn) turn.kill();
    if (filter) {
      // Else the firewall was not in the way and the rows show nothing more than "direct".
      const dropped = filter.dropped();
      console.log(`filtered: the firewall dropped ${dropped} packets of flows the peers opened`);
      if (dropped === 0) failed = true;
      filter.remove();
    }
  }
}

// The wineserver started in this namespace goes before the next test's Wine.
if (wine) try { execFileSync('wineserver', ['-w'], { stdio: 'ignore', timeout: 30000 }); } catch {}

const fmt = (ms) => Number.isFinite(ms) ? `${ms.toFixed(0)} ms` : '-';
console.log(`\npeer       build     carrier  channel open  messages (sent/received on "av")  offer -> rtc-active (median)  channel open (median)`);
for (const c of cells) {
  const row = [c.peer.padEnd(10), build.padEnd(9), c.carrier.padEnd(8)];
  if (c.skipped) {
    console.log(`${row.join(' ')} skipped: ${c.skipped}`);
    continue;
  }
  const ok = c.results.length;
  const total = ok + c.errors.length;
  const sent = c.results.map((x) => x.sent), received = c.results.map((x) => x.received);
  row.push(`${ok}/${total}`.padEnd(13));
  row.push((ok ? `${median(sent)}/${median(received)}` : '-').padEnd(33));
  row.push(fmt(median(c.results.map((x) => x.activeMs))).padEnd(29));
  row.push(fmt(median(c.results.map((x) => x.openMs))));
  console.log(row.join(' '));
}
if (cells.every((c) => c.skipped)) {
  console.log('skipped: no peer could run');
  rmSync(dir, { recursive: true, force: true });
  process.exit(SKIP);
}
console.log(failed ? 'FAIL' : 'PASS');
if (failed) console.error(`kept ${dir} (the agents' logs)`);
else rmSync(dir, { recursive: true, force: true });
process.exit(failed ? 1 : 0);
