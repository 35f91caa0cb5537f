// The viewer's half of the Wine test of unattended access (driven by
// tests/win/service_hostauth_test.cpp, which installs the real exe and runs
// the dev server): a wrong host password, then the right one, through
// headless chromium; the session must draw the Wine desktop.
//   AV_HOST_PASSWORD=... node hostauth_wine.mjs ORIGIN DEVICE-ID SCREENSHOT.png
// Exit 0 on success, 1 on failure, 77 without playwright-core or chromium.
import { findChromium, loadPlaywright, launch } from '../rtc/browser.mjs';
import { SKIP, waitPage } from './harness.mjs';
import { wrongThenRight } from './hostauth_viewer.mjs';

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
  if (screenshot) await page.screenshot({ path: screenshot });
  console.log(`canvas: ${colours} colours sampled`);
  console.log(`unattended session to ${hello.hostname} (${hello.user}): ${await page.evaluate(() => viewerState.framesDrawn)} frames`);
} catch (e) {
  failed = true;
  console.error('FAIL:', e.stack ?? e);
} finally {
  if (browser) await browser.close().catch(() => {});
}
process.exit(failed ? 1 : 0);
