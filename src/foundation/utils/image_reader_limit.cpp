/*
 * Keeps the live raises in a multiset and sets Qt's limit again from the largest whenever one
 * begins or ends, all under one mutex.
 */
#include "foundation/utils/image_reader_limit.h"

#include <QImageReader>

#include <algorithm>
#include <mutex>
#include <set>

namespace orvo {
namespace {

std::mutex& guard() {
    static std::mutex mutex;
    return mutex;
}

std::multiset<int>& raises() {
    static std::multiset<int> held;
    return held;
}

// Qt's own default, read before the first raise changes it.
int defaultMegabytes() {
    static const int megabytes = QImageReader::allocationLimit();
    return megabytes;
}

void apply() {
    const auto& held = raises();
    // A raise below the default does not lower the limit.
    QImageReader::setAllocationLimit(held.empty() ? defaultMegabytes()
                                                  : std::max(defaultMegabytes(), *held.rbegin()));
}

} // namespace

ImageReaderLimit::ImageReaderLimit(int megabytes)
    : m_megabytes(megabytes) {
    const std::lock_guard lock(guard());
    defaultMegabytes();
    raises().insert(m_megabytes);
    apply();
}

ImageReaderLimit::~ImageReaderLimit() {
    const std::lock_guard lock(guard());
    // Erases by iterator to remove one entry; erasing by value would also drop equal raises of
    // other live objects.
    raises().erase(raises().find(m_megabytes));
    apply();
}

} // namespace orvo
