/*
 * Runs fontconfig's FcInit() on a thread started in the constructor; join() can be repeated, and
 * the destructor calls it before the thread object goes.
 */
#include "app/font_config_preload.h"

#include <fontconfig/fontconfig.h>

#include <thread>

namespace orvo {

struct FontConfigPreload::Reader {
    std::thread thread;
};

FontConfigPreload::FontConfigPreload()
    : m_reader(std::make_unique<Reader>(Reader{std::thread([] { FcInit(); })})) {}

FontConfigPreload::~FontConfigPreload() {
    join();
}

void FontConfigPreload::join() {
    if (m_reader->thread.joinable()) {
        m_reader->thread.join();
    }
}

} // namespace orvo
