// The session banner of the real ambervolta-agent.exe under Wine: a session
// from the viewer shows it with the technician's name, a second one shows the
// count, and its disconnect button, clicked with the X mouse, ends both
// sessions, which the viewers see.
//   node wine_banner.mjs DEVSERVER AGENT(unused) VIEWER-DIR     with AV_AGENT_EXE and DISPLAY set
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { setup, shotsDir, startDevserver, startBrowser, waitPage, sleep, run } from './harness.mjs';
import { startWineAgent, windowGeometry, wineExe, xdo } from './wine_harness.mjs';

const exe = wineExe();
const t = setup();
const shots = shotsDir(t);

const findBanner = () => {
  try { return xdo('search', '--onlyvisible', '--name', '^Ambervolta Fernwartung aktiv$').split('\n')[0]; } catch { return ''; }
};

await run(t, async ({ own }) => {
  const ds = own(await startDevserver(t));
  const { code } = await startWineAgent(exe, ds, own);
  if (findBanner()) throw new Error('a banner before any session');

  const browser = own(await startBrowser(t));
  const join1 = async (name) => {
    const page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
    await page.goto(`${ds.origin}/viewer/?code=${code}&technician=${encodeURIComponent(name)}&consent=0&rtc=0`);
    await waitPage(page, () => viewerState.framesDrawn >= 1, null, 60000, `frames for ${name}`);
    return page;
  };
  const first = await join1('Erika Muster');
  let banner = '';
  for (let i = 0; i < 100 && !banner; i++) { banner = findBanner(); if (!banner) await sleep(100); }
  if (!banner) throw new Error('no banner while a session runs');
  const g = windowGeometry(banner);
  console.log(`banner at ${g.x},${g.y}, ${g.w}x${g.h}`);
  if (g.w !== 372 || g.h !== 34 || g.y !== 0) throw new Error(`banner geometry ${JSON.stringify(g)}`);
  await sleep(500);
  execFileSync('import', ['-window', 'root', '-crop', `${g.w}x${g.h}+${g.x}+${g.y}`, join(shots, 'wine-banner.png')]);

  const second = await join1('Jonas Beck');
  await sleep(500);
  execFileSync('import', ['-window', 'root', '-crop', `${g.w}x${g.h}+${g.x}+${g.y}`, join(shots, 'wine-banner-two.png')]);

  // "Trennen" sits 78 px wide, 10 px plus the flare (10) left of the right end, centred vertically.
  xdo('mousemove', String(g.x + g.w - 10 - 10 - 39), String(g.y + 17), 'click', '1');
  for (const [name, page] of [['Erika Muster', first], ['Jonas Beck', second]])
    await waitPage(page, () => viewerState.status === 'ended', null, 20000, `the end of ${name}'s session`);
  for (let i = 0; i < 50 && findBanner(); i++) await sleep(100);
  if (findBanner()) throw new Error('the banner stayed after the last session');
  console.log('the disconnect button ended both sessions; the banner went with them');
});
