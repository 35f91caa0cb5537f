// Figures of the viewer with the Linux agent's stand-in screen, printed and
// not judged: time from "rtc-offer" to "rtc-active" over many sessions,
// frames per second on each carrier, and how long a frame takes from the
// agent to the canvas; beside them, in the same run, the dev server's echo
// round trip as a baseline of the machine. Run inside netns.sh:
//   tests/e2e/rtc/netns.sh node figures.mjs DEVSERVER AGENT VIEWER-DIR
// AV_VIEWER_SESSIONS sets the number of sessions for the first figure (20).
import assert from 'node:assert/strict';
import { setup, run, startDevserver, startAgent, startBrowser, openViewer, waitPage, sleep, median } from './harness.mjs';

const t = setup();
const SESSIONS = Number(process.env.AV_VIEWER_SESSIONS || 20);
const BUDGET_MS = 120000;  // fewer sessions when the machine is slow
const WINDOW_MS = 5000;    // frame counting

const ms = (x) => `${x.toFixed(1)} ms`;
const range = (xs) => `median ${ms(median(xs))} (min ${ms(Math.min(...xs))}, max ${ms(Math.max(...xs))}, n=${xs.length})`;

// One session per page: join, wait for the switch to the channel, leave.
async function offerToActive(browser, origin, code) {
  const times = [];
  const start = performance.now();
  for (let i = 0; i < SESSIONS && performance.now() - start < BUDGET_MS; i++) {
    const page = await openViewer(browser, origin, code, { rtc: true });
    await waitPage(page, () => viewerState.carrier === 'rtc', null, 20000, `session ${i + 1} on the channel`);
    const r = await page.evaluate(() => viewerState.rtc);
    times.push(r.activeAt - r.offerAt);
    await page.click('#bye');
    await waitPage(page, () => viewerState.close, null, 10000, `session ${i + 1} to end`);
    await page.close();
  }
  assert.ok(times.length > 0);
  console.log(`rtc-offer -> rtc-active: ${range(times)}`);
}

// Frames drawn per second over one carrier, and per-frame times.
async function framesOn(browser, origin, code, rtc, relay) {
  const page = await openViewer(browser, origin, code, { rtc });
  await page.evaluate(() => { viewerState.readStamps = true; });
  if (rtc) await waitPage(page, () => viewerState.carrier === 'rtc', null, 20000, 'the channel');
  else await waitPage(page, () => viewerState.framesDrawn >= 5, null, 20000, 'frames');
  await sleep(500);
  const from = await page.evaluate(() => ({ n: viewerState.framesDrawn, at: performance.now() }));
  await sleep(WINDOW_MS);
  const to = await page.evaluate(() => ({ n: viewerState.framesDrawn, at: performance.now() }));
  const frames = await page.evaluate((at) => viewerState.frames.filter((f) => f.drawnAt - performance.timeOrigin >= at), from.at);
  const stream = await page.evaluate(() => viewerState.stream);
  const stamps = await page.evaluate((c) => viewerState.stamps.filter((x) => x.carrier === c), rtc ? 'rtc' : 'ws');
  await page.click('#bye');
  await waitPage(page, () => viewerState.close, null, 10000, 'the session to end');
  await page.close();

  const name = rtc ? 'data channel' : 'WebSocket';
  const fps = ((to.n - from.n) * 1000) / (to.at - from.at);
  console.log(`${name}: ${fps.toFixed(1)} frames/s drawn over ${((to.at - from.at) / 1000).toFixed(1)} s ` +
    `(agent announces ${stream.fps} fps at quality ${stream.q}); median ${median(frames.map((f) => f.tiles))} tiles, ` +
    `${(median(frames.map((f) => f.bytes)) / 1024).toFixed(1)} KiB per frame`);
  console.log(`${name}: first tile arrived -> frame drawn ${range(frames.map((f) => f.drawnAt - f.firstAt))}`);
  // The stand-in screen changes with every capture and carries its capture time.
  console.log(`${name}: screen change (capture) -> canvas ${range(stamps.slice(-200).map((x) => x.latency))}`);
  if (!rtc) {
    // On the WebSocket the relay sees each frame leave the agent: from its
    // first tile at the relay to the frame drawn on the canvas.
    const start = relayFrameStarts(relay);
    const lat = frames.filter((f) => start.has(f.seq)).map((f) => f.drawnAt - start.get(f.seq) / 1000);
    console.log(`WebSocket: first tile at the relay -> frame drawn ${range(lat)}`);
  }
}

// Relay time (µs) of the first tile of each frame of the newest session in
// the relay log, by sequence number. Sessions are told apart by their
// sequence numbers starting again at 1.
function relayFrameStarts(relay) {
  let starts = new Map();
  let first = 0;
  for (const e of relay.entries()) {
    if (e.dir !== 'agent>viewer' || e.msg) continue;
    if ((e.type === 1 || e.type === 4) && !first) first = e.us;
    if (e.type === 2) {
      if (e.seq === 1) starts = new Map();
      if (first) starts.set(e.seq, first);
      first = 0;
    }
  }
  return starts;
}

// The machine's own pace: a 16 KiB binary message through the dev server's
// echo endpoint and back, from the page.
async function echoBaseline(browser, origin) {
  const page = await browser.newPage();
  await page.goto(`${origin}/viewer/`);
  const times = await page.evaluate(async (url) => {
    const ws = new WebSocket(url);
    ws.binaryType = 'arraybuffer';
    await new Promise((r) => (ws.onopen = r));
    const out = [];
    const data = new Uint8Array(16384);
    for (let i = 0; i < 200; i++) {
      const t0 = performance.now();
      const back = new Promise((r) => (ws.onmessage = r));
      ws.send(data);
      await back;
      out.push(performance.now() - t0);
    }
    ws.close();
    return out;
  }, origin.replace(/^http/, 'ws') + '/ws/echo');
  await page.close();
  console.log(`baseline: 16 KiB echo round trip through the dev server ${range(times)}`);
}

await run(t, async ({ own }) => {
  const ds = own(await startDevserver(t));
  const agent = own(await startAgent(t, ds.origin, { AMBERVOLTA_SIM_STAMP: '1' }));
  const browser = own(await startBrowser(t));
  await echoBaseline(browser, ds.origin);
  await offerToActive(browser, ds.origin, agent.code);
  await framesOn(browser, ds.origin, agent.code, false, ds.relay);
  await framesOn(browser, ds.origin, agent.code, true, ds.relay);
});
