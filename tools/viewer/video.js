// H.264 video for the viewer: video fragments (type 5) joined into access
// units, decoded with WebCodecs (Annex B byte stream, no description: the
// sequence header travels in front of every key frame) and drawn on the
// screen canvas. Loaded before viewer.js, which owns the page; it hands in
// how to draw and how to acknowledge a frame.
'use strict';

// eslint-disable-next-line no-unused-vars
function newVideoStream({ draw, drawn, error, refresh }) {
  let decoder = null;
  let codec = '';      // the avc1 string of the decoder's configuration
  let parts = [];      // fragments of the access unit being received
  let partSeq = -1;
  let firstAt = 0;     // when the first fragment of that access unit arrived
  let needKey = true;  // after a (re)start only a key frame can be decoded
  let asked = false;   // a key frame was asked for since
  const pending = new Map();  // seq → {carrier, bytes, firstAt, endAt} while decoding
  const stats = { frames: 0, keyFrames: 0, bytes: 0, dropped: 0, errors: 0 };

  // "avc1.PPCCLL" from the first sequence parameter set in the access unit.
  function codecOf(au) {
    for (let i = 0; i + 6 < au.length; i++) {
      if (au[i] === 0 && au[i + 1] === 0 && au[i + 2] === 1 && (au[i + 3] & 0x1f) === 7) {
        const hex = (b) => b.toString(16).padStart(2, '0');
        return `avc1.${hex(au[i + 4])}${hex(au[i + 5])}${hex(au[i + 6])}`;
      }
    }
    return '';
  }

  function close() {
    if (decoder && decoder.state !== 'closed') decoder.close();
    decoder = null;
    codec = '';
  }

  function open(c) {
    close();
    decoder = new VideoDecoder({
      output: (frame) => {
        const seq = frame.timestamp;
        const info = pending.get(seq);
        pending.delete(seq);
        draw(frame);
        frame.close();
        if (info) drawn(seq, info);
      },
      error: (e) => {
        stats.errors++;
        error(`Video nicht dekodierbar: ${e.message || e}`);
        close();
        needKey = true;
      },
    });
    decoder.configure({ codec: c, optimizeForLatency: true });
    codec = c;
  }

  function decode(seq, au, key, info) {
    if (key) {
      const c = codecOf(au);
      if (c && c !== codec) open(c);
    }
    if (!decoder || (needKey && !key)) {
      stats.dropped++;
      // Without a key frame nothing can be decoded: ask for one, once.
      if (!asked) {
        asked = true;
        refresh();
      }
      // Nothing to draw, yet the frame is done with: acknowledge it, so the
      // agent's window does not fill with frames that will never be drawn.
      drawn(seq, info, true);
      return;
    }
    needKey = false;
    asked = false;
    pending.set(seq, info);
    // A decoder that holds many frames is behind; keep the table bounded.
    if (pending.size > 64) pending.delete(pending.keys().next().value);
    decoder.decode(new EncodedVideoChunk({ type: key ? 'key' : 'delta', timestamp: seq, data: au }));
    stats.frames++;
    if (key) stats.keyFrames++;
  }

  return {
    stats,
    // One video fragment: byte 1 flags, bytes 2–5 the frame's sequence number.
    fragment(u8, carrier, now) {
      const view = new DataView(u8.buffer, u8.byteOffset, u8.byteLength);
      const flags = u8[1];
      const seq = view.getUint32(2);
      if (seq !== partSeq) {
        parts = [];
        partSeq = seq;
        firstAt = now;
      }
      parts.push(u8.subarray(6));
      stats.bytes += u8.length;
      if (parts.length > 4096) parts = [];  // no access unit is that large
      if (!(flags & 2)) return;
      let size = 0;
      for (const p of parts) size += p.length;
      const au = new Uint8Array(size);
      let at = 0;
      for (const p of parts) {
        au.set(p, at);
        at += p.length;
      }
      const bytes = size + 6 * parts.length;
      parts = [];
      partSeq = -1;
      decode(seq, au, (flags & 1) !== 0, { carrier, bytes, firstAt, endAt: now });
    },
    // A new stream: the next picture to decode is a key frame.
    restart() {
      parts = [];
      partSeq = -1;
      needKey = true;
      asked = false;
      pending.clear();
    },
    close,
    codec: () => codec,
  };
}
