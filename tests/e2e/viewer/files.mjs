// The viewer's file panel against a real agent: the roots and a folder
// listed, a random file uploaded by the picker and one by drag and drop onto
// the page, a random file downloaded and saved by the browser, SHA-256 equal
// on both ends.
//   node files.mjs DEVSERVER AGENT VIEWER-DIR
// AV_CARRIER=rtc moves the session onto the data channel first (run inside
// tests/e2e/rtc/netns.sh); AV_FILE_MB sets the size of the random files
// (default 5). With AV_AGENT_EXE (set by tests/win/run-under-wine) the agent
// is the real exe under Wine. AV_SCREENSHOTS=1 refreshes the committed
// screenshots; otherwise they go to the test's folder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setup, run, shotsDir, startDevserver, startAgent, startBrowser, waitPage } from './harness.mjs';
import { startWineAgent } from './wine_harness.mjs';

const exe = process.env.AV_AGENT_EXE;
const wine = Boolean(exe);
const rtc = process.env.AV_CARRIER === 'rtc';
const MB = Number(process.env.AV_FILE_MB || 5);
const t = setup();
const shots = shotsDir(t);
const tag = `${wine ? 'wine' : 'linux'}-${rtc ? 'rtc' : 'ws'}`;

const sha256 = (buf) => createHash('sha256').update(buf).digest('hex');
// A path of the agent's computer as this side sees it.
const local = (p) => (wine ? execFileSync('winepath', ['-u', p], { encoding: 'utf8' }).trim() : p);

async function startExeAgent(ds, own) {
  // Inside the network namespace the agent needs a wineserver of its own:
  // one left over from an earlier test outside would serve it from there.
  if (rtc) execFileSync('wineserver', ['-w']);
  return (await startWineAgent(exe, ds, own)).code;
}

const transfer = (page, id, ms, what) =>
  waitPage(page, (id) => {
    const x = viewerState.files.transfers[id];
    return x && x.state !== 'running' && x;
  }, id, ms, what);

await run(t, async ({ own }) => {
  const ds = own(await startDevserver(t));
  const linuxAgent = wine ? null : own(await startAgent(t, ds.origin));
  const code = wine ? await startExeAgent(ds, own) : linuxAgent.code;
  const browser = own(await startBrowser(t));
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 }, acceptDownloads: true });
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(`${ds.origin}/viewer/?code=${code}&technician=E2E&consent=0&rtc=${rtc ? 1 : 0}`);
  await waitPage(page, () => viewerState.hello, null, 60000, '"hello"');
  if (rtc) await waitPage(page, () => viewerState.carrier === 'rtc', null, 30000, 'the data channel');

  // The roots: drives or "/", then the user's folders.
  const roots = await waitPage(page, () => viewerState.files.path === '' && viewerState.files.entries, null, 30000, 'the roots');
  console.log(`roots: ${roots.map((e) => e.name).join(', ')}`);
  assert.ok(roots.length >= 2 && roots.every((e) => e.dir));
  await page.screenshot({ path: join(shots, `files-roots-${tag}.png`) });
  const desktop = wine ? roots.find((e) => /\\Desktop$/i.test(e.name)).name : roots[1].name;

  // Upload through the picker.
  const upData = randomBytes(MB << 20);
  const upPath = join(t.dir, 'hochladen.bin');
  writeFileSync(upPath, upData);
  const t0 = Date.now();
  await page.setInputFiles('#uploadPicker', upPath);
  const up = await transfer(page, 1, 300000, 'the upload');
  const upSecs = (Date.now() - t0) / 1000;
  assert.equal(up.state, 'done', `upload: ${up.text}`);
  const stored = readFileSync(local(up.path));
  assert.equal(sha256(stored), sha256(upData), 'the uploaded file arrives intact');
  console.log(`upload ${MB} MB over ${rtc ? 'the data channel' : 'the WebSocket'}: ${upSecs.toFixed(2)} s = ${(upData.length / upSecs / 1e6).toFixed(1)} MB/s -> ${up.path}`);

  // Upload by dropping a file onto the page.
  const dropped = await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['abgelegt über Ziehen und Ablegen\n'], 'gezogen.txt', { type: 'text/plain' }));
    document.getElementById('screen').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    return Object.keys(viewerState.files.transfers).map(Number).pop();
  });
  const drop = await transfer(page, dropped, 60000, 'the dropped upload');
  assert.equal(drop.state, 'done', `drop: ${drop.text}`);
  assert.equal(readFileSync(local(drop.path), 'utf8'), 'abgelegt über Ziehen und Ablegen\n');

  // A file on the agent's side, listed in its folder and downloaded.
  const downData = randomBytes(MB << 20);
  writeFileSync(join(local(desktop), 'herunterladen.bin'), downData);
  await page.evaluate((d) => viewer.files.list(d), desktop);
  const entries = await waitPage(page, (d) => viewerState.files.path === d && viewerState.files.entries, desktop, 30000, 'the listing');
  const names = entries.map((e) => e.name);
  for (const n of ['herunterladen.bin', 'hochladen.bin', 'gezogen.txt']) assert.ok(names.includes(n), `${n} listed: ${names}`);
  const saved = page.waitForEvent('download', { timeout: 300000 });
  const t1 = Date.now();
  await page.locator('#fileList li', { hasText: 'herunterladen.bin' }).getByRole('button', { name: 'Herunterladen' }).click();
  const dl = await saved;
  const savedPath = join(t.dir, 'gespeichert.bin');
  await dl.saveAs(savedPath);
  const downSecs = (Date.now() - t1) / 1000;
  const got = readFileSync(savedPath);
  assert.equal(got.length, downData.length);
  assert.equal(sha256(got), sha256(downData), 'the downloaded file arrives intact');
  const down = await waitPage(page, () => Object.values(viewerState.files.transfers).find((x) => x.kind === 'download' && x.state === 'done'), null, 30000, 'the download shown as done');
  assert.equal(down.sha256, sha256(downData), 'the page saw the same bytes');
  console.log(`download ${MB} MB over ${rtc ? 'the data channel' : 'the WebSocket'}: ${downSecs.toFixed(2)} s = ${(downData.length / downSecs / 1e6).toFixed(1)} MB/s, saved as ${dl.suggestedFilename()}`);
  if (linuxAgent) {
    // The agent's peak resident memory over its whole life (figures only).
    const status = readFileSync(`/proc/${linuxAgent.proc.pid}/status`, 'utf8');
    console.log(`agent memory: ${/VmHWM:\s+(\d+ kB)/.exec(status)[1]} peak, ${/VmRSS:\s+(\d+ kB)/.exec(status)[1]} now`);
  }
  await page.screenshot({ path: join(shots, `files-done-${tag}.png`) });

  // An upload cancelled at once: the page says so and the agent keeps no
  // file, temporary or final.
  const cancelled = await page.evaluate(async () => {
    const id = viewer.files.upload(new File([new Uint8Array(8 << 20)], 'abbrechen.bin'));
    viewer.files.cancel(id);
    return id;
  });
  assert.equal((await transfer(page, cancelled, 30000, 'the cancelled upload')).state, 'cancelled');
  // The agent answers in order: once this listing is back, it has handled
  // the "fcancel".
  await page.evaluate((d) => {
    viewerState.files.path = null;
    viewer.files.list(d);
  }, desktop);
  const after = await waitPage(page, (d) => viewerState.files.path === d && viewerState.files.entries, desktop, 30000, 'the listing after the cancel');
  const left = readdirSync(local(desktop)).filter((n) => n.startsWith('abbrechen') || n.endsWith('.part'));
  assert.deepEqual(left, [], 'nothing of the cancelled upload stays');
  assert.ok(!after.some((e) => e.name.startsWith('abbrechen')));

  // A hostile listing path gets the agent's refusal.
  await page.evaluate((d) => viewer.files.list(d + (d.includes('\\') ? '\\..' : '/..')), desktop);
  const refused = await waitPage(page, () => viewerState.files.error, null, 30000, 'the refusal');
  assert.equal(refused.text, 'ungültiger Pfad');

  // Under Wine the desktop folder may be the home folder's: leave it as it was.
  for (const p of [local(up.path), local(drop.path), join(local(desktop), 'herunterladen.bin')]) rmSync(p, { force: true });
});
