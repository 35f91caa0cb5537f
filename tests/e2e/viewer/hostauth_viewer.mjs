// The technician's side of unattended access, shared by the Linux and the
// Wine test: a wrong host password typed in the viewer is refused and starts
// nothing; the right one starts a session that draws the host's screen.
import assert from 'node:assert/strict';
import { waitPage } from './harness.mjs';

async function joinHost(page, origin, device, password) {
  await page.goto(`${origin}/viewer/?host=${encodeURIComponent(device)}&technician=E2E&consent=0&rtc=0`);
  await page.fill('#hostpw', password);
  await page.click('#connect');
  assert.equal(await page.inputValue('#hostpw'), '', 'the password field is cleared after sending');
}

// Returns the page of the running session; ms bounds each wait, pageOptions
// go to every new page.
export async function wrongThenRight(browser, origin, device, password, { ms = 20000, pageOptions = {} } = {}) {
  const wrong = await browser.newPage(pageOptions);
  await joinHost(wrong, origin, device, 'falsches Kennwort');
  const refused = await waitPage(wrong, () => viewerState.status === 'ended' && viewerState.hostAuth, null, ms, 'refusal');
  assert.equal(refused.accept, false);
  assert.equal(refused.message, 'host_auth_invalid');
  assert.equal(await wrong.evaluate(() => viewerState.close.code), 4403);
  assert.equal(await wrong.textContent('#status'), 'Das Host-Kennwort ist falsch.');
  assert.equal(await wrong.evaluate(() => viewerState.hello), null, 'no session after a wrong password');
  await wrong.close();

  const page = await browser.newPage({ viewport: { width: 1400, height: 900 }, ...pageOptions });
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await joinHost(page, origin, device, password);
  const hello = await waitPage(page, () => viewerState.hello, null, ms, '"hello"');
  assert.equal(hello.mode, 'host');
  await waitPage(page, () => viewerState.framesDrawn >= 1, null, ms, 'a frame');
  const notices = await page.evaluate(() => viewerState.received.filter((r) => r.msg.relay).map((r) => r.msg.relay));
  assert.deepEqual(notices, ['host_auth_needed', 'host_auth_reply', 'joined', 'session_reply', 'connected']);
  const sent = JSON.stringify(await page.evaluate(() => viewerState.sent));
  assert.ok(!sent.includes(password), 'the page keeps no record of the password');
  return { page, hello };
}
