/*
 * Holds one ChatMessageVoice per message uuid and hands out the same one each time its row asks.
 * voiceFor makes a view on first need, forwards its changes with the uuid added and queues its
 * prepare; later calls only update its inputs. keepOnly deletes the views whose uuid is not in the
 * given set.
 */
#include "features/conversation/widgets/chat_message_voices.h"

#include <QPointer>

namespace orvo {

ChatMessageVoices::ChatMessageVoices(FetchVoiceFile fetch, VoicePlayer& player, QObject* parent)
    : QObject(parent)
    , m_fetch(std::move(fetch))
    , m_player(player) {}

ChatMessageVoices::~ChatMessageVoices() {
    // Emptied first, so a find() reached while the views are being deleted meets no dangling
    // pointer.
    const auto voices = std::exchange(m_voices, {});
    qDeleteAll(voices);
}

ChatMessageVoice* ChatMessageVoices::voiceFor(const MessageRow& row) {
    const std::optional<ChatMessageVoiceInputs> inputs = voiceInputsOf(row);
    const QString uuid = row.message().uuid;
    ChatMessageVoice* voice = m_voices.value(uuid);
    if (!inputs) {
        return nullptr;
    }
    if (voice) {
        voice->setInputs(*inputs);
        return voice;
    }
    voice = new ChatMessageVoice(*inputs, m_fetch, m_player, this);
    m_voices.insert(uuid, voice);
    connect(voice, &ChatMessageVoice::changed, this, [this, uuid] { Q_EMIT changed(uuid); });
    // Prepared after the paint that showed it first, never inside it.
    QMetaObject::invokeMethod(
        voice,
        [guard = QPointer<ChatMessageVoice>(voice)] {
            if (guard) {
                guard->prepare();
            }
        },
        Qt::QueuedConnection);
    return voice;
}

ChatMessageVoice* ChatMessageVoices::find(const QString& uuid) const {
    return m_voices.value(uuid);
}

void ChatMessageVoices::keepOnly(const QSet<QString>& uuids) {
    for (auto it = m_voices.begin(); it != m_voices.end();) {
        if (uuids.contains(it.key())) {
            ++it;
            continue;
        }
        // Deleted at once: a pointer got from voiceFor or find must not be kept across this call.
        delete it.value();
        it = m_voices.erase(it);
    }
}

} // namespace orvo
