// One session streaming the Wine desktop (with Wine's clock ticking on it)
// from the real ambervolta-agent.exe through the relay: the figures of the Linux process that carries the exe
// under Wine (its threads are the exe's threads) stay flat. Run by
// tests/soak/under-wine.sh, which owns the Wine prefix and the display:
//   node --experimental-websocket wine_stream.mjs DEVSERVER AGENT(unused) VIEWER-DIR
//   AV_AGENT_EXE, AV_SOAK_WINE_MINUTES (5)
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { startWineAgent } from '../e2e/viewer/wine_harness.mjs';
import { setup, run, startDevserver, streamRow, RelayViewer, SKIP } from './lib.mjs';

const exe = process.env.AV_AGENT_EXE;
if (!exe || !process.env.DISPLAY || !process.env.WINEPREFIX) {
  console.log('skipped: AV_AGENT_EXE, DISPLAY and WINEPREFIX are set by tests/soak/under-wine.sh');
  process.exit(SKIP);
}
const t = setup({ AV_SOAK_WINE_MINUTES: 5 });

// The process whose command line runs the exe against this dev server.
function exeProcess(origin) {
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    let cmd;
    try {
      cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    } catch {
      continue;
    }
    if (/ambervolta-agent\.exe/i.test(cmd) && cmd.includes(origin) && !cmd.startsWith('wine\0')) return Number(pid);
  }
  return 0;
}

await run(t, async ({ own }) => {
  const ds = own(await startDevserver(t));
  // Something that changes on the Wine desktop: the clock's second hand.
  const clock = spawn('wine', ['clock'], { stdio: 'ignore' });
  own({ stop: async () => clock.kill('SIGKILL') });
  const { code } = await startWineAgent(exe, ds, own);
  const pid = exeProcess(ds.origin);
  if (!pid) throw new Error('no process runs the exe');
  console.log(`the exe runs as process ${pid}`);
  // The server waives consent, so no prompt has to be answered.
  const viewer = own(new RelayViewer(ds.origin, code, { consent: false }));
  assert.deepEqual(await streamRow(pid, viewer, t.size.AV_SOAK_WINE_MINUTES * 60000), []);
});
