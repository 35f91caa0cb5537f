// One session streaming the stand-in screen through the relay for a long
// time, every frame acknowledged: the agent's resident memory stays flat,
// its descriptors and threads stay where they were once the stream runs.
//   AV_SOAK_MINUTES (30): how long the session streams
import assert from 'node:assert/strict';
import { setup, run, startDevserver, startAgent, streamRow, RelayViewer } from './lib.mjs';

const t = setup({ AV_SOAK_MINUTES: 30 });

await run(t, async ({ own }) => {
  const ds = own(await startDevserver(t));
  const agent = own(await startAgent(t, ds.origin));
  const viewer = own(new RelayViewer(ds.origin, agent.code));
  assert.deepEqual(await streamRow(agent.proc.pid, viewer, t.size.AV_SOAK_MINUTES * 60000), []);
});
