#!/usr/bin/python3
"""An independent room participant for tests and benchmarks: joins the stand-in's
room relay with a token and talks WebRTC (aiortc) to every other participant.

Events go to standard output, one JSON object a line:
  {"event": "joined", "sid", "participants": [...]}
  {"event": "participant_connected" | "participant_disconnected", "sid", "identity"}
  {"event": "channel_open", "label"}       a remote participant's data channel opened
  {"event": "text", "text", "label"}       a text arrived on a remote data channel
  {"event": "first_frame", "kind", "width", "height", "elapsed"}
  {"event": "frames", "video", "audio"}    counts, on request and when leaving
  {"event": "left"}
Commands come on standard input, one JSON object a line:
  {"cmd": "join"}           with --wait-join: join now (after {"event": "ready"})
  {"cmd": "send", "text"}   over this participant's own data channel
  {"cmd": "video", "enabled"}
  {"cmd": "counts"}
  {"cmd": "leave"}
Standard input closing also leaves, so a killed test never leaves the peer behind.
"""

import argparse
import asyncio
import fractions
import json
import ssl
import struct
import sys
import time

import websockets
from aiortc import (RTCPeerConnection, RTCSessionDescription, VideoStreamTrack)
from aiortc.mediastreams import AudioStreamTrack, MediaStreamError
from aiortc.rtcrtpsender import RTCRtpSender
from aiortc import rtp as aiortc_rtp
from av import VideoFrame

# The packaged aiortc 1.4 throws on a header extension value shorter than it expects
# (abs-send-time from another aiortc), and that one throw stops the whole transport:
# media and data alike. An unreadable extension is dropped instead.
_parse_extensions = aiortc_rtp.HeaderExtensionsMap.get


def _tolerant_extensions(self, profile, value):
    try:
        return _parse_extensions(self, profile, value)
    except (struct.error, UnicodeDecodeError):
        return aiortc_rtp.HeaderExtensions()


aiortc_rtp.HeaderExtensionsMap.get = _tolerant_extensions

STARTED = time.monotonic()


def emit(**fields):
    sys.stdout.write(json.dumps(fields) + "\n")
    sys.stdout.flush()


def bundled(sdp):
    """aiortc 1.4 offers a BUNDLE group yet gives each media section ICE credentials of
    its own until the answer accepts the bundle; peers that hold a bundle to one set of
    credentials refuse that. Once bundled only the first section's transport is used,
    so its credentials are the ones every section names."""
    lines = sdp.split("\r\n")
    ufrag = next((l for l in lines if l.startswith("a=ice-ufrag:")), None)
    pwd = next((l for l in lines if l.startswith("a=ice-pwd:")), None)
    if not ufrag or not pwd:
        return sdp
    out = []
    for line in lines:
        if line.startswith("a=ice-ufrag:"):
            line = ufrag
        elif line.startswith("a=ice-pwd:"):
            line = pwd
        out.append(line)
    return "\r\n".join(out)


def without_candidates(sdp):
    """The description with no ICE candidates, so neither side can reach the other:
    a participant that negotiates but never connects."""
    lines = [l for l in sdp.split("\r\n")
             if not l.startswith("a=candidate:") and l != "a=end-of-candidates"]
    return "\r\n".join(lines)


class PatternTrack(VideoStreamTrack):
    """A moving test picture, so the encoder has real work to do."""

    def __init__(self, width, height, fps):
        super().__init__()
        self.width, self.height, self.fps = width, height, fps
        self.count = 0
        self.enabled = True

    async def next_timestamp(self):
        if getattr(self, "_start", None) is None:
            self._start = time.time()
            self._timestamp = 0
        else:
            self._timestamp += int(90000 / self.fps)
            wait = self._start + (self._timestamp / 90000) - time.time()
            await asyncio.sleep(max(0, wait))
        return self._timestamp, fractions.Fraction(1, 90000)

    async def recv(self):
        pts, time_base = await self.next_timestamp()
        frame = VideoFrame(width=self.width, height=self.height, format="yuv420p")
        shade = (self.count * 4) % 256 if self.enabled else 16
        for index, plane in enumerate(frame.planes):
            value = shade if index == 0 else 128
            plane.update(bytes([value]) * plane.buffer_size)
        self.count += 1
        frame.pts, frame.time_base = pts, time_base
        return frame


class Participant:
    def __init__(self, args):
        self.args = args
        self.socket = None
        self.sid = None
        self.peers = {}
        self.channels = {}
        self.unsent = {}
        self.video_frames = 0
        self.audio_frames = 0
        self.first = set()
        self.video = PatternTrack(args.width, args.height, args.fps) if not args.no_video else None
        self.done = asyncio.Event()

    async def send(self, message):
        await self.socket.send(json.dumps(message))

    def make_peer(self, remote_sid):
        pc = RTCPeerConnection()
        self.peers[remote_sid] = pc
        audio = pc.addTransceiver(AudioStreamTrack(), direction="sendrecv")
        if self.video:
            video = pc.addTransceiver(self.video, direction="sendrecv")
        else:
            video = pc.addTransceiver("video", direction="recvonly")
        capabilities = RTCRtpSender.getCapabilities("video")
        video.setCodecPreferences([c for c in capabilities.codecs if c.mimeType == "video/VP8"])
        audio_caps = RTCRtpSender.getCapabilities("audio")
        audio.setCodecPreferences([c for c in audio_caps.codecs if c.mimeType == "audio/opus"])
        channel = pc.createDataChannel(self.args.data_name, ordered=True)
        self.channels[remote_sid] = channel

        @pc.on("connectionstatechange")
        def on_state():
            emit(event="connection_state", sid=remote_sid, state=pc.connectionState, elapsed=time.monotonic() - STARTED)

        @pc.on("datachannel")
        def on_channel(remote):
            emit(event="channel_open", label=remote.label, elapsed=time.monotonic() - STARTED)

            @remote.on("message")
            def on_message(message):
                if isinstance(message, bytes):
                    message = message.decode("utf-8", "replace")
                emit(event="text", text=message, label=remote.label)
                if self.args.echo:
                    self.send_text("echo:" + message)

        @pc.on("track")
        def on_track(track):
            asyncio.ensure_future(self.consume(track))

        return pc

    async def consume(self, track):
        while True:
            try:
                frame = await track.recv()
            except MediaStreamError:
                return
            if track.kind == "video":
                self.video_frames += 1
            else:
                self.audio_frames += 1
            if track.kind not in self.first:
                self.first.add(track.kind)
                fields = {"kind": track.kind, "elapsed": time.monotonic() - STARTED}
                if track.kind == "video":
                    fields.update(width=frame.width, height=frame.height)
                emit(event="first_frame", **fields)

    def send_text(self, text):
        # A channel this side opened counts as open only once the other side has
        # acknowledged it, which under load can come after that side's first text: a
        # text (an echo) meant for it then waits for it instead of being dropped.
        for channel in self.channels.values():
            if channel.readyState == "open":
                channel.send(text)
            elif channel.readyState == "connecting":
                waiting = self.unsent.setdefault(channel, [])
                if not waiting:
                    channel.once("open", lambda channel=channel: self.flush(channel))
                waiting.append(text)

    def flush(self, channel):
        for text in self.unsent.pop(channel, []):
            channel.send(text)

    def reachable(self, sdp):
        return without_candidates(sdp) if self.args.no_ice else sdp

    async def offer(self, remote_sid):
        pc = self.make_peer(remote_sid)
        await pc.setLocalDescription(await pc.createOffer())
        sdp = self.reachable(bundled(pc.localDescription.sdp))
        await self.send({"type": "signal", "to": remote_sid, "data": {"sdp": {"type": "offer", "sdp": sdp}}})

    async def on_signal(self, remote_sid, data):
        sdp = data.get("sdp")
        if not isinstance(sdp, dict):
            return
        if sdp.get("type") == "offer":
            pc = self.peers.get(remote_sid) or self.make_peer(remote_sid)
            await pc.setRemoteDescription(RTCSessionDescription(sdp=self.reachable(sdp["sdp"]), type="offer"))
            await pc.setLocalDescription(await pc.createAnswer())
            await self.send({"type": "signal", "to": remote_sid,
                             "data": {"sdp": {"type": "answer",
                                              "sdp": self.reachable(pc.localDescription.sdp)}}})
        elif sdp.get("type") == "answer" and remote_sid in self.peers:
            if self.args.show_sdp:
                emit(event="remote_sdp", sdp=sdp["sdp"])
            await self.peers[remote_sid].setRemoteDescription(
                RTCSessionDescription(sdp=self.reachable(sdp["sdp"]), type="answer"))

    async def drop(self, remote_sid):
        pc = self.peers.pop(remote_sid, None)
        self.unsent.pop(self.channels.pop(remote_sid, None), None)
        if pc:
            await pc.close()

    async def run_relay(self):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        url = self.args.relay + "?token=" + self.args.token
        async with websockets.connect(url, ssl=context if url.startswith("wss") else None,
                                      max_size=256 * 1024) as socket:
            self.socket = socket
            tracks = {"audio": {"enabled": True, "name": "audio"}, "data": {"name": self.args.data_name}}
            if self.video:
                tracks["video"] = {"enabled": True, "name": ""}
            await self.send({"type": "join", "tracks": tracks})
            async for raw in socket:
                message = json.loads(raw)
                kind = message.get("type")
                if kind == "joined":
                    self.sid = message["participant"]["sid"]
                    emit(event="joined", sid=self.sid, participants=message["participants"],
                         elapsed=time.monotonic() - STARTED)
                    for other in message["participants"]:
                        await self.offer(other["sid"])
                elif kind == "participantConnected":
                    p = message["participant"]
                    emit(event="participant_connected", sid=p["sid"], identity=p["identity"])
                elif kind == "participantDisconnected":
                    p = message["participant"]
                    emit(event="participant_disconnected", sid=p["sid"], identity=p["identity"])
                    await self.drop(p["sid"])
                elif kind == "signal":
                    try:
                        await self.on_signal(message["from"], message.get("data", {}))
                    except Exception as error:  # a broken description must not end the peer
                        emit(event="signal_error", error=repr(error))
                if self.done.is_set():
                    break

    async def run_commands(self, reader):
        while True:
            line = await reader.readline()
            if not line:
                break
            try:
                command = json.loads(line)
            except ValueError:
                continue
            name = command.get("cmd")
            if name == "send":
                self.send_text(str(command.get("text", "")))
            elif name == "video" and self.video:
                self.video.enabled = bool(command.get("enabled", True))
                await self.send({"type": "track", "kind": "video", "enabled": self.video.enabled})
            elif name == "counts":
                emit(event="frames", video=self.video_frames, audio=self.audio_frames)
            elif name == "leave":
                break
        await self.leave()

    async def leave(self):
        emit(event="frames", video=self.video_frames, audio=self.audio_frames)
        if self.socket:
            try:
                await self.send({"type": "leave"})
            except websockets.ConnectionClosed:
                pass
        for sid in list(self.peers):
            await self.drop(sid)
        emit(event="left")
        self.done.set()
        if self.socket:
            await self.socket.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--relay", required=True)
    parser.add_argument("--token", required=True)
    parser.add_argument("--data-name", default="peer")
    parser.add_argument("--echo", action="store_true")
    parser.add_argument("--no-video", action="store_true")
    parser.add_argument("--show-sdp", action="store_true")
    parser.add_argument("--no-ice", action="store_true",
                        help="negotiate but leave every ICE candidate out, so media never flows")
    parser.add_argument("--wait-join", action="store_true",
                        help='join only on {"cmd": "join"}, after printing {"event": "ready"}')
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    parser.add_argument("--fps", type=int, default=15)
    args = parser.parse_args()
    participant = Participant(args)
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    if args.wait_join:
        # Started ahead, so a measurement leaves out the interpreter's start-up.
        emit(event="ready")
        while True:
            line = await reader.readline()
            if not line:
                return
            try:
                if json.loads(line).get("cmd") == "join":
                    break
            except ValueError:
                continue
    relay = asyncio.ensure_future(participant.run_relay())
    commands = asyncio.ensure_future(participant.run_commands(reader))
    done, _ = await asyncio.wait({relay, commands}, return_when=asyncio.FIRST_COMPLETED)
    if relay in done and not participant.done.is_set():
        error = relay.exception()
        emit(event="relay_closed", error=str(error) if error else None)
    commands.cancel()
    relay.cancel()


if __name__ == "__main__":
    asyncio.run(main())
