/*
 * Loads the media library by file name on first request and hands out a table of its functions.
 * The outcome, good or bad, is stored per name under a lock, and each call ends by either throwing
 * the stored error or returning the stored table.
 */
#include "foundation/platform/mpv_library.h"

#include "foundation/platform/dynamic_symbols.h"

#include <QFile>
#include <QHash>

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace orvo {

const MpvLibrary& mpvLibrary(const QString& fileName) {
    struct Loaded {
        MpvLibrary api;
        std::string error;
    };
    static std::mutex mutex;
    static QHash<QString, Loaded> loaded;
    // Held through the loading too, so a second thread asking for the same name waits for the
    // result instead of loading it again.
    const std::lock_guard lock(mutex);
    auto it = loaded.find(fileName);
    if (it == loaded.end()) {
        Loaded entry;
        void* library = openLibrary(QFile::encodeName(fileName).toStdString(), "media", entry.error);
        if (library != nullptr) {
            MpvLibrary& api = entry.api;
            std::string missing;
            resolveSymbol(library, "mpv_create", api.create, missing);
            resolveSymbol(library, "mpv_set_option_string", api.setOptionString, missing);
            resolveSymbol(library, "mpv_initialize", api.initialize, missing);
            resolveSymbol(library, "mpv_terminate_destroy", api.terminateDestroy, missing);
            resolveSymbol(library, "mpv_command", api.command, missing);
            resolveSymbol(library, "mpv_wait_event", api.waitEvent, missing);
            resolveSymbol(library, "mpv_set_wakeup_callback", api.setWakeupCallback, missing);
            resolveSymbol(library, "mpv_set_property", api.setProperty, missing);
            resolveSymbol(library, "mpv_set_property_string", api.setPropertyString, missing);
            resolveSymbol(library, "mpv_get_property", api.getProperty, missing);
            resolveSymbol(library, "mpv_get_property_string", api.getPropertyString, missing);
            resolveSymbol(library, "mpv_observe_property", api.observeProperty, missing);
            resolveSymbol(library, "mpv_free", api.free, missing);
            resolveSymbol(library, "mpv_render_context_create", api.renderCreate, missing);
            resolveSymbol(library, "mpv_render_context_set_update_callback", api.renderSetUpdate, missing);
            resolveSymbol(library, "mpv_render_context_update", api.renderUpdate, missing);
            resolveSymbol(library, "mpv_render_context_render", api.render, missing);
            resolveSymbol(library, "mpv_render_context_free", api.renderFree, missing);
            // One absent entry point voids the whole table, as a player would otherwise call a
            // null pointer. The table is cleared because its pointers lead into the library about
            // to be closed.
            if (!missing.empty()) {
                entry.error = "The media library " + fileName.toStdString() + " has no " + missing;
                entry.api = MpvLibrary{};
                ::dlclose(library);
            }
        }
        // Failures are stored as well: a library installed after a failed attempt is not found
        // until the process restarts.
        it = loaded.insert(fileName, std::move(entry));
    }
    // An empty error stands for success, so openLibrary has to fill it whenever it answers null;
    // otherwise a table of null pointers would be returned here.
    if (!it->error.empty()) {
        throw std::runtime_error(it->error);
    }
    return it->api;
}

} // namespace orvo
