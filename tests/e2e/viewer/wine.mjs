// The real ambervolta-agent.exe under Wine, seen through the viewer in
// headless chromium: the viewer shows the Wine desktop (captured through
// GDI), and the technician's clicks and keys reach a Notepad window there.
//   node wine.mjs DEVSERVER AGENT(unused) VIEWER-DIR     with AV_AGENT_EXE and DISPLAY set
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { setup, shotsDir, startDevserver, startBrowser, waitPage, sleep, run } from './harness.mjs';
import { startNotepad, startWineAgent, wineExe } from './wine_harness.mjs';

const exe = wineExe();
const t = setup();
// AV_SCREENSHOTS=1 refreshes the committed pictures; otherwise they go to the test's folder.
const shots = shotsDir(t);

const screenshot = (path) => execFileSync('import', ['-window', 'root', path]);
// The number of differing pixels of two screenshots inside a rectangle.
const differing = (a, b, g) => {
  const out = execFileSync('sh', ['-c',
    `compare -metric AE -crop ${g.w}x${g.h}+${g.x}+${g.y} '${a}' '${b}' null: 2>&1 || true`], { encoding: 'utf8' });
  return Number.parseFloat(out);
};

await run(t, async ({ own }) => {
  const ds = own(await startDevserver(t));
  // A window to type into, then the agent.
  const win = await startNotepad(own);

  const { code } = await startWineAgent(exe, ds, own);

  const browser = own(await startBrowser(t));
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(`${ds.origin}/viewer/?code=${code}&technician=E2E&consent=0&rtc=0`);
  await waitPage(page, () => viewerState.framesDrawn >= 1, null, 60000, 'frames from the Wine desktop');
  await sleep(1000);
  await page.screenshot({ path: join(shots, 'viewer-wine.png') });

  const before = join(t.dir, 'before.png'), after = join(t.dir, 'after.png');
  screenshot(before);
  screenshot(join(shots, 'wine-before.png'));
  // Click into Notepad's text area through the viewer's canvas, then type.
  const box = await page.locator('#canvas').boundingBox();
  const sx = win.x + win.w / 2, sy = win.y + win.h / 2;
  await page.mouse.click(box.x + (sx / 1279) * box.width, box.y + (sy / 799) * box.height);
  await sleep(300);
  await page.keyboard.type('hallo wine 123', { delay: 40 });
  await sleep(1500);
  screenshot(after);
  screenshot(join(shots, 'wine-after.png'));
  const changed = differing(before, after, win);
  console.log(`notepad: ${changed} pixels changed after typing through the viewer`);
  if (!(changed > 200)) throw new Error(`the keys did not reach notepad (${changed} pixels changed)`);
  await page.screenshot({ path: join(shots, 'viewer-wine-typed.png') });
});
