#pragma once

#include "database/entities/media_file_entity.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace orvo {

// A list of files that copies share: a holder's states, the file view and its rows
// model hold one list, so handing thousands of files on copies a pointer, not every
// file. It is never changed in place; a changed list is a new one.
class SharedMediaFiles {
public:
    using value_type = MediaFileEntity;
    using const_iterator = std::vector<MediaFileEntity>::const_iterator;

    SharedMediaFiles() = default;
    // Implicit: a list of files is one to share.
    SharedMediaFiles(std::vector<MediaFileEntity> files) // NOLINT(google-explicit-constructor)
        : m_files(files.empty() ? nullptr
                                : std::make_shared<const std::vector<MediaFileEntity>>(std::move(files))) {}

    const std::vector<MediaFileEntity>& get() const { return m_files ? *m_files : none(); }
    operator const std::vector<MediaFileEntity>&() const { return get(); } // NOLINT

    std::size_t size() const { return get().size(); }
    bool empty() const { return get().empty(); }
    const_iterator begin() const { return get().begin(); }
    const_iterator end() const { return get().end(); }
    const MediaFileEntity& operator[](std::size_t index) const { return get()[index]; }
    const MediaFileEntity& at(std::size_t index) const { return get().at(index); }
    const MediaFileEntity& front() const { return get().front(); }
    const MediaFileEntity& back() const { return get().back(); }
    void clear() { m_files.reset(); }

    // The same list is equal without a look at its files.
    friend bool operator==(const SharedMediaFiles& a, const SharedMediaFiles& b) {
        return a.m_files == b.m_files || a.get() == b.get();
    }
    friend bool operator==(const SharedMediaFiles& a, const std::vector<MediaFileEntity>& b) {
        return a.get() == b;
    }

private:
    static const std::vector<MediaFileEntity>& none() {
        static const std::vector<MediaFileEntity> nothing;
        return nothing;
    }

    std::shared_ptr<const std::vector<MediaFileEntity>> m_files;
};

} // namespace orvo
