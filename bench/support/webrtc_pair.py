#!/usr/bin/python3
"""Two bare webrtcbin pipelines in a call on this machine, for the call benchmark's CPU peer.

This process is one side; it starts the other side as a child process of its own and
exchanges the offer, the answer and the ICE candidates with it over the child's standard
input and output, one JSON object a line. Each side sends what the client sends in a call
(VP8 and Opus with the client's encoder settings, the smaller self-view copy of the camera's
frames converted for the interface, one ordered data channel) and decodes what the other
sends. Bundled, so one transport carries everything, as in the client's call.

The parent prints "connected" once its first remote video frame is decoded, then keeps the
call up until it is killed; the benchmark measures the parent's CPU from /proc.
"""

import argparse
import json
import sys
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstWebRTC", "1.0")
gi.require_version("GstSdp", "1.0")
from gi.repository import GLib, Gst, GstSdp, GstWebRTC  # noqa: E402


def pipeline_text(preview_width, preview_height):
    return (
        "webrtcbin name=webrtc bundle-policy=max-bundle "
        "videotestsrc is-live=true pattern=ball ! videoconvert ! videoscale ! videorate ! "
        "video/x-raw,width=640,height=480,framerate=15/1 ! tee name=raw "
        "raw. ! queue leaky=downstream max-size-buffers=2 ! vp8enc deadline=1 cpu-used=8 "
        "keyframe-max-dist=30 target-bitrate=600000 error-resilient=partitions ! rtpvp8pay ! "
        "application/x-rtp,media=video,encoding-name=VP8,payload=96 ! webrtc. "
        "raw. ! queue leaky=downstream max-size-buffers=1 ! videoscale ! "
        f"video/x-raw,width={preview_width},height={preview_height},pixel-aspect-ratio=1/1 ! "
        "videoconvert ! video/x-raw,format=BGRx ! fakesink sync=false "
        "audiotestsrc is-live=true wave=sine volume=0.1 ! audioconvert ! audioresample ! opusenc ! "
        "rtpopuspay ! application/x-rtp,media=audio,encoding-name=OPUS,payload=97 ! webrtc."
    )


class Side:
    def __init__(self, offerer, send, preview_width, preview_height):
        self.offerer = offerer
        self.send = send
        self.connected = False
        self.pipeline = Gst.parse_launch(pipeline_text(preview_width, preview_height))
        self.webrtc = self.pipeline.get_by_name("webrtc")
        self.disable_upnp()
        self.webrtc.connect("on-ice-candidate", self.on_ice_candidate)
        self.webrtc.connect("pad-added", self.on_pad_added)
        if offerer:
            self.webrtc.connect("on-negotiation-needed", self.on_negotiation_needed)

    def disable_upnp(self):
        # As the client does: no SSDP search of the local network for port mappings.
        # Kept for the call's life: the binding takes the agent's floating reference as its
        # own, and dropping the wrapper would free the agent under webrtcbin.
        self.ice = ice = self.webrtc.get_property("ice-agent")
        if ice is not None and ice.find_property("agent") is not None:
            self.agent = agent = ice.get_property("agent")
            if agent is not None and agent.find_property("upnp") is not None:
                agent.set_property("upnp", False)

    def start(self):
        self.pipeline.set_state(Gst.State.PLAYING)
        if self.offerer:
            init = Gst.Structure.new_empty("application/data-channel")
            init.set_value("ordered", True)
            self.channel = self.webrtc.emit("create-data-channel", "data", init)

    def on_negotiation_needed(self, _webrtc):
        promise = Gst.Promise.new_with_change_func(self.on_description_made, "offer")
        self.webrtc.emit("create-offer", None, promise)

    def on_description_made(self, promise, kind):
        promise.wait()
        reply = promise.get_reply()
        description = reply.get_value(kind) if reply is not None else None
        if description is None:
            sys.stderr.write(f"webrtc_pair: no {kind}: {reply.to_string() if reply else 'no reply'}\n")
            return
        self.webrtc.emit("set-local-description", description, Gst.Promise.new())
        self.send({"sdp": description.sdp.as_text(), "type": kind})

    def on_ice_candidate(self, _webrtc, line, candidate):
        self.send({"candidate": candidate, "line": line})

    def take(self, message):
        if "sdp" in message:
            _, sdp = GstSdp.SDPMessage.new_from_text(message["sdp"])
            kind = GstWebRTC.WebRTCSDPType.OFFER if message["type"] == "offer" else GstWebRTC.WebRTCSDPType.ANSWER
            description = GstWebRTC.WebRTCSessionDescription.new(kind, sdp)
            answer = kind == GstWebRTC.WebRTCSDPType.OFFER
            # The answer only once the offer is in place, or it may come out empty.
            self.webrtc.emit("set-remote-description", description,
                             Gst.Promise.new_with_change_func(self.on_remote_set, answer))
        elif "candidate" in message:
            self.webrtc.emit("add-ice-candidate", message["line"], message["candidate"])

    def on_remote_set(self, promise, answer):
        promise.wait()
        if answer:
            promise = Gst.Promise.new_with_change_func(self.on_description_made, "answer")
            self.webrtc.emit("create-answer", None, promise)

    def on_pad_added(self, _webrtc, pad):
        if pad.get_direction() != Gst.PadDirection.SRC:
            return
        caps = pad.get_current_caps() or pad.query_caps(None)
        name = caps.get_structure(0).get_string("encoding-name") or ""
        if name.upper() == "VP8":
            text = "queue ! rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=BGRx ! fakesink name=view sync=false"
        else:
            text = "queue ! rtpopusdepay ! opusdec ! audioconvert ! fakesink sync=false"
        branch = Gst.parse_bin_from_description(text, True)
        self.pipeline.add(branch)
        branch.sync_state_with_parent()
        pad.link(branch.get_static_pad("sink"))
        if name.upper() == "VP8" and self.offerer:
            view = branch.get_by_name("view")
            view.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, self.on_frame)

    def on_frame(self, _pad, _info):
        if not self.connected:
            self.connected = True
            print("connected", flush=True)
        return Gst.PadProbeReturn.REMOVE


def read_lines(stream, side):
    for line in stream:
        line = line.strip()
        if line:
            message = json.loads(line)
            GLib.idle_add(lambda m=message: side.take(m) and False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--answerer", action="store_true")
    parser.add_argument("--preview-width", type=int, default=240)
    parser.add_argument("--preview-height", type=int, default=180)
    args = parser.parse_args()
    Gst.init(None)
    loop = GLib.MainLoop()
    lock = threading.Lock()

    if args.answerer:
        def send(message):
            with lock:
                sys.stdout.write(json.dumps(message) + "\n")
                sys.stdout.flush()

        side = Side(False, send, args.preview_width, args.preview_height)
        threading.Thread(target=read_lines, args=(sys.stdin, side), daemon=True).start()
        side.start()
        loop.run()
        return

    import subprocess

    child = subprocess.Popen(
        [sys.executable, __file__, "--answerer", "--preview-width", str(args.preview_width),
         "--preview-height", str(args.preview_height)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def send(message):
        with lock:
            child.stdin.write(json.dumps(message) + "\n")
            child.stdin.flush()

    side = Side(True, send, args.preview_width, args.preview_height)
    threading.Thread(target=read_lines, args=(child.stdout, side), daemon=True).start()
    side.start()
    try:
        loop.run()
    finally:
        child.kill()


if __name__ == "__main__":
    main()
