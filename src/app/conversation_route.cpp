#include "app/conversation_route.h"

#include "database/repositories/chat_repository.h"
#include "database/repositories/media_files_repository.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "ui/navigation/navigator.h"

#include <QVBoxLayout>

namespace orvo {

namespace {

std::optional<QString> stringArgument(const Json& arguments, const char* key) {
    if (!arguments.is_object()) {
        return std::nullopt;
    }
    const auto found = arguments.find(key);
    if (found == arguments.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

} // namespace

ConversationRoutePage::ConversationRoutePage(Json arguments, Build build, Navigator& navigator,
                                             QWidget* parent)
    : QWidget(parent)
    , m_build(std::move(build))
    , m_navigator(navigator) {
    setObjectName(QStringLiteral("ConversationRoutePage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    runDetached(load(std::move(arguments)), QStringLiteral("Opening the conversation route failed"));
}

Task<> ConversationRoutePage::load(Json arguments) {
    // The page may go (its route closed) while a lookup runs.
    const QPointer alive(this);
    const std::optional<QString> uuid = stringArgument(arguments, "conversation");
    std::optional<ConversationEntity> conversation;
    if (uuid) {
        conversation = co_await ChatRepository::getConversationByUuid(*uuid);
    }
    if (!alive) {
        co_return;
    }
    if (!conversation) {
        AppLog::warn(QStringLiteral("The conversation of the route is not stored: the route closes"));
        closeRoute();
        co_return;
    }
    OpenedConversation opened{*conversation, std::nullopt, std::nullopt, false};
    if (const auto isNew = arguments.find("isNew"); isNew != arguments.end() && isNew->is_boolean()) {
        opened.isNew = isNew->get<bool>();
    }
    if (const std::optional<QString> message = stringArgument(arguments, "chatMessage")) {
        opened.scrollToChatMessage = co_await ChatRepository::getMessageByUuid(*message);
        if (!alive) {
            co_return;
        }
    }
    if (const auto file = arguments.find("mediaFileToPreview");
        file != arguments.end() && file->is_number_integer()) {
        opened.mediaFileToPreview = co_await MediaFilesRepository::findById(file->get<std::int64_t>());
        if (!alive) {
            co_return;
        }
    }
    QPointer<ConversationRoutePage> self(this);
    const auto close = [self] {
        // Queued: the close may come from inside the conversation's own holders.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self) {
                    self->closeRoute();
                }
            },
            Qt::QueuedConnection);
    };
    // A conversation that cannot be built shows the failure page in its place.
    m_conversation = m_navigator.buildInPlace(QStringLiteral("ConversationScreen"),
                                              [&] { return m_build(opened, close); });
    if (!m_conversation) {
        closeRoute();
        co_return;
    }
    layout()->addWidget(m_conversation);
}

void ConversationRoutePage::closeRoute() {
    for (const RoutePtr& route : m_navigator.routes()) {
        if (route->content() == this) {
            m_navigator.removeRoute(route);
            return;
        }
    }
}

} // namespace orvo
