/*
 * Builds the function that shows a remote file in the attachment preview. A call turns the name,
 * address and type into a transient file entity, checks the file's kind and then its address, and
 * finally pushes a modal page. A refused file ends in an alert that the call waits for, and no
 * route is pushed.
 */
#include "features/ombrix/room/ombrix_open_file.h"

#include "features/conversation/conversation_attachment_preview.h"
#include "features/ombrix/room/widgets/ombrix_attachments.h"
#include "foundation/errors/argument_error.h"
#include "ui/dialogs/dialog_kit.h"

namespace orvo {
namespace {

Task<> alert(Navigator& navigator, QString title, QString message) {
    AlertModal::Options options;
    options.message = std::move(message);
    options.useTranslate = true;
    co_await AlertModal::show(navigator, std::move(title), options);
}

} // namespace

OmbrixOpenFile ombrixFileOpener(MakeAttachmentPreview preview, QString routeName) {
    return [makePreview = std::move(preview), routeName = std::move(routeName)](
               Navigator& navigator, QString fileName, QString url, QString mime) -> Task<> {
        MediaFileEntity file = ombrixTransientFile(fileName, url, mime);
        if (file.mediaType == MediaFileType::all || file.mediaType == MediaFileType::unknown) {
            co_await alert(navigator, QStringLiteral("message.unable_to_open_file.title"),
                           QStringLiteral("message.unable_to_open_file.message_unsupported"));
            co_return;
        }
        if (!isOmbrixFetchableUrl(url)) {
            co_await alert(navigator, QStringLiteral("ombrix.unable_to_open_attachment"),
                           QStringLiteral("ombrix.cannot_be_loaded_or_unsupported"));
            co_return;
        }
        // Taken first, because the builder below moves `file` out. The builder holds this frame's
        // locals by reference, so it may only run while the coroutine is alive.
        const Json arguments = ConversationAttachmentPreview::routeArguments(file, false);
        // Checked after the two refusals, so those still get their alert when no factory was
        // given.
        if (!makePreview) {
            throw StateError(QStringLiteral("The attachment preview is not available"));
        }
        const auto preview = [&]() -> QWidget* {
            return new ConversationAttachmentPreview(std::move(file), true, false, makePreview(), navigator);
        };
        navigator.push(RouteSettings{routeName, arguments}, preview, RouteKind::modalPage,
                       [](Route& route) { route.barrierDismissible = true; });
    };
}

} // namespace orvo
