// Unattended access from the viewer: the technician types the host password
// of an installed host (the Linux agent in helper mode with a stored
// registration and hash); a wrong password is refused and starts nothing,
// the right one starts a session without any prompt.
//   node hostauth.mjs DEVSERVER AGENT VIEWER-DIR
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setup, run, shotsDir, startDevserver, startBrowser, waitPage, refusalShown, Child } from './harness.mjs';
import { wrongThenRight } from './hostauth_viewer.mjs';

const t = setup();
const shots = shotsDir(t);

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
  // A second registered device that never connects.
  const ds = own(await startDevserver(t, ['--device', `${DEVICE}:${TOKEN}`, '--device', 'dev-away:away-token']));
  const host = own(await startHost(ds.origin));
  const browser = own(await startBrowser(t));

  // The technician picks the device from the server's list, which tells
  // which one is online.
  const picker = await browser.newPage({ viewport: { width: 1280, height: 400 } });
  await picker.goto(`${ds.origin}/viewer/?technician=E2E&consent=0&rtc=0`);
  await waitPage(picker, () => document.querySelectorAll('#hostList option').length === 3, null, 10000, 'the host list');
  const listed = await picker.$$eval('#hostList option', (os) => os.slice(1).map((o) => [o.value, o.dataset.online, o.textContent]));
  assert.deepEqual(listed.map(([id, online]) => [id, online]), [['dev-away', '0'], [DEVICE, '1']]);
  assert.equal(listed[0][2], '○ offline · unbekannt (dev-away)');
  assert.match(listed[1][2], new RegExp(`^● online · \\S+ \\(${DEVICE}\\)$`));
  await picker.selectOption('#hostList', DEVICE);
  assert.equal(await picker.inputValue('#host'), DEVICE, 'the choice fills in the device id');
  await picker.screenshot({ path: join(shots, 'viewer-host-list.png') });

  // A device that is not online: the relay says so and closes.
  await picker.selectOption('#hostList', 'dev-away');
  await picker.fill('#hostpw', PASSWORD);
  await picker.click('#connect');
  const closed = await waitPage(picker, () => viewerState.close, null, 20000, 'the close');
  assert.equal(closed.code, 4404);
  assert.equal(await refusalShown(picker, /host not online/),
    'Der Host ist nicht online. Bitte prüfen Sie, ob das Gerät eingeschaltet und verbunden ist.');
  await picker.screenshot({ path: join(shots, 'viewer-refusal-offline.png') });
  await picker.close();

  const { page, hello } = await wrongThenRight(browser, ds.origin, DEVICE, PASSWORD);
  assert.equal(listed[1][2], `● online · ${hello.hostname} (${DEVICE})`, 'the list names the host as its hello does');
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

  // Five wrong passwords within a minute lock the host's check: the sixth
  // attempt, even with the right password, is told to wait.
  const attempt = async (password) => {
    const p = await browser.newPage({ viewport: { width: 1280, height: 400 } });
    await p.goto(`${ds.origin}/viewer/?host=${DEVICE}&technician=E2E&consent=0&rtc=0`);
    await p.fill('#hostpw', password);
    await p.click('#connect');
    const reply = await waitPage(p, () => viewerState.status === 'ended' && viewerState.hostAuth, null, 20000, 'the answer');
    return { p, reply };
  };
  for (let i = 0; i < 5; i++) {
    const { p, reply } = await attempt(`falsch ${i}`);
    assert.equal(reply.message, 'host_auth_invalid');
    assert.equal(await refusalShown(p, /host_auth_invalid/), 'Das Host-Kennwort ist falsch.');
    await p.close();
  }
  const { p: locked, reply } = await attempt(PASSWORD);
  assert.equal(reply.message, 'host_auth_limited');
  assert.equal(await refusalShown(locked, /host_auth_limited/),
    'Zu viele falsche Host-Kennwörter. Bitte warten Sie bis zu 1 Minute und versuchen Sie es dann erneut.');
  await locked.screenshot({ path: join(shots, 'viewer-refusal-locked.png') });
  await locked.close();
  console.log('refusals: not online, wrong password, locked after five');
});
