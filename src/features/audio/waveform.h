#pragma once

#include <QtGlobal>

#include <array>
#include <memory>
#include <vector>

namespace orvo {

// Input levels from 0 to 1, newest first. Copies share their storage: adding a level to
// the newest copy costs O(1), and two copies of one recording compare without walking
// the levels.
class Waveform {
public:
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // `index` 0 is the newest level.
    float at(qsizetype index) const;
    // This waveform with `level` added as the newest.
    Waveform prepended(float level) const;

    bool operator==(const Waveform& other) const;
    // Whether this is `older` with newer levels added, answered without walking them:
    // copies of one recording only (false for equal levels in separate storage).
    bool extends(const Waveform& older) const;

private:
    static constexpr qsizetype kChunk = 4096;
    struct Storage {
        std::vector<std::unique_ptr<std::array<float, kChunk>>> chunks;
        qsizetype size = 0;
        float at(qsizetype i) const { return (*chunks[size_t(i / kChunk)])[size_t(i % kChunk)]; }
        void append(float level);
    };
    // Oldest first; this copy sees the first `m_size` levels.
    std::shared_ptr<Storage> m_storage;
    qsizetype m_size = 0;
};

} // namespace orvo
