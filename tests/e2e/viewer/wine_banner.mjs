// The session banner of the real ambervolta-agent.exe under Wine: a session
// from the viewer shows it with the technician's name, a second one shows the
// count, and its disconnect button, clicked with the X mouse, ends both
// sessions, which the viewers see.
//   node wine_banner.mjs DEVSERVER AGENT(unused) VIEWER-DIR     with AV_AGENT_EXE and DISPLAY set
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
const shots = process.env.AV_SCREENSHOTS ? join(dirname(fileURLToPath(import.meta.url)), 'screenshots') : t.dir;
mkdirSync(shots, { recursive: true });

const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
const geometry = (id) => {
  const g = Object.fromEntries(xdo('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
  return { x: Number(g.X), y: Number(g.Y), w: Number(g.WIDTH), h: Number(g.HEIGHT) };
};
const findBanner = () => {
  try { return xdo('search', '--onlyvisible', '--name', '^Ambervolta Fernwartung aktiv$').split('\n')[0]; } catch { return ''; }
};

await run(t, async ({ own }) => {
  const ds = own(await startDevserver(t));
  const agent = spawn('wine', [exe, '--server', ds.origin], { stdio: 'ignore' });
  own({ stop: async () => agent.kill('SIGKILL') });
  let code = '';
  for (let i = 0; i < 600 && !code; i++) {
    const m = ds.stderr.map((l) => /"type":"code","code":"(\d{9})"/.exec(l)).find(Boolean);
    if (m) code = m[1];
    else await sleep(100);
  }
  if (!code) throw new Error('the agent got no session number');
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
  const g = geometry(banner);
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
