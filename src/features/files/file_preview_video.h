#pragma once

#include "database/entities/media_file_entity.h"

#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QSlider;
class QToolButton;

namespace orvo {

// Whether an address may be played: a stored file's own decrypted copy (a regular file,
// no link) or an https address. Anything else (other protocols, filters, devices) is
// refused.
bool isPlayableVideoAddress(const QString& address, bool isStoredFile);

// A video played by a player of its own (libmpv, drawn in software into the view), with
// play and pause, a seek bar and the times. Closing the view stops playback at once.
class FilePreviewVideo : public QWidget {
    Q_OBJECT
public:
    // The audio output "null" plays without a device (tests); empty: the system's.
    FilePreviewVideo(std::optional<MediaFileEntity> file, std::optional<QString> url,
                     QWidget* parent = nullptr, QString audioOutput = {});
    ~FilePreviewVideo() override;

    // The open has ended (played, failed or refused).
    bool isOpened() const { return m_opened; }
    bool isPlaying() const;
    bool isRefused() const { return m_refused; }
    double position() const { return m_position; }
    double duration() const { return m_duration; }
    // The last frame drawn (empty before the first).
    const QImage& frame() const { return m_frame; }
    QToolButton* playButton() const { return m_play; }
    QSlider* seekBar() const { return m_seek; }
    // Stops and releases the player (also done when the view goes).
    void dispose();

Q_SIGNALS:
    void opened();
    void positionChanged(double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Impl;
    // A stored file is read from the disk alone: nothing it names is fetched.
    void start(const QString& address, bool isStoredFile);
    void drainEvents();
    void renderFrame();
    void refreshControls();

    std::unique_ptr<Impl> m_impl;
    QWidget* m_surface;
    QWidget* m_spinner;
    QToolButton* m_play;
    QSlider* m_seek;
    QLabel* m_time;
    QImage m_frame;
    QString m_audioOutput;
    bool m_opened = false;
    bool m_refused = false;
    bool m_paused = false;
    bool m_seeking = false;
    double m_position = 0;
    double m_duration = 0;
};

} // namespace orvo
