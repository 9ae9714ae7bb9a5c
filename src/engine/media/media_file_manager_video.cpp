// Thumbnails (Qt's image codecs, ffmpeg for a video frame) and video compression
// with ffmpeg/ffprobe, always run as processes with argument lists.
#include "engine/media/media_file_manager.h"

#include "foundation/async/run_on_worker.h"
#include "foundation/log/app_log.h"

#include <QBuffer>
#include <QCoro/QCoroProcess>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QUuid>

#include <cmath>

namespace orvo {
namespace {

// Longest sides in pixels for the two thumbnails. An image already within its bound is not
// enlarged by resizedJpeg.
constexpr int kStandardSide = 128;
constexpr int kHighSide = 384;
constexpr int kStandardQuality = 60;
constexpr int kHighQuality = 100;
// Counted in base64 characters, not JPEG bytes: every 3 bytes become 4 characters, so 16384
// characters hold at most 12288 bytes of JPEG.
constexpr qsizetype kStandardLimit = 16384;
// Bounds the ffprobe run and the ffmpeg run for a video frame. Compression has its own limit,
// m_compressionTimeout.
constexpr int kToolTimeoutMs = 10 * 60 * 1000;

// Waits for the tool; one still running at the time-out is killed, so what it
// wrote so far is never taken for its result. False then.
Task<bool> finishedWithin(QProcess& process, std::chrono::milliseconds timeout) {
    const bool finished = co_await qCoro(process).waitForFinished(timeout);
    if (finished) {
        co_return true;
    }
    // The wait also answers false for a process that is not running, so the state decides whether
    // this was really a time-out.
    if (process.state() == QProcess::NotRunning) {
        co_return true; // it had ended, or never started (see `failed`)
    }
    process.kill();
    // Gives the killed process up to 5 s to be collected. The caller's QProcess is destroyed soon
    // after, and its destructor blocks the thread while the process is still running.
    co_await qCoro(process).waitForFinished(std::chrono::milliseconds(5000));
    co_return false;
}

// A tool that never started still reports exit code 0 and a normal exit, so FailedToStart has to
// be tested as well. After a crash the exit code means nothing, hence the check of the exit status
// before it.
bool failed(const QProcess& process) {
    return process.error() == QProcess::FailedToStart || process.exitStatus() != QProcess::NormalExit ||
           process.exitCode() != 0;
}

// JPEG bytes of the image scaled (nearest neighbour) so its longest side is at most `side`.
std::optional<QByteArray> resizedJpeg(const QImage& decoded, int side, int quality) {
    QImage image = decoded;
    // Only shrinks: with side 128 a 400x200 image becomes 128x64, while a 100x50 one is encoded at
    // its own size.
    if (std::max(image.width(), image.height()) > side) {
        image = decoded.scaled(side, side, Qt::KeepAspectRatio, Qt::FastTransformation);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", quality)) {
        return std::nullopt;
    }
    return bytes;
}

// The standard thumbnail tries qualities 60, 50, 40, 30, 20 and 10, each time from the full image,
// so losses do not add up. A JPEG of 13000 bytes gives 17336 characters, over the limit, and the
// next quality is tried. The high one has no limit and returns on the first pass. If even quality
// 10 is too long, the result is none.
std::optional<QString> optimizeThumbnail(const QImage& image, bool isHigh) {
    const int side = isHigh ? kHighSide : kStandardSide;
    for (int quality = isHigh ? kHighQuality : kStandardQuality; quality > 0; quality -= 10) {
        const std::optional<QByteArray> bytes = resizedJpeg(image, side, quality);
        if (!bytes) {
            AppLog::error(QStringLiteral("Error creating thumbnail: the image cannot be encoded"));
            return std::nullopt;
        }
        const QString text = QString::fromLatin1(bytes->toBase64());
        if (isHigh || text.size() <= kStandardLimit) {
            AppLog::info(QStringLiteral("Successfully generated thumbnail with quality %1. Length - %2")
                             .arg(quality)
                             .arg(text.size()));
            return text;
        }
    }
    AppLog::error(QStringLiteral("Failed to generate thumbnail with quality %1").arg(kStandardQuality));
    return std::nullopt;
}

// The image is decoded once for both sizes; on a worker, as decoding a large photo
// takes far longer than a turn of the interface thread may.
MediaFileManager::Thumbnails imageThumbnails(const QString& path, bool standard, bool high) {
    const QImage image(path);
    if (image.isNull()) {
        AppLog::error(QStringLiteral("Error creating thumbnail: the image cannot be read"));
        return {};
    }
    MediaFileManager::Thumbnails made;
    if (standard) {
        made.standard = optimizeThumbnail(image, false);
    }
    if (high) {
        made.high = optimizeThumbnail(image, true);
    }
    return made;
}

} // namespace

// Opening for writing creates the file, and it stays behind empty when `file` closes at the end of
// the scope. The caller owns it from then on; because it already exists, ffmpeg needs `-y` to
// write to it.
QString MediaFileManager::generateDecryptedFile(const QString& ext, const QString& prefix) const {
    QString name = prefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!ext.isEmpty()) {
        name += QLatin1Char('.') + ext;
    }
    const QString path = inside(userDecryptedFilesPath(), name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw StateError(QStringLiteral("The file cannot be created"));
    }
    return path;
}

Task<std::optional<QString>> MediaFileManager::createThumbnail(QString path, bool isHigh,
                                                               MediaFileType type) {
    const Thumbnails made = co_await createThumbnails(std::move(path), type, !isHigh, isHigh);
    co_return isHigh ? made.high : made.standard;
}

Task<MediaFileManager::Thumbnails> MediaFileManager::createThumbnails(QString path, MediaFileType type,
                                                                      bool standard, bool high) {
    // Leaves before any decoding or process start when no thumbnail is wanted, which
    // checkMediaFileThumbnail relies on when a row already has both.
    if (!isImageOrVideo(type) || (!standard && !high)) {
        co_return Thumbnails{};
    }
    QString image = path;
    // Only images and videos get past the check above, so anything that is not an image is a video
    // here.
    if (type != MediaFileType::image) {
        // One frame, at the larger of the sizes wanted; both thumbnails come from it.
        try {
            const QString frame = generateDecryptedFile(QStringLiteral("jpg"));
            const int side = high ? kHighSide : kStandardSide;
            QProcess ffmpeg;
            ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
            // The scale filter fits the frame into a square of `side` and keeps the aspect: a
            // 1920x1080 video with side 384 gives a 384x216 frame. When both sizes are wanted,
            // imageThumbnails then shrinks that frame to 128 for the standard one.
            ffmpeg.start(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-y"), QStringLiteral("-i"), path, QStringLiteral("-frames:v"),
                          QStringLiteral("1"), QStringLiteral("-vf"),
                          QStringLiteral("scale=%1:%1:force_original_aspect_ratio=decrease").arg(side),
                          frame});
            const bool finished = co_await finishedWithin(ffmpeg, std::chrono::milliseconds(kToolTimeoutMs));
            if (!finished || failed(ffmpeg)) {
                AppLog::error(QStringLiteral("Error while creating thumbnail: ffmpeg exit code %1")
                                  .arg(ffmpeg.exitCode()));
                co_return Thumbnails{};
            }
            image = frame;
        } catch (...) {
            // A failure to create the frame file or run the tool ends here as an empty result, so
            // a video without a thumbnail does not fail the caller's operation.
            AppLog::error(QStringLiteral("Error while creating thumbnail"), std::current_exception());
            co_return Thumbnails{};
        }
    }
    co_return co_await runOnWorker(
        [image, standard, high] { return imageThumbnails(image, standard, high); });
}

// Works on its own copy of the row and hands it back, so the caller has to store the result. A row
// without a plain copy comes back unchanged, as there is nothing to decode.
Task<MediaFileEntity> MediaFileManager::checkMediaFileThumbnail(MediaFileEntity file,
                                                                bool onlyLowResolution) {
    if (!isImageOrVideo(file.mediaType) || !file.decryptedFilePath) {
        co_return file;
    }
    const bool standard = !file.thumbnail;
    const bool high = !file.thumbnailHigh && !onlyLowResolution;
    const Thumbnails made =
        co_await createThumbnails(*file.decryptedFilePath, file.mediaType, standard, high);
    // A thumbnail that could not be made leaves its field empty, so a later call tries again.
    if (standard && made.standard) {
        file.thumbnail = made.standard;
    }
    if (high && made.high) {
        file.thumbnailHigh = made.high;
    }
    co_return file;
}

// `-progress -` makes ffmpeg write key=value lines to standard output, which compressVideo parses.
// In the scale filter the commas are escaped because a bare comma would end the filter; -2 asks
// for an even size that follows the aspect. 1920x1080 becomes 1280x720, 1080x1920 becomes
// 720x1280, and 640x480 stays. A square video takes the second branch, bounded by its height.
QStringList MediaFileManager::compressionArguments(const QString& sourcePath, const QString& outputPath) {
    // The longer side becomes 1280 for landscape and portrait alike, the other follows
    // the aspect (even); a smaller video keeps its size.
    return {QStringLiteral("-hwaccel"),
            QStringLiteral("auto"),
            QStringLiteral("-i"),
            sourcePath,
            QStringLiteral("-progress"),
            QStringLiteral("-"),
            QStringLiteral("-y"),
            QStringLiteral("-vcodec"),
            QStringLiteral("libx264"),
            QStringLiteral("-crf"),
            QStringLiteral("28"),
            QStringLiteral("-preset"),
            QStringLiteral("ultrafast"),
            QStringLiteral("-vf"),
            QStringLiteral("scale=if(gt(a\\,1)\\,min(1280\\,iw)\\,-2):if(gt(a\\,1)\\,-2\\,min(1280\\,ih))"),
            QStringLiteral("-acodec"),
            QStringLiteral("aac"),
            QStringLiteral("-strict"),
            QStringLiteral("experimental"),
            QStringLiteral("-b:v"),
            QStringLiteral("1000k"),
            QStringLiteral("-b:a"),
            QStringLiteral("192k"),
            QStringLiteral("-threads"),
            QStringLiteral("0"),
            outputPath};
}

// The options make ffprobe print the bare number of seconds, such as "12.48", without section or
// key names.
Task<qint64> MediaFileManager::probeVideoDurationMillis(QString path) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("format=duration"), QStringLiteral("-of"),
                 QStringLiteral("default=nw=1:nk=1"), path});
    const bool finished = co_await finishedWithin(probe, std::chrono::milliseconds(kToolTimeoutMs));
    if (!finished || failed(probe)) {
        co_return -1;
    }
    bool ok = false;
    const double seconds = QString::fromLatin1(probe.readAllStandardOutput()).trimmed().toDouble(&ok);
    // Text such as "N/A" fails the conversion, but "inf" and "nan" can pass it; they must be
    // stopped before the cast to an integer.
    if (!ok || !std::isfinite(seconds) || seconds <= 0) {
        co_return -1;
    }
    // The cast drops the fraction before multiplying: 12.48 gives 12000, and 0.6 gives 0 rather
    // than -1. Callers therefore have to test for a value above 0 before dividing by it.
    co_return static_cast<qint64>(seconds) * 1000;
}

// Creates the output, probes the duration, then runs ffmpeg and judges the outcome in a fixed
// order: cancelled, timed out, failed. Each of these removes the output before throwing. An
// unknown duration does not stop the compression; it only keeps the reported progress at 0.
Task<QString> MediaFileManager::compressVideo(QString sourcePath, std::function<void(double)> onProgress,
                                              std::optional<CancelToken> cancelToken) {
    const QString output = generateDecryptedFile(QStringLiteral("mp4"));
    const qint64 duration = co_await probeVideoDurationMillis(sourcePath);
    AppLog::info(QStringLiteral("Compressing video (%1 ms)").arg(duration));
    QProcess ffmpeg;
    QByteArray pending;
    QObject::connect(&ffmpeg, &QProcess::readyReadStandardOutput, &ffmpeg, [&] {
        pending += ffmpeg.readAllStandardOutput();
        qsizetype end = 0;
        // A read may end in the middle of a line, so only complete lines are taken and the rest
        // waits in `pending` for the next read.
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line.startsWith("out_time_us=") && onProgress) {
                const double us = line.mid(12).toDouble();
                // Microseconds become milliseconds first: 3000000 with a duration of 12000 gives
                // 3000 / 12000 = 0.25. The clamp is needed because the duration was cut to whole
                // seconds: a video of 12.48 s would end at 1.04.
                onProgress(duration > 0 ? std::clamp(us / 1000.0 / double(duration), 0.0, 1.0) : 0.0);
            }
        }
    });
    std::optional<quint64> listener;
    if (cancelToken) {
        // Cancelling only kills the process; the wait below then returns and the token is checked
        // there. The listener refers to the local `ffmpeg`, so it must be removed once the wait is
        // over.
        listener = cancelToken->addListener([&ffmpeg](const QString&) { ffmpeg.kill(); });
    }
    ffmpeg.start(QStringLiteral("ffmpeg"), compressionArguments(sourcePath, output));
    const bool finished = co_await finishedWithin(ffmpeg, m_compressionTimeout);
    if (listener) {
        cancelToken->removeListener(*listener);
    }
    // Checked before the other outcomes, because a killed ffmpeg also looks like a failed one and
    // would be reported as CompressionError. A cancellation that arrives just as ffmpeg ends also
    // discards the finished output.
    if (cancelToken && cancelToken->isCancelled()) {
        QFile::remove(output);
        throw CompressionCancelledError();
    }
    if (!finished) {
        AppLog::error(
            QStringLiteral("Compressing video timed out after %1 ms").arg(m_compressionTimeout.count()));
        QFile::remove(output);
        throw CompressionError(QStringLiteral("Compressing video timed out"), QString());
    }
    if (!finished || failed(ffmpeg)) {
        // Keeps the last 2000 bytes of standard error, since ffmpeg prints its banner and stream
        // details before the reason it stopped.
        const QString error = QString::fromUtf8(ffmpeg.readAllStandardError().right(2000));
        AppLog::error(QStringLiteral("Compressing video failed %1").arg(ffmpeg.exitCode()));
        QFile::remove(output);
        throw CompressionError(QStringLiteral("Compressing video failed"), error);
    }
    AppLog::info(QStringLiteral("Compressing video complete"));
    co_return output;
}

} // namespace orvo
