// The consent prompt of the real ambervolta-agent.exe under Wine, as the
// technician sees it: two technicians in turn ask for a session with consent,
// the person at the computer says yes to each (Yes clicked with the X mouse);
// once a prompt has closed, the picture in the viewer no longer holds it.
//   node wine_prompt.mjs DEVSERVER AGENT(unused) VIEWER-DIR     with AV_AGENT_EXE and DISPLAY set
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { setup, shotsDir, startDevserver, startBrowser, waitPage, sleep, run } from './harness.mjs';
import { startWineAgent, windowGeometry, wineExe, xdo } from './wine_harness.mjs';

const exe = wineExe();
const t = setup();
const shots = shotsDir(t);
const CAPTION = 'Ambervolta – Verbindungsanfrage';

const findPrompt = () => {
  try { return xdo('search', '--onlyvisible', '--name', `^${CAPTION}$`).split('\n')[0]; } catch { return ''; }
};

// The screen's pixels (RGBA) inside a rectangle, as X shows them.
const screenPixels = (g) => [...execFileSync('import',
  ['-window', 'root', '-crop', `${g.w}x${g.h}+${g.x}+${g.y}`, '-depth', '8', 'rgba:-'], { maxBuffer: 64 << 20 })];

// The share of the viewer canvas's pixels inside a rectangle of the screen
// (the canvas is as large as the screen) that are not as they were before
// the prompt opened.
function changedShare(page, g, before) {
  return page.evaluate(({ g, before }) => {
    const d = document.getElementById('canvas').getContext('2d').getImageData(g.x, g.y, g.w, g.h).data;
    let changed = 0;
    for (let i = 0; i < d.length; i += 4) {
      // Tiles may come as JPEG: near is the same.
      const far = (k) => Math.abs(d[i + k] - before[i + k]) > 24;
      if (far(0) || far(1) || far(2)) changed++;
    }
    return changed / (d.length / 4);
  }, { g, before });
}

await run(t, async ({ own }) => {
  const ds = own(await startDevserver(t));
  const { code } = await startWineAgent(exe, ds, own);
  const browser = own(await startBrowser(t));
  const screen = { x: 0, y: 0, w: 1280, h: 800 };
  for (const [i, name] of ['Erika Muster', 'Max Muster', 'Anna Berg'].entries()) {
    // The screen before this prompt, to compare the picture after it with.
    const before = screenPixels(screen);
    const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    await page.goto(`${ds.origin}/viewer/?code=${code}&technician=${encodeURIComponent(name)}&consent=1&rtc=0`);
    let prompt = '';
    for (let j = 0; j < 200 && !prompt; j++) { prompt = findPrompt(); if (!prompt) await sleep(100); }
    if (!prompt) throw new Error(`no consent prompt for ${name}`);
    await sleep(500);
    const g = windowGeometry(prompt);
    execFileSync('import', ['-window', 'root', join(shots, `wine-prompt-${i + 1}-open.png`)]);
    // Yes by its mnemonic (Wine's box in English or German), as a person would.
    xdo('windowfocus', prompt);
    for (const key of ['y', 'j']) {
      if (!findPrompt()) break;
      xdo('key', key);
      for (let j = 0; j < 20 && findPrompt(); j++) await sleep(100);
    }
    if (findPrompt()) throw new Error('the prompt did not close');
    await waitPage(page, () => viewerState.framesDrawn >= 1, null, 60000, `a frame for ${name}`);
    await sleep(1500);
    // The prompt's rectangle of the screen before, row by row.
    const region = [];
    for (let y = g.y; y < g.y + g.h; y++) region.push(...before.slice((y * screen.w + g.x) * 4, (y * screen.w + g.x + g.w) * 4));
    const changed = await changedShare(page, g, region);
    await page.screenshot({ path: join(shots, `wine-prompt-${i + 1}-closed.png`) });
    execFileSync('import', ['-window', 'root', join(shots, `wine-prompt-${i + 1}-closed-screen.png`)]);
    console.log(`prompt ${i + 1} (${name}): ${(changed * 100).toFixed(1)}% of its rectangle differs from before it opened`);
    if (changed > 0.02) throw new Error(`the closed prompt ${i + 1} is still in the picture (${(changed * 100).toFixed(1)}% changed)`);
  }
});
