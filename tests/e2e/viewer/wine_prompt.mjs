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
// (the canvas is as large as the screen) that look as they did with the
// prompt open. Tiles may come as JPEG, so near is the same; the prompt's grey
// and the main window's white are further apart than that.
function promptShare(page, g, withPrompt) {
  return page.evaluate(({ g, withPrompt }) => {
    const d = document.getElementById('canvas').getContext('2d').getImageData(g.x, g.y, g.w, g.h).data;
    let same = 0;
    for (let i = 0; i < d.length; i += 4) {
      const near = (k) => Math.abs(d[i + k] - withPrompt[i + k]) <= 6;
      if (near(0) && near(1) && near(2)) same++;
    }
    return same / (d.length / 4);
  }, { g, withPrompt });
}

await run(t, async ({ own }) => {
  const ds = own(await startDevserver(t));
  const { code } = await startWineAgent(exe, ds, own);
  const browser = own(await startBrowser(t));
  for (const [i, name] of ['Erika Muster', 'Max Muster', 'Anna Berg'].entries()) {
    const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    await page.goto(`${ds.origin}/viewer/?code=${code}&technician=${encodeURIComponent(name)}&consent=1&rtc=0`);
    let prompt = '';
    for (let j = 0; j < 200 && !prompt; j++) { prompt = findPrompt(); if (!prompt) await sleep(100); }
    if (!prompt) throw new Error(`no consent prompt for ${name}`);
    await sleep(500);
    const g = windowGeometry(prompt);
    const withPrompt = screenPixels(g);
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
    // Wine's window handling may hold the agent's window thread a couple of
    // seconds after a prompt.
    await sleep(5000);
    const left = await promptShare(page, g, withPrompt);
    await page.screenshot({ path: join(shots, `wine-prompt-${i + 1}-closed.png`) });
    execFileSync('import', ['-window', 'root', join(shots, `wine-prompt-${i + 1}-closed-screen.png`)]);
    console.log(`prompt ${i + 1} (${name}): ${(left * 100).toFixed(1)}% of its rectangle still as with the prompt open`);
    if (left > 0.5) throw new Error(`the closed prompt ${i + 1} is still in the picture (${(left * 100).toFixed(1)}%)`);
  }
});
