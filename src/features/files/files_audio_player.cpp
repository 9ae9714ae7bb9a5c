/*
 * Plays one stored audio file inside the viewer frame through an AudioPlayerCubit. The buttons and
 * the slider send commands to the player, and render() copies each state it reports back to the
 * digits, the slider, the controls and the pulse. Playback starts from prepare(), called both when
 * the widget is shown and when the preview state changes, so it does not matter whether the screen
 * or the decrypted path comes first. The player is shared with the coroutines that open and close
 * it, and so can outlive the widget.
 */
#include "features/files/files_audio_player.h"

#include "features/audio/audio_recorder_view_state.h"
#include "features/audio/widgets/playback_controls.h"
#include "features/audio/widgets/recording_icon.h"
#include "features/files/media_file_preview_provider.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "ui/audio/audio_player_views.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/advanced_countdown.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProxyStyle>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

namespace {

using std::chrono::milliseconds;

// The pointer is taken by value: the coroutine keeps the player alive until the close has
// finished, after the widget is gone.
Task<> closePlayer(std::shared_ptr<AudioPlayerCubit> player) {
    co_await player->close();
}

// `view` is the widget that asked: a player it no longer shows does not start.
Task<> initAndPlay(std::shared_ptr<AudioPlayerCubit> player, QString path, QPointer<QObject> view) {
    co_await player->init(path);
    // Checked after the wait, because the widget may have been destroyed during it: that clears
    // the QPointer, and the destructor closes the player.
    if (view && !player->isClosed()) {
        player->play();
    }
}

QString sliderStyle() {
    const AppThemeData& theme = currentTheme();
    QColor active = theme.isDark() ? QColor(Qt::white) : theme.primaryColor;
    // The groove is the played part's colour at a quarter of full opacity. HexArgb below carries
    // that alpha into the style sheet; the default name() would drop it.
    QColor inactive = active;
    inactive.setAlphaF(0.25F);
    // The margin of -6px lets the handle stand out of the groove: 4px plus 6px above and below
    // makes 16px, as high as it is wide, and the radius of 8px makes it round.
    return QStringLiteral("QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: %1; }"
                          "QSlider::sub-page:horizontal { height: 4px; border-radius: 2px; background: %2; }"
                          "QSlider::handle:horizontal { width: 16px; margin: -6px 0; border-radius: 8px;"
                          " background: %2; }")
        .arg(inactive.name(QColor::HexArgb), active.name(QColor::HexArgb));
}

// A press on the track moves the slider there, as a drag does, instead of a page at a time:
// the press is where the listener wants to listen from.
class JumpingSliderStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        // The answer names the buttons that set the slider straight to the pressed place; other
        // hints keep the base style's answer.
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons) {
            return Qt::LeftButton;
        }
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

AdvancedCountdown* largeTime(const QString& name, QWidget* parent) {
    auto* countdown = new AdvancedCountdown(milliseconds(250), milliseconds(100),
                                            appFont(currentTheme().fontFamily, 40, 500), parent);
    countdown->setObjectName(name);
    return countdown;
}

} // namespace

FilesAudioPlayer::FilesAudioPlayer(const FilePreviewContext& context, MediaFilePreviewCubit& cubit,
                                   bool showCloseButton, QWidget* parent, VoicePlayer& voicePlayer)
    : QWidget(parent)
    , m_cubit(cubit)
    , m_player(std::make_shared<AudioPlayerCubit>(voicePlayer)) {
    setObjectName(QStringLiteral("FilesAudioPlayer"));

    auto* body = new QWidget(this);
    QVBoxLayout* column = recorderScreenColumn(body);
    QWidget* columnBox = column->parentWidget();

    auto* times = new QHBoxLayout();
    times->setSpacing(8);
    m_position = largeTime(QStringLiteral("FilesAudioPlayerPosition"), columnBox);
    m_duration = largeTime(QStringLiteral("FilesAudioPlayerDuration"), columnBox);
    auto* slash = new QLabel(QStringLiteral("/"), columnBox);
    slash->setFont(appFont(currentTheme().fontFamily, 40, 500));
    times->addStretch(1);
    times->addWidget(m_position);
    times->addWidget(slash);
    times->addWidget(m_duration);
    times->addStretch(1);
    column->addLayout(times);

    m_slider = new QSlider(Qt::Horizontal, columnBox);
    m_slider->setObjectName(QStringLiteral("FilesAudioPlayerSlider"));
    m_slider->setFixedHeight(40);
    // Empty until render() gets a length from the player.
    m_slider->setRange(0, 0);
    m_slider->setStyleSheet(sliderStyle());
    auto* jumping = new JumpingSliderStyle;
    // setStyle() does not take ownership, so the style is made a child of the slider and is
    // deleted with it.
    jumping->setParent(m_slider);
    m_slider->setStyle(jumping);
    // The press has already put the slider where it landed: the seek starts from there.
    connect(m_slider, &QSlider::sliderPressed, this, [this] {
        m_player->seekingStart();
        m_player->seek(milliseconds(m_slider->sliderPosition()));
    });
    connect(m_slider, &QSlider::sliderMoved, this, [this](int ms) { m_player->seek(milliseconds(ms)); });
    // Ends what the press began: a drag is one seekingStart(), a seek() for the press and for each
    // move, then one seekingEnd().
    connect(m_slider, &QSlider::sliderReleased, this, [this] { m_player->seekingEnd(); });
    m_switcher = new AudioPlayerStateSwitcher(&m_pulse, PlaybackControlsState::initial, 32, columnBox);
    auto* status = new AudioPlayerStatusBar(&m_pulse, std::nullopt, m_slider, m_switcher, columnBox);
    status->setObjectName(QStringLiteral("FilesAudioPlayerStatus"));
    status->setFixedHeight(48);
    column->addWidget(status);

    // The play action reads m_controlsState at the moment of the press and passes true only when
    // playback is paused.
    m_controls = new PlaybackControls(
        PlaybackControlsState::initial,
        PlaybackControls::Actions{
            [this] { m_player->pause(); },
            [this] { m_player->play(m_controlsState == PlaybackControlsState::playingPaused); },
            {},
            [this] { m_player->stop(); }},
        columnBox);
    m_controls->setFixedHeight(60);
    column->addWidget(m_controls);
    column->addStretch(1);

    m_frame = new FilesFileScaffold(context, cubit, body, showCloseButton, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);

    m_playerStates = m_player->listen([this](const AudioPlayerState& state) { render(state); });
    m_previewStates = cubit.listen([this](const MediaFilePreviewState&) {
        // A path that arrives while the widget is hidden starts nothing; the next show event calls
        // prepare() again.
        if (isVisible()) {
            prepare();
        }
    });
    // The colours are written into the style sheet as fixed values, so a theme change needs a new
    // one.
    connect(&AppTheme::instance(), &AppTheme::changed, this,
            [this] { m_slider->setStyleSheet(sliderStyle()); });
    // Draws the state the player already has, without waiting for its first change.
    render(m_player->state());
    initState();
}

FilesAudioPlayer::~FilesAudioPlayer() {
    // Lifecycle calls and both subscriptions end first: their callbacks use m_player, which is
    // empty after the move below.
    AppLifecycleStateMixin::dispose();
    m_playerStates.cancel();
    m_previewStates.cancel();
    // Closing stops the shared player when it plays this file.
    runDetached(closePlayer(std::move(m_player)), QStringLiteral("Closing an audio file's player failed"));
}

bool FilesAudioPlayer::event(QEvent* event) {
    if (event->type() == QEvent::Show) {
        prepare();
    } else if (event->type() == QEvent::Hide && !event->spontaneous()) {
        // Taken off the screen, not the window minimised (a spontaneous hide): that keeps playing.
        const AudioPlayerStatus status = m_player->state().status;
        if (status == AudioPlayerStatus::playing || status == AudioPlayerStatus::paused) {
            m_player->stop();
        }
    }
    return QWidget::event(event);
}

void FilesAudioPlayer::prepare() {
    const std::optional<QString>& path = m_cubit.state().mediaFile.decryptedFilePath;
    // Only an untouched player with a known path goes on. m_preparing covers the time until the
    // player's state shows that init() is under way, when a second call could start it again. It
    // is never set back, so a widget shown again after a stop does not start playing by itself.
    if (m_preparing || m_player->state().status != AudioPlayerStatus::initial || m_player->state().file ||
        !path || path->isEmpty()) {
        return;
    }
    m_preparing = true;
    // The coroutine gets its own copy of the path and a QPointer, so it can wait longer than the
    // preview state or the widget lasts.
    runDetached(initAndPlay(m_player, *path, QPointer<QObject>(this)),
                QStringLiteral("The audio file cannot be played"));
}

void FilesAudioPlayer::onPaused() {
    if (m_player->state().status == AudioPlayerStatus::playing) {
        m_player->pause();
    }
}

void FilesAudioPlayer::render(const AudioPlayerState& state) {
    // Position reports arrive within one status and must not restart the pulse. m_status begins as
    // initial, which is also what the controls and the switcher are built with, so skipping a
    // first initial state leaves them right.
    if (state.status != m_status) {
        m_status = state.status;
        m_controlsState = controlsStateFor(state.status);
        m_controls->setState(m_controlsState);
        m_switcher->setState(m_controlsState);
        if (state.status == AudioPlayerStatus::playing) {
            m_pulse.restart();
        } else {
            m_pulse.stop();
        }
    }
    const qint64 estimated = std::chrono::duration_cast<milliseconds>(state.estimated).count();
    const qint64 position = std::chrono::duration_cast<milliseconds>(state.position).count();
    m_position->setValue(milliseconds(position));
    m_duration->setValue(milliseconds(estimated));
    // Without a length of at least 1 ms there is nowhere to seek to.
    m_slider->setEnabled(estimated >= 1);
    // A length of 90 seconds gives the range 0 to 90000; a negative one counts as 0, which keeps
    // the range and the clamp below in order.
    if (m_slider->maximum() != int(std::max<qint64>(0, estimated))) {
        m_slider->setRange(0, int(std::max<qint64>(0, estimated)));
    }
    // The player must not pull the handle away while it is held. Otherwise the position is kept in
    // range: 90200 in a file of 90000 shows as 90000.
    if (!m_slider->isSliderDown()) {
        m_slider->setValue(int(std::clamp<qint64>(position, 0, std::max<qint64>(0, estimated))));
    }
}

} // namespace orvo
