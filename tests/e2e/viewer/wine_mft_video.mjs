// The real ambervolta-agent.exe under Wine encoding through Media Foundation:
// the test encoder transform (tests/win/mft_test_encoder, lossless H.264) is
// registered with regsvr32 as the Microsoft H.264 encoder's class, the viewer
// in headless chromium asks for "h264", decodes the stream with WebCodecs and
// shows the Wine desktop as the X screen has it. The transform's call log
// shows how the agent drove it: media types, codec settings, streaming,
// a forced key frame for the refresh request, and the release at the end.
// The capture on the way, once the viewer wants the pointer: Wine makes the
// Direct3D device and lists the outputs but refuses duplication; the exe
// logs that once, naming the refused call, and captures through GDI.
//   node wine_mft_video.mjs DEVSERVER AGENT(unused) VIEWER-DIR
// with AV_AGENT_EXE, AV_WIN_BUILD and DISPLAY set (tests/win/run-under-wine);
// AV_CARRIER=rtc moves the session onto the data channel first (run inside
// tests/e2e/rtc/netns.sh).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setup, run, shotsDir, startDevserver, startBrowser, waitPage, sleep } from './harness.mjs';
import { startNotepad, startWineAgent, wineExe, xdo } from './wine_harness.mjs';

const exe = wineExe(['AV_WIN_BUILD']);
const rtc = process.env.AV_CARRIER === 'rtc';
const t = setup();
const shots = shotsDir(t);
const tag = rtc ? 'rtc' : 'ws';
const W = 1280, H = 800;
// The codec is lossless; what is lost is the agent's conversion to NV12
// (chroma at half resolution) and the browser's back to RGB. Measured about
// 46.6 dB on Notepad with text; below 40 dB pictures are wrong, not just converted.
const MIN_PSNR = 40;

const winPath = (p) => execFileSync('winepath', ['-w', p], { encoding: 'utf8' }).trim();
const dll = join(process.env.AV_WIN_BUILD, 'tests', 'win', 'mft_test_encoder.dll');
const callLog = join(t.dir, 'mft-calls.log');
const calls = () => (existsSync(callLog) ? readFileSync(callLog, 'utf8').split(/\r?\n/).filter(Boolean) : []);

// PSNR (dB) of the viewer's canvas against a PNG of the X screen.
function psnr(page, png) {
  return page.evaluate(async ([data, W, H]) => {
    const img = new Image();
    img.src = `data:image/png;base64,${data}`;
    await img.decode();
    const ref = new OffscreenCanvas(W, H).getContext('2d');
    ref.drawImage(img, 0, 0);
    const want = ref.getImageData(0, 0, W, H).data;
    const got = document.getElementById('canvas').getContext('2d').getImageData(0, 0, W, H).data;
    let se = 0;
    for (let i = 0; i < W * H * 4; i += 4)
      for (let c = 0; c < 3; c++) se += (got[i + c] - want[i + c]) ** 2;
    const mse = se / (W * H * 3);
    return mse === 0 ? 99 : 10 * Math.log10((255 * 255) / mse);
  }, [readFileSync(png).toString('base64'), W, H]);
}

await run(t, async ({ own }) => {
  if (!existsSync(dll)) throw new Error(`no test encoder at ${dll}`);
  // Inside the network namespace the programs need a wineserver of their own.
  if (rtc) execFileSync('wineserver', ['-w']);
  execFileSync('wine', ['regsvr32', '/s', winPath(dll)]);
  own({ stop: async () => execFileSync('wine', ['regsvr32', '/u', '/s', winPath(dll)]) });
  // The agent's environment reaches the transform.
  process.env.AV_TEST_MFT = '';
  process.env.AV_TEST_MFT_LOG = winPath(callLog);

  const ds = own(await startDevserver(t));
  const win = await startNotepad(own);
  // Some text on the screen; then the pointer out of the way.
  xdo('mousemove', String(win.x + win.w / 2), String(win.y + win.h / 2), 'click', '1');
  xdo('type', '--delay', '20', 'Ambervolta H.264 durch Media Foundation 0123456789');
  xdo('mousemove', String(W - 1), String(H - 1));
  const agentLog = join(execFileSync('sh', ['-c', 'winepath -u "$(wine cmd /c echo %TEMP% | tr -d "\\r")"'],
    { encoding: 'utf8' }).trim(), 'ambervolta-quicksupport.log');
  const logBefore = existsSync(agentLog) ? readFileSync(agentLog).length : 0;
  const { agent, code } = await startWineAgent(exe, ds, own);

  const browser = own(await startBrowser(t));
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(`${ds.origin}/viewer/?code=${code}&technician=E2E&consent=0&rtc=${rtc ? 1 : 0}&codec=h264`);
  const hello = await waitPage(page, () => viewerState.hello, null, 60000, '"hello"');
  assert.equal(hello.caps.h264, true, 'video is offered once the encoder class is registered');
  if (rtc) await waitPage(page, () => viewerState.carrier === 'rtc', null, 30000, 'the data channel');
  assert.equal(await page.evaluate(() => typeof VideoDecoder), 'function', 'WebCodecs in headless chromium');

  const stream = await waitPage(page, () => viewerState.stream && viewerState.stream.codec === 'h264' && viewerState.stream,
    null, 60000, 'the h264 stream');
  assert.deepEqual([stream.w, stream.h], [W, H]);
  await waitPage(page, () => viewerState.video && viewerState.video.frames >= 5, null, 60000, 'decoded video');
  await sleep(2000);  // the settle pictures, then a still screen
  const v = await page.evaluate(() => ({ ...viewerState.video, errors: viewerState.decodeErrors, carrier: viewerState.carrier,
    size: [canvas.width, canvas.height] }));
  assert.equal(v.errors, 0, 'every picture decodes');
  assert.equal(v.dropped, 0, 'no picture waited for a key frame');
  assert.ok(v.keyFrames >= 1);
  assert.equal(v.carrier, rtc ? 'rtc' : 'ws');
  assert.deepEqual(v.size, [W, H]);
  const screen = join(t.dir, 'screen.png');
  execFileSync('import', ['-window', 'root', screen]);
  await page.screenshot({ path: join(shots, `viewer-wine-mft-${tag}.png`) });
  const quality = await psnr(page, screen);
  console.log(`${tag}: ${v.frames} pictures decoded (${v.keyFrames} key), ${v.bytes} bytes, PSNR against the X screen ${quality.toFixed(1)} dB (bound ${MIN_PSNR})`);
  assert.ok(quality >= MIN_PSNR, `PSNR ${quality.toFixed(1)} dB`);

  // A refresh request: one forced key frame, decoded.
  await page.evaluate(() => window.viewer.send({ t: 'quality', q: 90, d: true }));
  await waitPage(page, (k) => viewerState.video.keyFrames > k, v.keyFrames, 30000, 'the key frame after the refresh');
  assert.equal(await page.evaluate(() => viewerState.decodeErrors), 0);

  // With the pointer wanted the capture tries duplication first; three of
  // its 2-second retry periods pass.
  await page.evaluate(() => window.viewer.send({ t: 'display', caps: { cursor: true } }));
  await sleep(6500);

  // Back to tiles, then the end of the session.
  await page.click('#h264');
  await waitPage(page, () => viewerState.stream.codec === 'tiles', null, 20000, 'the tiles stream');
  await page.click('#bye');
  await waitPage(page, () => viewerState.close, null, 20000, 'the session to end');
  for (let i = 0; i < 100 && !calls().includes('Release last'); i++) await sleep(100);
  agent.kill('SIGKILL');

  // How the agent drove the transform, in order.
  const log = calls();
  const first = (prefix) => log.findIndex((l) => l.startsWith(prefix));
  const order = ['SetOutputType profile=1 colour=1 size=1280x800 accepted', 'SetInputType colour=1 accepted',
    'SetValue RateControlMode ui4:0', 'SetValue MeanBitRate', 'SetValue LowLatencyMode bool:true',
    'SetValue BPictureCount ui4:0', 'SetValue GOPSize ui4:3600', 'GetOutputStreamInfo',
    'ProcessMessage BEGIN_STREAMING low-latency=1', 'ProcessMessage START_OF_STREAM', 'ProcessInput',
    'ProcessOutput time=', 'SetValue ForceKeyFrame ui4:1', 'Release last'].map((p) => [p, first(p)]);
  for (const [p, at] of order) assert.ok(at >= 0, `no "${p}" in the call log:\n${log.join('\n')}`);
  for (let i = 1; i < order.length; i++)
    assert.ok(order[i][1] > order[i - 1][1], `"${order[i][0]}" before "${order[i - 1][0]}":\n${log.join('\n')}`);
  // Key frames: the first picture and one per forced key frame.
  const keys = log.filter((l) => /^ProcessOutput .* key=1/.test(l)).length;
  const forced = log.filter((l) => l === 'SetValue ForceKeyFrame ui4:1').length;
  assert.equal(keys, forced + 1, log.join('\n'));
  assert.equal(log.filter((l) => l === 'ProcessMessage START_OF_STREAM').length, 1, 'one encoder for the session');
  // The capture's note, once for the whole run; the pictures came through GDI.
  const agentLines = readFileSync(agentLog).subarray(logBefore).toString('utf8').split(/\r?\n/);
  const notes = agentLines.filter((l) => l.includes('screen capture:'));
  assert.deepEqual(notes.map((l) => l.replace(/^\S+ \S+ /, '')),
    ['screen capture: no desktop duplication, capturing through GDI: IDXGIOutput1::DuplicateOutput: HRESULT 0x80004001'],
    `agent log ${agentLog}:\n${agentLines.join('\n')}`);
  console.log(`agent log: ${notes[0]}`);
  console.log(`call log: ${log.length} calls, ${keys} key frames (${forced} forced), the transform released at the end`);
});
