/*
 * Plays a video through libmpv and draws its frames in software into a child widget. The
 * constructor checks the address and, if it is accepted, start() configures the player and tells
 * it to load. The player's threads never touch the widgets: their callbacks queue drainEvents()
 * and renderFrame() onto the widget's thread, which update the times and the shared frame image.
 * refreshControls() derives the buttons, slider and time text from the current fields, so it is
 * called after each change to them. dispose() releases the player, and a null player handle then
 * turns the remaining queued calls into no-ops.
 */
#include "features/files/file_preview_video.h"

#include "foundation/log/app_log.h"
#include "foundation/platform/mpv_library.h"
#include "ui/frames/screen_frames.h"
#include "ui/theme/app_icons.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <clocale>
#include <stdexcept>
#include <string>

namespace orvo {
namespace {

constexpr char16_t kPlay = 0xE037;
constexpr char16_t kPause = 0xE034;

// Drops the fraction and has no hours part: 125.9 gives 2:05 and 3725 gives 62:05.
QString clock(double seconds) {
    const int total = static_cast<int>(seconds);
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

// The picture area: the latest frame fitted on black.
class VideoSurface : public QWidget {
public:
    // Keeps a reference to the owner's image, not a copy. renderFrame() draws into that image and
    // then calls update() to have it painted.
    explicit VideoSurface(const QImage& frame, QWidget* parent)
        : QWidget(parent)
        , m_frame(frame) {
        setObjectName(QStringLiteral("videoSurface"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        // The image is null until the first frame, and then plain black shows. It is drawn
        // unscaled because renderFrame() makes it the size of this surface; after the surface
        // grows, the black fill covers the rest until a new frame comes.
        if (!m_frame.isNull()) {
            painter.drawImage(QPoint(0, 0), m_frame);
        }
    }

private:
    const QImage& m_frame;
};

} // namespace

// The prefix test is case-sensitive and comes first, so an https address passes without any look
// at the disk.
bool isPlayableVideoAddress(const QString& address, bool isStoredFile) {
    if (address.startsWith(QLatin1String("https://"))) {
        return true;
    }
    if (!isStoredFile) {
        return false;
    }
    const QFileInfo info(address);
    // isFile() follows links and is true for a link to a regular file, so links need their own
    // test. An empty path is not absolute and fails here.
    return info.isAbsolute() && info.exists() && info.isFile() && !info.isSymLink();
}

// Both handles are null before start() and after dispose(). The render context can also be null
// while the player runs, when no software renderer could be made, so each one is tested
// separately.
struct FilePreviewVideo::Impl {
    mpv_handle* mpv = nullptr;
    mpv_render_context* render = nullptr;
};

FilePreviewVideo::FilePreviewVideo(std::optional<MediaFileEntity> file, std::optional<QString> url,
                                   QWidget* parent, QString audioOutput)
    : QWidget(parent)
    , m_impl(std::make_unique<Impl>())
    , m_audioOutput(std::move(audioOutput)) {
    setObjectName(QStringLiteral("FilePreviewVideo"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_surface = new VideoSurface(m_frame, this);
    column->addWidget(m_surface, 1);
    m_spinner = new ScreenActionProgressIndicator(m_surface);
    auto* controls = new QWidget(this);
    controls->setObjectName(QStringLiteral("videoControls"));
    // The controls sit on the video's black in either theme, so the white play and pause
    // glyphs and the time always show.
    QPalette onBlack = controls->palette();
    onBlack.setColor(QPalette::Window, Qt::black);
    onBlack.setColor(QPalette::WindowText, Qt::white);
    controls->setPalette(onBlack);
    controls->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(8, 4, 8, 4);
    m_play = new QToolButton(controls);
    m_play->setObjectName(QStringLiteral("playButton"));
    m_play->setAutoRaise(true);
    m_seek = new QSlider(Qt::Horizontal, controls);
    m_seek->setObjectName(QStringLiteral("seekBar"));
    m_time = new QLabel(controls);
    row->addWidget(m_play);
    row->addWidget(m_seek, 1);
    row->addWidget(m_time);
    column->addWidget(controls);
    // The paused state is kept here and pushed to the player; it is not read back from it.
    connect(m_play, &QToolButton::clicked, this, [this] {
        if (m_impl->mpv != nullptr) {
            m_paused = !m_paused;
            mpvLibrary().setPropertyString(m_impl->mpv, "pause", m_paused ? "yes" : "no");
            refreshControls();
        }
    });
    // While the handle is held, refreshControls() leaves the slider alone, so position updates do
    // not pull it from under the pointer. The seek is sent once, on release.
    connect(m_seek, &QSlider::sliderPressed, this, [this] { m_seeking = true; });
    connect(m_seek, &QSlider::sliderReleased, this, [this] {
        m_seeking = false;
        if (m_impl->mpv != nullptr) {
            // The slider counts milliseconds and the player takes seconds: 12345 becomes "12.345".
            // The byte array must live until the command returns, since the argument list just
            // points into it.
            const QByteArray to = QByteArray::number(m_seek->value() / 1000.0, 'f', 3);
            const char* args[] = {"seek", to.constData(), "absolute", nullptr};
            mpvLibrary().command(m_impl->mpv, args);
        }
    });

    // A given url wins over the file, and the address then does not count as stored. With neither,
    // or with a file that has no decrypted path, the address is empty and is refused below.
    const bool stored = !url && file.has_value();
    const QString address = url ? *url : file ? file->decryptedFilePath.value_or(QString()) : QString();
    if (!isPlayableVideoAddress(address, stored)) {
        AppLog::warn(QStringLiteral("A video address that is not a stored file or https was refused"));
        // A refusal counts as opened at once, but the opened() signal is not emitted, as nobody
        // can be connected during construction; callers check isRefused().
        m_refused = true;
        m_opened = true;
        m_spinner->hide();
        refreshControls();
        return;
    }
    start(address, stored);
    refreshControls();
}

FilePreviewVideo::~FilePreviewVideo() {
    dispose();
}

bool FilePreviewVideo::isPlaying() const {
    return m_impl->mpv != nullptr && m_opened && !m_paused && !m_refused;
}

// Runs in the constructor and throws if the player cannot be created or initialized. The
// destructor does not run in that case, so the handle stays local until initialization succeeds
// and is destroyed here if it fails.
void FilePreviewVideo::start(const QString& address, bool isStoredFile) {
    const MpvLibrary& api = mpvLibrary();
    // libmpv refuses to start unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");
    mpv_handle* mpv = api.create();
    if (mpv == nullptr) {
        throw std::runtime_error("Cannot create the video player");
    }
    // No configuration files, scripts, downloaders or key bindings; only files and https.
    for (const auto& [name, value] : {std::pair{"vo", "libmpv"},
                                      {"terminal", "no"},
                                      {"config", "no"},
                                      {"load-scripts", "no"},
                                      {"ytdl", "no"},
                                      {"input-default-bindings", "no"},
                                      {"input-vo-keyboard", "no"},
                                      {"osc", "no"},
                                      {"keep-open", "yes"},
                                      {"load-unsafe-playlists", "no"},
                                      {"access-references", "no"},
                                      {"load-stats-overlay", "no"}}) {
        // These are set between create() and initialize() because libmpv acts on some of them,
        // such as config and load-scripts, while it initializes. The "libmpv" video output is what
        // lets the render context below receive the picture, and keep-open holds the file at its
        // end instead of unloading it.
        api.setOptionString(mpv, name, value);
    }
    if (isStoredFile) {
        // A peer's file may be a playlist under a video's name. The player's own playlist
        // reader counts web addresses in a local list as safe and would fetch them, so
        // only the media demuxer reads it, and that one may open local files alone.
        api.setOptionString(mpv, "demuxer", "lavf");
        api.setOptionString(mpv, "demuxer-lavf-o", "protocol_whitelist=file");
    } else {
        // The brackets keep the commas inside one value; without them the option parser would take
        // each comma as the start of another entry.
        api.setOptionString(mpv, "demuxer-lavf-o", "protocol_whitelist=[file,https,tls,tcp,crypto]");
    }
    if (!m_audioOutput.isEmpty()) {
        api.setOptionString(mpv, "ao", m_audioOutput.toUtf8().constData());
        // Lets the null output run without imitating a real device's timing, so playback need not
        // last as long as the video.
        if (m_audioOutput == QStringLiteral("null")) {
            api.setOptionString(mpv, "ao-null-untimed", "yes");
        }
    }
    if (api.initialize(mpv) < 0) {
        api.terminateDestroy(mpv);
        throw std::runtime_error("Cannot start the video player");
    }
    m_impl->mpv = mpv;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    // Not fatal: the handle is reset to null, which skips the frame callback below and makes
    // renderFrame() return at once.
    if (api.renderCreate(&m_impl->render, mpv, params) < 0) {
        m_impl->render = nullptr;
        AppLog::warn(QStringLiteral("The video player has no software renderer"));
    }
    // The numbers 1 and 2 come back as reply_userdata, by which drainEvents() tells the position
    // from the duration.
    api.observeProperty(mpv, 1, "time-pos", MPV_FORMAT_DOUBLE);
    api.observeProperty(mpv, 2, "duration", MPV_FORMAT_DOUBLE);
    // Both callbacks come from the player's threads; they are removed before it goes.
    api.setWakeupCallback(
        mpv,
        [](void* context) {
            auto* target = static_cast<FilePreviewVideo*>(context);
            // libmpv forbids calling its API from inside this callback, so the work is queued to
            // the widget's thread. With the widget as context, Qt drops a call still waiting when
            // the widget is destroyed.
            QMetaObject::invokeMethod(
                target, [target] { target->drainEvents(); }, Qt::QueuedConnection);
        },
        this);
    if (m_impl->render != nullptr) {
        api.renderSetUpdate(
            m_impl->render,
            [](void* context) {
                auto* target = static_cast<FilePreviewVideo*>(context);
                QMetaObject::invokeMethod(
                    target, [target] { target->renderFrame(); }, Qt::QueuedConnection);
            },
            this);
    }
    // The path goes as a path: no protocol prefix is added or read.
    const QByteArray path = address.toUtf8();
    // The command returns before the file is open. The result arrives later in drainEvents(), as a
    // loaded or an end-of-file event.
    const char* args[] = {"loadfile", path.constData(), nullptr};
    api.command(mpv, args);
}

void FilePreviewVideo::drainEvents() {
    // A call queued before dispose() can still arrive after it.
    if (m_impl->mpv == nullptr) {
        return;
    }
    const MpvLibrary& api = mpvLibrary();
    // One wakeup can stand for several events, so the queue is read until it is empty. The timeout
    // of 0 keeps the interface thread from waiting.
    for (;;) {
        mpv_event* event = api.waitEvent(m_impl->mpv, 0);
        if (event == nullptr || event->event_id == MPV_EVENT_NONE) {
            break;
        }
        switch (event->event_id) {
        case MPV_EVENT_FILE_LOADED:
        case MPV_EVENT_END_FILE:
            // An end event before a loaded one means that the open failed, and it ends the wait
            // just the same. The flag keeps a later end of the file from emitting opened() again.
            if (!m_opened) {
                m_opened = true;
                m_spinner->hide();
                Q_EMIT opened();
            }
            break;
        case MPV_EVENT_PROPERTY_CHANGE: {
            auto* property = static_cast<mpv_event_property*>(event->data);
            // An unavailable property arrives without a double value; the last known number is
            // then kept. The value is copied out at once, since the event's data is valid only
            // until the next waitEvent().
            if (property->format == MPV_FORMAT_DOUBLE && property->data != nullptr) {
                const double value = *static_cast<double*>(property->data);
                if (event->reply_userdata == 1) {
                    m_position = value;
                    Q_EMIT positionChanged(value);
                } else {
                    m_duration = value;
                }
            }
            break;
        }
        default:
            break;
        }
    }
    refreshControls();
}

void FilePreviewVideo::renderFrame() {
    if (m_impl->render == nullptr) {
        return;
    }
    const MpvLibrary& api = mpvLibrary();
    // Without the frame flag there is nothing new to draw, and the previous image stays.
    if ((api.renderUpdate(m_impl->render) & MPV_RENDER_UPDATE_FRAME) == 0) {
        return;
    }
    // At least 2 by 2, so a surface not yet laid out does not lead to a null image with no pixels
    // to draw into.
    const QSize size = m_surface->size().expandedTo(QSize(2, 2));
    if (m_frame.size() != size) {
        m_frame = QImage(size, QImage::Format_RGB32);
        m_frame.fill(Qt::black);
    }
    int dimensions[2] = {size.width(), size.height()};
    std::size_t stride = static_cast<std::size_t>(m_frame.bytesPerLine());
    // "bgr0" is the byte order of Format_RGB32 on little-endian machines, and the stride is Qt's
    // own row length, so the player can write straight into the image. bits() first detaches the
    // image if a caller of frame() kept a copy, so that copy does not change.
    mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, dimensions},
                                 {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>("bgr0")},
                                 {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                 {MPV_RENDER_PARAM_SW_POINTER, m_frame.bits()},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    api.render(m_impl->render, params);
    m_surface->update();
}

void FilePreviewVideo::refreshControls() {
    AppIcons::apply(m_play, isPlaying() ? kPause : kPlay, 24, Qt::white);
    m_play->setEnabled(m_impl->mpv != nullptr && m_opened);
    m_seek->setEnabled(m_impl->mpv != nullptr && m_duration > 0);
    // The range is set before the value because the slider clamps values to its range, which is 0
    // to 0 until the duration is known. A duration of 90.5 gives 0 to 90500.
    m_seek->setRange(0, static_cast<int>(m_duration * 1000));
    if (!m_seeking) {
        m_seek->setValue(static_cast<int>(m_position * 1000));
    }
    m_time->setText(clock(m_position) + QStringLiteral(" / ") + clock(m_duration));
}

// Can be called repeatedly, as later calls find a null handle. The order matters: the frame
// callback is removed before its context is freed, and libmpv requires the context to be freed
// before the player itself is destroyed.
void FilePreviewVideo::dispose() {
    if (m_impl->mpv == nullptr) {
        return;
    }
    const MpvLibrary& api = mpvLibrary();
    if (m_impl->render != nullptr) {
        api.renderSetUpdate(m_impl->render, nullptr, nullptr);
        api.renderFree(m_impl->render);
        m_impl->render = nullptr;
    }
    api.setWakeupCallback(m_impl->mpv, nullptr, nullptr);
    api.terminateDestroy(m_impl->mpv);
    m_impl->mpv = nullptr;
    // Disables the buttons and the slider but keeps the last times. This also works from the
    // destructor, because the child widgets are deleted later, by the QWidget base.
    refreshControls();
}

void FilePreviewVideo::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
}

void FilePreviewVideo::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The spinner is in no layout, so it is centred by hand in the surface's own coordinates: a
    // 40-pixel spinner on a 640 by 360 surface goes to (300, 160).
    m_spinner->move((m_surface->width() - m_spinner->width()) / 2,
                    (m_surface->height() - m_spinner->height()) / 2);
    if (m_impl->render != nullptr) {
        // The next frame is drawn at the new size.
        QMetaObject::invokeMethod(
            this, [this] { renderFrame(); }, Qt::QueuedConnection);
    }
}

} // namespace orvo
