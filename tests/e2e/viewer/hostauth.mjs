// Unattended access from the viewer: the technician types the host password
// of an installed host (the Linux agent in helper mode with a stored
// registration and hash); a wrong password is refused and starts nothing,
// the right one starts a session without any prompt.
//   node hostauth.mjs DEVSERVER AGENT VIEWER-DIR
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setup, run, startDevserver, startBrowser, waitPage, Child } from './harness.mjs';
import { wrongThenRight } from './hostauth_viewer.mjs';

const t = setup();

// "correct horse battery" with the salt "AmbervoltaSalt16", from Debian's
// argon2 tool (-id -k 19456 -t 2 -p 1 -l 32 -e).
const PASSWORD = 'correct horse battery';
const HASH = '$argon2id$v=19$m=19456,t=2,p=1$QW1iZXJ2b2x0YVNhbHQxNg$Or4em3QkdgTD+EhhxORZzErtIZe5L2owt5GavrFpS5o';
const DEVICE = 'dev-e2e';
const TOKEN = 'e2e-device-token';

async function startHost(origin) {
  const config = join(t.dir, 'config');
  mkdirSync(config, { mode: 0o700 });
  writeFileSync(join(config, 'agent.json'), JSON.stringify({ server: origin, device_id: DEVICE, token: TOKEN }), { mode: 0o600 });
  writeFileSync(join(config, 'host-password.hash'), HASH, { mode: 0o600 });
  // Every consent prompt would be declined: a session that starts needed none.
  const env = { ...process.env, AV_CONFIG_DIR: config, AMBERVOLTA_CONSOLE_CONSENT: 'deny', TMPDIR: t.dir };
  const host = new Child('host', t.agentPath, ['--mode=helper'], env);
  await host.waitLine(/Mit dem Server verbunden\./, 15000);
  return host;
}

await run(t, async ({ own }) => {
  const ds = own(await startDevserver(t, ['--device', `${DEVICE}:${TOKEN}`]));
  const host = own(await startHost(ds.origin));
  const browser = own(await startBrowser(t));

  // A device that is not online: the relay says so and closes.
  const none = await browser.newPage();
  await none.goto(`${ds.origin}/viewer/?host=other-device&technician=E2E&consent=0&rtc=0`);
  await none.fill('#hostpw', PASSWORD);
  await none.click('#connect');
  const closed = await waitPage(none, () => viewerState.close, null, 20000, 'the close');
  assert.equal(closed.code, 4404);
  await none.close();

  const { page, hello } = await wrongThenRight(browser, ds.origin, DEVICE, PASSWORD);
  await waitPage(page, () => viewerState.framesDrawn >= 3, null, 20000, 'three frames');
  assert.ok(!host.lines.some((l) => l.startsWith('Zugriff durch')), 'no consent prompt was shown');
  assert.ok(host.lines.some((l) => l === 'Sitzung mit E2E'), 'the host shows the session');

  // An installed host offers Ctrl+Alt+Del: the button sends it.
  assert.equal(hello.caps.cad, true);
  await page.click('#cad');
  await waitPage(page, () => viewerState.sent.some((s) => s.msg.t === 'cad'), null, 5000, 'Ctrl+Alt+Del sent');
  for (let i = 0; i < 50 && !ds.relay.fromViewer('cad').length; i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal(ds.relay.fromViewer('cad').length, 1, 'the relay passed it on');

  // The password travelled only as far as the host: not in the relay's
  // traffic log, not in the dev server's log.
  assert.ok(!ds.relay.entries().some((e) => JSON.stringify(e.msg ?? '').includes(PASSWORD)));
  assert.ok(![...ds.lines, ...ds.stderr].some((l) => l.includes(PASSWORD)), 'the dev server never logs it');
  console.log(`unattended session to ${hello.hostname}: ${await page.evaluate(() => viewerState.framesDrawn)} frames drawn`);
  await page.close();
});
