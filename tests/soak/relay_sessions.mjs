// Sessions opened and closed one after another through the relay: each one
// joined, its first frame received and acknowledged, ended with "bye". After
// the first few, the agent's descriptors, threads and resident memory must
// stay where they were.
//   AV_SOAK_SESSIONS (1000)
import assert from 'node:assert/strict';
import { setup, run, startDevserver, startAgent, sessionRow, RelayViewer, ENDED } from './lib.mjs';

const t = setup({ AV_SOAK_SESSIONS: 1000 });
const sessions = t.size.AV_SOAK_SESSIONS;

await run(t, async ({ own }) => {
  const ds = own(await startDevserver(t));
  const agent = own(await startAgent(t, ds.origin));
  const problems = await sessionRow(agent, sessions, async (i) => {
    const v = new RelayViewer(ds.origin, agent.code);
    try {
      await v.until(() => v.hello && v.frames >= 1, 20000, `session ${i}: hello and the first frame`);
      v.send({ t: 'bye' });
      await agent.waitCount(ENDED, i, 20000);
    } finally {
      v.close();
    }
  });
  assert.equal(agent.matching(ENDED).length, sessions, 'every session ended once');
  assert.deepEqual(problems, []);
});
