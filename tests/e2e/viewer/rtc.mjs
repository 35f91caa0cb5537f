// The viewer moving its session onto the WebRTC data channel "av" of the
// agent: "rtc-active" on the WebSocket, then the viewer's messages and the
// agent's frames on the channel; a second offer changes nothing. Run inside
// netns.sh (chromium gathers candidates only with a default route):
//   tests/e2e/rtc/netns.sh node rtc.mjs DEVSERVER AGENT VIEWER-DIR
import assert from 'node:assert/strict';
import {
  setup, run, startDevserver, startAgent, startBrowser, openViewer, waitPage, sleep, boxLeft, readInputLog,
} from './harness.mjs';

const t = setup();

async function channelBecomesTheCarrier(page, relay) {
  await waitPage(page, () => viewerState.carrier === 'rtc', null, 20000, 'sending over the data channel');
  const { rtc, received } = await page.evaluate(() => viewerState);
  const active = received.filter((r) => r.msg.t === 'rtc-active');
  assert.equal(active.length, 1);
  assert.equal(active[0].carrier, 'ws', '"rtc-active" comes over the WebSocket');
  assert.ok(rtc.switchedAt >= rtc.activeAt && rtc.switchedAt >= rtc.openAt);
  // Signalling passed the relay: the offer one way, the answer the other.
  assert.equal(relay.fromViewer('rtc-offer').length, 1);
  assert.equal(relay.fromAgent('rtc-answer').length, 1);
  assert.ok(relay.fromViewer('rtc-ice').length >= 1 && relay.fromAgent('rtc-ice').length >= 1, 'candidates both ways');
  console.log(`rtc: offer -> active ${(rtc.activeAt - rtc.offerAt).toFixed(1)} ms, channel open ${(rtc.openAt - rtc.offerAt).toFixed(1)} ms`);
  return rtc;
}

// After the switch nothing of the session passes the relay any more: the
// viewer's acknowledgements and input and the agent's frames all go over
// the channel, and frames keep coming.
async function trafficOnTheChannel(page, agent, relay) {
  const r = await page.evaluate(() => {
    const b = canvas.getBoundingClientRect();
    return { left: b.left, top: b.top, width: b.width, height: b.height };
  });
  const before = await page.evaluate(() => ({ ...viewerState.framesBy }));
  const box1 = await boxLeft(page);
  const injectedBefore = readInputLog(agent).length;
  await page.mouse.move(r.left + r.width * 0.3, r.top + r.height * 0.6, { steps: 4 });
  await page.mouse.click(r.left + r.width * 0.3, r.top + r.height * 0.6);
  await page.keyboard.press('KeyQ');
  // Ten more frames over the channel, however slow the machine.
  await waitPage(page, (n) => viewerState.framesBy.rtc >= n, before.rtc + 10, 60000, 'ten more frames over the channel');
  const after = await page.evaluate(() => ({ ...viewerState.framesBy }));
  const box2 = await boxLeft(page);
  assert.ok(after.rtc >= before.rtc + 10, `frames over the channel: ${before.rtc} -> ${after.rtc}`);
  assert.equal(after.ws, before.ws, 'no frames over the WebSocket any more');
  assert.notEqual(box1, box2, 'the canvas keeps changing');

  // The relay saw exactly what the viewer sent and received on the WebSocket.
  const v = await page.evaluate(() => ({
    sent: viewerState.sent.map((s) => ({ t: s.msg.t, carrier: s.carrier, after: s.at > viewerState.rtc.switchedAt })),
    framesWS: viewerState.framesBy.ws,
  }));
  for (const type of ['fa', 'mm', 'mb', 'k']) {
    const overWS = v.sent.filter((s) => s.t === type && s.carrier === 'ws').length;
    assert.equal(relay.fromViewer(type).length, overWS, `"${type}" at the relay`);
    assert.ok(type === 'fa' || overWS === 0, `no "${type}" over the WebSocket`);
    assert.ok(v.sent.some((s) => s.t === type && s.carrier === 'rtc'), `"${type}" over the channel`);
  }
  assert.ok(v.sent.filter((s) => s.after).every((s) => s.carrier === 'rtc' || /^rtc-/.test(s.t)), 'after the switch only signalling uses the WebSocket');
  const frameEnds = relay.entries().filter((e) => e.dir === 'agent>viewer' && e.type === 2).length;
  assert.equal(frameEnds, v.framesWS, 'frame ends at the relay = frames the viewer got over the WebSocket');

  if (agent.hasInputLog) {
    const injected = readInputLog(agent).slice(injectedBefore);
    assert.ok(injected.some((l) => l.startsWith('move 0 ')), 'moves over the channel are injected');
    assert.deepEqual(injected.filter((l) => !l.startsWith('move')), ['button 0 down', 'button 0 up', 'key 0x10 - down', 'key 0x10 - up']);
  }
  const onChannel = v.sent.filter((s) => s.carrier === 'rtc').length;
  console.log(`channel: ${after.rtc - before.rtc} frames meanwhile; ${onChannel} viewer messages on the channel; ` +
    `relay: ${frameEnds} frame ends and ${relay.fromViewer('fa').length} acknowledgements, all from before the switch`);
}

// A second offer in the same session gets no answer, and the first
// connection goes on carrying frames.
// A channel with another label than "av" is closed by the agent and carries
// nothing; "av" stays the carrier.
async function otherLabelIsClosed(page) {
  await page.evaluate(() => {
    const other = viewer.peerConnection().createDataChannel('other');
    window.otherChannel = { state: 'connecting', messages: 0 };
    other.onopen = () => { window.otherChannel.state = 'open'; };
    other.onclose = () => { window.otherChannel.state = 'closed'; };
    other.onmessage = () => { window.otherChannel.messages++; };
  });
  await waitPage(page, () => window.otherChannel.state === 'closed', null, 20000, 'the other channel to be closed');
  const s = await page.evaluate(() => ({ other: window.otherChannel, carrier: viewerState.carrier }));
  assert.equal(s.other.messages, 0, 'nothing arrived on the other channel');
  assert.equal(s.carrier, 'rtc');
  console.log('channel "other": closed by the agent; "av" is still the carrier');
}

async function secondOfferIsIgnored(page, relay) {
  await page.evaluate(async () => {
    const pc = new RTCPeerConnection();
    pc.createDataChannel('av');
    await pc.setLocalDescription(await pc.createOffer());
    viewer.sendWS({ t: 'rtc-offer', sdp: pc.localDescription.sdp });
    window.secondPC = pc;
  });
  const before = await page.evaluate(() => viewerState.framesBy.rtc);
  await sleep(3000);  // room for an answer that must not come
  await waitPage(page, (n) => viewerState.framesBy.rtc >= n, before + 20, 60000, 'frames over the first channel');
  const s = await page.evaluate(() => ({
    answers: viewerState.received.filter((r) => r.msg.t === 'rtc-answer').length,
    rtc: viewerState.framesBy.rtc,
    carrier: viewerState.carrier,
    state: viewerState.rtc.state,
  }));
  assert.equal(relay.fromViewer('rtc-offer').length, 2, 'the second offer reached the agent');
  assert.equal(relay.fromAgent('rtc-answer').length, 1, 'no answer to the second offer');
  assert.equal(s.answers, 1);
  assert.equal(s.carrier, 'rtc');
  assert.equal(s.state, 'connected');
  assert.ok(s.rtc >= before + 20, `frames go on over the first channel: ${before} -> ${s.rtc}`);
  console.log(`second offer: no answer; ${s.rtc - before} frames over the first channel meanwhile`);
}

await run(t, async ({ own }) => {
  const ds = own(await startDevserver(t));
  const agent = own(await startAgent(t, ds.origin));
  const browser = own(await startBrowser(t));
  const page = await openViewer(browser, ds.origin, agent.code, { rtc: true });
  await waitPage(page, () => viewerState.framesDrawn >= 1, null, 20000, 'the first frame');
  await channelBecomesTheCarrier(page, ds.relay);
  await trafficOnTheChannel(page, agent, ds.relay);
  await otherLabelIsClosed(page);
  await secondOfferIsIgnored(page, ds.relay);
});
