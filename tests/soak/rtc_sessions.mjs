// Sessions with WebRTC opened and closed one after another: the browser
// viewer in headless chromium joins, moves the session onto the data
// channel "av", receives a frame over it and ends with its disconnect
// button. After the first few, the agent's descriptors, threads and resident
// memory must stay where they were. Run inside netns.sh (chromium gathers
// candidates only with a default route):
//   tests/e2e/rtc/netns.sh node --experimental-websocket rtc_sessions.mjs DEVSERVER AGENT VIEWER-DIR
//   AV_SOAK_RTC_SESSIONS (200)
import assert from 'node:assert/strict';
import { findChromium, loadPlaywright, launch } from '../e2e/rtc/browser.mjs';
import { openViewer, waitPage } from '../e2e/viewer/harness.mjs';
import { setup, run, startDevserver, startAgent, sessionRow, ENDED, SKIP } from './lib.mjs';

const t = setup({ AV_SOAK_RTC_SESSIONS: 200 });
const sessions = t.size.AV_SOAK_RTC_SESSIONS;

const playwright = loadPlaywright();
const chromium = findChromium();
if (!playwright || !chromium) {
  console.log('skipped: needs playwright-core (tests/e2e) and chromium on PATH');
  process.exit(SKIP);
}

await run(t, async ({ own }) => {
  const ds = own(await startDevserver(t));
  const agent = own(await startAgent(t, ds.origin));
  const browser = own(await launch(playwright, chromium));
  const problems = await sessionRow(agent, sessions, async (i) => {
    const page = await openViewer(browser, ds.origin, agent.code, { rtc: true });
    try {
      await waitPage(page, () => viewerState.carrier === 'rtc' && viewerState.framesBy.rtc >= 1, null, 30000,
        `session ${i}: a frame over the data channel`);
      await page.click('#bye');
      await agent.waitCount(ENDED, i, 20000);
    } finally {
      await page.close();
    }
  });
  assert.equal(agent.matching(ENDED).length, sessions, 'every session ended once');
  assert.deepEqual(problems, []);
});
