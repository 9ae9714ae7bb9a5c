#pragma once

#include <memory>

namespace orvo {

// Reads the desktop's font configuration (its XML files and font caches) on a thread of
// its own from process start, while the interface thread builds the application and its
// session bus; join() waits for it before the first widget asks for a font.
class FontConfigPreload {
public:
    FontConfigPreload();
    ~FontConfigPreload();
    FontConfigPreload(const FontConfigPreload&) = delete;
    FontConfigPreload& operator=(const FontConfigPreload&) = delete;

    void join();

private:
    struct Reader;
    std::unique_ptr<Reader> m_reader;
};

} // namespace orvo
