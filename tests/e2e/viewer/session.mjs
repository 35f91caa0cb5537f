// The viewer over the session WebSocket alone: joining by session number,
// drawing the stand-in screen, acknowledging frames, sending input, ending
// the session; and a number nobody holds.
//   node session.mjs DEVSERVER AGENT VIEWER-DIR
// AV_SCREENSHOTS=1 refreshes the committed screenshot; otherwise it goes to the test's folder.
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  setup, run, startDevserver, startAgent, startBrowser, openViewer, waitPage, sleep, pixels, boxLeft, readInputLog,
} from './harness.mjs';

const t = setup();

// The stand-in screen is 1920 x 1080; its taskbar (the bottom 32 rows) is
// (30,30,36), and the moving box never touches its top and bottom 4 rows.
const W = 1920, H = 1080;
const TASKBAR = [30, 30, 36];

async function sessionStarts(page) {
  const hello = await waitPage(page, () => viewerState.hello, null, 20000, '"hello"');
  assert.deepEqual(hello.monitors.map((m) => [m.w, m.h]), [[W, H]]);
  assert.equal(hello.caps.webrtc, true);
  assert.equal(hello.mode, 'quicksupport');
  const notices = await page.evaluate(() => viewerState.received.filter((r) => r.msg.relay).map((r) => r.msg.relay));
  assert.deepEqual(notices, ['joined', 'session_reply', 'connected']);
  assert.equal(await page.isDisabled('#cad'), true, 'no Ctrl+Alt+Del in quick support');
  console.log(`hello: ${hello.hostname}, monitors ${JSON.stringify(hello.monitors)}`);
}

async function screenIsDrawn(page) {
  await waitPage(page, () => viewerState.framesDrawn >= 5, null, 20000, 'five frames');
  const size = await page.evaluate(() => [canvas.width, canvas.height]);
  assert.deepEqual(size, [W, H], 'the canvas takes the captured image size');

  // Not blank: the wallpaper gradient, the windows and their text lines.
  const grid = [];
  for (let y = 20; y < H - 40; y += 97) for (let x = 15; x < W; x += 131) grid.push([x, y]);
  const seen = new Set((await pixels(page, grid)).map((p) => p.join(',')));
  assert.ok(seen.size > 20, `the canvas shows a picture (${seen.size} colours in ${grid.length} samples)`);

  // Taskbar rows the box never covers: exact where the tile was a PNG.
  const points = [[3, H - 2], [W / 2, H - 30], [W - 3, H - 1], [700, H - 31]];
  for (const [x, y] of points) {
    const [rgb] = await pixels(page, [[x, y]]);
    const kind = await page.evaluate(([x, y]) => viewer.tileAt(x, y), [x, y]);
    if (kind === 'png') assert.deepEqual(rgb, TASKBAR, `taskbar pixel (${x},${y}) from a PNG tile`);
    else assert.ok(rgb.every((v, i) => Math.abs(v - TASKBAR[i]) <= 8), `taskbar pixel (${x},${y}) from a ${kind} tile: ${rgb}`);
    console.log(`taskbar (${x},${y}) = ${rgb} from a ${kind} tile`);
  }
  // The taskbar's top edge sits on the right row: tiles land where their header says.
  for (const x of [3, 960, 1917]) {
    const [above, edge] = await pixels(page, [[x, H - 33], [x, H - 32]]);
    if ((await page.evaluate(([x, y]) => viewer.tileAt(x, y), [x, H - 32])) === 'png') assert.deepEqual(edge, TASKBAR, `(${x},${H - 32})`);
    assert.ok(above.some((v, i) => Math.abs(v - TASKBAR[i]) > 40), `(${x},${H - 33}) is wallpaper: ${above}`);
  }
  const shown = await page.evaluate(() => {
    const r = canvas.getBoundingClientRect();
    return { w: r.width, h: r.height, boxW: document.getElementById('screen').clientWidth, boxH: document.getElementById('screen').clientHeight };
  });
  assert.ok(Math.abs(shown.w / shown.h - W / H) < 0.01, `aspect ratio kept: ${JSON.stringify(shown)}`);
  assert.ok(Math.abs(shown.w - shown.boxW) <= 1 || Math.abs(shown.h - shown.boxH) <= 1, `fills the space: ${JSON.stringify(shown)}`);
}

async function framesKeepComing(page, relay) {
  const before = await page.evaluate(() => viewerState.framesDrawn);
  const box1 = await boxLeft(page);
  // Ten more frames, however slow the machine (no speed is asserted here).
  await waitPage(page, (n) => viewerState.framesDrawn >= n, before + 10, 60000, 'ten more frames');
  const after = await page.evaluate(() => viewerState.framesDrawn);
  const box2 = await boxLeft(page);
  assert.ok(after >= before + 10, `frames keep coming: ${before} -> ${after}`);
  assert.ok(box1 >= 0 && box2 >= 0 && box1 !== box2, `the box moves on the canvas: ${box1} -> ${box2}`);

  // Every frame end that passed the relay is acknowledged once, in order.
  const sent = relay.entries().filter((e) => e.dir === 'agent>viewer' && e.type === 2).map((e) => e.seq);
  const acked = relay.fromViewer('fa').map((e) => e.msg.seq);
  assert.deepEqual(sent.slice(0, 5), [1, 2, 3, 4, 5], 'frames are numbered from 1');
  assert.deepEqual(acked, sent.slice(0, acked.length), 'acknowledgements follow the frames one by one');
  assert.ok(sent.length - acked.length <= 3, `at most three frames unacknowledged (${sent.length} sent, ${acked.length} acked)`);
  console.log(`frames: ${after} drawn, ${sent.length} sent, ${acked.length} acknowledged; box ${box1} -> ${box2}`);
}

// Pointer, buttons, wheel and keys as the relay saw them, and (with the
// stand-in desktop's input log) as the agent injected them.
async function inputArrives(page, agent, relay) {
  const r = await page.evaluate(() => {
    const b = canvas.getBoundingClientRect();
    return { left: b.left, top: b.top, width: b.width, height: b.height };
  });
  const targets = [[0.25, 0.75], [0.5, 0.5], [0.9, 0.1]];
  const mmBefore = relay.fromViewer('mm').length;
  for (const [fx, fy] of targets) {
    await page.mouse.move(r.left + fx * r.width, r.top + fy * r.height, { steps: 3 });
  }
  await page.mouse.down({ button: 'left' });
  await page.mouse.up({ button: 'left' });
  await page.mouse.down({ button: 'right' });
  await page.mouse.up({ button: 'right' });
  await page.mouse.wheel(0, 100);
  await page.keyboard.press('KeyA');
  await page.keyboard.down('Shift');
  await page.keyboard.press('KeyZ');
  await page.keyboard.up('Shift');
  await page.keyboard.press('Enter');
  await page.keyboard.press('ArrowLeft');
  await sleep(500);

  // Moves: fractions of the canvas, the last one of each target exact to a pixel.
  const moves = relay.fromViewer('mm').slice(mmBefore).map((e) => e.msg);
  assert.ok(moves.length >= targets.length, `moves relayed: ${moves.length}`);
  for (const m of moves) {
    assert.ok(Object.keys(m).every((k) => ['t', 'x', 'y'].includes(k)), JSON.stringify(m));
    assert.ok([m.x ?? 0, m.y ?? 0].every((v) => v >= 0 && v <= 1), JSON.stringify(m));
  }
  const last = moves[moves.length - 1];
  assert.ok(Math.abs(last.x - 0.9) <= 1 / r.width && Math.abs(last.y - 0.1) <= 1 / r.height, `last move ${JSON.stringify(last)}`);
  for (const [fx, fy] of targets) {
    assert.ok(moves.some((m) => Math.abs(m.x - fx) <= 1 / r.width && Math.abs(m.y - fy) <= 1 / r.height), `a move to (${fx}, ${fy})`);
  }

  const buttons = relay.fromViewer('mb').map((e) => [e.msg.b, e.msg.d]);
  assert.deepEqual(buttons, [[0, true], [0, false], [2, true], [2, false]]);
  const wheel = relay.fromViewer('wh').map((e) => e.msg);
  assert.equal(wheel.length, 1);
  assert.ok(wheel[0].dy < 0 && !wheel[0].dx, `scrolling down turns the wheel towards the user: ${JSON.stringify(wheel[0])}`);
  const keys = relay.fromViewer('k').map((e) => `${e.msg.code}${e.msg.d ? '↓' : '↑'}`);
  assert.deepEqual(keys, ['KeyA↓', 'KeyA↑', 'ShiftLeft↓', 'KeyZ↓', 'KeyZ↑', 'ShiftLeft↑', 'Enter↓', 'Enter↑', 'ArrowLeft↓', 'ArrowLeft↑']);
  console.log(`input relayed: ${moves.length} moves, buttons ${JSON.stringify(buttons)}, wheel ${JSON.stringify(wheel[0])}, keys ${keys.join(' ')}`);

  if (!agent.hasInputLog) {
    console.log('injection: this agent build has no stand-in input log; checked at the relay only');
    return;
  }
  // The relay has the keys; the agent injects them a moment later (much
  // later under a sanitizer): wait for the last one before comparing.
  let log = readInputLog(agent);
  for (let i = 0; i < 100 && !log.includes('key 0x4b ext up'); i++) {
    await sleep(100);
    log = readInputLog(agent);
  }
  const px = (f, n) => Math.round(f * (n - 1));
  for (const m of moves.slice(-1)) assert.ok(log.includes(`move 0 ${px(m.x ?? 0, W)} ${px(m.y ?? 0, H)}`), `injected move for ${JSON.stringify(m)}`);
  const injected = log.filter((l) => !l.startsWith('move'));
  assert.deepEqual(injected, [
    'button 0 down', 'button 0 up', 'button 2 down', 'button 2 up', `wheel 0 ${wheel[0].dy}`,
    'key 0x1e - down', 'key 0x1e - up', 'key 0x2a - down', 'key 0x2c - down', 'key 0x2c - up', 'key 0x2a - up',
    'key 0x1c - down', 'key 0x1c - up', 'key 0x4b ext down', 'key 0x4b ext up',
  ]);
  console.log(`injection: ${log.length} events at the stand-in desktop match`);
}

// The monitor list comes from "hello"; choosing one asks the agent for it,
// which answers with the second form of "hello".
async function monitorSelection(page, relay) {
  const options = await page.$$eval('#monitor option', (os) => os.map((o) => [o.value, o.textContent]));
  assert.deepEqual(options, [['0', '1: 1920×1080 (primär)']]);
  await page.evaluate(() => {
    const select = document.getElementById('monitor');
    select.value = '0';
    select.dispatchEvent(new Event('change'));
  });
  await waitPage(page, () => viewerState.received.filter((r) => r.msg.t === 'hello').length === 2, null, 5000, 'the second "hello"');
  assert.deepEqual(relay.fromViewer('monitor').map((e) => e.msg), [{ t: 'monitor', i: 0 }]);
  const hello = await page.evaluate(() => viewerState.hello);
  assert.equal(hello.caps, undefined, 'the answer is the second form');
  assert.equal(await page.$eval('#monitor', (s) => s.value), '0');
  console.log('monitor: chosen from the list, answered with a second "hello"');
}

async function byeEndsTheSession(page, agent, relay) {
  await page.click('#bye');
  const close = await waitPage(page, () => viewerState.close, null, 10000, 'the viewer WebSocket to close');
  assert.deepEqual(close, { code: 1000, reason: 'session ended' });
  assert.equal(relay.fromViewer('bye').length, 1);
  assert.equal(await page.textContent('#status'), 'Getrennt', 'the close does not replace the reason');
  assert.equal(await page.isDisabled('#cad'), true);
  await agent.waitLine(/^Sitzung beendet/, 5000);
  console.log(`bye: the agent ended the session, the viewer saw ${close.code} "${close.reason}"`);
}

async function unknownNumber(browser, origin) {
  const page = await openViewer(browser, origin, '100000000');
  const close = await waitPage(page, () => viewerState.close, null, 10000, 'the refusal');
  assert.equal(close.code, 4404);
  const status = await page.textContent('#status');
  assert.equal(status, 'Diese Sitzungsnummer ist unbekannt oder abgelaufen. Bitte fragen Sie den Kunden nach der aktuellen Nummer.');
  await page.close();
  console.log(`unknown number: ${close.code}, status "${status}"`);
}

await run(t, async ({ own }) => {
  const ds = own(await startDevserver(t));
  const agent = own(await startAgent(t, ds.origin));
  const browser = own(await startBrowser(t));
  const page = await openViewer(browser, ds.origin, agent.code);
  await sessionStarts(page);
  await screenIsDrawn(page);
  await framesKeepComing(page, ds.relay);
  const shots = process.env.AV_SCREENSHOTS ? join(dirname(fileURLToPath(import.meta.url)), 'screenshots') : t.dir;
  await page.screenshot({ path: join(shots, 'viewer-linux.png') });
  await inputArrives(page, agent, ds.relay);
  await monitorSelection(page, ds.relay);
  await byeEndsTheSession(page, agent, ds.relay);
  await unknownNumber(browser, ds.origin);
});
