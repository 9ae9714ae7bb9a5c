#pragma once

#include "api/http/cancel_token.h"
#include "features/audio/audio_player_cubit.h"
#include "features/conversation/voice_message_file.h"
#include "features/conversation/widgets/message_rows.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "foundation/lifecycle/app_lifecycle_state_mixin.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

namespace orvo {

// Where a voice message's sound comes from: a file of the media store, or a URL whose
// download is kept in the decrypted-media folder.
enum class ChatMessageVoiceSource { media, url };

struct ChatMessageVoiceInputs {
    ChatMessageVoiceSource source = ChatMessageVoiceSource::media;
    // The message's uuid; for a URL the stem of the cached file's name as well.
    QString name;
    std::optional<QString> url;
    std::optional<qint64> mediaFileId;
    // Playback controls, or only the name and length of the voice message.
    bool interactive = true;
    bool recalled = false;

    bool operator==(const ChatMessageVoiceInputs&) const = default;
};

// The voice part a list row shows: a voice message with its file (a received one carries
// no payload text, so the type and the file decide), or nothing.
std::optional<ChatMessageVoiceInputs> voiceInputsOf(const MessageRow& row);
std::optional<ChatMessageVoiceInputs> voiceInputsOf(const ChatMessageEntity& message);

// What the voice part draws at one moment.
struct ChatMessageVoiceLook {
    enum class Leading { disabled, download, cancel, play, pause };

    AudioPlayerState player;
    bool notReady = false;
    bool downloadRequired = false;
    double progress = 0;
    bool recalled = false;
    bool interactive = true;
    // The control shown before the last change, and how far the change has come (0..1).
    Leading previousLeading = Leading::play;
    double transition = 1;

    Leading leading() const;
    // Position over estimated, 0 when that is negative, not a number or infinite.
    double fraction() const;
    // Interactive: the remaining time; otherwise the length. The initial-time text before
    // the file is ready.
    QString timeText() const;

    bool operator==(const ChatMessageVoiceLook&) const = default;
};

// The state of one voice message's view: its own player holder, the fetch of its file
// (progress, cancel, offered again after a failure) and the press handling of its
// controls. Views paint `look()` and repaint on `changed`.
class ChatMessageVoice : public QObject, private AppLifecycleStateMixin {
    Q_OBJECT
public:
    static constexpr int kTransitionMs = 300;

    // `fetch` gives the sound's local path; without it every prepare fails and offers the
    // download again.
    ChatMessageVoice(ChatMessageVoiceInputs inputs, FetchVoiceFile fetch,
                     VoicePlayer& player = VoicePlayer::shared(), QObject* parent = nullptr);
    ~ChatMessageVoice() override;

    const ChatMessageVoiceInputs& inputs() const { return m_inputs; }
    // A new URL or media file id drops the player (stopping it when it plays this message)
    // and loads the new source; other changes only redraw.
    void setInputs(ChatMessageVoiceInputs inputs);

    // Fetches the file and prepares the player; does nothing once the player left initial.
    void prepare();
    // The load button: a new fetch from progress 0, or the running one cancelled.
    void download();
    void cancel();
    // The leading control: pause while playing, play a stopped file from the start, resume
    // a paused one; the load button's action while the file is not ready.
    void pressLeading();
    // A drag on the progress bar, as fractions of the length; only while this message's
    // file is loaded in the player (playing or paused).
    bool seekingStart(double fraction);
    void seek(double fraction);
    void seekingEnd();

    AudioPlayerCubit& player() { return *m_player; }
    const AudioPlayerCubit& player() const { return *m_player; }
    PlaybackControlsState controls() const { return m_controls; }
    bool isFetching() const { return m_fetching; }
    // The list keeps the view of a voice message whose player is past initial.
    bool isRetained() const { return m_player->state().status != AudioPlayerStatus::initial; }
    ChatMessageVoiceLook look() const;

Q_SIGNALS:
    void changed();

private:
    Task<> run(int generation, CancelToken token);
    void makePlayer();
    void dropPlayer();
    void refresh();
    QString sourceForLog() const;
    // The application going to the background pauses a playing message.
    void onPaused() override;

    ChatMessageVoiceInputs m_inputs;
    FetchVoiceFile m_fetch;
    VoicePlayer& m_voicePlayer;
    std::shared_ptr<AudioPlayerCubit> m_player;
    Subscription m_playerStates;
    PlaybackControlsState m_controls = PlaybackControlsState::initial;
    bool m_notReady = false;
    bool m_downloadRequired = false;
    bool m_fetching = false;
    double m_progress = 0;
    std::optional<CancelToken> m_cancel;
    int m_generation = 0;
    ChatMessageVoiceLook::Leading m_leading = ChatMessageVoiceLook::Leading::play;
    ChatMessageVoiceLook::Leading m_previousLeading = ChatMessageVoiceLook::Leading::play;
    QElapsedTimer m_sinceLeadingChange;
    QTimer m_transitionFrames;
};

} // namespace orvo
