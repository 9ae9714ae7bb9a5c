#pragma once

#include "foundation/i18n/translations.h"

#include <memory>

namespace orvo {

// Reads what the start needs from files on a thread of its own from process start, while
// the interface thread builds the application and its session bus: first the desktop's
// font configuration (its XML files and font caches), then the bundled English
// translations.
class StartupPreload {
public:
    StartupPreload();
    ~StartupPreload();
    StartupPreload(const StartupPreload&) = delete;
    StartupPreload& operator=(const StartupPreload&) = delete;

    // Waits for the font configuration; called before the first widget asks for a font.
    void waitForFontConfig();
    // Waits for the translations; what reading them threw is thrown here, as often as asked.
    Translations bundledTranslations();

private:
    struct Reader;
    std::unique_ptr<Reader> m_reader;
};

} // namespace orvo
