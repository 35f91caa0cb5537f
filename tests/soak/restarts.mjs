// The dev server restarted again and again under a connected agent, on the
// same port: the agent reconnects every time, and each wait between a lost
// connection and the next attempt follows the retry row: 1, 2, 4, 8, 16, 32,
// 32, … seconds, back to 1 second after a connection that lasted more than a
// minute. Most connections are held 2 seconds and the server is back at
// once; every tenth is held 62 seconds and the server stays away for 1.5
// seconds, so that the first attempt after it fails too.
//   AV_SOAK_RESTARTS (30), AV_SOAK_LONG_EVERY (10)
import assert from 'node:assert/strict';
import { setup, run, freePort, startDevserver, startAgent, settledStats, show, sleep, CODE, RETRY } from './lib.mjs';

const t = setup({ AV_SOAK_RESTARTS: 30, AV_SOAK_LONG_EVERY: 10 });
const restarts = t.size.AV_SOAK_RESTARTS;
const longEvery = t.size.AV_SOAK_LONG_EVERY;
const shortHoldMs = 2000;
const longHoldMs = 62000;
const downMs = 1500;
// A wait may run over by the dial, the hello and the answer on a busy
// machine; it may never be shorter than the row says.
const earlyMs = 50;
const lateMs = 3000;

// The retry row as the agent must follow it: the wait after a connection
// that ended after lastedMs.
function retryRow() {
  let delay = 1;
  return (lastedMs) => {
    if (lastedMs > 60000) delay = 1;
    const wait = delay;
    if (delay < 30) delay *= 2;
    return wait;
  };
}

await run(t, async ({ own }) => {
  const port = await freePort();
  let ds = await startDevserver(t, port);
  const agent = own(await startAgent(t, ds.origin));
  own({ stop: () => ds.stop() });
  const before = await settledStats(agent.proc.pid);
  const expected = retryRow();
  const rows = [];
  for (let i = 1; i <= restarts; i++) {
    const long = i % longEvery === 0;
    await sleep(long ? longHoldMs : shortHoldMs);
    const codes = agent.matching(CODE).length;
    const fails = agent.matching(RETRY).length;
    // Half of the restarts stop the server in order, half kill it.
    ds.proc.kill(i % 2 ? 'SIGTERM' : 'SIGKILL');
    await ds.exited;
    if (long) await sleep(downMs);
    ds = await startDevserver(t, port);
    await agent.waitCount(CODE, codes + 1, 60000);
    const newFails = agent.matching(RETRY).slice(fails);
    const connected = agent.matching(CODE);
    const upAt = connected[codes - 1].at;
    const backAt = connected[codes].at;
    // Every lost connection or failed attempt waits its turn in the row.
    let lastedFrom = upAt;
    for (let k = 0; k < newFails.length; k++) {
      const failAt = newFails[k].at;
      const nextAt = k + 1 < newFails.length ? newFails[k + 1].at : backAt;
      const want = expected(failAt - lastedFrom) * 1000;
      const got = nextAt - failAt;
      rows.push({ restart: i, refused: k > 0, lastedS: (failAt - lastedFrom) / 1000, wantS: want / 1000, gotS: got / 1000 });
      lastedFrom = failAt;
    }
  }
  for (const r of rows) {
    const what = r.refused ? 'attempt refused' : `connection lost after ${r.lastedS.toFixed(1)} s`;
    console.log(`restart ${String(r.restart).padStart(2)}: ${what}, ` +
      `waited ${r.gotS.toFixed(3)} s, row says ${r.wantS} s`);
  }
  const after = await settledStats(agent.proc.pid);
  console.log(`agent before the first restart: ${show(before)}; after the last: ${show(after)}`);
  const reconnects = agent.matching(CODE).length - 1;
  assert.equal(reconnects, restarts, 'a new session number after every restart');
  assert.equal(agent.proc.exitCode, null, 'the agent is still running');
  const off = rows.filter((r) => r.gotS * 1000 < r.wantS * 1000 - earlyMs || r.gotS * 1000 > r.wantS * 1000 + lateMs);
  assert.deepEqual(off, [], 'waits that leave the retry row');
  assert.ok(after.fds <= before.fds && after.threads <= before.threads, `agent: ${show(before)} -> ${show(after)}`);
});
