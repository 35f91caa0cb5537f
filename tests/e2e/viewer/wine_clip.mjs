// Clipboard sync with the real ambervolta-agent.exe under Wine, through the
// viewer in headless chromium: text copied in Notepad appears in the viewer;
// text from the viewer pastes into Notepad; a file pasted from the viewer is
// stored in the clipboard folder and is on the Windows clipboard as a file
// list marked for copying (read back by a small Windows probe program); a
// file dragged out of an OLE drag source window (as Explorer is one) through
// the viewer arrives as a download, dropped onto the agent's helper.
//   node wine_clip.mjs DEVSERVER AGENT(unused) VIEWER-DIR
// with AV_AGENT_EXE, AV_WIN_BUILD and DISPLAY set by tests/win/run-under-wine.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setup, startDevserver, startBrowser, waitPage, sleep, run } from './harness.mjs';
import { startNotepad, startWineAgent, wineExe, xdo } from './wine_harness.mjs';

const exe = wineExe(['AV_WIN_BUILD']);
const probeExe = join(process.env.AV_WIN_BUILD, 'tests/win/win_clip_probe.exe');
const t = setup();
const probe = () => JSON.parse(execFileSync('wine', [probeExe], { encoding: 'utf8' }).trim().split('\n').pop());
const unixPath = (p) => execFileSync('winepath', ['-u', p], { encoding: 'utf8' }).trim();

await run(t, async ({ own }) => {
  const ds = own(await startDevserver(t));
  const notepad = await startNotepad(own);
  // Without a window manager a click into the text area gives Notepad the focus.
  const focusNotepad = () =>
    xdo('mousemove', String(notepad.x + notepad.w / 2), String(notepad.y + notepad.h / 2), 'click', '1');

  const { code } = await startWineAgent(exe, ds, own);

  const browser = own(await startBrowser(t));
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(`${ds.origin}/viewer/?code=${code}&technician=E2E&consent=0&rtc=0`);
  const viewerHello = await waitPage(page, () => viewerState.hello, null, 60000, '"hello"');
  await waitPage(page, () => !document.getElementById('clip').hidden, null, 10000, 'the clipboard panel');

  // Typed and copied in Notepad (keys straight from X, not through the agent).
  const copied = 'aus Notepad kopiert 42';
  focusNotepad();
  xdo('type', '--delay', '20', copied);
  xdo('key', 'ctrl+a', 'ctrl+c');
  assert.equal(await waitPage(page, () => viewerState.clip.remote, null, 15000, 'the text from Notepad'), copied);

  // From the viewer: the agent puts it on the clipboard; pasted over the
  // whole text in Notepad and copied again, it comes back from Notepad's
  // own copy (the agent does not echo its own write).
  const sent = 'vom Techniker eingefügt 7';
  await page.fill('#clipText', sent);
  await page.getByRole('button', { name: 'An Kunden senden' }).click();
  for (let i = 0; i < 100 && probe().text !== sent; i++) await sleep(100);
  assert.equal(probe().text, sent, 'the viewer text is on the Windows clipboard');
  focusNotepad();
  xdo('key', 'ctrl+a', 'ctrl+v');
  await sleep(300);
  xdo('key', 'ctrl+a', 'ctrl+c');
  await waitPage(page, (s) => viewerState.received.filter((r) => r.msg && r.msg.t === 'clip').map((r) => r.msg.text).includes(s),
    sent, 15000, 'the pasted text copied back from Notepad');
  const clips = await page.evaluate(() => viewerState.received.filter((r) => r.msg && r.msg.t === 'clip').map((r) => r.msg.text));
  assert.deepEqual(clips, [copied, sent], 'the agent sent its own write back only after Notepad copied it');

  // A file pasted from the viewer.
  const local = join(t.dir, 'Zwischenablage Test.txt');
  writeFileSync(local, 'Datei aus der Zwischenablage\n');
  await page.setInputFiles('#clipFiles', local);
  const done = await waitPage(page, () => Object.values(viewerState.files.transfers).find((x) => x.state !== 'running'), null, 30000, 'the clipboard upload');
  assert.equal(done.state, 'done', done.text);
  assert.match(done.path, /\\AppData\\Local\\Ambervolta\\Zwischenablage\\Zwischenablage Test( \(\d+\))?\.txt$/);
  assert.equal(readFileSync(unixPath(done.path), 'utf8'), 'Datei aus der Zwischenablage\n');
  const board = probe();
  assert.deepEqual(board.files, [done.path], 'the file is on the Windows clipboard as a file list');
  assert.equal(board.dropEffect, 1, 'marked for copying');
  console.log(`clipboard after the paste: ${JSON.stringify(board)}`);
  rmSync(unixPath(done.path));  // the prefix may outlive this test

  // Dragging out: press on the drag source's window through the viewer, move,
  // leave the canvas with the button held.
  assert.equal(viewerHello.caps.dragExport, true);
  const draggedUnix = join(t.dir, 'herausgezogen.txt');
  writeFileSync(draggedUnix, 'aus dem Fenster gezogen\n');
  const dragged = execFileSync('winepath', ['-w', draggedUnix], { encoding: 'utf8' }).trim();
  const source = spawn('wine', [join(process.env.AV_WIN_BUILD, 'tests/win/win_drag_source_probe.exe'), dragged],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  own({ stop: async () => source.kill('SIGKILL') });
  let sourceOut = '';
  source.stdout.on('data', (d) => (sourceOut += d));
  for (let i = 0; i < 100 && !sourceOut.includes('ready'); i++) await sleep(100);
  assert.ok(sourceOut.includes('ready'), 'the drag source started');
  await sleep(1000);  // its window reaches the captured screen
  const box = await page.locator('#canvas').boundingBox();
  const at = (x, y) => [box.x + (x / 1279) * box.width, box.y + (y / 799) * box.height];
  const saved = page.waitForEvent('download', { timeout: 30000 });
  await page.mouse.move(...at(400, 300));
  await page.mouse.down();
  await sleep(300);
  await page.mouse.move(...at(420, 310), { steps: 4 });
  await sleep(300);
  await page.mouse.move(box.x + box.width + 30, box.y + 20, { steps: 4 });
  const drag = await waitPage(page, () => viewerState.clip.drags[0], null, 15000, 'the drag offer');
  assert.equal(drag.text, '', 'no error');
  assert.deepEqual(drag.files.map((f) => f.path), [dragged]);
  const dl = await saved;
  const savedPath = join(t.dir, 'gespeichert.txt');
  await dl.saveAs(savedPath);
  assert.equal(readFileSync(savedPath, 'utf8'), 'aus dem Fenster gezogen\n');
  await page.mouse.up();
  for (let i = 0; i < 50 && !/copy|none|cancel/.test(sourceOut); i++) await sleep(100);
  assert.match(sourceOut, /copy/, 'the drag source saw its files copied');
  console.log(`dragged out: ${JSON.stringify(drag.files)}`);
});
