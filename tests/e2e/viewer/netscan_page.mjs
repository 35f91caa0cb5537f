// The dev server's scan page in the browser: it says when it has reached the
// dev server, presets no network (one click must not scan somebody's LAN)
// and sends nothing without one; a request's answer stays on its status line.
//   node netscan_page.mjs DEVSERVER AGENT VIEWER-DIR
import assert from 'node:assert/strict';
import { setup, run, startDevserver, startBrowser, waitPage } from './harness.mjs';

const t = setup();

await run(t, async ({ own }) => {
  const ds = own(await startDevserver(t));
  const browser = own(await startBrowser(t));
  const page = await browser.newPage();
  const posts = [];
  let polls = 0;
  page.on('request', (r) => {
    if (r.method() === 'POST') posts.push(r.url());
    else if (r.url().endsWith('/api/dev/maintenance')) polls++;
  });
  page.on('pageerror', (e) => console.error('page error:', e.message));
  // Two more polls than now: the page has gone on after what came before.
  const twoPolls = async () => {
    const until = polls + 2;
    for (let i = 0; polls < until; i++) {
      if (i > 100) throw new Error('the page stopped polling');
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  await page.goto(`${ds.origin}/dev/netscan`);

  const status = () => document.getElementById('status').textContent;
  await waitPage(page, (s) => document.getElementById('status').textContent !== s, 'Lade …', 10000, 'the first poll');
  assert.equal(await page.evaluate(status), 'Verbunden mit dem Dev-Server');
  assert.equal(await page.inputValue('#cidr'), '', 'no network is preset');

  // An empty network is not sent.
  await page.click('#scan button');
  await twoPolls();
  assert.deepEqual(posts, [], 'no request without a network');

  // With a network the request goes out; its answer (no agent is connected)
  // is not replaced by the next poll.
  await page.fill('#cidr', '127.0.0.1/32');
  await page.click('#scan button');
  const answer = await waitPage(page, (s) => {
    const now = document.getElementById('status').textContent;
    return now !== s && now;
  }, 'Verbunden mit dem Dev-Server', 10000, 'the answer');
  assert.equal(posts.length, 1);
  await twoPolls();
  assert.equal(await page.evaluate(status), answer, 'the poll keeps the answer');
  console.log(`netscan page: ${polls} polls, answer "${answer}"`);
});
