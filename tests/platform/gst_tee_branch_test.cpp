// A branch taken off a tee while its live source streams, with the tee's thread pushing
// into the new pad as it is joined to the branch.
#include "platform/gst_tee_branch.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace orvo {
namespace {

using Clock = std::chrono::steady_clock;

// Counts the buffers through a pad, on the streaming thread.
void countBuffers(GstPad* pad, std::atomic<int>* count) {
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
            ++*static_cast<std::atomic<int>*>(data);
            return GST_PAD_PROBE_OK;
        },
        count, nullptr);
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds within = std::chrono::seconds(10)) {
    const auto until = Clock::now() + within;
    while (!done()) {
        if (Clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct TeeWatch {
    std::atomic<int> intoTee{0};
    std::atomic<int> pushedAtLink{-1};
};

TEST(GstTeeBranch, ABranchTakenOffAStreamingTeeCarriesItsStreamEvenIfTheTeePushesAsItIsJoined) {
    gst_init(nullptr, nullptr);
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* track = gst_parse_bin_from_description(
        "audiotestsrc is-live=true samplesperbuffer=441 ! tee name=tee allow-not-linked=true", FALSE,
        nullptr);
    ASSERT_NE(track, nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), track, sink, nullptr);

    TeeWatch watch;
    GstElement* tee = gst_bin_get_by_name(GST_BIN(track), "tee");
    GstPad* teeInput = gst_element_get_static_pad(tee, "sink");
    countBuffers(teeInput, &watch.intoTee);
    gst_object_unref(teeInput);
    // The moment the tee's new pad is linked, its thread may push into it: the link waits
    // there until the tee has taken two more buffers, so that push is sure to happen now.
    g_signal_connect(tee, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
                         g_signal_connect(pad, "linked", G_CALLBACK(+[](GstPad*, GstPad*, gpointer data) {
                                              auto* watch = static_cast<TeeWatch*>(data);
                                              const int before = watch->intoTee;
                                              waitFor([&] { return watch->intoTee >= before + 2; },
                                                      std::chrono::seconds(5));
                                              watch->pushedAtLink = watch->intoTee - before;
                                          }),
                                          data);
                     }),
                     &watch);
    gst_object_unref(tee);

    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(waitFor([&] { return watch.intoTee >= 3; })) << "the source does not stream";

    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    std::atomic<int> arrived{0};
    countBuffers(sinkPad, &arrived);
    GstPad* ghost = linkTeeBranch(track, "tee", "out", sinkPad);
    gst_object_unref(sinkPad);

    EXPECT_GE(watch.pushedAtLink, 1) << "the tee pushed nothing while its pad was being linked";
    EXPECT_TRUE(gst_pad_is_active(ghost));
    EXPECT_TRUE(waitFor([&] { return arrived >= 5; }))
        << "the branch carries nothing; the tee took " << watch.intoTee << " buffers in all";
    const int before = watch.intoTee;
    EXPECT_TRUE(waitFor([&] { return watch.intoTee >= before + 5; })) << "the source stopped";

    releaseTeeBranch(track, ghost);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

} // namespace
} // namespace orvo
