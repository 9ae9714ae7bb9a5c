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
//
// Memory is bounded by cost, not only by size: a decode first reserves what it will hold
// at its peak (the decoder's picture at the depth it decodes to, the strips it is scaled
// through, the result) from one budget shared by every decode of the process, waiting while
// others hold it; a decode that alone would cost more than kMaxDecodeBytes is refused
// unread, and the decoder is fenced to what was reserved.
struct PictureDecoding {
    // A picture whose header claims more than this on a side is refused unread.
    static constexpr int kMaxSide = 32768;
    // Nor more pixels than this (11,000 × 11,000 is 121 million).
    static constexpr qint64 kMaxPixels = 256LL * 1000 * 1000;
    // What all decodes in progress hold together at most (384 MB).
    static constexpr qint64 kBudgetBytes = 384LL * 1024 * 1024;
    // What one decode may hold at its peak (192 MB: a 24-megapixel photo shown 4,096 long).
    static constexpr qint64 kMaxDecodeBytes = 192LL * 1024 * 1024;

    // The picture scaled down (aspect kept) to fit within `bound` when it is larger;
    // null when undecodable or refused.
    static QImage decodeFile(const QString& path, QSize bound);
    // The same for encoded bytes, scaled to cover `cover` (aspect kept, at least that
    // size on both sides, never enlarged); refused unread too when the header claims more
    // than `maxSide` on a side (thumbnails are far smaller than whole pictures).
    static QImage decodeCovering(const QByteArray& bytes, QSize cover, int maxSide = kMaxSide);

    // Decodes that ran on the interface thread; never more than none (tests look).
    static std::atomic<int> interfaceThreadDecodes;
    // The most the decodes in progress held together since the last reset (tests look).
    static std::atomic<qint64> peakReservedBytes;
};

} // namespace orvo
