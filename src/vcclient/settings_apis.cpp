/*
 * Three coroutines that turn their arguments into a request for the shared transport and await it;
 * two return the typed reply, the removal returns nothing.
 */
#include "vcclient/chat_widgets_api.h"
#include "vcclient/group_settings_api.h"

namespace orvo::vc {

namespace pb = ::orvo_protobuf;

Task<pb::apps::gs::response::qm::Item> GroupSettingsApi::createQuickMessage(const QString& message) {
    pb::apps::gs::request::qm::Create request;
    request.mutable_data()->set_message(message.toStdString());
    co_return co_await transport().postTyped<pb::apps::gs::response::qm::Item>(
        url(kPath, QStringLiteral("quick_messages")), request);
}

// The ids travel in the body of the DELETE, and an empty list is still sent.
Task<> GroupSettingsApi::removeQuickMessage(const QList<quint32>& quickMessageIds) {
    pb::apps::gs::request::qm::Remove request;
    for (quint32 id : quickMessageIds) {
        request.add_quick_message_ids(id);
    }
    co_await transport().deleteTypedNullable(url(kPath, QStringLiteral("quick_messages")), request);
}

Task<pb::apps::cw::response::translation_service::Index::Data>
ChatWidgetsApi::getTranslationServicesIndex(quint32 chatWidgetId) {
    // The query is already part of the URL, so no message is passed.
    co_return co_await transport().getTyped<pb::apps::cw::response::translation_service::Index::Data>(
        url(QStringLiteral("/api/apps/vc"),
            QStringLiteral("chat_widgets/translation_services?chat_widget_id=%1").arg(chatWidgetId)),
        nullptr);
}

} // namespace orvo::vc
