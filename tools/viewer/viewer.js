// The browser viewer. Joins a session through the dev server's relay
// ("/ws/viewer"), draws the agent's screen tiles, acknowledges every frame,
// sends mouse and keyboard input, and moves the session onto a WebRTC data
// channel "av" when it can. No build step: this file is served as it is.
//
// Query: ?code=<session number>&technician=<name>&consent=0|1&rtc=0|1&codec=h264
// (rtc and consent default to 1; with a code the page joins at once; codec
// asks for H.264 video, drawn by video.js), or ?host=<device id> to fill in
// an installed host: the technician types its host password, which goes to
// the relay as the first message and is never kept or logged by this page.
'use strict';

const params = new URLSearchParams(location.search);
const $ = (id) => document.getElementById(id);
const canvas = $('canvas');
const ctx = canvas.getContext('2d', { alpha: false });

// Milliseconds since the epoch with sub-millisecond resolution, so that
// times taken here can be lined up with the dev server's relay log.
const wall = () => performance.timeOrigin + performance.now();

const KEEP = 5000;  // entries kept in each list of viewerState
function keep(list, item) {
  list.push(item);
  if (list.length > KEEP) list.splice(0, list.length - KEEP);
}

// Everything the page knows, readable by tests as window.viewerState.
const state = {
  status: 'idle',  // idle, waiting, accepted, connected, ended
  carrier: 'ws',   // where this page sends: 'ws' or 'rtc'
  joined: null,    // the relay's "joined" notice (sid, ice)
  hostAuth: null,  // the relay's "host_auth_reply" notice (host route)
  hello: null,     // the latest "hello"
  stream: null,    // the latest "stream"
  framesDrawn: 0,
  lastSeq: 0,
  framesBy: { ws: 0, rtc: 0 },  // frame ends received on each carrier
  binaryBy: { ws: 0, rtc: 0 },  // binary messages received on each carrier
  tiles: { png: 0, jpeg: 0 },
  ignored: 0,      // binary messages of other types
  decodeErrors: 0,
  received: [],    // incoming JSON messages: {at, carrier, msg}
  sent: [],        // outgoing JSON messages: {at, carrier, msg}
  frames: [],      // drawn frames: {seq, carrier, tiles, bytes, firstAt, endAt, drawnAt}
  recentTiles: [], // {seq, type, x, y, w, h}, newest last
  readStamps: false,  // tests: read a capture time stamp from each frame
  stamps: [],      // {seq, carrier, latency}: capture to canvas, in ms
  // Wall-clock times: offer sent, answer and "rtc-active" received, channel
  // open, sending switched to the channel.
  rtc: { state: 'none', offerAt: 0, answerAt: 0, activeAt: 0, openAt: 0, switchedAt: 0 },
  close: null,     // {code, reason} of the viewer WebSocket
  video: null,     // counters of the video stream (video.js)
};
window.viewerState = state;

let ws = null;
let pc = null;
let dc = null;
let rtcActive = false;  // "rtc-active" arrived
let pendingIce = [];    // remote candidates before the answer was applied
let drawChain = Promise.resolve();
let frame = newFrame();
const held = new Set();  // key codes this page holds down

const video = newVideoStream({
  draw(frame) {
    if (canvas.width !== frame.displayWidth || canvas.height !== frame.displayHeight) {
      canvas.width = frame.displayWidth;
      canvas.height = frame.displayHeight;
      fitCanvas();
    }
    ctx.drawImage(frame, 0, 0);
  },
  // Acknowledged as a tile frame is: once it is on the canvas (or dropped).
  drawn(seq, info, dropped) {
    const drawnAt = wall();
    if (!dropped) {
      state.framesDrawn++;
      if (state.readStamps) readStamp(seq, info.carrier);
      keep(state.frames, { seq, carrier: info.carrier, video: true, tiles: 0, bytes: info.bytes, firstAt: info.firstAt, endAt: info.endAt, drawnAt });
    }
    state.lastSeq = Math.max(state.lastSeq, seq);
    send({ t: 'fa', seq });
    showCounters();
  },
  error(text) {
    state.decodeErrors++;
    logLine('relay', text);
  },
  // A full refresh brings a key frame; 90 is the quality the agent starts
  // with, and this page never asks for another.
  refresh() {
    send({ t: 'quality', q: 90, d: true });
  },
});
state.video = video.stats;

function newFrame() {
  return { tiles: 0, bytes: 0, firstAt: 0 };
}

// ------------------------------------------------------------------ log

const logList = $('log');
const QUIET = new Set(['fa', 'mm', 'fack']);  // counted, not listed
const counts = { fa: 0, mm: 0, fack: 0 };

function logLine(kind, text) {
  const li = document.createElement('li');
  li.className = kind;
  li.textContent = (kind === 'out' ? '→ ' : kind === 'in' ? '← ' : '· ') + text;
  logList.append(li);
  while (logList.childElementCount > 400) logList.firstElementChild.remove();
  logList.scrollTop = logList.scrollHeight;
}

function setStatus(status, text) {
  state.status = status;
  $('status').textContent = text;
}

function showCounters() {
  $('counters').textContent =
    `Bilder ${state.framesDrawn} · Träger ${state.carrier === 'rtc' ? 'WebRTC' : 'WebSocket'}` +
    ` · fa ${counts.fa} · mm ${counts.mm}` +
    (video.stats.frames ? ` · Video ${video.stats.frames} (${video.stats.keyFrames} Schlüsselbilder)` : '');
}

// ------------------------------------------------------------------ sending

function sendWS(msg) {
  if (!ws || ws.readyState !== WebSocket.OPEN) return;
  ws.send(JSON.stringify(msg));
  noteSent(msg, 'ws');
}

// Over the data channel once the agent has said "rtc-active", else the WebSocket.
function send(msg) {
  if (state.carrier === 'rtc' && dc && dc.readyState === 'open') {
    dc.send(JSON.stringify(msg));
    noteSent(msg, 'rtc');
    return;
  }
  sendWS(msg);
}

// A binary message on the same carrier as send(); the byte count waiting in
// the carrier's send buffer comes back, for the senders of file data.
function sendBinary(bytes) {
  if (state.carrier === 'rtc' && dc && dc.readyState === 'open') {
    dc.send(bytes);
    return dc.bufferedAmount;
  }
  if (!ws || ws.readyState !== WebSocket.OPEN) return -1;
  ws.send(bytes);
  return ws.bufferedAmount;
}

function noteSent(msg, carrier) {
  keep(state.sent, { at: wall(), carrier, msg });
  if (QUIET.has(msg.t)) counts[msg.t]++;
  else logLine('out', JSON.stringify(msg));
}

// ------------------------------------------------------------------ joining

// target: {code} for a session number, {host, password} for an installed host.
function join(target) {
  if (ws) ws.close();
  // A new session starts from nothing.
  endRTC();
  state.hello = null;
  state.stream = null;
  frame = newFrame();
  drawChain = Promise.resolve();
  const q = new URLSearchParams({
    ...(target.host ? { host: target.host } : { code: target.code }),
    technician: $('technician').value,
    consent: $('consent').checked ? '1' : '0',
  });
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  ws = new WebSocket(`${scheme}://${location.host}/ws/viewer?${q}`);
  ws.binaryType = 'arraybuffer';
  const mine = ws;
  setStatus('waiting', 'Verbinde …');
  let password = target.password;
  ws.onopen = () => {
    if (password === undefined) return;
    ws.send(JSON.stringify({ relay: 'host_auth', password }));
    password = undefined;
    logLine('out', 'Host-Kennwort gesendet');
  };
  ws.onmessage = (e) => receive(e.data, 'ws');
  ws.onclose = (e) => {
    if (mine !== ws) return;
    state.close = { code: e.code, reason: e.reason };
    // A refusal or an end already told says more than the close code.
    if (state.status !== 'ended') setStatus('ended', closeText(e.code, e.reason));
    logLine('relay', `WebSocket geschlossen: ${e.code} ${e.reason}`);
    endRTC();
    $('bye').disabled = true;
    $('cad').disabled = true;
    $('monitor').disabled = true;
  };
}

$('join').addEventListener('submit', (e) => {
  e.preventDefault();
  const host = $('host').value.trim();
  const code = $('code').value.replace(/\s+/g, '');
  if (host) {
    join({ host, password: $('hostpw').value });
    $('hostpw').value = '';
  } else if (code) {
    join({ code });
  } else {
    setStatus('idle', emptyTargetText);
  }
});

$('bye').addEventListener('click', () => {
  send({ t: 'bye' });
  setStatus('ended', 'Getrennt');
});

// Only an installed host can have Ctrl+Alt+Del generated ("caps.cad").
$('cad').addEventListener('click', () => {
  send({ t: 'cad' });
  canvas.focus();
});

$('monitor').addEventListener('change', () => {
  send({ t: 'monitor', i: Number($('monitor').value) });
});

// ------------------------------------------------------------------ receiving

function receive(data, carrier) {
  if (typeof data === 'string') receiveJSON(data, carrier);
  else receiveBinary(new Uint8Array(data), carrier);
}

function receiveJSON(text, carrier) {
  let msg;
  try {
    msg = JSON.parse(text);
  } catch {
    logLine('in', '(kein JSON) ' + text.slice(0, 200));
    return;
  }
  keep(state.received, { at: wall(), carrier, msg });
  if (msg && msg.relay) return relayNotice(msg);
  logLine('in', text.length > 600 ? text.slice(0, 600) + ' …' : text);
  switch (msg.t) {
    case 'hello':
      onHello(msg);
      break;
    case 'stream':
      // A new stream of pictures: video decoding starts again at a key frame.
      if (!state.stream || state.stream.codec !== msg.codec || state.stream.w !== msg.w || state.stream.h !== msg.h)
        video.restart();
      state.stream = msg;
      $('stream').textContent =
        `${msg.codec || '?'} · Qualität ${msg.q || 0} · ${msg.fps || 0} fps` +
        (msg.kbps ? ` · ${msg.kbps} kbit/s · ${msg.w}×${msg.h}` : '');
      break;
    case 'info':
      logLine('relay', 'Hinweis: ' + msg.text);
      break;
    case 'rtc-answer':
      applyAnswer(msg.sdp);
      break;
    case 'rtc-ice':
      addRemoteCandidate(msg.candidate);
      break;
    case 'rtc-active':
      state.rtc.activeAt = wall();
      rtcActive = true;
      useChannelIfReady();
      break;
    case 'bye':
      setStatus('ended', 'Der Kunde hat die Sitzung beendet');
      break;
    default:
      if (window.clipMessage && window.clipMessage(msg)) break;  // clip.js
      if (window.fileMessage) window.fileMessage(msg);  // files.js
  }
}

function relayNotice(msg) {
  logLine('relay', JSON.stringify(msg));
  switch (msg.relay) {
    case 'joined':
      state.joined = msg;
      setStatus('waiting', 'Warte auf die Zustimmung des Kunden …');
      break;
    case 'host_auth_needed':
      state.joined = msg;
      setStatus('waiting', 'Prüfe das Host-Kennwort …');
      break;
    case 'host_auth_reply':
      state.hostAuth = msg;
      if (msg.accept) setStatus('waiting', 'Host-Kennwort angenommen, warte auf den Host …');
      else setStatus('ended', refusalText('hostAuth', msg.message));
      break;
    case 'session_reply':
      if (msg.accept) setStatus('accepted', 'Angenommen, der Agent verbindet sich …');
      else setStatus('ended', refusalText('sessionReply', msg.message));
      break;
    case 'connected':
      setStatus('connected', 'Verbunden');
      $('bye').disabled = false;
      canvas.focus();
      break;
    case 'error':
      setStatus('ended', refusalText('relay', msg.message));
      break;
  }
}

function onHello(msg) {
  const first = !state.hello;
  state.hello = msg;
  const select = $('monitor');
  const current = msg.i ?? (select.value === '' ? 0 : Number(select.value));
  select.replaceChildren(
    ...(msg.monitors || []).map((m) => {
      const o = document.createElement('option');
      o.value = String(m.i ?? 0);
      o.textContent = `${(m.i ?? 0) + 1}: ${m.w}×${m.h}${m.primary ? ' (primär)' : ''}`;
      return o;
    }),
  );
  select.value = String(current);
  select.disabled = select.options.length < 2;
  if (first) {
    $('cad').disabled = !(msg.caps && msg.caps.cad);
    if (window.filesStart) window.filesStart(msg);  // files.js
    if (window.clipStart) window.clipStart(msg);  // clip.js
    setStatus('connected', `Verbunden mit ${msg.hostname || '?'} (${msg.user || '?'}, ${msg.mode || '?'})`);
    if ($('rtc').checked && msg.caps && msg.caps.webrtc) startRTC();
    if ($('h264').checked) askCodec();
  }
}

// Video when the checkbox asks for it and the page can decode it; the agent
// answers with a "stream" (tiles when it has no video).
function askCodec() {
  const want = $('h264').checked && typeof VideoDecoder !== 'undefined';
  send({ t: 'codec', codec: want ? 'h264' : 'tiles' });
}
$('h264').addEventListener('change', () => {
  if (state.hello) askCodec();
});

// The 13-byte tile header: type; left, top, width, height of the tile;
// width and height of the whole captured image; signed 16-bit, big-endian.
function receiveBinary(u8, carrier) {
  state.binaryBy[carrier]++;
  const view = new DataView(u8.buffer, u8.byteOffset, u8.byteLength);
  const type = u8.length ? u8[0] : -1;
  if ((type === 1 || type === 4) && u8.length > 13) {
    const t = {
      type: type === 4 ? 'png' : 'jpeg',
      x: view.getInt16(1), y: view.getInt16(3), w: view.getInt16(5), h: view.getInt16(7),
      imageW: view.getInt16(9), imageH: view.getInt16(11),
    };
    state.tiles[t.type]++;
    if (!frame.firstAt) frame.firstAt = wall();
    frame.tiles++;
    frame.bytes += u8.length;
    drawTile(t, new Blob([u8.subarray(13)], { type: type === 4 ? 'image/png' : 'image/jpeg' }));
  } else if (type === 5 && u8.length >= 6) {
    if (u8[1] & 2) state.framesBy[carrier]++;
    video.fragment(u8, carrier, wall());
  } else if (type === 2 && u8.length >= 5) {
    state.framesBy[carrier]++;
    endFrame(view.getUint32(1), carrier);
  } else if (type === 3 && u8.length >= 5 && window.fileChunk) {
    window.fileChunk(view.getUint32(1), u8.subarray(5));  // files.js
  } else {
    state.ignored++;  // other binary messages are not handled here
  }
}

// Tiles decode in parallel but are drawn in arrival order: a later tile may
// cover an earlier one.
function drawTile(t, blob) {
  const decoded = createImageBitmap(blob);
  drawChain = drawChain
    .then(() => decoded)
    .then(
      (bmp) => {
        if (canvas.width !== t.imageW || canvas.height !== t.imageH) {
          canvas.width = t.imageW;
          canvas.height = t.imageH;
          fitCanvas();
        }
        ctx.drawImage(bmp, t.x, t.y, t.w, t.h);
        bmp.close();
        keep(state.recentTiles, { seq: state.lastSeq + 1, type: t.type, x: t.x, y: t.y, w: t.w, h: t.h });
      },
      (err) => {
        state.decodeErrors++;
        logLine('relay', `Kachel nicht lesbar: ${err}`);
      },
    );
}

// The frame is acknowledged once all of its tiles are on the canvas.
function endFrame(seq, carrier) {
  const f = frame;
  frame = newFrame();
  f.endAt = wall();
  drawChain = drawChain.then(() => {
    f.drawnAt = wall();
    state.framesDrawn++;
    state.lastSeq = seq;
    if (state.readStamps) readStamp(seq, carrier);
    keep(state.frames, { seq, carrier, tiles: f.tiles, bytes: f.bytes, firstAt: f.firstAt, endAt: f.endAt, drawnAt: f.drawnAt });
    send({ t: 'fa', seq });
    showCounters();
  });
}

// A test screen may carry its capture time (milliseconds since the epoch) as
// 44 black or white squares of 16 pixels along the top edge.
function readStamp(seq, carrier) {
  const px = canvas.getContext('2d').getImageData(0, 8, 44 * 16, 1).data;
  let ms = 0;
  for (let bit = 0; bit < 44; bit++) ms = ms * 2 + (px[(bit * 16 + 8) * 4] > 127 ? 1 : 0);
  keep(state.stamps, { seq, carrier, latency: Date.now() - ms });
}

// ------------------------------------------------------------------ canvas size

// The canvas keeps the remote screen's size; its shown size fits the window
// with the aspect ratio kept.
function fitCanvas() {
  const box = $('screen');
  const scale = Math.min(box.clientWidth / canvas.width, box.clientHeight / canvas.height);
  canvas.style.width = `${Math.floor(canvas.width * scale)}px`;
  canvas.style.height = `${Math.floor(canvas.height * scale)}px`;
}
window.addEventListener('resize', fitCanvas);
fitCanvas();

// ------------------------------------------------------------------ input

// The pointer as fractions 0..1 of the canvas.
function fraction(e) {
  const r = canvas.getBoundingClientRect();
  const clamp = (v) => Math.min(1, Math.max(0, v));
  return { x: clamp((e.clientX - r.left) / r.width), y: clamp((e.clientY - r.top) / r.height) };
}

canvas.addEventListener('pointermove', (e) => {
  if (state.status !== 'connected') return;
  send({ t: 'mm', ...fraction(e) });
});

canvas.addEventListener('pointerdown', (e) => {
  canvas.focus();
  if (state.status !== 'connected' || e.button > 2) return;
  canvas.setPointerCapture(e.pointerId);
  send({ t: 'mm', ...fraction(e) });
  send({ t: 'mb', b: e.button, d: true });
  e.preventDefault();
});

canvas.addEventListener('pointerup', (e) => {
  if (state.status !== 'connected' || e.button > 2) return;
  send({ t: 'mb', b: e.button, d: false });
});

canvas.addEventListener('contextmenu', (e) => e.preventDefault());

// Windows wheel units: 120 per notch, positive is away from the user (up)
// and to the right; the browser's deltaY is positive downwards.
canvas.addEventListener(
  'wheel',
  (e) => {
    e.preventDefault();
    if (state.status !== 'connected') return;
    const unit = e.deltaMode === WheelEvent.DOM_DELTA_PIXEL ? 1.2 : e.deltaMode === WheelEvent.DOM_DELTA_LINE ? 40 : 120;
    const dx = Math.round(e.deltaX * unit);
    const dy = Math.round(-e.deltaY * unit);
    if (dx || dy) send({ t: 'wh', dx, dy });
  },
  { passive: false },
);

// Keys go by their W3C "code" name; the agent maps them to scan codes.
function key(e, down) {
  if (state.status !== 'connected' || !e.code || e.code === 'Unidentified') return;
  e.preventDefault();
  if (down) held.add(e.code);
  else if (!held.delete(e.code)) return;
  send({ t: 'k', code: e.code, d: down });
}
canvas.addEventListener('keydown', (e) => key(e, true));
canvas.addEventListener('keyup', (e) => key(e, false));
// Keys still down when the canvas loses focus would stay down remotely.
canvas.addEventListener('blur', () => {
  for (const code of held) send({ t: 'k', code, d: false });
  held.clear();
});

// ------------------------------------------------------------------ WebRTC

async function startRTC() {
  const iceServers = ((state.joined && state.joined.ice) || []).map((s) => ({
    urls: s.urls,
    ...(s.username ? { username: s.username } : {}),
    ...(s.credential ? { credential: s.credential } : {}),
  }));
  pc = new RTCPeerConnection({ iceServers });
  const mine = pc;
  pc.onicecandidate = (e) => {
    if (e.candidate && mine === pc) sendWS({ t: 'rtc-ice', candidate: e.candidate.toJSON() });
  };
  pc.onconnectionstatechange = () => {
    if (mine !== pc) return;
    state.rtc.state = pc.connectionState;
    logLine('relay', `WebRTC: ${pc.connectionState}`);
    if (pc.connectionState === 'failed' || pc.connectionState === 'closed') useWebSocket();
  };
  dc = pc.createDataChannel('av');
  dc.binaryType = 'arraybuffer';
  dc.onopen = () => {
    state.rtc.openAt = wall();
    useChannelIfReady();
  };
  dc.onclose = () => useWebSocket();
  dc.onmessage = (e) => receive(e.data, 'rtc');
  state.rtc.state = 'new';
  await pc.setLocalDescription(await pc.createOffer());
  state.rtc.offerAt = wall();
  sendWS({ t: 'rtc-offer', sdp: pc.localDescription.sdp });
}

async function applyAnswer(sdp) {
  // The agent answers one offer per session; anything else is stale.
  if (!pc || pc.remoteDescription) return;
  state.rtc.answerAt = wall();
  try {
    await pc.setRemoteDescription({ type: 'answer', sdp });
  } catch (err) {
    logLine('relay', `WebRTC-Antwort nicht anwendbar: ${err}`);
    return;
  }
  for (const c of pendingIce.splice(0)) pc.addIceCandidate(c).catch(() => {});
}

function addRemoteCandidate(c) {
  if (!c) return;
  if (!pc || !pc.remoteDescription) pendingIce.push(c);
  else pc.addIceCandidate(c).catch(() => {});
}

function useChannelIfReady() {
  if (rtcActive && dc && dc.readyState === 'open' && state.carrier !== 'rtc') {
    state.carrier = 'rtc';
    state.rtc.switchedAt = wall();
    logLine('relay', 'Sende jetzt über den Datenkanal "av"');
    showCounters();
  }
}

function useWebSocket() {
  if (state.carrier !== 'ws') logLine('relay', 'Sende wieder über den WebSocket');
  state.carrier = 'ws';
  rtcActive = false;
  showCounters();
}

function endRTC() {
  if (pc) pc.close();
  pc = null;
  dc = null;
  pendingIce = [];
  useWebSocket();
}

// ------------------------------------------------------------------ start

// Small hooks for the end-to-end tests.
window.viewer = {
  send,
  sendWS,
  sendBinary,
  peerConnection: () => pc,  // tests open further channels on it
  // The type of the newest drawn tile that covers pixel (x, y), or null.
  tileAt(x, y) {
    for (let i = state.recentTiles.length - 1; i >= 0; i--) {
      const t = state.recentTiles[i];
      if (x >= t.x && x < t.x + t.w && y >= t.y && y < t.y + t.h) return t.type;
    }
    return null;
  },
};

if (params.has('technician')) $('technician').value = params.get('technician');
if (params.get('consent') === '0') $('consent').checked = false;
if (params.get('rtc') === '0') $('rtc').checked = false;
if (params.get('codec') === 'h264') $('h264').checked = true;
showCounters();
if (params.get('code')) {
  $('code').value = params.get('code');
  join({ code: params.get('code') });
}
if (params.get('host')) $('host').value = params.get('host');
