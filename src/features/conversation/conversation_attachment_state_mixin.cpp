#include "features/conversation/conversation_attachment_state_mixin.h"

#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "features/conversation/chat_room_input_cubit.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

namespace orvo {

ConversationAttachmentStateMixin::ConversationAttachmentStateMixin(Navigator& navigator,
                                                                   ChatRoomInputCubit& input,
                                                                   PickLocalFile pickLocalFile, QObject& host)
    : m_navigator(navigator)
    , m_input(input)
    , m_pickLocalFile(std::move(pickLocalFile))
    , m_host(&host) {}

ConversationAttachmentStateMixin::~ConversationAttachmentStateMixin() = default;

QList<AddAttachmentSheetOption> ConversationAttachmentStateMixin::conversationOptions() {
    return {AddAttachmentSheetOption::camera, AddAttachmentSheetOption::orvoFiles,
            AddAttachmentSheetOption::files};
}

Task<> ConversationAttachmentStateMixin::showAddAttachmentSheet() {
    const QPointer<QObject> alive = m_host;
    ChatRoomInputCubit& input = m_input;
    const std::optional<AddAttachmentSheetOption> choice =
        co_await AddAttachmentSheet::show(m_navigator, conversationOptions());
    if (!choice || !alive) {
        co_return;
    }
    switch (*choice) {
    case AddAttachmentSheetOption::camera:
        co_await attachCameraPhoto(input);
        break;
    case AddAttachmentSheetOption::orvoFiles:
        co_await attachOrvoFile(input);
        break;
    case AddAttachmentSheetOption::files:
        co_await attachLocalFile(input);
        break;
    case AddAttachmentSheetOption::location:
        if (m_shareLocation) {
            co_await m_shareLocation();
        }
        break;
    default:
        break;
    }
    if (alive && !input.isClosed()) {
        input.focusRequests().add(true);
    }
}

Task<> ConversationAttachmentStateMixin::attachCameraPhoto(ChatRoomInputCubit& input) {
    const QPointer<QObject> alive = m_host;
    // The camera screen answers the taken photo's path; until it is registered the
    // source ends without a file.
    const QVariant result = co_await NavigatorUtils::pushAndWait(m_navigator, routes::kCameraPhotoScreen);
    if (!alive || input.isClosed() || result.typeId() != QMetaType::QString || result.toString().isEmpty()) {
        co_return;
    }
    co_await input.setShareFile(result.toString());
}

Task<> ConversationAttachmentStateMixin::attachOrvoFile(ChatRoomInputCubit& input) {
    const QPointer<QObject> alive = m_host;
    // The stored files' list in selection mode answers the picked file (or its id); the
    // row is read again, so what goes is the file as stored now.
    const QVariant result =
        co_await NavigatorUtils::pushAndWait(m_navigator, routes::kFilesList, {.selectionMode = true});
    if (!alive || input.isClosed() || !result.isValid()) {
        co_return;
    }
    qint64 id = 0;
    if (result.metaType() == QMetaType::fromType<MediaFileEntity>()) {
        const std::optional<std::int64_t> pickedId = result.value<MediaFileEntity>().id;
        if (!pickedId) {
            co_return;
        }
        id = *pickedId;
    } else {
        bool ok = false;
        id = result.toLongLong(&ok);
        if (!ok) {
            co_return;
        }
    }
    const std::optional<MediaFileEntity> picked = co_await input.storedFile(id);
    if (picked && alive && !input.isClosed()) {
        // A stored file goes as it is: no size check and no copy.
        input.setShareMediaFile(*picked);
    }
}

Task<> ConversationAttachmentStateMixin::attachLocalFile(ChatRoomInputCubit& input) {
    const QPointer<QObject> alive = m_host;
    if (!m_pickLocalFile) {
        throw StateError(QStringLiteral("The attachment menu has no file picker"));
    }
    const std::optional<QString> path = co_await m_pickLocalFile(m_navigator);
    if (!path || path->isEmpty() || !alive || input.isClosed()) {
        co_return;
    }
    // Used as given: on this system a backslash is a character of the name.
    co_await input.setShareFile(*path);
}

} // namespace orvo
