// The viewer's half of the Wine test of unattended access (driven by
// tests/win/service_hostauth_test.cpp, which installs the real exe and runs
// the dev server): a wrong host password, then the right one, through
// headless chromium; the session must draw the Wine desktop, and a click and
// keys through the viewer must type into the Notepad there (read back inside
// the prefix with win_notepad_probe.exe of $AV_WIN_BUILD).
//   AV_HOST_PASSWORD=... node hostauth_wine.mjs ORIGIN DEVICE-ID SCREENSHOT.png
// Exit 0 on success, 1 on failure, 77 without playwright-core or chromium.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { findChromium, loadPlaywright, launch } from '../rtc/browser.mjs';
import { SKIP, sleep, waitPage } from './harness.mjs';
import { wrongThenRight } from './hostauth_viewer.mjs';
import { windowGeometry, xdo } from './wine_harness.mjs';

const [origin, device, screenshot] = process.argv.slice(2);
const password = process.env.AV_HOST_PASSWORD;
const playwright = loadPlaywright();
const chromium = findChromium();
if (!playwright || !chromium) {
  console.log('skipped: playwright-core or chromium missing');
  process.exit(SKIP);
}
let browser;
let failed = false;
try {
  browser = await launch(playwright, chromium);
  // The dev server's certificate comes from the test authority, which only
  // the Wine prefix trusts.
  const { page, hello } = await wrongThenRight(browser, origin, device, password,
    { ms: 60000, pageOptions: { ignoreHTTPSErrors: true } });
  // The test opened a Notepad on the Wine desktop: a picture, not a blank canvas.
  const colours = await waitPage(page, () => {
    const c = document.getElementById('canvas');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const seen = new Set();
    for (let i = 0; i < d.length; i += 4 * 97) seen.add(`${d[i]},${d[i + 1]},${d[i + 2]}`);
    return seen.size >= 4 && seen.size;
  }, null, 60000, 'the Wine desktop with its Notepad');
  console.log(`canvas: ${colours} colours sampled`);

  // Input through the viewer: a click into Notepad's text area, then keys.
  // The screen is 1280x800; the canvas shows all of it.
  const notepad = windowGeometry(xdo('search', '--name', 'Notepad').split('\n')[0]);
  const box = await page.locator('#canvas').boundingBox();
  const sx = notepad.x + notepad.w / 2, sy = notepad.y + notepad.h / 2;
  await page.mouse.click(box.x + (sx / 1279) * box.width, box.y + (sy / 799) * box.height);
  await sleep(300);
  const typed = 'hallo host 123';
  await page.keyboard.type(typed, { delay: 40 });
  const probe = join(process.env.AV_WIN_BUILD ?? '', 'tests/win/win_notepad_probe.exe');
  const notepadText = () => { try { return execFileSync('wine', [probe], { encoding: 'utf8' }); } catch { return null; } };
  let text = null;
  for (let i = 0; i < 50 && text !== typed; i++) {
    text = notepadText();
    if (text !== typed) await sleep(200);
  }
  if (screenshot) await page.screenshot({ path: screenshot });
  if (text !== typed) throw new Error(`Notepad holds ${JSON.stringify(text)}, not the typed ${JSON.stringify(typed)}`);
  console.log(`notepad: ${JSON.stringify(text)} typed through the viewer`);
  console.log(`unattended session to ${hello.hostname} (${hello.user}): ${await page.evaluate(() => viewerState.framesDrawn)} frames`);
} catch (e) {
  failed = true;
  console.error('FAIL:', e.stack ?? e);
} finally {
  if (browser) await browser.close().catch(() => {});
}
process.exit(failed ? 1 : 0);
