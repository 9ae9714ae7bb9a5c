#pragma once

// The libmpv entry points the players call, resolved from the library at run time.
// libmpv pulls in some 185 shared libraries (codecs, audio and video outputs); linking it
// would load them all at every start, long before the first sound. Include this only from
// a source that sees libmpv's headers (src/CMakeLists.txt gives them per source).
#include <mpv/client.h>
#include <mpv/render.h>

#include <QString>

namespace orvo {

struct MpvLibrary {
    decltype(&::mpv_create) create = nullptr;
    decltype(&::mpv_set_option_string) setOptionString = nullptr;
    decltype(&::mpv_initialize) initialize = nullptr;
    decltype(&::mpv_terminate_destroy) terminateDestroy = nullptr;
    decltype(&::mpv_command) command = nullptr;
    decltype(&::mpv_wait_event) waitEvent = nullptr;
    decltype(&::mpv_set_wakeup_callback) setWakeupCallback = nullptr;
    decltype(&::mpv_set_property) setProperty = nullptr;
    decltype(&::mpv_set_property_string) setPropertyString = nullptr;
    decltype(&::mpv_get_property) getProperty = nullptr;
    decltype(&::mpv_get_property_string) getPropertyString = nullptr;
    decltype(&::mpv_observe_property) observeProperty = nullptr;
    decltype(&::mpv_free) free = nullptr;
    decltype(&::mpv_render_context_create) renderCreate = nullptr;
    decltype(&::mpv_render_context_set_update_callback) renderSetUpdate = nullptr;
    decltype(&::mpv_render_context_update) renderUpdate = nullptr;
    decltype(&::mpv_render_context_render) render = nullptr;
    decltype(&::mpv_render_context_free) renderFree = nullptr;
};

// Opens `fileName` once per name and process (thread-safe) and keeps it loaded for the
// rest of the process, as players come and go. Throws std::runtime_error naming the file
// and the reason (not found, or an entry point missing), every time it is asked again.
const MpvLibrary& mpvLibrary(const QString& fileName = QStringLiteral("libmpv.so.2"));

} // namespace orvo
