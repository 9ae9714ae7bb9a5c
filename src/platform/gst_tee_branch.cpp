#include "platform/gst_tee_branch.h"

namespace orvo {

GstPad* linkTeeBranch(GstElement* bin, const char* teeName, const char* name, GstPad* downstream) {
    GstElement* tee = gst_bin_get_by_name(GST_BIN(bin), teeName);
    GstPad* teePad = gst_element_request_pad_simple(tee, "src_%u");
    gst_object_unref(tee);
    // No target yet: a ghost pad made with its target is linked to it there and then,
    // while it is still inactive (measured: the first sticky event failed on it, and the
    // track's encoder stopped with a flow error).
    GstPad* ghost = gst_ghost_pad_new_no_target(name, GST_PAD_SRC);
    gst_pad_set_active(ghost, TRUE);
    gst_element_add_pad(bin, ghost);
    gst_pad_link(ghost, downstream);
    gst_ghost_pad_set_target(GST_GHOST_PAD(ghost), teePad);
    gst_object_unref(teePad);
    return ghost;
}

void releaseTeeBranch(GstElement* bin, GstPad* ghost) {
    GstPad* teePad = gst_ghost_pad_get_target(GST_GHOST_PAD(ghost));
    gst_element_remove_pad(bin, ghost);
    if (teePad) {
        if (GstElement* tee = gst_pad_get_parent_element(teePad)) {
            gst_element_release_request_pad(tee, teePad);
            gst_object_unref(tee);
        }
        gst_object_unref(teePad);
    }
}

} // namespace orvo
