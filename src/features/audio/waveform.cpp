#include "features/audio/waveform.h"

namespace orvo {

void Waveform::Storage::append(float level) {
    if (size % kChunk == 0) {
        chunks.push_back(std::make_unique<std::array<float, kChunk>>());
    }
    (*chunks.back())[size_t(size % kChunk)] = level;
    ++size;
}

float Waveform::at(qsizetype index) const {
    return m_storage->at(m_size - 1 - index);
}

Waveform Waveform::prepended(float level) const {
    Waveform next;
    if (m_storage && m_storage->size == m_size) {
        next.m_storage = m_storage;
    } else {
        // An older copy grows apart from the newest: it takes its own levels.
        next.m_storage = std::make_shared<Storage>();
        for (qsizetype i = 0; i < m_size; ++i) {
            next.m_storage->append(m_storage->at(i));
        }
    }
    next.m_storage->append(level);
    next.m_size = m_size + 1;
    return next;
}

bool Waveform::operator==(const Waveform& other) const {
    if (m_size != other.m_size) {
        return false;
    }
    if (m_size == 0 || m_storage == other.m_storage) {
        return true;
    }
    for (qsizetype i = 0; i < m_size; ++i) {
        if (m_storage->at(i) != other.m_storage->at(i)) {
            return false;
        }
    }
    return true;
}

bool Waveform::extends(const Waveform& older) const {
    // A copy that grew apart took its own storage: shared storage means a common past.
    return older.m_size <= m_size && (older.m_size == 0 || older.m_storage == m_storage);
}

} // namespace orvo
