// Clipboard sync and dragging files out, between the viewer in chromium and
// the Linux agent: text both ways (and not echoed back), a file pasted from
// the viewer landing in the clipboard folder and on the stand-in clipboard as
// a file list, the agent's copied files offered, and a file dragged out of
// the remote screen arriving as a download with the button released.
//   node clip.mjs DEVSERVER AGENT VIEWER-DIR
// The stand-in mirrors its clipboard to AMBERVOLTA_SIM_CLIPBOARD (a change
// written there is another program's copy); AMBERVOLTA_SIM_DRAG lists what a
// local drag carries.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { setup, run, startDevserver, startAgent, startBrowser, openViewer, waitPage, readInputLog, sleep } from './harness.mjs';

const t = setup();
const clipFile = join(t.dir, 'clipboard.txt');
const dragFile = join(t.dir, 'drag.txt');
const clipboard = () => (existsSync(clipFile) ? readFileSync(clipFile, 'utf8') : '');

async function waitFor(fn, ms, what) {
  for (let i = 0; i < ms / 50; i++) {
    const v = fn();
    if (v) return v;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

await run(t, async ({ own }) => {
  const ds = own(await startDevserver(t));
  const agent = own(await startAgent(t, ds.origin, { AMBERVOLTA_SIM_CLIPBOARD: clipFile, AMBERVOLTA_SIM_DRAG: dragFile }));
  const browser = own(await startBrowser(t));
  const page = await openViewer(browser, ds.origin, agent.code);
  const hello = await waitPage(page, () => viewerState.hello, null, 60000, '"hello"');
  assert.equal(hello.caps.clipboard, true);
  assert.equal(hello.caps.dragExport, true);
  await waitPage(page, () => !document.getElementById('clip').hidden, null, 10000, 'the clipboard panel');

  // Copied on the agent's computer: the text reaches the viewer.
  const local = 'Vom Kunden kopiert: Grüße';
  writeFileSync(clipFile, 'text\n' + local);
  assert.equal(await waitPage(page, () => viewerState.clip.remote, null, 10000, 'the remote text'), local);
  assert.equal(await page.inputValue('#clipText'), local);

  // Typed in the viewer: the text lands on the agent's clipboard.
  const typed = 'Vom Techniker: äöü ß';
  await page.fill('#clipText', typed);
  await page.getByRole('button', { name: 'An Kunden senden' }).click();
  await waitFor(() => clipboard() === 'text\n' + typed, 10000, 'the text on the stand-in clipboard');

  // A file pasted from the viewer: stored in the clipboard folder and put on
  // the clipboard as a file list.
  const pasted = join(t.dir, 'einfügen.txt');
  writeFileSync(pasted, 'aus der Zwischenablage des Technikers\n');
  await page.setInputFiles('#clipFiles', pasted);
  const done = await waitPage(page, () => Object.values(viewerState.files.transfers).find((x) => x.state !== 'running'), null, 30000, 'the clipboard upload');
  assert.equal(done.state, 'done', done.text);
  assert.equal(dirname(done.path), join(t.dir, 'ambervolta-sim-clipboard'));
  assert.equal(readFileSync(done.path, 'utf8'), 'aus der Zwischenablage des Technikers\n');
  await waitFor(() => clipboard() === `files\n${done.path}\n`, 10000, 'the file list on the stand-in clipboard');

  // Neither the viewer's text nor its file came back: the next remote text
  // is the only new one.
  writeFileSync(clipFile, 'text\nMarke');
  await waitPage(page, () => viewerState.clip.remote === 'Marke', null, 10000, 'the marker');
  const clips = await page.evaluate(() => viewerState.received.filter((r) => r.msg && (r.msg.t === 'clip' || r.msg.t === 'clipfiles')).map((r) => r.msg));
  assert.deepEqual(clips.map((m) => m.text ?? 'files'), [local, 'Marke']);

  // Files copied on the agent's computer are offered; a folder is not.
  const report = join(t.dir, 'Bericht.txt');
  writeFileSync(report, 'Bericht');
  mkdirSync(join(t.dir, 'Ordner'), { recursive: true });
  writeFileSync(clipFile, `files\n${join(t.dir, 'Ordner')}\n${report}\n`);
  const offers = await waitPage(page, () => viewerState.clip.offers.length && viewerState.clip.offers, null, 10000, 'the offer');
  assert.deepEqual(offers, [{ id: 0, name: 'Bericht.txt', size: 7, path: report }]);

  // Dragging out: press on the remote screen, leave the canvas with the
  // button held; the offered file comes as a download.
  const dragged = join(t.dir, 'gezogen.bin');
  writeFileSync(dragged, 'herausgezogen');
  writeFileSync(dragFile, dragged + '\n');
  const box = await page.locator('#canvas').boundingBox();
  const saved = page.waitForEvent('download', { timeout: 30000 });
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 + 10);
  await page.mouse.move(box.x + box.width + 40, box.y + 5, { steps: 3 });
  const drag = await waitPage(page, () => viewerState.clip.drags[0], null, 10000, 'the drag offer');
  assert.equal(drag.text, '');
  assert.deepEqual(drag.files.map((f) => f.path), [dragged]);
  const dl = await saved;
  const savedPath = join(t.dir, 'gespeichert.bin');
  await dl.saveAs(savedPath);
  assert.equal(readFileSync(savedPath, 'utf8'), 'herausgezogen');
  await page.mouse.up();
  if (agent.hasInputLog) {
    const buttons = readInputLog(agent).filter((l) => l.startsWith('button 0'));
    assert.deepEqual(buttons.slice(0, 2), ['button 0 down', 'button 0 up'], 'the agent released the button itself');
  }
  await page.screenshot({ path: join(t.dir, 'clip.png') });
});
