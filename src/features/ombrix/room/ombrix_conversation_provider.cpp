/*
 * Builds one open room and takes it down again. The constructor checks the dependencies, creates
 * the room holder, then the composer holder and the content holder, hands pointers to them to the
 * screen in a context, and starts the loads. The screen does not own the holders, so construction
 * and teardown run in opposite order: holders before screen, screen gone before holders.
 */
#include "features/ombrix/room/ombrix_conversation_provider.h"

#include "features/audio/audio_recorder_view_state.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/state/retire.h"

#include <QVBoxLayout>

namespace orvo {

OmbrixConversationProvider::OmbrixConversationProvider(const VcRoomConversation& conversation,
                                                       const OmbrixRoomDependencies& dependencies,
                                                       std::function<void()> closeConversation,
                                                       QWidget* parent)
    : QWidget(parent)
    , m_conversationId(conversation.id()) {
    // Checked before anything is built, since the pointers are dereferenced and some of the
    // functions called right below. The call actions, file pickers, gallery, voice player and the
    // two media file functions are passed on unchecked.
    if (!dependencies.auth || !dependencies.inbox || !dependencies.quickMessages || !dependencies.navigator ||
        !dependencies.displayNameOrder || !dependencies.soundPreferences || !dependencies.voiceFiles ||
        !dependencies.attachmentPreview || !dependencies.fetchThumbnail || !dependencies.keepRecordings ||
        !dependencies.recorderHooks || !dependencies.uploadToEmr || !dependencies.emrUploadAvailable) {
        throw StateError(QStringLiteral("An ombrix room needs its session, inbox, quick messages, navigator, "
                                        "settings, media store, recorder and EMR upload."));
    }
    setObjectName(QStringLiteral("OmbrixConversationProvider"));
    // The room comes first because the composer holder is built on a reference to it. The name
    // order and sound settings are read once here, so a later change of them does not arrive by
    // this path.
    m_room = std::make_unique<OmbrixChatRoomCubit>(conversation, dependencies.displayNameOrder(),
                                                   *dependencies.auth, dependencies.soundPreferences(),
                                                   dependencies.prepareMediaFile);
    m_input = std::make_unique<OmbrixChatRoomInputCubit>(*m_room, dependencies.createMediaFile);
    // The take-over moves the conversation from the waiting room to the agent's lists at once.
    m_room->setTakenOver(
        [inbox = dependencies.inbox](const VcRoomConversation& taken) { inbox->placeConversation(taken); });
    m_content = std::make_unique<OmbrixRoomContentCubit>(
        OmbrixRoomContentCubit::serviceFaqs(*dependencies.auth), dependencies.fetchThumbnail);
    OmbrixChatRoomContext context;
    context.room = m_room.get();
    context.input = m_input.get();
    context.auth = dependencies.auth;
    context.inbox = dependencies.inbox;
    context.quickMessages = dependencies.quickMessages;
    context.navigator = dependencies.navigator;
    context.calls = dependencies.calls;
    // Moved, not copied: `closeConversation` is empty from here on, so later code must go through
    // the context.
    context.closeConversation = std::move(closeConversation);
    context.pickFile = dependencies.pickFile;
    context.gallery = dependencies.gallery;
    context.pickStoredFile = dependencies.pickStoredFile;
    context.content = m_content.get();
    context.voiceFiles = dependencies.voiceFiles;
    context.attachmentPreview = dependencies.attachmentPreview;
    context.fetchBooking = OmbrixBookingCubit::serviceBookings(*dependencies.auth);
    // The voice recordings are kept in the room's media store.
    context.recorderHooks = [hooks = dependencies.recorderHooks, keep = dependencies.keepRecordings] {
        AudioRecorderViewHooks recorder = hooks();
        keep(recorder);
        return recorder;
    };
    context.voicePlayer = dependencies.voicePlayer;
    context.uploadToEmr = dependencies.uploadToEmr;
    context.emrUploadAvailable = dependencies.emrUploadAvailable;
    m_screen = new OmbrixChatRoom(std::move(context), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_screen);
    // A constructor cannot await, so the loads are detached and the room may be shown before they
    // finish.
    runDetached(m_room->load(), QStringLiteral("Error loading ombrix conversation."));
    runDetached(m_input->load(), QStringLiteral("Error while reading the unsent text"));
    // The quick messages follow the chat widget of the conversation opened last.
    runDetached(
        dependencies.quickMessages->getGroupQuickMessages(QString::number(conversation.chat_widget_id())),
        QStringLiteral("Error loading quick messages"));
}

// Left to Qt, the screen would be deleted as a child by the QWidget destructor, which runs after
// this class's members are destroyed, so it would outlive the holders it points to.
OmbrixConversationProvider::~OmbrixConversationProvider() {
    // The screen reads the holders: it goes first; the composer then stores the unsent text,
    // reading the room, so the room closes after it.
    delete m_screen;
    // Deleting a child also takes it off its parent's list, so QWidget does not delete it again;
    // the null keeps `screen()` from handing out a dead pointer.
    m_screen = nullptr;
    retire(std::move(m_input), std::move(m_room), std::move(m_content));
}

} // namespace orvo
