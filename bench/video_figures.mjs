// Video against tiles, end to end on Linux in the same run: the Linux agent's
// moving stand-in screen (with its capture time stamped in) through the dev
// server to the viewer in headless chromium, once as tiles and once as H.264
// (the stand-in encoder, decoded by WebCodecs), over the session WebSocket.
// Printed, not judged.
//   node bench/video_figures.mjs DEVSERVER AGENT VIEWER-DIR
// AV_VIDEO_WINDOW_MS sets the counting window per mode (5000); AV_VIDEO_ROUNDS
// the number of alternating rounds (2).
import { setup, run, startDevserver, startAgent, startBrowser, waitPage, sleep, median } from '../tests/e2e/viewer/harness.mjs';

const t = setup();
const WINDOW_MS = Number(process.env.AV_VIDEO_WINDOW_MS || 5000);
const ROUNDS = Number(process.env.AV_VIDEO_ROUNDS || 2);

async function measure(browser, origin, code, codec) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(`${origin}/viewer/?code=${code}&technician=E2E&rtc=0${codec === 'h264' ? '&codec=h264' : ''}`);
  await page.evaluate(() => { viewerState.readStamps = true; });
  await waitPage(page, (c) => viewerState.stream && viewerState.stream.codec === c && viewerState.framesDrawn >= 10, codec,
    30000, `${codec} frames`);
  await sleep(500);
  const from = await page.evaluate(() => ({ n: viewerState.framesDrawn, at: performance.now() }));
  await sleep(WINDOW_MS);
  const to = await page.evaluate(() => ({ n: viewerState.framesDrawn, at: performance.now() }));
  const frames = await page.evaluate((at) => viewerState.frames.filter((f) => f.drawnAt - performance.timeOrigin >= at), from.at);
  const stamps = await page.evaluate((n) => viewerState.stamps.slice(-n).map((s) => s.latency), to.n - from.n);
  const stream = await page.evaluate(() => viewerState.stream);
  await page.click('#bye');
  await waitPage(page, () => viewerState.close, null, 10000, 'the session to end');
  await page.close();
  const secs = (to.at - from.at) / 1000;
  const bytes = frames.reduce((s, f) => s + f.bytes, 0);
  return {
    codec, fps: (to.n - from.n) / secs, bytesPerSec: bytes / secs, bytesPerFrame: median(frames.map((f) => f.bytes)),
    latency: median(stamps), announced: stream.fps, kbps: stream.kbps || 0,
    // From the frame's last message to the canvas: decoding and drawing here.
    decode: median(frames.map((f) => f.drawnAt - f.endAt)),
  };
}

await run(t, async ({ own }) => {
  const ds = own(await startDevserver(t));
  const agent = own(await startAgent(t, ds.origin, { AMBERVOLTA_SIM_STAMP: '1' }));
  const browser = own(await startBrowser(t));
  const results = { tiles: [], h264: [] };
  for (let r = 0; r < ROUNDS; r++)
    for (const codec of r % 2 ? ['h264', 'tiles'] : ['tiles', 'h264']) results[codec].push(await measure(browser, ds.origin, agent.code, codec));
  console.log('| mode | frames/s drawn | KiB/s | KiB per frame (median) | capture -> canvas (median) | last message -> canvas (median) | announced |');
  console.log('|---|---|---|---|---|---|---|');
  for (const codec of ['tiles', 'h264']) {
    const xs = results[codec];
    const m = (f) => median(xs.map(f));
    console.log(`| ${codec} | ${m((x) => x.fps).toFixed(1)} | ${(m((x) => x.bytesPerSec) / 1024).toFixed(0)} | ` +
      `${(m((x) => x.bytesPerFrame) / 1024).toFixed(1)} | ${m((x) => x.latency).toFixed(1)} ms | ${m((x) => x.decode).toFixed(1)} ms | ` +
      `${xs[0].announced} fps${xs[0].kbps ? `, ${xs[0].kbps} kbit/s` : ''} |`);
  }
  const ratio = (f) => median(results.h264.map(f)) / median(results.tiles.map(f));
  console.log(`video / tiles: frames/s ${ratio((x) => x.fps).toFixed(2)}, bytes/s ${ratio((x) => x.bytesPerSec).toFixed(2)}, ` +
    `latency ${ratio((x) => x.latency).toFixed(2)} (medians over ${ROUNDS} rounds of ${WINDOW_MS / 1000} s)`);
});
