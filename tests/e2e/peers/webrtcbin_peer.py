#!/usr/bin/python3
"""The viewer's WebRTC end built on GStreamer's webrtcbin, driven by peers.mjs.

Offers a data channel "av" and reports what happens on it, one JSON object
per line on standard output; takes the answer, the agent's candidates and
the messages to send as JSON lines on standard input (the line protocol is
described in peers.mjs). Candidates trickle.

  webrtcbin_peer.py [--ice JSON-LIST-OF-ICE-SERVERS] [--relay]
Exits 77 when GStreamer, its Python bindings or webrtcbin are missing.
"""
import argparse
import json
import os
import sys
import threading
import urllib.parse

try:
    import gi

    gi.require_version("Gst", "1.0")
    gi.require_version("GstSdp", "1.0")
    gi.require_version("GstWebRTC", "1.0")
    from gi.repository import GLib, Gst, GstSdp, GstWebRTC
except (ImportError, ValueError):
    print("skipped: python3-gst-1.0 with GstWebRTC is not installed", file=sys.stderr)
    sys.exit(77)

out_lock = threading.Lock()


def emit(**msg):
    with out_lock:
        sys.stdout.write(json.dumps(msg) + "\n")
        sys.stdout.flush()


def gst_url(server, url):
    """webrtcbin takes "stun://host:port" and "turn://user:pass@host:port"."""
    scheme, _, rest = url.partition(":")
    rest = rest.split("?", 1)[0]
    if scheme == "stun":
        return "stun://" + rest
    if scheme == "turn":
        user = urllib.parse.quote(server.get("username", ""), safe="")
        cred = urllib.parse.quote(server.get("credential", ""), safe="")
        return f"turn://{user}:{cred}@{rest}"
    return None


class Peer:
    def __init__(self, servers, relay):
        self.loop = GLib.MainLoop()
        self.pipe = Gst.Pipeline.new("peer")
        self.webrtc = Gst.ElementFactory.make("webrtcbin", "webrtc")
        if self.webrtc is None:
            print("skipped: webrtcbin (gstreamer1.0-plugins-bad, gstreamer1.0-nice) is missing", file=sys.stderr)
            sys.exit(77)
        self.webrtc.set_property("bundle-policy", GstWebRTC.WebRTCBundlePolicy.MAX_BUNDLE)
        for s in servers:
            for url in s["urls"] if isinstance(s["urls"], list) else [s["urls"]]:
                u = gst_url(s, url)
                if u and u.startswith("stun:"):
                    self.webrtc.set_property("stun-server", u)
                elif u:
                    self.webrtc.emit("add-turn-server", u)
        if relay:
            self.webrtc.set_property("ice-transport-policy", GstWebRTC.WebRTCICETransportPolicy.RELAY)
        self.pipe.add(self.webrtc)
        self.mids = {}
        self.lock = threading.Lock()
        self.offered = False
        self.early = []
        self.webrtc.connect("on-ice-candidate", self.on_ice_candidate)
        self.webrtc.connect("notify::connection-state", self.on_state)
        self.pipe.set_state(Gst.State.READY)
        self.dc = self.webrtc.emit("create-data-channel", "av", None)
        if self.dc is None:
            emit(t="error", what="webrtcbin made no data channel")
            sys.exit(1)
        self.dc.connect("on-open", lambda ch: emit(t="open"))
        self.dc.connect("on-close", lambda ch: emit(t="closed"))
        self.dc.connect("on-message-string", lambda ch, s: emit(t="msg", text=True, data=s))
        self.dc.connect("on-message-data", self.on_data)
        self.pipe.set_state(Gst.State.PLAYING)
        # One offer, made here once the channel exists: "on-negotiation-needed"
        # may come before the channel and then not again.
        GLib.idle_add(self.make_offer)
        GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, self.on_stdin)
        self.buf = b""

    def on_data(self, ch, data):
        b = data.get_data() if data is not None else b""
        emit(t="msg", text=False, size=len(b), head=bytes(b[:13]).hex())

    def on_state(self, el, _):
        state = el.get_property("connection-state").value_nick
        emit(t="state", state=state)

    def make_offer(self):
        promise = Gst.Promise.new_with_change_func(self.on_offer_created, None)
        self.webrtc.emit("create-offer", None, promise)
        return False

    def on_offer_created(self, promise, _):
        reply = promise.get_reply()
        offer = reply.get_value("offer")
        text = offer.sdp.as_text()
        # webrtcbin's candidates name only the m-line index; the agent gets
        # the mid too, as a browser would send it. Known before gathering
        # starts, and the offer goes out before the first candidate.
        index = -1
        for line in text.splitlines():
            if line.startswith("m="):
                index += 1
            elif line.startswith("a=mid:"):
                self.mids[index] = line[6:]
        # The offer goes out once webrtcbin has taken it as its own: an
        # answer that comes back sooner (a loaded machine) would otherwise
        # be applied before it and refused, and ICE would never start.
        # Candidates found meanwhile follow it.
        def applied(_promise, _data):
            with self.lock:
                emit(t="offer", sdp=text)
                self.offered = True
                for c in self.early:
                    emit(t="ice", candidate=c)
                self.early = []

        self.webrtc.emit("set-local-description", offer, Gst.Promise.new_with_change_func(applied, None))

    def on_ice_candidate(self, el, mline, candidate):
        if not candidate:
            return
        c = {"candidate": candidate, "sdpMLineIndex": mline}
        if mline in self.mids:
            c["sdpMid"] = self.mids[mline]
        with self.lock:
            if self.offered:
                emit(t="ice", candidate=c)
            else:
                self.early.append(c)

    def on_stdin(self, fd, cond):
        chunk = os.read(fd, 65536)
        if not chunk:
            self.loop.quit()
            return False
        self.buf += chunk
        while b"\n" in self.buf:
            line, self.buf = self.buf.split(b"\n", 1)
            if line.strip():
                self.handle(json.loads(line))
        return True

    def handle(self, msg):
        t = msg.get("t")
        if t == "answer":
            ok, sdp = GstSdp.SDPMessage.new_from_text(msg["sdp"])
            if ok != GstSdp.SDPResult.OK:
                emit(t="error", what="answer is not SDP")
                return
            answer = GstWebRTC.WebRTCSessionDescription.new(GstWebRTC.WebRTCSDPType.ANSWER, sdp)
            self.webrtc.emit("set-remote-description", answer, Gst.Promise.new())
        elif t == "ice":
            c = msg["candidate"]
            if c.get("candidate"):
                self.webrtc.emit("add-ice-candidate", c.get("sdpMLineIndex") or 0, c["candidate"])
        elif t == "send":
            self.dc.emit("send-string", msg["data"])
        elif t == "close":
            self.loop.quit()

    def run(self):
        try:
            self.loop.run()
        finally:
            self.pipe.set_state(Gst.State.NULL)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ice", default="[]")
    ap.add_argument("--relay", action="store_true")
    args = ap.parse_args()
    Gst.init(None)
    if Gst.ElementFactory.find("webrtcbin") is None or Gst.ElementFactory.find("nicesrc") is None:
        print("skipped: webrtcbin or the nice elements (gstreamer1.0-nice) are missing", file=sys.stderr)
        sys.exit(77)
    Peer(json.loads(args.ice), args.relay).run()


if __name__ == "__main__":
    main()
