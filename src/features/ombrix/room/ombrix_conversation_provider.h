#pragma once

#include "features/ombrix/room/ombrix_chat_room.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace orvo {

// What opening a room needs beyond the conversation; the composition root gives it.
struct OmbrixRoomDependencies {
    OmbrixAuthCubit* auth = nullptr;
    VirtualConversationsBloc* inbox = nullptr;
    OmbrixQuickMessagesCubit* quickMessages = nullptr;
    Navigator* navigator = nullptr;
    OmbrixCallActions* calls = nullptr; // null: no call actions
    // The settings the room copies when it opens.
    std::function<ContactsNameOrder()> displayNameOrder;
    std::function<SoundPreferencesEntity()> soundPreferences;
    OmbrixPrepareMediaFile prepareMediaFile;
    OmbrixCreateMediaFile createMediaFile;
    std::function<Task<std::optional<QString>>()> pickFile;
    decltype(OmbrixChatRoomContext::gallery) gallery;
    decltype(OmbrixChatRoomContext::pickStoredFile) pickStoredFile;
    // What reaches the user's media store, filled by the composition
    // (connectOmbrixRoomStores): the inline voice attachments' files, the preview of a file
    // known by its address, the bubbles' thumbnails, and the store that keeps the voice
    // recordings (put into the recorder's hooks).
    FetchVoiceFile voiceFiles;
    MakeAttachmentPreview attachmentPreview;
    OmbrixRoomContentCubit::FetchBytes fetchThumbnail;
    std::function<void(AudioRecorderViewHooks&)> keepRecordings;
    // The voice recordings' microphone, window focus and interruptions.
    std::function<AudioRecorderViewHooks()> recorderHooks;
    // What inline voice attachments play on.
    VoicePlayer* voicePlayer = &VoicePlayer::shared();
    // The conversation to the EMR (its capture as a stored PDF, then the patient search),
    // and whether that is offered.
    decltype(OmbrixChatRoomContext::uploadToEmr) uploadToEmr;
    decltype(OmbrixChatRoomContext::emrUploadAvailable) emrUploadAvailable;
};

// One open room: its holder and composer holder, created for the conversation, with the room
// screen over them. Going away (its route ends) takes the screen down, then the composer
// stores the unsent text and the holders close.
class OmbrixConversationProvider : public QWidget {
public:
    // Throws StateError when a dependency is missing or there is no service session.
    OmbrixConversationProvider(const VcRoomConversation& conversation,
                               const OmbrixRoomDependencies& dependencies,
                               std::function<void()> closeConversation, QWidget* parent = nullptr);
    ~OmbrixConversationProvider() override;

    quint32 conversationId() const { return m_conversationId; }
    OmbrixChatRoomCubit& room() { return *m_room; }
    OmbrixChatRoomInputCubit& input() { return *m_input; }
    OmbrixRoomContentCubit& content() { return *m_content; }
    OmbrixChatRoom* screen() const { return m_screen; }

private:
    quint32 m_conversationId;
    std::unique_ptr<OmbrixChatRoomCubit> m_room;
    std::unique_ptr<OmbrixChatRoomInputCubit> m_input;
    std::unique_ptr<OmbrixRoomContentCubit> m_content;
    OmbrixChatRoom* m_screen = nullptr;
};

} // namespace orvo
