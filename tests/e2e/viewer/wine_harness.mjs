// What the viewer tests of the real exe under Wine share: the exe from
// tests/win/run-under-wine's environment, the exe against the dev server,
// Notepad as a window to work in, and xdotool on the X display.
import { execFileSync, spawn } from 'node:child_process';
import { SKIP, sleep } from './harness.mjs';

// The real exe for the tests under Wine, from the environment that
// tests/win/run-under-wine sets (AV_AGENT_EXE, DISPLAY and the names in more);
// exit 77 without it.
export function wineExe(more = []) {
  const names = ['AV_AGENT_EXE', ...more, 'DISPLAY'];
  if (names.some((n) => !process.env[n])) {
    console.log(`skipped: ${names.slice(0, -1).join(', ')} and DISPLAY are set by tests/win/run-under-wine`);
    process.exit(SKIP);
  }
  return process.env.AV_AGENT_EXE;
}

// The real exe under Wine against the dev server, owned by the test, and the
// session number it gets (the first that the dev server logs after the start;
// it logs them on its standard error).
export async function startWineAgent(exe, ds, own) {
  const seen = ds.stderr.length;
  const agent = spawn('wine', [exe, '--server', ds.origin], { stdio: 'ignore' });
  own({ stop: async () => agent.kill('SIGKILL') });
  for (let i = 0; i < 600; i++) {
    const m = ds.stderr.slice(seen).map((l) => /"type":"code","code":"(\d{9})"/.exec(l)).find(Boolean);
    if (m) return { agent, code: m[1] };
    await sleep(100);
  }
  throw new Error('the agent got no session number; dev server: ' + ds.stderr.slice(-5).join('\n'));
}

export const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

// The place of an X window on the screen.
export function windowGeometry(id) {
  const g = Object.fromEntries(xdo('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
  return { x: Number(g.X), y: Number(g.Y), w: Number(g.WIDTH), h: Number(g.HEIGHT) };
}

// Wine's Notepad, owned by the test, once its window is there: the window's
// id and place.
export async function startNotepad(own) {
  const notepad = spawn('wine', ['notepad'], { stdio: 'ignore' });
  own({ stop: async () => notepad.kill('SIGKILL') });
  let id = '';
  for (let i = 0; i < 100 && !id; i++) {
    try { id = xdo('search', '--name', 'Notepad').split('\n')[0]; } catch { await sleep(200); }
  }
  if (!id) throw new Error('notepad did not show up');
  return { id, ...windowGeometry(id) };
}
