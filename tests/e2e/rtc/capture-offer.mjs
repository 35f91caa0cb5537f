// Captures data-channel offers from the system chromium, for the SDP fixtures:
//   node tests/e2e/rtc/capture-offer.mjs tests/fixtures/sdp
// Writes chromium-offer.sdp (no candidates: trickle) and
// chromium-offer-candidates.sdp (after gathering, with a=candidate lines; the
// host candidate hidden behind an mDNS name as chromium does by default) and
// chromium-offer-ip-candidates.sdp (mDNS names switched off).
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { findChromium, loadPlaywright, launch } from './browser.mjs';

const dir = process.argv[2] ?? '.';
async function capture(extraArgs) {
const browser = await launch(loadPlaywright(), findChromium(), extraArgs);
const page = await browser.newPage();
const offers = await page.evaluate(async () => {
  const pc = new RTCPeerConnection();
  pc.createDataChannel('av');
  const offer = await pc.createOffer();
  await pc.setLocalDescription(offer);
  await new Promise((resolve) => {
    if (pc.iceGatheringState === 'complete') resolve();
    pc.onicegatheringstatechange = () => pc.iceGatheringState === 'complete' && resolve();
    setTimeout(resolve, 5000);
  });
  return { trickle: offer.sdp, gathered: pc.localDescription.sdp };
});
await browser.close();
return offers;
}

const mdns = await capture([]);
writeFileSync(join(dir, 'chromium-offer.sdp'), mdns.trickle);
writeFileSync(join(dir, 'chromium-offer-candidates.sdp'), mdns.gathered);
const ip = await capture(['--disable-features=WebRtcHideLocalIpsWithMdns']);
writeFileSync(join(dir, 'chromium-offer-ip-candidates.sdp'), ip.gathered);
console.log(mdns.gathered);
console.log(ip.gathered);
