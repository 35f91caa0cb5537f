#!/usr/bin/python3
"""The viewer's WebRTC end built on aiortc, driven by peers.mjs.

Offers a data channel "av" and reports what happens on it, one JSON object
per line on standard output; takes the answer, the agent's candidates and
the messages to send as JSON lines on standard input (the line protocol is
described in peers.mjs). aiortc does not trickle: its candidates travel in
the offer.

  aiortc_peer.py [--ice JSON-LIST-OF-ICE-SERVERS] [--relay]
Exits 77 when aiortc is not installed.
"""
import argparse
import asyncio
import json
import sys

try:
    from aiortc import RTCConfiguration, RTCIceServer, RTCPeerConnection, RTCSessionDescription
    from aiortc.sdp import candidate_from_sdp
except ImportError:
    print("skipped: python3-aiortc is not installed", file=sys.stderr)
    sys.exit(77)


def emit(**msg):
    sys.stdout.write(json.dumps(msg) + "\n")
    sys.stdout.flush()


async def lines():
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            return
        if line.strip():
            yield json.loads(line)


def relay_only():
    """aiortc 1.4 has no ICE transport policy of its own; its ICE library
    (aioice) has one, set here on the connections aiortc creates."""
    import aioice
    from aiortc import rtcicetransport

    class RelayConnection(aioice.Connection):
        def __init__(self, *args, **kwargs):
            kwargs["transport_policy"] = aioice.TransportPolicy.RELAY
            super().__init__(*args, **kwargs)

    rtcicetransport.Connection = RelayConnection


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ice", default="[]")
    ap.add_argument("--relay", action="store_true")
    args = ap.parse_args()
    if args.relay:
        relay_only()
    servers = [
        RTCIceServer(urls=s["urls"], username=s.get("username"), credential=s.get("credential"))
        for s in json.loads(args.ice)
    ]
    pc = RTCPeerConnection(RTCConfiguration(iceServers=servers))
    dc = pc.createDataChannel("av")

    @pc.on("connectionstatechange")
    def on_state():
        emit(t="state", state=pc.connectionState)

    @dc.on("open")
    def on_open():
        emit(t="open")

    @dc.on("close")
    def on_close():
        emit(t="closed")

    @dc.on("message")
    def on_message(data):
        if isinstance(data, str):
            emit(t="msg", text=True, data=data)
        else:
            emit(t="msg", text=False, size=len(data), head=bytes(data[:13]).hex())

    await pc.setLocalDescription(await pc.createOffer())
    emit(t="offer", sdp=pc.localDescription.sdp)

    tasks = []
    async for msg in lines():
        t = msg.get("t")
        if t == "answer":
            # Runs ICE and DTLS to the end; candidates keep coming meanwhile.
            tasks.append(asyncio.ensure_future(
                pc.setRemoteDescription(RTCSessionDescription(sdp=msg["sdp"], type="answer"))))
        elif t == "ice":
            c = msg["candidate"]
            text = c.get("candidate", "")
            if not text:
                continue
            cand = candidate_from_sdp(text.split(":", 1)[1] if text.startswith("candidate:") else text)
            cand.sdpMid = c.get("sdpMid")
            cand.sdpMLineIndex = c.get("sdpMLineIndex")
            await pc.addIceCandidate(cand)
        elif t == "send":
            if dc.readyState == "open":
                dc.send(msg["data"])
            else:
                emit(t="error", what="send before the channel is open")
        elif t == "close":
            break
    for task in tasks:
        task.cancel()
    await pc.close()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except Exception as e:  # reported to the driver, which fails the run
        emit(t="error", what=repr(e))
        sys.exit(1)
