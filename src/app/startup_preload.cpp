/*
 * Runs two reads in a fixed order on one worker thread and publishes each through its own promise,
 * so a wait for the fonts does not also wait for the translations.
 */
#include "app/startup_preload.h"

#include <fontconfig/fontconfig.h>

#include <future>
#include <thread>

namespace orvo {

struct StartupPreload::Reader {
    std::promise<void> fontConfigRead;
    std::shared_future<void> fontConfig = fontConfigRead.get_future().share();
    std::promise<Translations> translationsRead;
    std::shared_future<Translations> translations = translationsRead.get_future().share();
    std::thread thread;
};

StartupPreload::StartupPreload()
    : m_reader(std::make_unique<Reader>()) {
    m_reader->thread = std::thread([reader = m_reader.get()] {
        FcInit();
        reader->fontConfigRead.set_value();
        // An exception leaving the thread function would end the process, so it is stored for
        // whoever asks.
        try {
            reader->translationsRead.set_value(Translations::bundled(QStringLiteral("en")));
        } catch (...) {
            reader->translationsRead.set_exception(std::current_exception());
        }
    });
}

StartupPreload::~StartupPreload() {
    // The thread uses the Reader by bare pointer, so it must end before m_reader is freed.
    m_reader->thread.join();
}

void StartupPreload::waitForFontConfig() {
    m_reader->fontConfig.wait();
}

Translations StartupPreload::bundledTranslations() {
    return m_reader->translations.get();
}

} // namespace orvo
