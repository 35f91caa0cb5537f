// The real ambervolta-agent.exe under Wine, asked for H.264 by the viewer in
// headless chromium. Wine has no H.264 encoder, so:
// - as installed, the exe offers no video, answers "codec" "h264" with a
//   "stream" of tiles and goes on sending tiles;
// - with the encoder's class key put into the registry (so video looks
//   available, but the encoder cannot be made), the first video picture fails,
//   the exe tells the viewer ("info", then a tiles "stream") and goes on with tiles.
//   node wine_video.mjs DEVSERVER AGENT(unused) VIEWER-DIR     with AV_AGENT_EXE and DISPLAY set
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { setup, startDevserver, startBrowser, waitPage, run } from './harness.mjs';
import { startWineAgent, wineExe } from './wine_harness.mjs';

const exe = wineExe();
const t = setup();
const KEY = 'HKEY_CLASSES_ROOT\\CLSID\\{6CA50344-051A-4DED-9779-A43305165E35}';
const INFO = 'Videoübertragung ist auf diesem Gerät nicht verfügbar – es werden Einzelbilder übertragen.';
const reg = (...args) => execFileSync('wine', ['reg', ...args], { stdio: 'ignore' });

async function session(ds, browser, own) {
  const { agent, code } = await startWineAgent(exe, ds, own);
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(`${ds.origin}/viewer/?code=${code}&technician=E2E&consent=0&rtc=0&codec=h264`);
  const hello = await waitPage(page, () => viewerState.hello, null, 60000, '"hello"');
  // The viewer asked for video right after "hello"; whatever the answer, tiles go on.
  await waitPage(page, () => viewerState.stream && viewerState.stream.codec === 'tiles' &&
    viewerState.received.some((r) => r.msg.t === 'stream' && r.at > viewerState.sent.find((s) => s.msg.t === 'codec').at),
  null, 60000, 'a tiles stream after the codec request');
  // The Wine desktop stands still: refresh requests bring whole tile frames.
  for (let i = 0; i < 3; i++) {
    const drawn = await page.evaluate(() => viewerState.framesDrawn);
    await page.evaluate(() => window.viewer.send({ t: 'quality', q: 90, d: true }));
    await waitPage(page, (n) => viewerState.framesDrawn > n, drawn, 60000, 'a refreshed tile frame');
  }
  const got = await page.evaluate(() => ({
    received: viewerState.received.map((r) => r.msg).filter((m) => !m.relay),
    video: viewerState.video, tiles: viewerState.tiles,
  }));
  await page.click('#bye');
  await page.close();
  agent.kill('SIGKILL');
  return { hello, ...got };
}

await run(t, async ({ own }) => {
  const ds = own(await startDevserver(t));
  const browser = own(await startBrowser(t));

  // As Wine comes: no H.264 encoder registered.
  const plain = await session(ds, browser, own);
  assert.equal(plain.hello.caps.h264, false);
  const streams = plain.received.filter((m) => m.t === 'stream');
  assert.ok(streams.some((m) => JSON.stringify(m) === '{"t":"stream","codec":"tiles"}'), JSON.stringify(streams));
  assert.ok(!plain.received.some((m) => m.t === 'info'));
  assert.equal(plain.video.frames, 0);
  console.log(`no encoder: caps.h264 false, answered {"t":"stream","codec":"tiles"}, tiles go on`);

  // The class key present, the encoder not: creation fails at the first picture.
  reg('add', KEY, '/f');
  own({ stop: async () => reg('delete', KEY, '/f') });
  const failing = await session(ds, browser, own);
  assert.equal(failing.hello.caps.h264, true);
  const info = failing.received.findIndex((m) => m.t === 'info' && m.text === INFO);
  assert.ok(info >= 0, JSON.stringify(failing.received.slice(-8)));
  const next = failing.received[info + 1];
  assert.equal(next.t, 'stream');
  assert.equal(next.codec, 'tiles');
  assert.ok(next.q > 0 && next.fps > 0 && !next.kbps);
  assert.equal(failing.video.frames, 0);
  console.log(`failing encoder: "info" then ${JSON.stringify(next)}, tiles go on`);
});
