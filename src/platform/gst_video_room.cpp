/*
 * Runs multi-party video calls on GStreamer. One shared pipeline holds the local track bins and,
 * for each connected participant, a webrtcbin with payloaders leading in and decoders leading out.
 * A room talks to a relay over a WebSocket, learns who is present and exchanges complete session
 * descriptions through it; the newcomer offers, those already there answer. GStreamer callbacks
 * run on its own threads and post their results to the interface thread, which finds the room by
 * weak pointer and the peer by sid. Negotiation waits for the audio sources, then for caps, then
 * for candidate gathering.
 */
#include "platform/gst_video_room.h"

#include "foundation/async/completion.h"
#include "foundation/async/detached.h"
#include "foundation/async/event_loop.h"
#include "foundation/log/app_log.h"
#include "platform/gst_tee_branch.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace orvo {

using Json = nlohmann::ordered_json;

namespace {

// Codes carried by VideoRoomException and by the room's failure event. kConnectFailure covers
// GStreamer, camera and relay trouble, kSignalingFailure an unreadable session description from a
// participant, and kDataTrackClosed a send that found no open channel.
constexpr int kConnectFailure = 53000;
constexpr int kSignalingFailure = 53001;
constexpr int kDataTrackClosed = 53002;
// 262144 bytes, given to the socket as the limit for a whole message and for a single frame, so an
// oversized text is refused there and does not reach the parser. A session description with its
// candidates has to fit in it.
constexpr qint64 kMaxRelayText = 256 * 1024;

// Payload numbers of this side's offers; an answer takes the offer's.
constexpr int kOpusPayload = 111;
constexpr int kVp8Payload = 96;

// The same text serves as the payloader's capsfilter and as the transceiver's codec preference.
// Both must name one payload number, which is why both are built here; opusCaps(111) contains
// payload=111.
QString opusCaps(int payload) {
    return QStringLiteral("application/x-rtp,media=audio,encoding-name=OPUS,payload=%1,clock-rate=48000")
        .arg(payload);
}
// The VP8 counterpart, with the 90 kHz clock of RTP video. It also describes the receive-only
// transceiver of a side that sends no video.
QString vp8Caps(int payload) {
    return QStringLiteral("application/x-rtp,media=video,encoding-name=VP8,payload=%1,clock-rate=90000")
        .arg(payload);
}

// The payload number the description gives `encoding` in its `media` section, or `fallback`.
int payloadIn(const GstSDPMessage* sdp, const char* media, const char* encoding, int fallback) {
    // Sections are searched in order and the first match wins; a section of another kind is
    // skipped whole. An encoding that is not listed is no error, the caller's fallback is
    // returned.
    for (guint index = 0; index < gst_sdp_message_medias_len(sdp); ++index) {
        const GstSDPMedia* section = gst_sdp_message_get_media(sdp, index);
        if (g_strcmp0(gst_sdp_media_get_media(section), media) != 0) {
            continue;
        }
        for (guint attribute = 0; attribute < gst_sdp_media_attributes_len(section); ++attribute) {
            const GstSDPAttribute* entry = gst_sdp_media_get_attribute(section, attribute);
            if (g_strcmp0(entry->key, "rtpmap") != 0 || !entry->value) {
                continue;
            }
            const QString value = QString::fromUtf8(entry->value); // "96 VP8/90000"
            const qsizetype space = value.indexOf(QLatin1Char(' '));
            // In "96 VP8/90000" the space is at 2, the name starts at 3 and the slash is expected
            // at 6. The slash test keeps a longer name with the same beginning from matching. Case
            // is ignored, since descriptions write opus as well as OPUS.
            if (space > 0 && value.mid(space + 1).startsWith(QLatin1String(encoding), Qt::CaseInsensitive) &&
                value.mid(space + 1 + qsizetype(qstrlen(encoding)), 1) == QLatin1String("/")) {
                bool ok = false;
                const int payload = value.left(space).toInt(&ok);
                // 96 to 127 is RTP's range for dynamically assigned payload numbers. Text that is
                // no number, or a number outside the range, lets the search go on.
                if (ok && payload >= 96 && payload <= 127) {
                    return payload;
                }
            }
        }
    }
    return fallback;
}

// A relay field may be absent or of another type: anything but a string becomes an empty QString
// instead of a JSON exception.
QString text(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

std::string toStd(const QString& value) {
    return value.toStdString();
}

// One counter serves all prefixes, so room-media1 may be followed by peer2. Elements of one bin
// must not share a name, or adding the second fails. The counter is atomic, so calls from several
// threads get different numbers.
QString uniqueName(const char* prefix) {
    static std::atomic<int> next{1};
    return QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(next++);
}

// Builds a bin from launch syntax. With ghostUnlinked, pads left open inside appear on the bin
// itself, so a source or payloader can be linked from outside. The result carries a floating
// reference, which the first gst_bin_add or ref_sink takes over. A refused description throws,
// with the parser's message and the description in the text.
GstElement* parseBin(const QString& description, bool ghostUnlinked) {
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.toUtf8().constData(), ghostUnlinked, &error);
    if (!bin) {
        const QString message = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown");
        g_clear_error(&error);
        throw VideoRoomException(kConnectFailure, QStringLiteral("Media pipeline refused (") + message +
                                                      QStringLiteral("): ") + description);
    }
    // The parser may return a bin and still set an error for something it recovered from; that
    // error is released here.
    g_clear_error(&error);
    return bin;
}

void removeElement(GstElement* pipeline, GstElement* element) {
    // Locked first: the pipeline may be finishing a state change on one of its
    // threads and would otherwise set the element playing again after it left,
    // then free it running (measured: a crash in the source's thread).
    gst_element_set_locked_state(element, TRUE);
    gst_element_set_state(element, GST_STATE_NULL);
    // The parent is checked because the element may not be in the pipeline: an audio bin whose
    // source is not chosen yet, or a decoder that removePeer has already taken out. Removal drops
    // the bin's reference, so a caller who uses the element afterwards needs one of its own.
    if (GST_OBJECT_PARENT(element) == GST_OBJECT(pipeline)) {
        gst_bin_remove(GST_BIN(pipeline), element);
    }
}

// The elements fed by `element`'s source pads, each with a reference the caller drops.
// A branch must stop before what feeds it: a sink waiting to preroll holds its
// streaming thread inside the upstream element, whose own stop then waits on that
// thread for ever (measured: a hang when a call ended as a peer's branch was built).
std::vector<GstElement*> downstreamOf(GstElement* element) {
    std::vector<GstElement*> out;
    GstIterator* pads = gst_element_iterate_src_pads(element);
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(pads, &item)) {
        case GST_ITERATOR_OK: {
            GstPad* pad = GST_PAD(g_value_get_object(&item));
            if (GstPad* peer = gst_pad_get_peer(pad)) {
                if (GstElement* parent = gst_pad_get_parent_element(peer)) {
                    out.push_back(parent);
                }
                gst_object_unref(peer);
            }
            // The value is reused for the next pad and has to let go of this one first.
            g_value_reset(&item);
            break;
        }
        // The pads changed during the walk, for instance because webrtcbin added one on its own
        // thread. The references collected so far are dropped and the walk starts again, so no
        // element is missed or listed twice.
        case GST_ITERATOR_RESYNC:
            for (GstElement* found : out) {
                gst_object_unref(found);
            }
            out.clear();
            gst_iterator_resync(pads);
            break;
        // The regular end and an iterator error both finish the walk with what was found so far.
        default:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
    return out;
}

// The newest decoded frame of one video branch, taken from the appsink's thread and
// handed to the interface thread; frames that arrive while one is still queued
// replace it, so a slow interface never builds a backlog.
struct FrameSlot {
    std::function<void(QImage)> deliver; // interface thread only
    // Guards pending and posted, which both threads use. posted is true while a delivery task is
    // queued that has not yet picked up its frame.
    std::mutex mutex;
    QImage pending;
    bool posted = false;
};

// Runs on the appsink's streaming thread. A task is posted only if none is waiting: if frames 1, 2
// and 3 arrive before the interface thread gets its turn, frame 1 posts the task, 2 and 3 replace
// the pending image, and the task delivers frame 3 alone.
GstFlowReturn onNewSample(GstAppSink* sink, gpointer data) {
    auto* holder = static_cast<std::shared_ptr<FrameSlot>*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) {
        return GST_FLOW_OK;
    }
    // The image wraps the decoded buffer itself: no copy per frame; the buffer goes
    // back to GStreamer when the last copy of the image is dropped.
    struct Mapped {
        GstVideoFrame frame;
        GstSample* sample;
    };
    auto* mapped = new Mapped{};
    mapped->sample = sample;
    GstVideoInfo info;
    // A sample that cannot be described or mapped is skipped with GST_FLOW_OK, because an error
    // result would stop the branch for one bad frame. Mapped has no destructor, so it and the
    // sample are released by hand on this path.
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
        !gst_video_frame_map(&mapped->frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        delete mapped;
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    // Format_RGB32 fits the BGRx that the appsinks ask for on a little-endian machine, where a
    // pixel lies in memory as blue, green, red and an unused byte. The stride is taken from the
    // frame, since rows may be padded. The cleanup function runs on whichever thread drops the
    // last copy of the image.
    QImage image(
        static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, 0)),
        GST_VIDEO_FRAME_WIDTH(&mapped->frame), GST_VIDEO_FRAME_HEIGHT(&mapped->frame),
        GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, 0), QImage::Format_RGB32,
        [](void* data) {
            auto* done = static_cast<Mapped*>(data);
            gst_video_frame_unmap(&done->frame);
            gst_sample_unref(done->sample);
            delete done;
        },
        mapped);
    const std::shared_ptr<FrameSlot> slot = *holder;
    std::lock_guard lock(slot->mutex);
    slot->pending = std::move(image);
    if (!slot->posted) {
        slot->posted = true;
        // The task holds the slot itself, so the slot is still there if the appsink has gone by
        // the time the task runs.
        postToMainLoop([slot] {
            QImage latest;
            {
                // Image and flag are taken in one step, so a frame arriving after this posts a new
                // task. Delivery happens outside the lock, so a slow receiver does not hold up the
                // streaming thread.
                std::lock_guard inner(slot->mutex);
                latest = std::move(slot->pending);
                slot->posted = false;
            }
            if (slot->deliver && !latest.isNull()) {
                slot->deliver(std::move(latest));
            }
        });
    }
    return GST_FLOW_OK;
}

// The appsink keeps a heap-allocated shared pointer to the slot and deletes it through the destroy
// callback. The slot thus lives as long as samples can arrive, whatever becomes of the view behind
// it.
void attachFrameSlot(GstElement* appsink, std::shared_ptr<FrameSlot> slot) {
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &onNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks,
                               new std::shared_ptr<FrameSlot>(std::move(slot)),
                               [](gpointer data) { delete static_cast<std::shared_ptr<FrameSlot>*>(data); });
}

// A view filled by push on the interface thread. The mirrored flag is true for the local camera
// and false for remote ones; it is just reported to the user of the view, the frames themselves
// are not flipped here.
class FrameView : public VideoView {
public:
    explicit FrameView(bool mirrored)
        : m_mirrored(mirrored) {}
    bool isMirrored() const override { return m_mirrored; }
    VideoRenderMode renderMode() const override { return VideoRenderMode::balanced; }
    void push(QImage image) { m_frames.add(std::move(image)); }

private:
    bool m_mirrored;
};

// A slot that feeds a view the interface thread owns, and remembers the latest frame
// for a view attached later.
std::shared_ptr<FrameSlot> slotFor(const std::shared_ptr<FrameView>& view) {
    auto slot = std::make_shared<FrameSlot>();
    // Weak, because the appsink keeps the slot alive and the slot must not keep the view. Once the
    // view's last owner is gone, frames end here.
    slot->deliver = [weak = std::weak_ptr<FrameView>(view)](QImage image) {
        if (auto target = weak.lock()) {
            target->push(std::move(image));
        }
    };
    return slot;
}

} // namespace

// The one pipeline that holds the local tracks and every peer connection.
struct GstVideoRoom::Engine {
    // The pipeline is set playing while it is still empty; what joins later through add is brought
    // up to that state one by one. The options are a copy made when the engine is created.
    explicit Engine(const GstVideoRoomOptions& options_)
        : options(options_) {
        pipeline = gst_pipeline_new(toStd(uniqueName("room-media")).c_str());
        GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
        // Runs on whichever thread posts the message. Returning GST_BUS_DROP keeps messages out of
        // the bus queue, which nothing here reads, and obliges the handler to release the message
        // itself. The error texts are copied before that, since the log call runs later on the
        // interface thread.
        gst_bus_set_sync_handler(
            bus,
            [](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
                if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_LATENCY) {
                    // Live branches join a playing pipeline: its latency must follow them.
                    auto* pipeline = GST_BIN(gst_object_ref(data));
                    // The reference taken above keeps the pipeline valid until this task has run,
                    // even if the engine is destroyed in between.
                    postToMainLoop([pipeline] {
                        gst_bin_recalculate_latency(pipeline);
                        gst_object_unref(pipeline);
                    });
                } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                    GError* error = nullptr;
                    gchar* debug = nullptr;
                    gst_message_parse_error(message, &error, &debug);
                    const QString source = QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)));
                    // The details say why a stream stopped ("not-negotiated", "not-linked").
                    QString text = error ? QString::fromUtf8(error->message) : QString();
                    if (debug) {
                        text += QStringLiteral(" (") + QString::fromUtf8(debug) + QLatin1Char(')');
                    }
                    g_clear_error(&error);
                    g_free(debug);
                    postToMainLoop([source, text] {
                        AppLog::warn(QStringLiteral("Video room media error in ") + source,
                                     LogError::fromText(text));
                    });
                }
                gst_message_unref(message);
                return GST_BUS_DROP;
            },
            pipeline, nullptr);
        gst_object_unref(bus);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    // GStreamer requires the NULL state before the last reference goes; reaching it also stops the
    // streaming threads.
    ~Engine() {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    // Takes over a floating reference. The state has to be synchronised by hand, since an element
    // added to a playing bin stays in its own state and would pass no data.
    void add(GstElement* element) {
        gst_bin_add(GST_BIN(pipeline), element);
        gst_element_sync_state_with_parent(element);
    }

    GstVideoRoomOptions options;
    GstElement* pipeline = nullptr;
};

namespace {

using Engine = GstVideoRoom::Engine;

// What the microphone check found, handed from GStreamer's threads to the track once.
struct MicrophoneCheck {
    std::atomic<bool> reported{false};
    std::function<void(bool works, QString why)> deliver; // interface thread only
};

// Callable from any thread. The exchange lets the first report through and no other: if sound is
// heard and an error follows, the error changes nothing. When deliver has been emptied, as
// stopMicrophoneCheck does, a report still in the queue has no effect.
void reportMicrophone(const std::shared_ptr<MicrophoneCheck>& check, bool works, QString why) {
    if (check->reported.exchange(true)) {
        return;
    }
    postToMainLoop([check, works, why = std::move(why)] {
        if (check->deliver) {
            check->deliver(works, why);
        }
    });
}

// The local microphone as one Opus stream shared by the peers. The bin is built without a source
// and stays outside the pipeline until the microphone check has an outcome; settle then plugs in
// the microphone or silence and starts it. Peers tap the tee at its end, which may run with no
// branch linked.
class GstAudioTrack : public LocalAudioTrack {
public:
    GstAudioTrack(std::shared_ptr<Engine> engine, bool enabled, QString name)
        : m_engine(std::move(engine))
        , m_name(std::move(name))
        , m_enabled(enabled) {
        // Owned here as well: it joins the pipeline only once its source is chosen.
        m_bin = GST_ELEMENT(gst_object_ref_sink(
            parseBin(QStringLiteral("audioconvert name=convert ! audioresample ! volume name=volume ! "
                                    "opusenc ! tee name=tee allow-not-linked=true"),
                     false)));
        // Applied before the source exists, so a track created disabled is muted from its first
        // buffer.
        applyEnabled();
        startMicrophoneCheck();
    }
    // The check is stopped first, since its callbacks hold this object's address. The bin may not
    // have joined the pipeline yet; the reference taken in the constructor is given back in either
    // case.
    ~GstAudioTrack() override {
        stopMicrophoneCheck();
        // A room still waiting for this source goes on and finds itself gone.
        m_settled.complete();
        removeElement(m_engine->pipeline, m_bin);
        gst_object_unref(m_bin);
    }

    QString name() const override { return m_name; }
    bool isEnabled() const override { return m_enabled; }
    bool hasMicrophone() const override { return m_microphone; }
    // Mutes instead of stopping: buffers go on flowing as silence, so the stream and its
    // negotiation are untouched. Rooms register as listeners and pass the new state to the relay.
    Task<void> enable(bool enabled) override {
        m_enabled = enabled;
        applyEnabled();
        for (const auto& [id, listener] : m_listeners) {
            listener(enabled);
        }
        co_return;
    }

    // Completes once the branch has its source, the microphone or silence, and plays.
    Completion<> settled() const { return m_settled; }
    GstElement* bin() const { return m_bin; }
    // Ids start at 1 and are not reused, so a stale id cannot remove a newer listener.
    int listen(std::function<void(bool)> listener) {
        m_listeners[++m_nextListener] = std::move(listener);
        return m_nextListener;
    }
    void unlisten(int id) { m_listeners.erase(id); }

private:
    // The microphone plays alone first, in a pipeline of its own, until its first sound.
    // A source that cannot give any (no device; or one that opens and fails only once
    // playing, as an OpenAL source without a device does) would otherwise hold every
    // peer's negotiation, which waits for the audio's caps: the room would connect and
    // carry nothing, not even the data track.
    void startMicrophoneCheck() {
        GstElement* source = parseBin(m_engine->options.audioSource, true);
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        // With async off the sink does not hold the state change until a first buffer arrives, and
        // with sync off it does not wait for the clock.
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        m_check = std::make_shared<MicrophoneCheck>();
        m_check->deliver = [this](bool works, const QString& why) { settle(works, why); };
        m_checkPipeline = gst_pipeline_new(toStd(uniqueName("microphone-check")).c_str());
        gst_bin_add_many(GST_BIN(m_checkPipeline), source, sink, nullptr);
        // This failure and the one below are reported through the main loop and not by calling
        // settle, so the track settles in a later turn, after its constructor has returned. They
        // need no timer, as the outcome is already queued.
        if (!gst_element_link(source, sink)) {
            reportMicrophone(m_check, false, QStringLiteral("the source has no output"));
            return;
        }
        GstPad* input = gst_element_get_static_pad(sink, "sink");
        // One buffer is proof enough, and the probe then removes itself. Its content is not looked
        // at, so a microphone in a quiet room, or one that delivers zeros, counts as working.
        gst_pad_add_probe(
            input, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
                reportMicrophone(*static_cast<std::shared_ptr<MicrophoneCheck>*>(data), true, {});
                return GST_PAD_PROBE_REMOVE;
            },
            new std::shared_ptr<MicrophoneCheck>(m_check),
            [](gpointer data) { delete static_cast<std::shared_ptr<MicrophoneCheck>*>(data); });
        gst_object_unref(input);
        GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(m_checkPipeline));
        // An error posted by any element of the check ends it, with that message as the reason for
        // the log. Other messages are dropped.
        gst_bus_set_sync_handler(
            bus,
            [](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
                if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                    GError* error = nullptr;
                    gst_message_parse_error(message, &error, nullptr);
                    const QString why = error ? QString::fromUtf8(error->message) : QString();
                    g_clear_error(&error);
                    reportMicrophone(*static_cast<std::shared_ptr<MicrophoneCheck>*>(data), false, why);
                }
                gst_message_unref(message);
                return GST_BUS_DROP;
            },
            new std::shared_ptr<MicrophoneCheck>(m_check),
            [](gpointer data) { delete static_cast<std::shared_ptr<MicrophoneCheck>*>(data); });
        gst_object_unref(bus);
        if (gst_element_set_state(m_checkPipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            reportMicrophone(m_check, false, QStringLiteral("the source cannot start"));
            return;
        }
        // Covers a source that gives neither a buffer nor an error. The timer fires on the
        // interface thread and can call settle directly; settle ignores whichever outcome comes
        // second.
        m_wait = std::make_unique<QTimer>();
        m_wait->setSingleShot(true);
        QObject::connect(m_wait.get(), &QTimer::timeout, [this] {
            settle(false, QStringLiteral("no sound within ") +
                              QString::number(m_engine->options.microphoneWait.count()) +
                              QStringLiteral(" ms"));
        });
        m_wait->start(m_engine->options.microphoneWait);
    }

    // Frees the device before the call's own source opens it again.
    void stopMicrophoneCheck() {
        m_wait.reset();
        if (m_check) {
            // Emptied as well as released, because a queued task or a GStreamer callback may still
            // share the check. Its report would otherwise call into a track that has settled
            // already or been destroyed.
            m_check->deliver = nullptr;
            m_check.reset();
        }
        if (m_checkPipeline) {
            gst_element_set_state(m_checkPipeline, GST_STATE_NULL);
            gst_object_unref(m_checkPipeline);
            m_checkPipeline = nullptr;
        }
    }

    // Chooses the source once, on the interface thread. The order matters: the check must let go
    // of the device before plugSource opens it again, the bin joins the pipeline with its source
    // already linked, and completion comes last, because it lets waiting rooms build peers on this
    // bin.
    void settle(bool works, const QString& why) {
        if (m_settled.isCompleted()) {
            return;
        }
        stopMicrophoneCheck();
        // A check that succeeded does not guarantee that the source can be built and linked a
        // second time. If that fails, silence takes over just as after a failed check.
        m_microphone = works && plugSource(m_engine->options.audioSource);
        if (!m_microphone) {
            AppLog::warn(QStringLiteral("No microphone could be started (") + why +
                         QStringLiteral("); the call sends silence in its place"));
            // A live source, so the silence is paced like a microphone. Buffers keep coming, and
            // with them the caps that each peer's negotiation waits for.
            plugSource(QStringLiteral("audiotestsrc is-live=true wave=silence"));
        }
        m_engine->add(m_bin);
        m_settled.complete();
    }

    // Reports failure through its result instead of throwing, so settle can fall back. A source
    // that does not link is taken out again, which leaves the converter's input free for the next
    // one. No state change is needed, because the bin is not in the pipeline yet.
    bool plugSource(const QString& description) {
        GstElement* source = nullptr;
        try {
            source = parseBin(description, true);
        } catch (const VideoRoomException&) {
            return false;
        }
        gst_bin_add(GST_BIN(m_bin), source);
        GstElement* convert = gst_bin_get_by_name(GST_BIN(m_bin), "convert");
        const bool linked = gst_element_link(source, convert);
        gst_object_unref(convert);
        if (!linked) {
            gst_bin_remove(GST_BIN(m_bin), source);
        }
        return linked;
    }

    void applyEnabled() {
        GstElement* volume = gst_bin_get_by_name(GST_BIN(m_bin), "volume");
        g_object_set(volume, "mute", m_enabled ? FALSE : TRUE, nullptr);
        gst_object_unref(volume);
    }

    std::shared_ptr<Engine> m_engine;
    QString m_name;
    bool m_enabled;
    // Stays true until settle finds otherwise, so hasMicrophone answers yes while the check is
    // still running.
    bool m_microphone = true;
    GstElement* m_bin = nullptr;
    GstElement* m_checkPipeline = nullptr;
    std::shared_ptr<MicrophoneCheck> m_check;
    std::unique_ptr<QTimer> m_wait;
    Completion<> m_settled;
    std::map<int, std::function<void(bool)>> m_listeners;
    int m_nextListener = 0;
};

class GstVideoTrack;

// Remembers the chosen camera and passes a switch on to the track that shows it. The track shares
// ownership of the capturer and detaches in its destructor, so the plain pointer back does not
// outlive the track.
class GstCapturer : public CameraCapturer {
public:
    GstCapturer(std::function<std::vector<GstCameraDevice>()> cameras, GstCameraDevice device)
        : m_cameras(std::move(cameras))
        , m_device(std::move(device)) {}
    CameraSource source() const override { return m_device.source; }
    Task<void> switchCamera(CameraSource source) override;
    const GstCameraDevice& device() const { return m_device; }
    void attach(GstVideoTrack* track) { m_track = track; }
    // Compared first: if a newer track has attached since, the end of the older one leaves that
    // link in place.
    void detach(GstVideoTrack* track) {
        if (m_track == track) {
            m_track = nullptr;
        }
    }

private:
    std::function<std::vector<GstCameraDevice>()> m_cameras;
    GstCameraDevice m_device;
    GstVideoTrack* m_track = nullptr;
};

// No UPnP port mapping: media goes through the room's relay, and a clinical client has
// no business asking the network's gateway to open ports for it. libnice asks by default,
// with an SSDP search sent to the local network at every call.
void disableUpnp(GstElement* webrtc) {
    GstObject* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice) {
        return;
    }
    // Both properties are looked up before use, since the class of the ICE agent can differ
    // between GStreamer installations and reading an absent property draws a warning. g_object_get
    // hands out references, which are released below.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
        GObject* agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp")) {
            g_object_set(agent, "upnp", FALSE, nullptr);
        }
        if (agent) {
            g_object_unref(agent);
        }
    }
    gst_object_unref(ice);
}

// The local camera, encoded once in VP8 for the peers to share, with a small unencoded preview
// beside it. The first tee splits the raw picture. The valve sits on the encoder's side, so
// pausing the track stops what is sent while the preview goes on. The second tee, behind the
// encoder, is where linkTrack attaches a peer.
class GstVideoTrack : public LocalVideoTrack {
public:
    GstVideoTrack(std::shared_ptr<Engine> engine, bool enabled, std::shared_ptr<GstCapturer> capturer,
                  QString name)
        : m_engine(std::move(engine))
        , m_capturer(std::move(capturer))
        , m_name(std::move(name))
        , m_enabled(enabled)
        , m_view(std::make_shared<FrameView>(true)) {
        const GstVideoRoomOptions& options = m_engine->options;
        const QString raw = QStringLiteral("video/x-raw,width=%1,height=%2,framerate=%3/1")
                                .arg(options.width)
                                .arg(options.height)
                                .arg(options.framesPerSecond);
        // Scaled first, so the colour conversion works on the small picture.
        const int previewHeight = std::clamp(options.previewHeight, 2, options.height) & ~1;
        // Both sizes are made even, with 2 as the least, and the width follows the picture's
        // proportions. For a 640 by 360 picture and a preview height of 101, the height becomes
        // 100 and the width 640 * 100 / 360 = 177, then 176.
        const int previewWidth = std::max(2, options.width * previewHeight / options.height) & ~1;
        // The identity joins the segments of successive cameras into one, so replacing the source
        // does not upset the elements behind it. The leaky queues drop their oldest buffers when
        // full: a slow encoder or preview loses frames and does not hold up the camera. The
        // encoder's tee tolerates having no peer linked.
        m_bin = parseBin(
            QStringLiteral(
                "identity name=convert single-segment=true ! videoconvert ! videoscale ! videorate ! %1 ! "
                "tee name=raw "
                "raw. ! queue leaky=downstream max-size-buffers=2 ! valve name=valve ! "
                "vp8enc name=encoder deadline=1 cpu-used=8 keyframe-max-dist=30 target-bitrate=600000 "
                "error-resilient=partitions ! tee name=tee allow-not-linked=true "
                "raw. ! queue leaky=downstream max-size-buffers=1 ! videoscale ! "
                "video/x-raw,width=%2,height=%3,pixel-aspect-ratio=1/1 ! videoconvert ! "
                "video/x-raw,format=BGRx ! appsink name=view sync=false max-buffers=1 drop=true")
                .arg(raw)
                .arg(previewWidth)
                .arg(previewHeight),
            false);
        GstElement* appsink = gst_bin_get_by_name(GST_BIN(m_bin), "view");
        attachFrameSlot(appsink, slotFor(m_view));
        gst_object_unref(appsink);
        // The camera is linked while the bin is still outside the pipeline, so the bin starts
        // complete. attach comes last: if an earlier step throws, the capturer has not been given
        // the address of a track that was not finished.
        setSource(m_capturer->device().element);
        applyEnabled();
        m_engine->add(m_bin);
        m_capturer->attach(this);
    }
    ~GstVideoTrack() override {
        m_capturer->detach(this);
        removeElement(m_engine->pipeline, m_bin);
    }

    QString name() const override { return m_name; }
    bool isEnabled() const override { return m_enabled; }
    // The listeners matter to the other side: a closed valve sends no notice of its own, so the
    // room tells the relay that the picture is paused.
    Task<void> enable(bool enabled) override {
        m_enabled = enabled;
        applyEnabled();
        for (const auto& [id, listener] : m_listeners) {
            listener(enabled);
        }
        co_return;
    }
    std::shared_ptr<CameraCapturer> capturer() const override { return m_capturer; }

    // Replaces the camera element; the rest of the branch keeps running.
    void setSource(const QString& element) {
        // Parsed before the old camera is touched, so a description that GStreamer refuses throws
        // here and leaves the running source in place.
        GstElement* source = parseBin(element, true);
        if (m_source) {
            // Locked before it stops, like any element leaving a playing pipeline: a state
            // change the pipeline finishes on its own thread (a branch added as the camera
            // switches) would set it playing again, and the bin would free it running.
            removeElement(m_bin, m_source);
        }
        m_source = source;
        gst_bin_add(GST_BIN(m_bin), m_source);
        GstElement* convert = gst_bin_get_by_name(GST_BIN(m_bin), "convert");
        const bool linked = gst_element_link(m_source, convert);
        gst_object_unref(convert);
        if (!linked) {
            throw VideoRoomException(kConnectFailure,
                                     QStringLiteral("Camera element cannot feed video: ") + element);
        }
        // Brings the new camera to the state of its bin. During construction the bin is not
        // running yet, and Engine::add starts the two together.
        gst_element_sync_state_with_parent(m_source);
    }

    GstElement* bin() const { return m_bin; }
    std::shared_ptr<FrameView> view() const { return m_view; }
    int listen(std::function<void(bool)> listener) {
        m_listeners[++m_nextListener] = std::move(listener);
        return m_nextListener;
    }
    void unlisten(int id) { m_listeners.erase(id); }

    // A receiver shows nothing until a key frame: after a pause, or when it starts to receive.
    void requestKeyFrame() {
        // The event enters at the encoder's source pad, as if a receiver had sent it, and
        // GST_CLOCK_TIME_NONE asks for the key frame as soon as possible. Otherwise the next
        // regular one may be 30 frames away, two seconds at 15 frames per second. The encoder is
        // shared, so the key frame goes to the other peers as well.
        GstElement* encoder = gst_bin_get_by_name(GST_BIN(m_bin), "encoder");
        GstPad* pad = gst_element_get_static_pad(encoder, "src");
        gst_pad_send_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
        gst_object_unref(pad);
        gst_object_unref(encoder);
    }

private:
    void applyEnabled() {
        GstElement* valve = gst_bin_get_by_name(GST_BIN(m_bin), "valve");
        g_object_set(valve, "drop", m_enabled ? FALSE : TRUE, nullptr);
        gst_object_unref(valve);
        // Pausing asks for no key frame, since the closed valve gives the encoder nothing to
        // encode.
        if (m_enabled) {
            requestKeyFrame();
        }
    }

    std::shared_ptr<Engine> m_engine;
    std::shared_ptr<GstCapturer> m_capturer;
    QString m_name;
    bool m_enabled;
    std::shared_ptr<FrameView> m_view;
    GstElement* m_bin = nullptr;
    GstElement* m_source = nullptr;
    std::map<int, std::function<void(bool)>> m_listeners;
    int m_nextListener = 0;
};

Task<void> GstCapturer::switchCamera(CameraSource source) {
    // The list is fetched again at each switch, so the choice is not tied to the cameras found
    // when the capturer was created.
    for (const GstCameraDevice& device : m_cameras()) {
        if (device.source.cameraId == source.cameraId) {
            if (m_track) {
                m_track->setSource(device.element);
            }
            // Recorded after setSource has succeeded, so if that throws, source() still names the
            // former camera. Without an attached track the choice is just recorded, and the next
            // track created with this capturer starts with it.
            m_device = device;
            co_return;
        }
    }
    throw VideoRoomException(kConnectFailure, QStringLiteral("Unknown camera: ") + source.cameraId);
}

// Sends texts through one outgoing channel per peer, keyed by the participant's sid. The class
// owns one reference to each channel and gives it back on replacement, removal or destruction.
// Incoming texts take another way, through GstRemoteDataTrack.
class GstDataTrack : public LocalDataTrack {
public:
    explicit GstDataTrack(DataTrackOptions options)
        : m_options(std::move(options)) {}
    ~GstDataTrack() override {
        for (auto& [key, channel] : m_channels) {
            g_object_unref(channel);
        }
    }
    DataTrackOptions options() const override { return m_options; }
    Task<void> send(QString message) override {
        const QByteArray utf8 = message.toUtf8();
        int sent = 0;
        // Channels that are not open are passed over, and the message is not kept for them. With
        // three peers of which one is still connecting, two get the text and the call succeeds. It
        // throws when not one channel is open, which includes a room without peers.
        for (const auto& [key, channel] : m_channels) {
            GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
            g_object_get(channel, "ready-state", &state, nullptr);
            if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
                g_signal_emit_by_name(channel, "send-string", utf8.constData());
                ++sent;
            }
        }
        if (sent == 0) {
            throw VideoRoomException(kDataTrackClosed, QStringLiteral("The data track has no open channel"));
        }
        co_return;
    }
    void addChannel(const QString& peer, GstWebRTCDataChannel* channel) {
        // Releases the reference to a former channel of the same peer, which a plain overwrite
        // would lose.
        removeChannel(peer);
        m_channels[peer] = channel;
    }
    void removeChannel(const QString& peer) {
        if (const auto it = m_channels.find(peer); it != m_channels.end()) {
            g_object_unref(it->second);
            m_channels.erase(it);
        }
    }

private:
    DataTrackOptions m_options;
    std::map<QString, GstWebRTCDataChannel*> m_channels;
};

// Ties the ids of a remote stream to the view that shows it; onRemoteVideo points the decoder's
// frame slot at that view.
class GstRemoteVideoTrack : public RemoteVideoTrack {
public:
    GstRemoteVideoTrack(QString sid, QString name)
        : m_sid(std::move(sid))
        , m_name(std::move(name))
        , m_view(std::make_shared<FrameView>(false)) {}
    QString sid() const override { return m_sid; }
    QString name() const override { return m_name; }
    std::shared_ptr<FrameView> view() const { return m_view; }

private:
    QString m_sid;
    QString m_name;
    std::shared_ptr<FrameView> m_view;
};

// The receiving end of a peer's channel: onDataText queues each text, and push hands it to the
// listeners of m_messages on the interface thread.
class GstRemoteDataTrack : public RemoteDataTrack {
public:
    GstRemoteDataTrack(QString sid, QString name)
        : m_sid(std::move(sid))
        , m_name(std::move(name)) {}
    QString sid() const override { return m_sid; }
    QString name() const override { return m_name; }
    void push(QString message) { m_messages.add(std::move(message)); }

private:
    QString m_sid;
    QString m_name;
};

// What the room knows of one remote participant. A video publication can exist before its track:
// the relay's description announces it, and videoSubscribed fills in the track once a decoded
// stream is there.
class GstRemoteParticipant : public RemoteParticipant {
public:
    GstRemoteParticipant(QString identity, QString sid, const Json& tracks)
        : m_identity(std::move(identity))
        , m_sid(std::move(sid)) {
        // A participant with the sid P7 gets the track sid MTP7-video. onRemoteVideo builds the
        // same text for the track itself, so the two have to change together. A missing enabled
        // field counts as enabled.
        if (tracks.contains("video") && tracks["video"].is_object()) {
            RemoteVideoTrackPublication publication;
            publication.trackSid = QStringLiteral("MT") + m_sid + QStringLiteral("-video");
            publication.trackName = text(tracks["video"].value("name", Json()));
            publication.isTrackEnabled = tracks["video"].value("enabled", true);
            m_video = publication;
        }
    }
    QString identity() const override { return m_identity; }
    QString sid() const override { return m_sid; }
    std::vector<RemoteVideoTrackPublication> videoTrackPublications() const override {
        return m_video ? std::vector{*m_video} : std::vector<RemoteVideoTrackPublication>{};
    }

    void videoSubscribed(std::shared_ptr<GstRemoteVideoTrack> track) {
        // A stream can come from a participant whose description listed no video. The publication
        // is then made here and announced before the subscription, so listeners do not hear of a
        // subscription to something unpublished.
        const bool published = m_video.has_value();
        if (!m_video) {
            m_video = RemoteVideoTrackPublication{
                QStringLiteral("MT") + m_sid + QStringLiteral("-video"), {}, true, {}};
        }
        m_video->track = std::move(track);
        if (!published) {
            m_videoTrackPublished.add(*m_video);
        }
        m_videoTrackSubscribed.add(*m_video);
    }
    void videoEnabled(bool enabled) {
        // A report that repeats the known state raises no event, and neither does one for a
        // participant without video.
        if (!m_video || m_video->isTrackEnabled == enabled) {
            return;
        }
        m_video->isTrackEnabled = enabled;
        (enabled ? m_videoTrackEnabled : m_videoTrackDisabled).add(*m_video);
    }
    void dataSubscribed(RemoteDataTrackPublication publication) {
        m_dataTrackSubscribed.add(std::move(publication));
    }
    std::shared_ptr<GstRemoteVideoTrack> videoTrack() const {
        return m_video ? std::static_pointer_cast<GstRemoteVideoTrack>(m_video->track) : nullptr;
    }

private:
    QString m_identity;
    QString m_sid;
    std::optional<RemoteVideoTrackPublication> m_video;
};

// Plain data that GstRoom writes directly: the publications in its constructor, sid and identity
// when the relay confirms the join. Both ids are empty until then.
class GstLocalParticipant : public LocalParticipant {
public:
    QString identity() const override { return m_identity; }
    QString sid() const override { return m_sid; }
    std::vector<LocalAudioTrackPublication> audioTrackPublications() const override { return m_audio; }
    std::vector<LocalVideoTrackPublication> videoTrackPublications() const override { return m_video; }
    std::vector<LocalDataTrackPublication> dataTrackPublications() const override { return m_data; }

    QString m_identity;
    QString m_sid;
    std::vector<LocalAudioTrackPublication> m_audio;
    std::vector<LocalVideoTrackPublication> m_video;
    std::vector<LocalDataTrackPublication> m_data;
};

class GstRoom;

// What a GStreamer callback needs to find its peer again on the interface thread.
struct PeerRef {
    // Weak, so a callback waiting in GStreamer or in the queue does not keep the room alive. The
    // peer is named by sid and looked up on arrival, because it may have been removed while the
    // task was queued.
    std::weak_ptr<GstRoom> room;
    QString sid;
};

// Has the signature of a closure notify: GObject calls it when the signal handler is released,
// which frees the PeerRef that was given to that handler.
void deletePeerRef(gpointer data, GClosure*) {
    delete static_cast<PeerRef*>(data);
}

// Whether a peer takes media yet, read on the encoders' threads. Until its connection
// is up, webrtcbin holds whatever is pushed into it (before negotiation, and until DTLS
// has its keys), which would hold the shared encoders and so every other peer's media.
struct SendGate {
    std::atomic<bool> open{false};
};

struct GateContext {
    // A share of its own, so the handler can still write the gate after the Peer has been erased.
    std::shared_ptr<SendGate> gate;
    PeerRef ref;
};

// One call, whose state belongs to the interface thread. m_remote holds the participants and
// m_peers the connections, both keyed by sid; a participant has no peer until its offer arrives,
// if it is the one to offer. An offerer goes from createPeer through proceed to createOffer, the
// answering side through setRemote and onRemoteSet; both then meet in onOfferCreated and
// maybeSendDescription. teardown ends the call, whichever way it finishes.
class GstRoom : public Room {
public:
    GstRoom(std::shared_ptr<Engine> engine, ConnectOptions options)
        : m_engine(std::move(engine))
        , m_options(std::move(options))
        , m_local(std::make_shared<GstLocalParticipant>()) {
        for (const auto& track : m_options.audioTracks) {
            m_local->m_audio.push_back({track});
        }
        for (const auto& track : m_options.videoTracks) {
            m_local->m_video.push_back({track});
        }
        for (const auto& track : m_options.dataTracks) {
            m_local->m_data.push_back({track});
        }
    }
    // Because teardown also runs from here, neither it nor removePeer may call self():
    // shared_from_this does not work during destruction.
    ~GstRoom() override { teardown(); }

    QString sid() const override { return m_sid; }
    QString name() const override { return m_options.roomName; }
    std::shared_ptr<LocalParticipant> localParticipant() const override { return m_local; }
    std::vector<std::shared_ptr<RemoteParticipant>> remoteParticipants() const override {
        std::vector<std::shared_ptr<RemoteParticipant>> list;
        for (const auto& participant : m_remoteOrder) {
            list.push_back(participant);
        }
        return list;
    }
    Task<void> disconnect() override {
        // The leave message is flushed now, since teardown aborts the socket and would discard
        // text still in its buffer.
        if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState) {
            sendRelay(Json{{"type", "leave"}});
            m_socket->flush();
        }
        teardown();
        co_return;
    }
    void dispose() override { teardown(); }

    // Joins once every audio track has its source, the microphone or silence: a peer built
    // before would wait for audio caps that may never come. Until then the room raises
    // nothing, so its caller, who gets it at once from `connect`, hears every event.
    void start(const GstVideoRoomOptions& layerOptions) {
        std::vector<Completion<>> pending;
        for (const auto& track : m_options.audioTracks) {
            if (auto gst = std::dynamic_pointer_cast<GstAudioTrack>(track)) {
                if (!gst->settled().isCompleted()) {
                    pending.push_back(gst->settled());
                }
            }
        }
        if (pending.empty()) {
            open(layerOptions);
            return;
        }
        // Room, sources and options are passed as parameters and not captured: a coroutine copies
        // its parameters into its frame, while the lambda object itself is gone after the first
        // suspension. The room is held weakly, so the wait does not prolong its life, and a room
        // closed in the meantime is not opened.
        runDetached(
            [](std::weak_ptr<GstRoom> weak, std::vector<Completion<>> sources,
               GstVideoRoomOptions options) -> Task<> {
                for (const Completion<>& source : sources) {
                    co_await source;
                }
                if (auto room = weak.lock(); room && !room->m_closed) {
                    room->open(options);
                }
            }(self(), std::move(pending), layerOptions),
            QStringLiteral("Opening the video room failed"));
    }

    void open(const GstVideoRoomOptions& layerOptions) {
        QUrl url(layerOptions.relayUrl);
        QUrlQuery query(url);
        query.addQueryItem(QStringLiteral("token"), m_options.accessToken);
        url.setQuery(query);
        m_socket = std::make_unique<QWebSocket>();
        m_socket->setMaxAllowedIncomingMessageSize(quint64(kMaxRelayText));
        m_socket->setMaxAllowedIncomingFrameSize(quint64(kMaxRelayText));
        QWebSocket* socket = m_socket.get();
        // The room owns the socket, so handlers that held the room strongly would form a cycle and
        // keep both alive.
        const std::weak_ptr<GstRoom> weak = self();
        const QList<QSslCertificate> pinned = layerOptions.pinnedCertificates;
        // When the usual certificate check fails, the connection goes on only if the relay
        // presented one of the pinned certificates. With an empty list the errors stand and the
        // connection fails.
        QObject::connect(socket, &QWebSocket::sslErrors, socket, [socket, pinned](const QList<QSslError>&) {
            if (pinned.contains(socket->sslConfiguration().peerCertificate())) {
                socket->ignoreSslErrors();
            }
        });
        QObject::connect(socket, &QWebSocket::connected, socket, [weak] {
            if (auto room = weak.lock()) {
                room->onRelayOpen();
            }
        });
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [weak](const QString& message) {
            if (auto room = weak.lock()) {
                room->onRelayText(message);
            }
        });
        QObject::connect(socket, &QWebSocket::disconnected, socket, [weak] {
            // Not inside the socket's own signal: the handler may destroy it.
            postToMainLoop([weak] {
                if (auto room = weak.lock()) {
                    room->onRelayClosed();
                }
            });
        });
        // Reports each pause and resume to the relay. sendRelay drops changes made before the
        // socket is connected, but onRelayOpen reads the state at that moment for the join
        // message, so the relay still learns the latest one. The ids are kept for teardown, and
        // m_options keeps the tracks behind the raw pointers alive.
        for (const auto& track : m_options.audioTracks) {
            if (auto gst = std::dynamic_pointer_cast<GstAudioTrack>(track)) {
                m_trackListeners.push_back({gst.get(), gst->listen([weak](bool enabled) {
                                                if (auto room = weak.lock()) {
                                                    room->sendRelay(Json{{"type", "track"},
                                                                         {"kind", "audio"},
                                                                         {"enabled", enabled}});
                                                }
                                            })});
            }
        }
        for (const auto& track : m_options.videoTracks) {
            if (auto gst = std::dynamic_pointer_cast<GstVideoTrack>(track)) {
                m_videoListeners.push_back({gst.get(), gst->listen([weak](bool enabled) {
                                                if (auto room = weak.lock()) {
                                                    room->sendRelay(Json{{"type", "track"},
                                                                         {"kind", "video"},
                                                                         {"enabled", enabled}});
                                                }
                                            })});
            }
        }
        socket->open(url);
    }

    // GStreamer callbacks, queued here from webrtcbin's threads.
    void onOfferCreated(const QString& peer, GstWebRTCSessionDescription* offer) {
        // Takes this side's answer as well as its offer, and owns the description passed in.
        // Setting it as the local description lets webrtcbin gather candidates. It is not sent
        // from here unless gathering has already ended.
        Peer* p = find(peer);
        if (!p) {
            gst_webrtc_session_description_free(offer);
            return;
        }
        g_signal_emit_by_name(p->webrtc, "set-local-description", offer, nullptr);
        gst_webrtc_session_description_free(offer);
        p->localSet = true;
        maybeSendDescription(peer);
    }
    void onRemoteSet(const QString& peer) {
        Peer* p = find(peer);
        // For the offering side the exchange ends once the answer is set. The answering side now
        // has the offer in place, which webrtcbin needs before it can create an answer.
        if (!p || p->offerer) {
            return;
        }
        GstPromise* promise = gst_promise_new_with_change_func(
            [](GstPromise* answerPromise, gpointer data) {
                // Runs once the promise has been settled, so the wait returns at once.
                // gst_structure_get gives a copy that outlives the promise. The copy travels
                // through the queue as a bare pointer, so each way through the task must free it
                // or pass it to an owner.
                const PeerRef ref = *static_cast<PeerRef*>(data);
                GstWebRTCSessionDescription* answer = nullptr;
                if (gst_promise_wait(answerPromise) == GST_PROMISE_RESULT_REPLIED) {
                    gst_structure_get(gst_promise_get_reply(answerPromise), "answer",
                                      GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
                }
                gst_promise_unref(answerPromise);
                postToMainLoop([ref, answer] {
                    auto room = ref.room.lock();
                    if (!room || !answer) {
                        if (answer) {
                            gst_webrtc_session_description_free(answer);
                        }
                        return;
                    }
                    room->onOfferCreated(ref.sid, answer);
                });
            },
            new PeerRef{self(), peer}, [](gpointer data) { delete static_cast<PeerRef*>(data); });
        g_signal_emit_by_name(p->webrtc, "create-answer", nullptr, promise);
    }
    void onGatheringComplete(const QString& peer) {
        if (Peer* p = find(peer)) {
            // Candidates are not sent singly: the description waits for the complete set, so one
            // message from each side is enough.
            p->gathered = true;
            maybeSendDescription(peer);
        }
    }
    void onRemoteVideo(const QString& peer, std::shared_ptr<FrameSlot> slot) {
        // Until deliver is set here, frames that reach the slot are discarded by the task
        // onNewSample posts. That task runs on this thread too, so deliver needs no lock.
        auto participant = m_remote.find(peer);
        if (participant == m_remote.end()) {
            return;
        }
        auto track = std::make_shared<GstRemoteVideoTrack>(
            QStringLiteral("MT") + peer + QStringLiteral("-video"), QString());
        const std::shared_ptr<FrameView> view = track->view();
        slot->deliver = [weak = std::weak_ptr<FrameView>(view)](QImage image) {
            if (auto target = weak.lock()) {
                target->push(std::move(image));
            }
        };
        participant->second->videoSubscribed(track);
    }
    void onDataChannel(const QString& peer, GstWebRTCDataChannel* channel) {
        auto participant = m_remote.find(peer);
        // The channel arrives with a reference. It is released at once if the participant or the
        // peer has gone; otherwise remoteData keeps it until removePeer.
        if (participant == m_remote.end() || !find(peer)) {
            g_object_unref(channel);
            return;
        }
        gchar* label = nullptr;
        g_object_get(channel, "label", &label, nullptr);
        const QString name = QString::fromUtf8(label ? label : "");
        g_free(label);
        auto track =
            std::make_shared<GstRemoteDataTrack>(QStringLiteral("MT") + peer + QStringLiteral("-data"), name);
        // Stored before the announcement, because onDataText finds the track through this list.
        find(peer)->remoteData.push_back({track, channel});
        participant->second->dataSubscribed(RemoteDataTrackPublication{track->sid(), name, track});
    }
    // Connected on the thread that announces the channel, before it hands over: a text the
    // other side sends as soon as the channel opens would otherwise arrive while nobody
    // listens and be lost (measured under load). Its delivery is queued behind the
    // channel's own, so the track is there by the time the text reaches it.
    static void listenToChannel(const PeerRef& ref, GstWebRTCDataChannel* channel) {
        const auto onText = [](GstWebRTCDataChannel*, gchar* message, gpointer data) {
            const PeerRef ref = *static_cast<PeerRef*>(data);
            const QString value = QString::fromUtf8(message ? message : "");
            postToMainLoop([ref, value] {
                if (auto room = ref.room.lock()) {
                    room->onDataText(ref.sid, value);
                }
            });
        };
        const auto onBytes = [](GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
            const PeerRef ref = *static_cast<PeerRef*>(data);
            gsize size = 0;
            const auto* raw = static_cast<const char*>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
            // An absent payload leaves raw null and size 0, which gives an empty text.
            const QString value = QString::fromUtf8(raw, qsizetype(size));
            postToMainLoop([ref, value] {
                if (auto room = ref.room.lock()) {
                    room->onDataText(ref.sid, value);
                }
            });
        };
        // Strings and binary messages both end in onDataText, the binary ones read as UTF-8. Each
        // handler has its own PeerRef, because each frees the one it was given.
        g_signal_connect_data(channel, "on-message-string", G_CALLBACK(+onText), new PeerRef(ref),
                              &deletePeerRef, GConnectFlags(0));
        g_signal_connect_data(channel, "on-message-data", G_CALLBACK(+onBytes), new PeerRef(ref),
                              &deletePeerRef, GConnectFlags(0));
    }
    // Handed to the track one turn later, behind the channel's announcement queued before
    // it: its listeners listen to the track's texts when they hear of it, and a text added
    // before that would reach none of them (measured: an echo sent as the channel opened).
    void onDataText(const QString& peer, const QString& value) {
        if (Peer* p = find(peer)) {
            for (const auto& data : p->remoteData) {
                postToMainLoop([track = std::weak_ptr<GstRemoteDataTrack>(data.track), value] {
                    if (auto alive = track.lock()) {
                        alive->push(value);
                    }
                });
            }
        }
    }

private:
    struct RemoteData {
        std::shared_ptr<GstRemoteDataTrack> track;
        // An owned reference, given back by removePeer.
        GstWebRTCDataChannel* channel = nullptr;
    };
    // The connection to one participant and the elements built for it. The description goes out
    // once localSet and gathered are both true, and sent keeps it from going twice. The pipeline
    // owns webrtc and the payloaders; removePeer takes the whole set apart.
    struct Peer {
        QString sid;
        // True if the participant was already in the room when this side joined. It also decides
        // which kind of description onSignal accepts.
        bool offerer = false;
        bool localSet = false;
        bool gathered = false;
        bool sent = false;
        GstElement* webrtc = nullptr;
        std::shared_ptr<SendGate> gate = std::make_shared<SendGate>();
        std::vector<GstElement*> payloaders;
        std::vector<std::pair<GstElement*, GstPad*>> exposed; // track bin, its ghost pad
        std::vector<RemoteData> remoteData;
        // Each entry holds a reference, taken on the streaming thread that built the branch.
        std::vector<GstElement*> decoders;
        // Descriptions wait until every sending pad knows its caps, or the
        // description would leave out that stream (measured: a missing SSRC, then no media).
        int pendingCaps = 0;
        // True from creation until the offer has been requested, on the offering side.
        bool offerPending = false;
        // A description from the other side that waits for this peer's caps. Owned here; a newer
        // one replaces it.
        GstWebRTCSessionDescription* pendingRemote = nullptr;
    };

    std::shared_ptr<GstRoom> self() { return std::static_pointer_cast<GstRoom>(shared_from_this()); }

    Peer* find(const QString& sid) {
        // The pointer leads into a std::map, so adding or removing other peers leaves it valid;
        // removing this peer does not.
        const auto it = m_peers.find(sid);
        return it == m_peers.end() ? nullptr : &it->second;
    }

    void sendRelay(const Json& message) {
        // While the socket is not connected, messages are dropped and not queued.
        if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState) {
            m_socket->sendTextMessage(QString::fromStdString(message.dump()));
        }
    }

    void fail(int code, const QString& message) {
        // A room reports one failure at most. The event is raised before teardown, which closes
        // the event streams.
        if (m_closed) {
            return;
        }
        AppLog::warn(QStringLiteral("Video room failure: ") + message);
        m_connectFailure.add(RoomErrorEvent{self(), code, message});
        teardown();
    }

    void onRelayOpen() {
        // Describes the first track of each kind, as the message has one entry per kind. A kind
        // without a track is left out; on the receiving side, GstRemoteParticipant publishes video
        // only if that entry is present.
        Json tracks = Json::object();
        if (!m_options.audioTracks.empty()) {
            tracks["audio"] = {{"enabled", m_options.audioTracks.front()->isEnabled()},
                               {"name", toStd(m_options.audioTracks.front()->name())}};
        }
        if (!m_options.videoTracks.empty()) {
            tracks["video"] = {{"enabled", m_options.videoTracks.front()->isEnabled()},
                               {"name", toStd(m_options.videoTracks.front()->name())}};
        }
        if (!m_options.dataTracks.empty()) {
            tracks["data"] = {{"name", toStd(m_options.dataTracks.front()->name())}};
        }
        sendRelay(Json{{"type", "join"}, {"tracks", tracks}});
    }

    void onRelayClosed() {
        if (m_closed) {
            return;
        }
        // The relay is the room: losing it, before or after joining, ends the call.
        fail(kConnectFailure, m_joined ? QStringLiteral("The room relay closed the connection")
                                       : QStringLiteral("The room relay refused the connection: ") +
                                             (m_socket ? m_socket->errorString() : QString()));
    }

    void onRelayText(const QString& raw) {
        // Building a peer can throw, for instance when GStreamer refuses a payloader description.
        // That ends the room with a failure event and keeps the exception out of the socket's
        // signal.
        try {
            handleRelayText(raw);
        } catch (const VideoRoomException& failure) {
            fail(failure.code(), failure.message());
        }
    }

    void handleRelayText(const QString& raw) {
        // Exceptions are switched off for the parse: text that is no JSON gives a value that is
        // not an object, and it is ignored.
        const Json message = Json::parse(raw.toStdString(), nullptr, false);
        if (!message.is_object()) {
            return;
        }
        const std::string type = message.value("type", "");
        // The reply to the join message. Those already present are added with this side as the
        // offerer, and before m_connected is raised, so its listeners find the ids and the
        // participants in place.
        if (type == "joined") {
            m_joined = true;
            m_sid = text(message["room"].value("sid", Json()));
            m_local->m_sid = text(message["participant"].value("sid", Json()));
            m_local->m_identity = text(message["participant"].value("identity", Json()));
            for (const Json& other : message.value("participants", Json::array())) {
                addParticipant(other, true);
            }
            m_connected.add(self());
        } else if (type == "participantConnected") {
            // A later arrival sends the offer itself, so no peer is built yet. An empty or already
            // known sid gives null and raises no event.
            if (auto participant = addParticipant(message["participant"], false)) {
                m_participantConnected.add(participant);
            }
        } else if (type == "participantDisconnected") {
            const QString sid = text(message["participant"].value("sid", Json()));
            const auto it = m_remote.find(sid);
            if (it != m_remote.end()) {
                // Copied, as the erasures below could otherwise destroy the participant before the
                // event is raised. The peer and both lists are dealt with first, so listeners see
                // a room without it.
                const std::shared_ptr<GstRemoteParticipant> participant = it->second;
                removePeer(sid);
                m_remote.erase(it);
                std::erase(m_remoteOrder, participant);
                m_participantDisconnected.add(participant);
            }
        } else if (type == "track") {
            // Reports from unknown senders, and those for other kinds than video, are ignored.
            const auto it = m_remote.find(text(message.value("from", Json())));
            if (it != m_remote.end() && message.value("kind", "") == "video") {
                it->second->videoEnabled(message.value("enabled", true));
            }
        } else if (type == "signal") {
            onSignal(text(message.value("from", Json())), message.value("data", Json::object()));
        }
    }

    std::shared_ptr<GstRemoteParticipant> addParticipant(const Json& description, bool offerer) {
        const QString sid = text(description.value("sid", Json()));
        // Each sid is accepted once, or a repeated announcement would put a second entry in
        // m_remoteOrder.
        if (sid.isEmpty() || m_remote.count(sid)) {
            return nullptr;
        }
        auto participant = std::make_shared<GstRemoteParticipant>(
            text(description.value("identity", Json())), sid, description.value("tracks", Json::object()));
        m_remote[sid] = participant;
        m_remoteOrder.push_back(participant);
        if (offerer) {
            // An answering side builds its peer when the offer tells the payload numbers.
            createPeer(sid, true, kOpusPayload, kVp8Payload);
        }
        return participant;
    }

    void onSignal(const QString& from, const Json& data) {
        // A description counts only if its sender has been announced by the relay; signals without
        // an sdp object are ignored too.
        if (!m_remote.count(from) || !data.contains("sdp") || !data["sdp"].is_object()) {
            return;
        }
        const std::string kind = data["sdp"].value("type", "");
        const std::string sdpText = data["sdp"].value("sdp", "");
        // Owned here until gst_webrtc_session_description_new takes it over, so each return before
        // that has to free it.
        GstSDPMessage* sdp = nullptr;
        gst_sdp_message_new(&sdp);
        if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdpText.data()),
                                         guint(sdpText.size()), sdp) != GST_SDP_OK) {
            gst_sdp_message_free(sdp);
            fail(kSignalingFailure, QStringLiteral("A participant sent an unreadable session description"));
            return;
        }
        const bool isOffer = kind == "offer";
        Peer* p = find(from);
        // The answering side builds its peer now, with the numbers the offer uses: for "100
        // VP8/90000" the payloader is set to 100, not to this side's usual 96.
        if (!p && isOffer) {
            createPeer(from, false, payloadIn(sdp, "audio", "OPUS", kOpusPayload),
                       payloadIn(sdp, "video", "VP8", kVp8Payload));
            p = find(from);
        }
        // The kind must fit the role. An offerer accepts an answer and drops an offer; the
        // answering side accepts an offer and drops an answer. Another kind is dropped in both
        // roles, by the last test for an offerer and by the equality for the answering side.
        if (!p || isOffer == p->offerer || (!isOffer && kind != "answer")) {
            gst_sdp_message_free(sdp);
            return; // glare or an unexpected description: the newcomer's offer wins
        }
        GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(
            isOffer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
        if (p->pendingRemote) {
            gst_webrtc_session_description_free(p->pendingRemote);
        }
        // Kept and not set directly, since the sending pads may not know their caps yet. proceed
        // applies it now, or later when onCapsReady calls it again.
        p->pendingRemote = description;
        proceed(from);
    }

    void maybeSendDescription(const QString& peer) {
        Peer* p = find(peer);
        // Called when the local description is set and again when gathering ends; whichever comes
        // second gets past this check.
        if (!p || p->sent || !p->localSet || !p->gathered) {
            return;
        }
        // Read back from webrtcbin and not taken from the offer or answer created earlier, because
        // the text now includes the gathered candidates.
        GstWebRTCSessionDescription* local = nullptr;
        g_object_get(p->webrtc, "local-description", &local, nullptr);
        if (!local) {
            return;
        }
        gchar* sdp = gst_sdp_message_as_text(local->sdp);
        const Json data{{"sdp", {{"type", p->offerer ? "offer" : "answer"}, {"sdp", sdp}}}};
        g_free(sdp);
        gst_webrtc_session_description_free(local);
        p->sent = true;
        sendRelay(Json{{"type", "signal"}, {"to", toStd(peer)}, {"data", data}});
    }

    // The track's encoded stream, payloaded with this peer's numbering, into a new
    // sending transceiver of the peer. No queue in front: the encoder's thread sends to
    // every peer itself, and the gate keeps a peer that is not connected from holding
    // that thread. A queue per peer only put that off by its second of room (measured:
    // a participant that never connected froze the others' media).
    void linkTrack(Peer& peer, GstElement* trackBin, const QString& payloaderName, const QString& caps) {
        GstElement* payloader =
            parseBin(QStringLiteral("%1 ! capsfilter caps=\"%2\"").arg(payloaderName, caps), true);
        // Playing before any data reaches it, and linked downstream first: a branch whose
        // first push meets a pad that is not yet playing stops for good (measured).
        m_engine->add(payloader);
        peer.payloaders.push_back(payloader);
        GstPad* input = gst_element_get_static_pad(payloader, "sink");
        // The gate drops buffers and lets events pass, so the caps reach webrtcbin and negotiation
        // can go on while the gate is shut. The probe holds its own share of the gate.
        gst_pad_add_probe(
            input, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
                const auto& gate = *static_cast<std::shared_ptr<SendGate>*>(data);
                return gate->open.load(std::memory_order_acquire) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
            },
            new std::shared_ptr<SendGate>(peer.gate),
            [](gpointer data) { delete static_cast<std::shared_ptr<SendGate>*>(data); });
        gst_object_unref(input);
        GstPad* payloaderSrc = gst_element_get_static_pad(payloader, "src");
        // Requesting this pad makes webrtcbin create the transceiver that is read back further
        // down.
        GstPad* sink = gst_element_request_pad_simple(peer.webrtc, "sink_%u");
        gst_pad_link(payloaderSrc, sink);
        gst_object_unref(payloaderSrc);
        // Counted before the check-free wait: the first buffer or caps through the pad,
        // whichever comes first, says its caps are there (a caps event may already
        // have passed; live sources keep buffers coming).
        ++peer.pendingCaps;
        gst_pad_add_probe(
            sink, GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_BUFFER),
            [](GstPad* pad, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
                // Two cases leave the probe in place: an event other than caps, and a buffer on a
                // pad that still has none. Otherwise it reports and removes itself, so each pad
                // lowers pendingCaps once.
                if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) == 0 &&
                    GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_CAPS) {
                    return GST_PAD_PROBE_OK;
                }
                if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) != 0 &&
                    !gst_pad_has_current_caps(pad)) {
                    return GST_PAD_PROBE_OK;
                }
                const PeerRef ref = *static_cast<PeerRef*>(data);
                postToMainLoop([ref] {
                    if (auto room = ref.room.lock()) {
                        room->onCapsReady(ref.sid);
                    }
                });
                return GST_PAD_PROBE_REMOVE;
            },
            new PeerRef{self(), peer.sid}, [](gpointer data) { delete static_cast<PeerRef*>(data); });
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_object_get(sink, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            // The transceiver also receives the other side's stream of this kind, hence both
            // directions. The codec preference ties it to the payload number chosen for this peer,
            // and it has to be there before a description is created.
            GstCaps* preferred = gst_caps_from_string(caps.toUtf8().constData());
            g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV,
                         "codec-preferences", preferred, nullptr);
            gst_caps_unref(preferred);
            gst_object_unref(transceiver);
        }
        gst_object_unref(sink);
        // The tee comes last, since data may flow the moment it is joined. By now the payloader
        // plays, its output is linked and both probes are in place. The ghost pad is noted for
        // removePeer.
        GstPad* payloaderSink = gst_element_get_static_pad(payloader, "sink");
        GstPad* ghost = linkTeeBranch(trackBin, "tee", toStd(uniqueName("out")).c_str(), payloaderSink);
        gst_object_unref(payloaderSink);
        peer.exposed.push_back({trackBin, ghost});
    }

    void createPeer(const QString& sid, bool offerer, int opusPayload, int vp8Payload) {
        // Builds the connection on the interface thread and stores it at the end. Callbacks that
        // fire in the meantime post to this same thread, so their tasks run after the peer is in
        // the map. Signals are connected before the tracks are linked, so their first notices are
        // heard.
        Peer peer;
        peer.sid = sid;
        peer.offerer = offerer;
        peer.webrtc = gst_element_factory_make("webrtcbin", toStd(uniqueName("peer")).c_str());
        // Set before the element joins the pipeline and starts. Max-bundle puts the peer's audio,
        // video and data on one transport.
        g_object_set(peer.webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
        disableUpnp(peer.webrtc);
        // webrtcbin holds each outgoing packet until its running time plus the latency
        // upstream (40 ms of audio, 130 of video here), to pace sources that are not live.
        // Ours are live and come at their own pace: the wait only added delay and a timed
        // sleep per packet.
        g_signal_connect(peer.webrtc, "deep-element-added",
                         G_CALLBACK(+[](GstBin* webrtc, GstBin* parent, GstElement* element, gpointer) {
                             // The signal also tells of elements deeper inside; only a clocksync
                             // placed directly in webrtcbin is changed.
                             GstElementFactory* factory = gst_element_get_factory(element);
                             if (parent == webrtc && factory &&
                                 g_str_equal(GST_OBJECT_NAME(factory), "clocksync")) {
                                 g_object_set(element, "sync", FALSE, nullptr);
                             }
                         }),
                         nullptr);
        g_signal_connect_data(
            peer.webrtc, "notify::connection-state",
            G_CALLBACK(+[](GstElement* webrtc, GParamSpec*, gpointer data) {
                auto* context = static_cast<GateContext*>(data);
                GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
                g_object_get(webrtc, "connection-state", &state, nullptr);
                // Closed again while the connection is down: its packets could reach no one,
                // and a send that waits for the connection would hold the encoders that every
                // other peer is fed from.
                const bool connected = state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED;
                // The exchange returns the former state, so the interface thread hears only of a
                // change from shut to open. A connection that goes up, down and up again gives two
                // notices, each followed by a key frame.
                if (context->gate->open.exchange(connected, std::memory_order_acq_rel) != connected &&
                    connected) {
                    const PeerRef ref = context->ref;
                    postToMainLoop([ref] {
                        if (auto room = ref.room.lock()) {
                            room->onPeerConnected(ref.sid);
                        }
                    });
                }
            }),
            new GateContext{peer.gate, PeerRef{self(), sid}},
            [](gpointer data, GClosure*) { delete static_cast<GateContext*>(data); }, GConnectFlags(0));
        m_engine->add(peer.webrtc);

        const auto connect = [&](const char* signal, GCallback callback) {
            g_signal_connect_data(peer.webrtc, signal, callback, new PeerRef{self(), sid}, &deletePeerRef,
                                  GConnectFlags(0));
        };
        connect("notify::ice-gathering-state",
                G_CALLBACK(+[](GstElement* webrtc, GParamSpec*, gpointer data) {
                    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
                    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
                    if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) {
                        const PeerRef ref = *static_cast<PeerRef*>(data);
                        postToMainLoop([ref] {
                            if (auto room = ref.room.lock()) {
                                room->onGatheringComplete(ref.sid);
                            }
                        });
                    }
                }));
        connect("on-data-channel", G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
                    const PeerRef ref = *static_cast<PeerRef*>(data);
                    // The extra reference below keeps the channel alive while the task is queued.
                    // onDataChannel takes it over, or the task drops it if the room has gone.
                    GstRoom::listenToChannel(ref, channel);
                    g_object_ref(channel);
                    postToMainLoop([ref, channel] {
                        if (auto room = ref.room.lock()) {
                            room->onDataChannel(ref.sid, channel);
                        } else {
                            g_object_unref(channel);
                        }
                    });
                }));
        const QString audioSink = m_engine->options.audioSink;
        // The callback runs on a streaming thread, so what it needs is handed over here and not
        // read from the room.
        struct PadContext {
            PeerRef ref;
            GstElement* pipeline;
            QString audioSink;
        };
        g_signal_connect_data(
            peer.webrtc, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
                auto* context = static_cast<PadContext*>(data);
                if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) {
                    return;
                }
                // A new pad may have no caps set yet, and the query then tells what it can carry.
                // The two flags are computed before the caps are released, because media points
                // into them.
                GstCaps* caps = gst_pad_get_current_caps(pad);
                if (!caps) {
                    caps = gst_pad_query_caps(pad, nullptr);
                }
                const gchar* media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
                const bool video = media && g_str_equal(media, "video");
                const bool audio = media && g_str_equal(media, "audio");
                gst_caps_unref(caps);
                if (!video && !audio) {
                    return;
                }
                // Built on the streaming thread, as a new pad must be linked before data flows.
                // No queue in front: the pad is fed from its stream's jitter buffer thread
                // already, and a queue only added a thread hand-over per packet.
                const QString description =
                    video ? QStringLiteral("rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=BGRx ! "
                                           "appsink name=view sync=false max-buffers=1 drop=true")
                          : QStringLiteral("rtpopusdepay ! opusdec ! audioconvert ! audioresample ! ") +
                                context->audioSink;
                GstElement* decoder =
                    gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, nullptr);
                if (!decoder) {
                    return;
                }
                // The branch prerolls its own sink: a sink joining the playing pipeline would
                // otherwise make the whole pipeline lose its state and regain it on a pool
                // thread, which then needs the locks of a peer being removed on this room's
                // thread while that peer's stream thread waits in the prerolling sink
                // (measured: a hang when a call ended as the patient's stream began).
                g_object_set(decoder, "async-handling", TRUE, nullptr);
                std::shared_ptr<FrameSlot> slot;
                if (video) {
                    slot = std::make_shared<FrameSlot>();
                    GstElement* appsink = gst_bin_get_by_name(GST_BIN(decoder), "view");
                    attachFrameSlot(appsink, slot);
                    gst_object_unref(appsink);
                }
                // Added and started before the pad is linked, so the first packet meets a running
                // branch.
                gst_bin_add(GST_BIN(context->pipeline), decoder);
                gst_element_sync_state_with_parent(decoder);
                GstPad* sink = gst_element_get_static_pad(decoder, "sink");
                gst_pad_link(pad, sink);
                gst_object_unref(sink);
                const PeerRef ref = context->ref;
                // A reference for the hand-over, which onDecoder keeps with the peer or drops.
                gst_object_ref(decoder);
                postToMainLoop([ref, decoder, slot] {
                    auto room = ref.room.lock();
                    if (!room) {
                        gst_object_unref(decoder);
                        return;
                    }
                    // The decoder is registered first, so removePeer knows of it before listeners
                    // hear of the new video and perhaps end the call.
                    room->onDecoder(ref.sid, decoder);
                    if (slot) {
                        room->onRemoteVideo(ref.sid, slot);
                    }
                });
            }),
            new PadContext{PeerRef{self(), sid}, m_engine->pipeline, audioSink},
            [](gpointer data, GClosure*) { delete static_cast<PadContext*>(data); }, GConnectFlags(0));

        // Each peer has payloaders of its own, since the payload numbers may differ from peer to
        // peer, while the encoded stream is shared.
        for (const auto& track : m_options.audioTracks) {
            if (auto gst = std::dynamic_pointer_cast<GstAudioTrack>(track)) {
                linkTrack(peer, gst->bin(), QStringLiteral("rtpopuspay pt=%1").arg(opusPayload),
                          opusCaps(opusPayload));
            }
        }
        bool sendsVideo = false;
        for (const auto& track : m_options.videoTracks) {
            if (auto gst = std::dynamic_pointer_cast<GstVideoTrack>(track)) {
                linkTrack(peer, gst->bin(),
                          QStringLiteral("rtpvp8pay pt=%1 picture-id-mode=15-bit").arg(vp8Payload),
                          vp8Caps(vp8Payload));
                sendsVideo = true;
            }
        }
        if (!sendsVideo) {
            // Audio-only on this side still shows the other side's camera.
            GstCaps* caps = gst_caps_from_string(vp8Caps(vp8Payload).toUtf8().constData());
            GstWebRTCRTPTransceiver* transceiver = nullptr;
            g_signal_emit_by_name(peer.webrtc, "add-transceiver",
                                  GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &transceiver);
            gst_caps_unref(caps);
            if (transceiver) {
                gst_object_unref(transceiver);
            }
        }
        for (const auto& track : m_options.dataTracks) {
            if (auto gst = std::dynamic_pointer_cast<GstDataTrack>(track)) {
                // Created before the offer is requested, so the offer has a data section. Each
                // side sends on the channel it opened and receives on the one the other side
                // opened.
                const DataTrackOptions options = gst->options();
                GstStructure* init =
                    gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, options.ordered, nullptr);
                // A negative limit means not set and is left out, so webrtcbin's default stays in
                // force.
                if (options.maxPacketLifeTime >= 0) {
                    gst_structure_set(init, "max-packet-lifetime", G_TYPE_INT, options.maxPacketLifeTime,
                                      nullptr);
                }
                if (options.maxRetransmits >= 0) {
                    gst_structure_set(init, "max-retransmits", G_TYPE_INT, options.maxRetransmits, nullptr);
                }
                GstWebRTCDataChannel* channel = nullptr;
                g_signal_emit_by_name(peer.webrtc, "create-data-channel", toStd(options.name).c_str(), init,
                                      &channel);
                gst_structure_free(init);
                // addChannel takes over the reference that the signal returned.
                if (channel) {
                    gst->addChannel(sid, channel);
                }
            }
        }
        // The offer is requested through proceed, since the tracks may not have shown their caps.
        // With audio and video linked, pendingCaps is 2 and proceed returns; with no tracks it is
        // 0 and the offer starts at once. After the move below, the local peer must not be used.
        peer.offerPending = offerer;
        m_peers.emplace(sid, std::move(peer));
        proceed(sid);
    }

    void createOffer(const QString& sid) {
        Peer* found = find(sid);
        if (!found) {
            return;
        }
        Peer& peer = *found;
        {
            // The reply comes on a GStreamer thread, and the offer then goes through the queue to
            // onOfferCreated, which owns it from there. As with the answer, the task frees it if
            // the room has gone.
            GstPromise* promise = gst_promise_new_with_change_func(
                [](GstPromise* offerPromise, gpointer data) {
                    const PeerRef ref = *static_cast<PeerRef*>(data);
                    GstWebRTCSessionDescription* offer = nullptr;
                    if (gst_promise_wait(offerPromise) == GST_PROMISE_RESULT_REPLIED) {
                        gst_structure_get(gst_promise_get_reply(offerPromise), "offer",
                                          GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
                    }
                    gst_promise_unref(offerPromise);
                    postToMainLoop([ref, offer] {
                        auto room = ref.room.lock();
                        if (!room || !offer) {
                            if (offer) {
                                gst_webrtc_session_description_free(offer);
                            }
                            return;
                        }
                        room->onOfferCreated(ref.sid, offer);
                    });
                },
                new PeerRef{self(), sid}, [](gpointer data) { delete static_cast<PeerRef*>(data); });
            g_signal_emit_by_name(peer.webrtc, "create-offer", nullptr, promise);
        }
    }

    // The next negotiation step of a peer whose sending pads all know their caps.
    void proceed(const QString& sid) {
        Peer* peer = find(sid);
        // Called whenever something may unblock the peer: its creation, caps on a pad, or a
        // description from the other side. With two tracks, the calls made while the count is 2 or
        // 1 return here, and the one at 0 goes on.
        if (!peer || peer->pendingCaps > 0) {
            return;
        }
        if (peer->offerPending) {
            peer->offerPending = false;
            createOffer(sid);
        }
        // The exchange empties the field first, so setRemote is the one owner of the description
        // and a later call does not set it again.
        if (GstWebRTCSessionDescription* remote = std::exchange(peer->pendingRemote, nullptr)) {
            setRemote(sid, remote);
        }
    }

    void setRemote(const QString& sid, GstWebRTCSessionDescription* description) {
        // Owns the description and frees it on both ways out; webrtcbin works from its own copy.
        Peer* peer = find(sid);
        if (!peer) {
            gst_webrtc_session_description_free(description);
            return;
        }
        GstPromise* promise = gst_promise_new_with_change_func(
            [](GstPromise* done, gpointer data) {
                const PeerRef ref = *static_cast<PeerRef*>(data);
                gst_promise_unref(done);
                postToMainLoop([ref] {
                    if (auto room = ref.room.lock()) {
                        room->onRemoteSet(ref.sid);
                    }
                });
            },
            new PeerRef{self(), sid}, [](gpointer data) { delete static_cast<PeerRef*>(data); });
        g_signal_emit_by_name(peer->webrtc, "set-remote-description", description, promise);
        gst_webrtc_session_description_free(description);
    }

public:
    void onCapsReady(const QString& sid) {
        if (Peer* peer = find(sid)) {
            // Posted once per sending pad by the probe in linkTrack, so the count does not fall
            // below 0.
            --peer->pendingCaps;
            proceed(sid);
        }
    }

    // The frames before the connection were dropped: the peer needs a key frame now
    // rather than at the encoder's next scheduled one.
    void onPeerConnected(const QString& sid) {
        if (!find(sid)) {
            return;
        }
        // Paused tracks are left out: their valve is shut, and enabling them asks for a key frame
        // anyway.
        for (const auto& track : m_options.videoTracks) {
            if (auto gst = std::dynamic_pointer_cast<GstVideoTrack>(track); gst && gst->isEnabled()) {
                gst->requestKeyFrame();
            }
        }
    }

    void onDecoder(const QString& peer, GstElement* decoder) {
        // Takes over the reference of the hand-over. If the peer was removed while the task was
        // queued, the branch is stopped here, taken out if it is still in the pipeline, and
        // released.
        if (Peer* p = find(peer)) {
            p->decoders.push_back(decoder);
        } else {
            removeElement(m_engine->pipeline, decoder);
            gst_object_unref(decoder);
        }
    }

private:
    void removePeer(const QString& sid) {
        // The tee branches are released before the payloaders stop, so the shared encoders no
        // longer push into this peer while the others carry on. The decoders follow and webrtcbin
        // goes last, because stopping an element while a sink behind it still blocks would hang.
        const auto it = m_peers.find(sid);
        if (it == m_peers.end()) {
            return;
        }
        Peer& peer = it->second;
        for (const auto& track : m_options.dataTracks) {
            if (auto gst = std::dynamic_pointer_cast<GstDataTrack>(track)) {
                // Released first, so a send does not reach a channel of a peer that is being taken
                // apart.
                gst->removeChannel(sid);
            }
        }
        for (RemoteData& data : peer.remoteData) {
            g_signal_handlers_disconnect_matched(data.channel, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                                 nullptr);
            g_object_unref(data.channel);
        }
        for (const auto& [bin, ghost] : peer.exposed) {
            releaseTeeBranch(bin, ghost);
        }
        for (GstElement* payloader : peer.payloaders) {
            removeElement(m_engine->pipeline, payloader);
        }
        if (peer.pendingRemote) {
            gst_webrtc_session_description_free(peer.pendingRemote);
        }
        g_signal_handlers_disconnect_matched(peer.webrtc, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                             nullptr);
        // Downstream first, including branches built on a streaming thread whose hand-over
        // to this thread has not run yet.
        for (GstElement* branch : downstreamOf(peer.webrtc)) {
            removeElement(m_engine->pipeline, branch);
            gst_object_unref(branch);
        }
        // Branches already handled above come by a second time. The reference held here keeps them
        // valid, and removeElement leaves the pipeline alone for an element that is no longer in
        // it.
        for (GstElement* decoder : peer.decoders) {
            removeElement(m_engine->pipeline, decoder);
            gst_object_unref(decoder);
        }
        removeElement(m_engine->pipeline, peer.webrtc);
        // Last, because peer refers into the map. sid may do so too, when teardown passes the key
        // itself, so neither may be used after this.
        m_peers.erase(it);
    }

    void teardown() {
        // Reached from disconnect, dispose, fail and the destructor; the first caller does the
        // work and the others return. The flag is set before anything else, so a task such as
        // onRelayClosed that runs later finds the room closed.
        if (m_closed) {
            return;
        }
        m_closed = true;
        for (auto& [track, id] : m_trackListeners) {
            track->unlisten(id);
        }
        for (auto& [track, id] : m_videoListeners) {
            track->unlisten(id);
        }
        m_trackListeners.clear();
        m_videoListeners.clear();
        // removePeer erases the entry, so the loop takes the first one anew each time and holds no
        // iterator across the call.
        while (!m_peers.empty()) {
            removePeer(m_peers.begin()->first);
        }
        if (m_socket) {
            // This is QObject's disconnect: it cuts the signal handlers and leaves the connection
            // alone. abort then closes the connection without a handler hearing of it.
            m_socket->disconnect();
            m_socket->abort();
            // Deleted later: teardown may run inside one of the socket's signals.
            m_socket.release()->deleteLater();
        }
        // No events after a disconnect; queued ones stay queued for listeners that remain.
        m_connected.close();
        m_connectFailure.close();
        m_connected.forget();
        m_connectFailure.forget();
        m_reconnecting.close();
        m_reconnected.close();
        m_participantConnected.close();
        m_participantDisconnected.close();
    }

    // Shared with the tracks, so the pipeline lives until the last track and room holding it are
    // gone.
    std::shared_ptr<Engine> m_engine;
    ConnectOptions m_options;
    std::shared_ptr<GstLocalParticipant> m_local;
    std::unique_ptr<QWebSocket> m_socket;
    QString m_sid;
    // Set by the relay's joined message; onRelayClosed uses it to tell a lost connection from a
    // refused one.
    bool m_joined = false;
    bool m_closed = false;
    std::map<QString, std::shared_ptr<GstRemoteParticipant>> m_remote;
    // The same participants as in m_remote, in order of arrival, while the map is sorted by sid.
    std::vector<std::shared_ptr<GstRemoteParticipant>> m_remoteOrder;
    std::map<QString, Peer> m_peers;
    std::vector<std::pair<GstAudioTrack*, int>> m_trackListeners;
    std::vector<std::pair<GstVideoTrack*, int>> m_videoListeners;
};

} // namespace

GstVideoRoom::GstVideoRoom(GstVideoRoomOptions options)
    : m_options(std::move(options)) {
    // The checking form reports a failure here, where plain gst_init would end the process.
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        const QString message = error ? QString::fromUtf8(error->message) : QString();
        g_clear_error(&error);
        throw VideoRoomException(kConnectFailure, QStringLiteral("GStreamer cannot start: ") + message);
    }
    // GStreamer's elements come in separate plugins, and a missing one would otherwise show up
    // only in the middle of a call. The absent names are collected, so a single message lists them
    // together.
    QStringList missing;
    for (const char* name : {"webrtcbin", "vp8enc", "vp8dec", "opusenc", "opusdec", "rtpvp8pay", "rtpopuspay",
                             "rtpvp8depay", "rtpopusdepay", "nicesrc", "appsink", "valve", "videorate"}) {
        if (GstElementFactory* factory = gst_element_factory_find(name)) {
            gst_object_unref(factory);
        } else {
            missing << QString::fromLatin1(name);
        }
    }
    if (!missing.isEmpty()) {
        throw VideoRoomException(kConnectFailure, QStringLiteral("GStreamer elements missing: ") +
                                                      missing.join(QStringLiteral(", ")));
    }
    // Without a camera list from the caller, the V4L2 devices are used. From here on
    // m_options.cameras can be called without a check.
    if (!m_options.cameras) {
        m_options.cameras = &GstVideoRoom::v4l2Cameras;
    }
}

GstVideoRoom::~GstVideoRoom() = default;

std::vector<GstCameraDevice> GstVideoRoom::v4l2Cameras() {
    std::vector<GstCameraDevice> cameras;
    // An installation without the V4L2 plugin yields an empty list, not an error.
    GstDeviceProvider* provider = gst_device_provider_factory_get_by_name("v4l2deviceprovider");
    if (!provider) {
        return cameras;
    }
    GList* devices = gst_device_provider_get_devices(provider);
    for (GList* item = devices; item; item = item->next) {
        auto* device = GST_DEVICE(item->data);
        if (!gst_device_has_classes(device, "Video/Source")) {
            continue;
        }
        GstStructure* properties = gst_device_get_properties(device);
        const gchar* path = properties ? gst_structure_get_string(properties, "device.path") : nullptr;
        // A device without a path is left out, because the path is both the camera's id and part
        // of its source description: /dev/video0 gives v4l2src device=/dev/video0.
        if (path) {
            // Linux cameras do not tell where they face: an unknown position counts as front.
            cameras.push_back(GstCameraDevice{CameraSource{QString::fromUtf8(path), true, false, false},
                                              QStringLiteral("v4l2src device=") + QString::fromUtf8(path)});
        }
        if (properties) {
            gst_structure_free(properties);
        }
    }
    // The list and the references in it are owned here, and one call releases both.
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(provider);
    return cameras;
}

std::shared_ptr<GstVideoRoom::Engine> GstVideoRoom::engine() {
    // The room layer does not keep the engine alive: tracks and rooms do, and when the last of
    // them goes, the pipeline goes too. The next call then builds a new one. While a track exists,
    // a room created here shares its engine, which linking the two requires.
    if (auto existing = m_engine.lock()) {
        return existing;
    }
    auto created = std::make_shared<Engine>(m_options);
    m_engine = created;
    return created;
}

Task<std::vector<CameraSource>> GstVideoRoom::cameraSources() {
    std::vector<CameraSource> sources;
    for (const GstCameraDevice& device : m_options.cameras()) {
        sources.push_back(device.source);
    }
    co_return sources;
}

std::shared_ptr<CameraCapturer> GstVideoRoom::createCameraCapturer(CameraSource source) {
    // The capturer gets the list function as well as the device, so it can look up another camera
    // when switching.
    for (const GstCameraDevice& device : m_options.cameras()) {
        if (device.source.cameraId == source.cameraId) {
            return std::make_shared<GstCapturer>(m_options.cameras, device);
        }
    }
    throw VideoRoomException(kConnectFailure, QStringLiteral("Unknown camera: ") + source.cameraId);
}

std::shared_ptr<LocalAudioTrack> GstVideoRoom::createAudioTrack(bool enabled, QString name) {
    return std::make_shared<GstAudioTrack>(engine(), enabled, std::move(name));
}

std::shared_ptr<LocalVideoTrack>
GstVideoRoom::createVideoTrack(bool enabled, std::shared_ptr<CameraCapturer> capturer, QString name) {
    // A track needs the device element that GstCapturer carries. A null pointer or another
    // implementation is refused before an engine is created.
    auto gstCapturer = std::dynamic_pointer_cast<GstCapturer>(capturer);
    if (!gstCapturer) {
        throw VideoRoomException(kConnectFailure, QStringLiteral("The capturer is not one of this layer"));
    }
    return std::make_shared<GstVideoTrack>(engine(), enabled, std::move(gstCapturer), std::move(name));
}

std::shared_ptr<LocalDataTrack> GstVideoRoom::createDataTrack(DataTrackOptions options) {
    return std::make_shared<GstDataTrack>(std::move(options));
}

Task<std::shared_ptr<Room>> GstVideoRoom::connect(ConnectOptions options) {
    // Both checks come before an engine or a socket is created. Past them the call does not wait
    // for the relay: the room is returned at once, and its events tell whether joining worked.
    if (options.accessToken.isEmpty()) {
        throw VideoRoomException(kConnectFailure, QStringLiteral("No access token"));
    }
    const QUrl relay(m_options.relayUrl);
    // An empty address or one with another scheme is refused here with a clear message, instead of
    // surfacing later as a socket error.
    if (!relay.isValid() ||
        (relay.scheme() != QLatin1String("wss") && relay.scheme() != QLatin1String("ws"))) {
        throw VideoRoomException(kConnectFailure, QStringLiteral("No room relay address"));
    }
    auto room = std::make_shared<GstRoom>(engine(), std::move(options));
    room->start(m_options);
    co_return room;
}

std::shared_ptr<VideoView> GstVideoRoom::localView(std::shared_ptr<LocalVideoTrack> track) {
    // The view is the track's own, so repeated calls return the same one. A null track or one of
    // another implementation ends in the exception below.
    if (auto gst = std::dynamic_pointer_cast<GstVideoTrack>(track)) {
        return gst->view();
    }
    throw VideoRoomException(kConnectFailure, QStringLiteral("The track is not one of this layer"));
}

std::shared_ptr<VideoView> GstVideoRoom::remoteView(std::shared_ptr<RemoteVideoTrack> track) {
    // As for the local view, the decoder goes on feeding this same view however often it is asked
    // for.
    if (auto gst = std::dynamic_pointer_cast<GstRemoteVideoTrack>(track)) {
        return gst->view();
    }
    throw VideoRoomException(kConnectFailure, QStringLiteral("The track is not one of this layer"));
}

} // namespace orvo
