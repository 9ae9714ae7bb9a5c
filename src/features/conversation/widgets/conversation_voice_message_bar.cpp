#include "features/conversation/widgets/conversation_voice_message_bar.h"

#include "features/audio/widgets/playback_controls.h"
#include "features/audio/widgets/recorder_status_strip.h"
#include "features/audio/widgets/recording_waveform.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "ui/audio/audio_player_views.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/advanced_countdown.h"

#include <QFile>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace orvo {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr QRgb kRed = 0xFFED4B44;
constexpr QRgb kDarkBlue = 0xFF0069A6;
constexpr char16_t kDelete = 0xE872;
constexpr char16_t kSend = 0xE163;

bool showsRecordedTime(PlaybackControlsState controls) {
    return controls == PlaybackControlsState::recording ||
           controls == PlaybackControlsState::recordingPaused ||
           controls == PlaybackControlsState::recordingStopped;
}

// A round send button in the primary colour (a fixed blue in the dark theme).
class SendButton : public QToolButton {
public:
    explicit SendButton(QWidget* parent)
        : QToolButton(parent) {
        setFixedSize(40, 40);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppThemeData& theme = currentTheme();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor fill = theme.isDark() ? QColor::fromRgba(kDarkBlue) : theme.primaryColor;
        if (!isEnabled()) {
            fill.setAlphaF(0.4F);
        }
        painter.setBrush(fill);
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        painter.setPen(Qt::white);
        painter.setFont(AppIcons::font(20));
        painter.drawText(rect(), Qt::AlignCenter, AppIcons::text(kSend));
    }
};

} // namespace

ConversationVoiceMessageBar::ConversationVoiceMessageBar(AudioRecorderViewHooks hooks, Actions actions,
                                                         QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("ConversationVoiceMessageBar"));
    setFixedHeight(80);
    m_state = new AudioRecorderViewState(this, std::move(hooks), [this] {
        // The discard has removed the recording's files.
        m_unsent.reset();
        if (m_actions.dismiss) {
            m_actions.dismiss();
        }
    });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 2, 8, 2);
    column->setSpacing(2);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    m_cancel = new QToolButton(this);
    m_cancel->setObjectName(QStringLiteral("VoiceBarCancel"));
    m_cancel->setAutoRaise(true);
    m_cancel->setFixedSize(40, 40);
    m_cancel->setIconSize(QSize(24, 24));
    AppIcons::apply(m_cancel, kDelete, 24, QColor::fromRgba(kRed));
    connect(m_cancel, &QToolButton::clicked, this,
            [this] { runDetached(m_state->cancel(), QStringLiteral("Cancelling the recording failed")); });
    row->addWidget(m_cancel);

    // 6 px at the sides, 1 px at top and bottom, 6 px between the parts, the waveform 4 px
    // from its neighbours; the running time last.
    m_status = new RecorderStatusStrip(
        *m_state,
        RecorderStatusStrip::Layout{24, 24, AudioPlayerStatusBar::Shape{20, QMargins(6, 1, 6, 1), 6, 4}},
        this);
    m_status->setObjectName(QStringLiteral("ConversationVoiceMessageBarStatus"));
    m_status->setFixedHeight(38);
    m_time = new AdvancedCountdown(milliseconds(100), milliseconds(100),
                                   appFont(currentTheme().fontFamily, 14, 500), this);
    m_time->setObjectName(QStringLiteral("VoiceBarTime"));
    m_status->addTrailing(m_time);
    row->addWidget(m_status, 1);

    m_send = new SendButton(this);
    m_send->setObjectName(QStringLiteral("VoiceBarSend"));
    connect(m_send, &QToolButton::clicked, this,
            [this] { runDetached(handleSend(), QStringLiteral("Sending the voice message failed")); });
    row->addWidget(m_send);
    column->addLayout(row);

    m_controls = recorderPlaybackControls(*m_state, 36, this);
    column->addWidget(m_controls);

    connect(m_state, &AudioRecorderViewState::controlsChanged, this,
            [this](PlaybackControlsState controls) { renderControls(controls); });
    connect(m_state, &AudioRecorderViewState::recorderChanged, this, [this] { renderRecorder(); });
    connect(m_state, &AudioRecorderViewState::playerChanged, this, [this] { renderPlayer(); });
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] { renderControls(m_state->controls()); });
    renderControls(m_state->controls());
}

ConversationVoiceMessageBar::~ConversationVoiceMessageBar() {
    if (m_unsent) {
        QFile::remove(*m_unsent);
    }
}

void ConversationVoiceMessageBar::renderControls(PlaybackControlsState controls) {
    QPalette palette = m_time->palette();
    palette.setColor(QPalette::WindowText, controls == PlaybackControlsState::recording
                                               ? QColor(Qt::white)
                                               : currentTheme().textTheme.body.color);
    m_time->setPalette(palette);
    renderRecorder();
    renderPlayer();
}

void ConversationVoiceMessageBar::renderRecorder() {
    const AudioRecordState& recorder = m_state->recorder().state();
    if (showsRecordedTime(m_state->controls())) {
        m_time->setValue(std::chrono::duration_cast<milliseconds>(recorder.recorded));
    }
}

void ConversationVoiceMessageBar::renderPlayer() {
    const PlaybackControlsState controls = m_state->controls();
    const AudioPlayerState& player = m_state->player().state();
    if (!showsRecordedTime(controls)) {
        m_time->setValue(std::chrono::duration_cast<milliseconds>(player.position));
    }
}

Task<> ConversationVoiceMessageBar::handleSend() {
    if (m_sending) {
        co_return;
    }
    const QPointer<ConversationVoiceMessageBar> self(this);
    // The recording is the send's until it ends: a lost focus meanwhile does not offer to
    // delete it.
    const auto sending = [this](bool on) {
        m_sending = on;
        m_send->setEnabled(!on);
        m_state->setHeld(on);
    };
    sending(true);
    const std::optional<QString> file = co_await m_state->finish();
    if (!self) {
        co_return;
    }
    if (!file) {
        // Nothing was sent: the bar stays with what it has.
        sending(false);
        co_return;
    }
    // The bar handles the file from here on (sends it, keeps it unsent or removes it).
    m_state->recorder().setRecordedFileTaken(true);
    const microseconds duration = m_state->recorder().state().recorded;
    if (!m_actions.deliver) {
        sending(false);
        if (m_actions.send) {
            m_actions.send(*file, duration);
        }
        co_return;
    }
    // While the send runs the file is the send's (no discard then): a bar closed meanwhile
    // leaves it to this.
    m_unsent.reset();
    m_cancel->setEnabled(false);
    bool sent = false;
    try {
        sent = co_await m_actions.deliver(*file, duration);
    } catch (...) {
        AppLog::error(QStringLiteral("Sending the voice message failed"), std::current_exception());
    }
    if (sent || !self) {
        // Sent, the message keeps its own copy in the media store: the recording would stay
        // in the decrypted folder, outside every list, after that copy is deleted. Unsent
        // with the bar gone, nobody is left to send it again.
        QFile::remove(*file);
    }
    if (!self) {
        co_return;
    }
    sending(false);
    m_cancel->setEnabled(true);
    if (!sent) {
        m_unsent = *file;
    }
}

} // namespace orvo
