// What the technician reads when a quick-support session does not come
// about: a German sentence in the status line, never a raw code, and the raw
// notices only in the log behind the closed "Details" switch.
//   node refusals.mjs DEVSERVER AGENT VIEWER-DIR
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { setup, run, shotsDir, startDevserver, startAgent, startBrowser, refusalShown } from './harness.mjs';

const t = setup();
const shots = shotsDir(t);

await run(t, async ({ own }) => {
  const ds = own(await startDevserver(t));
  // Every consent prompt is declined.
  const agent = own(await startAgent(t, ds.origin, { AMBERVOLTA_CONSOLE_CONSENT: 'deny' }));
  const browser = own(await startBrowser(t));
  const cases = [
    { name: 'no number', query: '', submit: true, log: null,
      status: 'Bitte geben Sie eine Sitzungsnummer oder eine Geräte-ID ein.' },
    { name: 'unknown number', query: 'code=100000000', log: /unknown session number/,
      status: 'Diese Sitzungsnummer ist unbekannt oder abgelaufen. Bitte fragen Sie den Kunden nach der aktuellen Nummer.' },
    { name: 'consent declined', query: `code=${agent.code}&consent=1`, log: /"session_reply"/,
      status: 'Der Kunde hat der Sitzung nicht zugestimmt (abgelehnt oder nicht rechtzeitig beantwortet).' },
  ];
  for (const c of cases) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 400 } });
    page.on('pageerror', (e) => console.error('page error:', e.message));
    await page.goto(`${ds.origin}/viewer/?${c.query}&technician=E2E&rtc=0`);
    if (c.submit) await page.click('#connect');
    const status = await refusalShown(page, c.log);
    assert.equal(status, c.status, c.name);
    if (c.name === 'consent declined') {
      await page.screenshot({ path: join(shots, 'viewer-refusal-consent.png') });
      // The raw notice is one click away.
      await page.click('#details summary');
      assert.equal(await page.isVisible('#log'), true);
      await page.screenshot({ path: join(shots, 'viewer-refusal-details.png') });
    }
    await page.close();
    console.log(`${c.name}: "${status}"`);
  }
});
