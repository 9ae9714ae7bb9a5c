#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>

namespace orvo {

// Untrusted pictures (files, peers' thumbnails) decoded with their dimensions read from
// the header first and the decoder asked for the size that will be shown, so a huge
// picture is neither decoded whole nor on the interface thread: call these from a worker.
struct PictureDecoding {
    // A picture whose header claims more than this on a side is refused unread.
    static constexpr int kMaxSide = 32768;
    // Nor more pixels than this (11,000 × 11,000 is 121 million).
    static constexpr qint64 kMaxPixels = 256LL * 1000 * 1000;

    // The picture scaled down (aspect kept) to fit within `bound` when it is larger;
    // null when undecodable or refused.
    static QImage decodeFile(const QString& path, QSize bound);
    // The same for encoded bytes, scaled to cover `cover` (aspect kept, at least that
    // size on both sides, never enlarged); refused unread too when the header claims more
    // than `maxSide` on a side (thumbnails are far smaller than whole pictures).
    static QImage decodeCovering(const QByteArray& bytes, QSize cover, int maxSide = kMaxSide);

    // Decodes that ran on the interface thread; never more than none (tests look).
    static std::atomic<int> interfaceThreadDecodes;
};

} // namespace orvo
