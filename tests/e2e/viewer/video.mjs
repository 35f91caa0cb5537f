// The viewer with H.264 video from the Linux agent (the stand-in encoder):
// it asks for "h264", decodes the fragments with WebCodecs, and the canvas
// matches the stand-in screen; then back to tiles.
//   node video.mjs DEVSERVER AGENT VIEWER-DIR
// AV_SCREENSHOTS=1 refreshes the committed screenshot; otherwise it goes to the test's folder.
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setup, run, startDevserver, startAgent, startBrowser, waitPage, sleep } from './harness.mjs';

const t = setup();
const W = 1920, H = 1080;
// Decoded video against the screen it came from, over everything but the
// taskbar with its moving box. Measured about 40 dB; below 32 dB colours or
// positions are wrong, not just compressed.
const MIN_PSNR = 32;

// PSNR (dB) of the canvas against the stand-in screen's fixed part, worked
// out in the page from the same drawing rules as the agent's stand-in.
function psnr(page) {
  return page.evaluate(([W, H]) => {
    const ref = new Uint8ClampedArray(W * H * 4);
    const put = (x, y, r, g, b) => {
      const i = (y * W + x) * 4;
      ref[i] = r; ref[i + 1] = g; ref[i + 2] = b;
    };
    const fill = (x0, y0, w, h, r, g, b) => {
      for (let y = Math.max(0, y0); y < Math.min(H, y0 + h); y++)
        for (let x = Math.max(0, x0); x < Math.min(W, x0 + w); x++) put(x, y, r, g, b);
    };
    for (let y = 0; y < H; y++)
      for (let x = 0; x < W; x++)
        put(x, y, 20 + Math.trunc((40 * y) / H), 90 + Math.trunc((60 * x) / W), 140 + Math.trunc((60 * y) / H));
    const wins = [[Math.trunc(W / 10), Math.trunc(H / 8), Math.trunc(W / 2), Math.trunc(H / 2)],
      [Math.trunc(W / 2), Math.trunc(H / 3), Math.trunc(W / 3), Math.trunc(H / 2)]];
    for (const [x, y, w, h] of wins) {
      fill(x, y, w, h, 250, 250, 250);
      fill(x, y, w, 24, 40, 70, 130);
      for (let line = 0; 40 + line * 18 < h - 10; line++)
        for (let word = 0; word < 8; word++) {
          const wx = x + 12 + word * Math.trunc(w / 9), len = 20 + ((line * 7 + word * 13) % 40);
          fill(wx, y + 40 + line * 18, Math.min(len, Math.trunc(w / 9) - 6), 8, 60, 60, 60);
        }
    }
    const rows = H - 32;
    const got = document.getElementById('canvas').getContext('2d').getImageData(0, 0, W, rows).data;
    let se = 0;
    for (let i = 0; i < W * rows * 4; i += 4)
      for (let c = 0; c < 3; c++) {
        const d = got[i + c] - ref[i + c];
        se += d * d;
      }
    const mse = se / (W * rows * 3);
    return mse === 0 ? 99 : 10 * Math.log10((255 * 255) / mse);
  }, [W, H]);
}

await run(t, async ({ own }) => {
  const ds = own(await startDevserver(t));
  const agent = own(await startAgent(t, ds.origin));
  const browser = own(await startBrowser(t));
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(`${ds.origin}/viewer/?code=${agent.code}&technician=E2E&rtc=0&codec=h264`);

  const hello = await waitPage(page, () => viewerState.hello, null, 20000, '"hello"');
  assert.equal(hello.caps.h264, true, 'the Linux agent offers video');
  assert.equal(await page.evaluate(() => typeof VideoDecoder), 'function', 'WebCodecs in headless chromium');

  // The stream is announced, then key frame first, decoded and drawn.
  const stream = await waitPage(page, () => viewerState.stream && viewerState.stream.codec === 'h264' && viewerState.stream,
    null, 20000, 'the h264 stream');
  assert.deepEqual([stream.w, stream.h, stream.kbps], [W, H, 4147]);
  await waitPage(page, () => viewerState.video.frames >= 12 && viewerState.framesDrawn >= 12, null, 30000, 'decoded video');
  const v = await page.evaluate(() => ({ ...viewerState.video, errors: viewerState.decodeErrors, size: [canvas.width, canvas.height] }));
  assert.equal(v.errors, 0);
  assert.ok(v.keyFrames >= 1);
  assert.deepEqual(v.size, [W, H]);
  const frags = ds.relay.entries().filter((e) => e.dir === 'agent>viewer' && e.type === 5);
  assert.ok(frags.length >= 12);
  assert.ok(frags.every((e) => e.size <= 61440), 'fragments within the size limit');

  await sleep(1500);  // the settle pictures refine the static parts
  const videoPSNR = await psnr(page);
  console.log(`video: ${v.frames} pictures decoded (${v.keyFrames} key), PSNR ${videoPSNR.toFixed(1)} dB (bound ${MIN_PSNR})`);
  assert.ok(videoPSNR >= MIN_PSNR, `PSNR ${videoPSNR.toFixed(1)} dB`);
  const shots = process.env.AV_SCREENSHOTS ? join(dirname(fileURLToPath(import.meta.url)), 'screenshots') : t.dir;
  await page.screenshot({ path: join(shots, 'viewer-video.png') });

  // Back to tiles: a tiles stream, tiles drawn over the same canvas.
  const tilesBefore = await page.evaluate(() => viewerState.tiles.png + viewerState.tiles.jpeg);
  await page.click('#h264');
  await waitPage(page, () => viewerState.stream.codec === 'tiles', null, 10000, 'the tiles stream');
  await waitPage(page, (n) => viewerState.tiles.png + viewerState.tiles.jpeg > n + 10, tilesBefore, 20000, 'tiles again');
  await sleep(500);
  const tilesPSNR = await psnr(page);
  console.log(`tiles after video: PSNR ${tilesPSNR.toFixed(1)} dB`);
  assert.ok(tilesPSNR >= MIN_PSNR);

  // And once more to video: a new key frame starts the decoder again.
  const keys = v.keyFrames;
  await page.click('#h264');
  await waitPage(page, (k) => viewerState.stream.codec === 'h264' && viewerState.video.keyFrames > k, keys, 20000, 'video again');
  assert.equal(await page.evaluate(() => viewerState.decodeErrors), 0);
  await page.click('#bye');
  await waitPage(page, () => viewerState.close, null, 10000, 'the session to end');
});
