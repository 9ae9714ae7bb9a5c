#pragma once

// Branches taken off a tee that is already streaming, as a call adds a peer's sending
// branch to a track that runs.

#include <gst/gst.h>

namespace orvo {

// Requests a source pad of the tee named `teeName` inside `bin`, exposes it on `bin` as a
// ghost pad named `name` and links that to `downstream`. The tee's thread may push into
// the new pad at once: it is joined to the branch only once the whole path is active and
// linked, so that push cannot meet an inactive pad, fail and stop the tee's stream for good.
// The ghost pad, owned by `bin`.
GstPad* linkTeeBranch(GstElement* bin, const char* teeName, const char* name, GstPad* downstream);

// Removes the ghost pad from `bin` and gives its tee pad back.
void releaseTeeBranch(GstElement* bin, GstPad* ghost);

} // namespace orvo
