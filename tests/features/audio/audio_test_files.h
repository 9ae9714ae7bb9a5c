#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace orvo::test {

// Makes an AAC file of a `seconds` long tone with ffmpeg; false when ffmpeg fails.
inline bool makeTone(const QString& path, double seconds) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), QStringLiteral("-c:a"),
                  QStringLiteral("aac"), path});
    return ffmpeg.waitForFinished(30000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
           ffmpeg.exitCode() == 0;
}

// A tone whose file carries no duration: Matroska written to a pipe, which ffprobe cannot
// measure and mpv plays.
inline bool makeUnmeasuredTone(const QString& path, double seconds) {
    QProcess ffmpeg;
    ffmpeg.setStandardOutputFile(path);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), QStringLiteral("-c:a"),
                  QStringLiteral("libopus"), QStringLiteral("-f"), QStringLiteral("matroska"),
                  QStringLiteral("pipe:1")});
    return ffmpeg.waitForFinished(30000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
           ffmpeg.exitCode() == 0;
}

// One ffprobe entry ("stream=codec_name", "format=duration") of the first audio stream.
inline QString probe(const QString& path, const QString& entry) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                   QStringLiteral("a:0"), QStringLiteral("-show_entries"), entry, QStringLiteral("-of"),
                   QStringLiteral("default=nw=1:nk=1"), path});
    ffprobe.waitForFinished(30000);
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed();
}

} // namespace orvo::test
