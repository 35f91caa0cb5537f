// The real ambervolta-agent.exe under Wine, seen through the viewer in
// headless chromium: the viewer shows the Wine desktop (captured through
// GDI), and the technician's clicks and keys reach a Notepad window there.
//   node wine.mjs DEVSERVER AGENT(unused) VIEWER-DIR     with AV_AGENT_EXE and DISPLAY set
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { SKIP, setup, startDevserver, startBrowser, waitPage, sleep, run } from './harness.mjs';

const exe = process.env.AV_AGENT_EXE;
if (!exe || !process.env.DISPLAY) {
  console.log('skipped: AV_AGENT_EXE and DISPLAY are set by tests/win/run-under-wine');
  process.exit(SKIP);
}
const t = setup();
// AV_SCREENSHOTS=1 refreshes the committed pictures; otherwise they go to the test's folder.
const shots = process.env.AV_SCREENSHOTS ? join(dirname(fileURLToPath(import.meta.url)), 'screenshots') : t.dir;
mkdirSync(shots, { recursive: true });

const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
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
  const notepad = spawn('wine', ['notepad'], { stdio: 'ignore' });
  own({ stop: async () => notepad.kill('SIGKILL') });
  let id = '';
  for (let i = 0; i < 100 && !id; i++) {
    try { id = xdo('search', '--name', 'Notepad').split('\n')[0]; } catch { await sleep(200); }
  }
  if (!id) throw new Error('notepad did not show up');
  const geo = Object.fromEntries(xdo('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
  const win = { x: Number(geo.X), y: Number(geo.Y), w: Number(geo.WIDTH), h: Number(geo.HEIGHT) };

  const agent = spawn('wine', [exe, '--server', ds.origin], { stdio: 'ignore' });
  own({ stop: async () => agent.kill('SIGKILL') });
  // The dev server logs the number it hands out (on its standard error).
  let code = '';
  for (let i = 0; i < 600 && !code; i++) {
    const m = ds.stderr.map((l) => /"type":"code","code":"(\d{9})"/.exec(l)).find(Boolean);
    if (m) code = m[1];
    else await sleep(100);
  }
  if (!code) throw new Error('the agent got no session number');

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
