#pragma once

#include "features/conversation/widgets/chat_message_voice.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

namespace orvo {

class VoicePlayer;

// The voice views of a message list, one per voice message, made and prepared when its
// row is first drawn. They stay while their message is in the list, so a playing voice
// message scrolled out of view keeps playing and keeps its state.
class ChatMessageVoices : public QObject {
    Q_OBJECT
public:
    ChatMessageVoices(FetchVoiceFile fetch, VoicePlayer& player, QObject* parent = nullptr);
    ~ChatMessageVoices() override;

    // The row's voice view (its inputs brought up to date), or null for a row without one.
    ChatMessageVoice* voiceFor(const MessageRow& row);
    ChatMessageVoice* find(const QString& uuid) const;
    // Drops the views of messages that left the list.
    void keepOnly(const QSet<QString>& uuids);
    int count() const { return int(m_voices.size()); }

Q_SIGNALS:
    void changed(const QString& uuid);

private:
    FetchVoiceFile m_fetch;
    VoicePlayer& m_player;
    QHash<QString, ChatMessageVoice*> m_voices;
};

} // namespace orvo
