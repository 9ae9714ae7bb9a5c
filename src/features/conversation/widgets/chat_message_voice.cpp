/*
 * Runs one voice message in a conversation: it fetches the audio file, loads it into a player and
 * reports how the bubble should look. prepare starts a detached run that awaits the fetch and then
 * the player's init, while presses and seeks act on the player directly. State changes go through
 * refresh, which works out the leading icon, starts its transition and emits changed. Each run
 * carries a generation number, and a run whose number is no longer current drops its result, so a
 * new source or a destroyed object isn't touched by old work.
 */
#include "features/conversation/widgets/chat_message_voice.h"

#include "api/http/http_error.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/duration_utils.h"
#include "ui/widgets/interaction.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

using std::chrono::microseconds;
using Leading = ChatMessageVoiceLook::Leading;

// Taking the pointer by value keeps the player alive in the coroutine until close has finished,
// even after its owner is gone.
Task<> closePlayer(std::shared_ptr<AudioPlayerCubit> player) {
    co_await player->close();
}

// Log lines name a URL without its user, query or fragment (they may carry tokens).
QString urlForLog(const std::optional<QString>& url) {
    if (!url) {
        return QString();
    }
    return QUrl(*url).adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

} // namespace

std::optional<ChatMessageVoiceInputs> voiceInputsOf(const MessageRow& row) {
    // Events are turned away before row.message() is read.
    if (row.isEvent) {
        return std::nullopt;
    }
    return voiceInputsOf(row.message());
}

std::optional<ChatMessageVoiceInputs> voiceInputsOf(const ChatMessageEntity& message) {
    if (message.payloadType != ChatMessagePayloadType::audio || !message.mediaFileId) {
        return std::nullopt;
    }
    ChatMessageVoiceInputs inputs;
    inputs.source = ChatMessageVoiceSource::media;
    inputs.name = message.uuid;
    inputs.mediaFileId = message.mediaFileId;
    inputs.interactive = true;
    inputs.recalled = message.status == ChatMessageStatus::recalled;
    return inputs;
}

// Recall wins over everything, then the state of the file, and only a ready file lets the player's
// status decide. Not ready without a required download means a fetch is under way, so the icon
// offers to cancel it.
Leading ChatMessageVoiceLook::leading() const {
    if (recalled) {
        return Leading::disabled;
    }
    if (notReady) {
        return downloadRequired ? Leading::download : Leading::cancel;
    }
    return player.status == AudioPlayerStatus::playing ? Leading::pause : Leading::play;
}

double ChatMessageVoiceLook::fraction() const {
    // An estimated length of zero makes this NaN or infinite, which the check below turns into 0.
    // 15 s of 60 s gives 0.25, and a position past the estimate is capped at 1.
    const double value = double(player.position.count()) / double(player.estimated.count());
    if (!std::isfinite(value) || value < 0) {
        return 0;
    }
    return std::min(value, 1.0);
}

QString ChatMessageVoiceLook::timeText() const {
    if (player.status == AudioPlayerStatus::initial) {
        return uiText(QStringLiteral("label.conversation.voice_message.initial_time"));
    }
    // An unknown length (zero) shows the time played rather than a negative remainder.
    const microseconds shown = player.estimated == microseconds(0) ? player.position
                               : interactive                       ? player.estimated - player.position
                                                                   : player.estimated;
    // With 60 s estimated and 15 s played, an interactive bubble shows the remaining 45 s and a
    // non-interactive one the full 60 s.
    return DurationUtils::toMmSsString(std::chrono::duration_cast<std::chrono::milliseconds>(shown));
}

ChatMessageVoice::ChatMessageVoice(ChatMessageVoiceInputs inputs, FetchVoiceFile fetch, VoicePlayer& player,
                                   QObject* parent)
    : QObject(parent)
    , m_inputs(std::move(inputs))
    , m_fetch(std::move(fetch))
    , m_voicePlayer(player) {
    m_transitionFrames.setInterval(16);
    // The tick that stops the timer still emits changed, so the finished transition is drawn once.
    connect(&m_transitionFrames, &QTimer::timeout, this, [this] {
        if (m_sinceLeadingChange.elapsed() >= kTransitionMs) {
            m_transitionFrames.stop();
        }
        Q_EMIT changed();
    });
    // The player must exist before look is called, because look reads its state. Both leading
    // values start out equal, so the first icon appears without a transition.
    makePlayer();
    m_leading = look().leading();
    m_previousLeading = m_leading;
    initState();
}

ChatMessageVoice::~ChatMessageVoice() {
    AppLifecycleStateMixin::dispose();
    // The cancel may resume the fetch here, while the guarded pointer still holds: a new
    // generation tells it the bubble is gone.
    ++m_generation;
    // Nobody is left to show a fetch that goes on.
    if (m_cancel) {
        m_cancel->cancel(QStringLiteral("Download cancelled"));
    }
    dropPlayer();
}

void ChatMessageVoice::makePlayer() {
    m_player = std::make_shared<AudioPlayerCubit>(m_voicePlayer);
    m_controls = PlaybackControlsState::initial;
    // The callback captures this, so the subscription has to be cancelled before the object goes;
    // dropPlayer does that.
    m_playerStates = m_player->listen([this](const AudioPlayerState& state) {
        m_controls = controlsStateFor(state.status);
        refresh();
    });
}

void ChatMessageVoice::dropPlayer() {
    // The subscription ends first, so states sent while the player closes no longer reach this
    // object. m_player is null afterwards, and a caller that goes on using the object must call
    // makePlayer next.
    m_playerStates.cancel();
    if (std::shared_ptr<AudioPlayerCubit> player = std::exchange(m_player, nullptr)) {
        // Closing stops the shared player when it plays this message.
        runDetached(closePlayer(std::move(player)),
                    QStringLiteral("Closing a voice message's player failed"));
    }
}

void ChatMessageVoice::setInputs(ChatMessageVoiceInputs inputs) {
    if (inputs == m_inputs) {
        return;
    }
    // A changed name, recall or interactive flag is not a new source: the player and a running
    // fetch carry on.
    const bool newSource = inputs.source != m_inputs.source || inputs.url != m_inputs.url ||
                           inputs.mediaFileId != m_inputs.mediaFileId;
    m_inputs = std::move(inputs);
    if (!newSource) {
        refresh();
        return;
    }
    // A new file: the old player and fetch go, and the new source loads from initial.
    ++m_generation;
    if (m_cancel) {
        m_cancel->cancel(QStringLiteral("Download cancelled"));
        // Cleared so that prepare doesn't cancel the same token again.
        m_cancel.reset();
    }
    m_fetching = false;
    m_notReady = false;
    m_downloadRequired = false;
    m_progress = 0;
    dropPlayer();
    makePlayer();
    prepare();
}

void ChatMessageVoice::prepare() {
    // Once the player has left its initial state there is nothing to prepare, and the flags stay
    // as they are.
    if (m_player->state().status != AudioPlayerStatus::initial) {
        return;
    }
    m_notReady = true;
    m_downloadRequired = false;
    if (m_cancel) {
        m_cancel->cancel(QStringLiteral("Download cancelled"));
    }
    m_cancel = CancelToken();
    // Runs that started earlier stop being current here. For example, run 3 is overtaken when
    // setInputs raises the number to 4 and prepare then starts run 5.
    const int generation = ++m_generation;
    m_fetching = true;
    refresh();
    // Started last, so that a run which ends without suspending has its result kept rather than
    // overwritten by the setup above.
    runDetached(run(generation, *m_cancel), QStringLiteral("Preparing a voice message failed"));
}

Task<> ChatMessageVoice::run(int generation, CancelToken token) {
    const QPointer alive(this);
    // Player, inputs and fetch are copied into the coroutine because the object may be destroyed,
    // or given other inputs, while the run is suspended.
    const std::shared_ptr<AudioPlayerCubit> holder = m_player;
    const ChatMessageVoiceInputs inputs = m_inputs;
    const FetchVoiceFile fetch = m_fetch;
    // The pointer is tested before the generation, as reading m_generation of a destroyed object
    // would be invalid. Members may be used after an await only once this returns true.
    const auto current = [this, alive, generation] { return alive && m_generation == generation; };
    const ProgressCallback progress = [this, current](qint64 received, qint64 total) {
        if (current()) {
            // An unknown total (zero or less) shows no progress; 25 of 100 bytes gives 0.25.
            m_progress = total > 0 ? std::clamp(double(received) / double(total), 0.0, 1.0) : 0.0;
            Q_EMIT changed();
        }
    };
    std::exception_ptr failure;
    try {
        // Thrown inside the try, so a missing store ends like a failed download, with the download
        // icon on offer.
        if (!fetch) {
            throw StateError(QStringLiteral("The voice message has no media store"));
        }
        VoiceMessageFileSource source;
        if (inputs.source == ChatMessageVoiceSource::media) {
            if (!inputs.mediaFileId) {
                throw ArgumentError(QStringLiteral("The voice message has no media file"));
            }
            source.mediaFileId = inputs.mediaFileId;
        } else {
            if (!inputs.url) {
                throw ArgumentError(QStringLiteral("The voice message has no URL"));
            }
            source.url = inputs.url;
            source.name = inputs.name;
        }
        const QString path = co_await fetch(std::move(source), token, progress);
        if (path.isEmpty()) {
            throw StateError(QStringLiteral("The voice message's file has no local path"));
        }
        // The source may have changed during the fetch; the file must then not be loaded into a
        // player that has been dropped.
        if (!current()) {
            co_return;
        }
        co_await holder->init(path);
    } catch (...) {
        // Kept for later because the run may be out of date by now: the check below then leaves
        // without logging or changing anything.
        failure = std::current_exception();
    }
    if (!current()) {
        co_return;
    }
    m_fetching = false;
    if (failure) {
        // m_notReady stays true, so the icon turns from cancel to download and the user can try
        // again.
        m_downloadRequired = true;
        try {
            // Rethrown only to sort the failure by type. A cancel is logged as a warning, whether
            // the token or the HTTP error reports it; anything else is an error.
            std::rethrow_exception(failure);
        } catch (const HttpError& error) {
            if (token.isCancelled() || error.kind() == HttpErrorKind::cancel) {
                AppLog::warn(QStringLiteral("Download was cancelled"));
            } else {
                AppLog::error(QStringLiteral("Network error downloading file ") + sourceForLog(), error);
            }
        } catch (...) {
            if (token.isCancelled()) {
                AppLog::warn(QStringLiteral("Download was cancelled"));
            } else {
                AppLog::error(QStringLiteral("Error while downloading file ") + sourceForLog(),
                              std::current_exception());
            }
        }
    } else {
        // From here on the player's status decides the leading icon.
        m_notReady = false;
    }
    m_progress = 0;
    refresh();
}

void ChatMessageVoice::download() {
    AppLog::info(QStringLiteral("Download requested on ") + m_inputs.name);
    m_downloadRequired = false;
    m_progress = 0;
    prepare();
}

void ChatMessageVoice::cancel() {
    AppLog::info(QStringLiteral("Cancel requested on ") + m_inputs.name);
    if (m_cancel) {
        m_cancel->cancel(QStringLiteral("Download cancelled"));
    }
    // The icon changes at once, without waiting for the fetch to notice the cancel. The generation
    // is left alone, so the cancelled run stays current and clears m_fetching when it ends.
    m_downloadRequired = true;
    m_progress = 0;
    refresh();
}

void ChatMessageVoice::pressLeading() {
    // The press follows the icon that look gives at this moment, so it does what the bubble
    // offers.
    switch (look().leading()) {
    case Leading::disabled:
        return;
    case Leading::download:
        download();
        return;
    case Leading::cancel:
        cancel();
        return;
    case Leading::pause:
    case Leading::play:
        break;
    }
    // The play icon covers the stopped, paused and initial states, so the player's own status has
    // to tell them apart. A player still in its initial state has no file loaded and ignores the
    // press.
    switch (m_player->state().status) {
    case AudioPlayerStatus::playing:
        m_player->pause();
        break;
    case AudioPlayerStatus::stopped:
        m_player->play();
        break;
    case AudioPlayerStatus::paused:
        m_player->play(true);
        break;
    case AudioPlayerStatus::initial:
        break;
    }
    refresh();
}

bool ChatMessageVoice::seekingStart(double fraction) {
    // False means no seek has begun, so the caller has no seek to continue or end.
    const AudioPlayerStatus status = m_player->state().status;
    // Only then is the shared player holding this message's file.
    if (m_inputs.recalled || (status != AudioPlayerStatus::playing && status != AudioPlayerStatus::paused)) {
        return false;
    }
    m_player->seekingStart();
    seek(fraction);
    return true;
}

void ChatMessageVoice::seek(double fraction) {
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    // The fraction applies to the estimated length: 0.25 of 40 s seeks to 10 s. Values outside 0
    // to 1 are clamped, so a drag past either end stays at that end.
    m_player->seek(microseconds(qint64(double(m_player->state().estimated.count()) * clamped)));
    refresh();
}

void ChatMessageVoice::seekingEnd() {
    m_player->seekingEnd();
    refresh();
}

ChatMessageVoiceLook ChatMessageVoice::look() const {
    ChatMessageVoiceLook look;
    look.player = m_player->state();
    look.notReady = m_notReady;
    look.downloadRequired = m_downloadRequired;
    look.progress = m_progress;
    look.recalled = m_inputs.recalled;
    look.interactive = m_inputs.interactive;
    look.previousLeading = m_previousLeading;
    // The clock is invalid until the icon first changes, and the transition then counts as
    // complete.
    look.transition = m_sinceLeadingChange.isValid()
                          ? std::min(1.0, double(m_sinceLeadingChange.elapsed()) / double(kTransitionMs))
                          : 1.0;
    return look;
}

void ChatMessageVoice::refresh() {
    const Leading leading = look().leading();
    // Only a different icon starts a transition, and a change during one restarts it from the icon
    // shown last. changed is emitted either way, since position, time or inputs may differ under
    // the same icon.
    if (leading != m_leading) {
        m_previousLeading = m_leading;
        m_leading = leading;
        m_sinceLeadingChange.start();
        m_transitionFrames.start();
    }
    Q_EMIT changed();
}

void ChatMessageVoice::onPaused() {
    // Only a playing message is paused; a running fetch is left to continue.
    if (m_player->state().status == AudioPlayerStatus::playing) {
        m_player->pause();
        refresh();
    }
}

QString ChatMessageVoice::sourceForLog() const {
    if (m_inputs.source == ChatMessageVoiceSource::url) {
        return urlForLog(m_inputs.url);
    }
    // A missing id is logged as -1, which happens when the run failed for lack of a media file.
    return QStringLiteral("of media file ") + QString::number(m_inputs.mediaFileId.value_or(-1));
}

} // namespace orvo
