/*
 * Shows a modal page for choosing the conversation that a media file goes to, and leaves the
 * listing, contact picking and opening to the caller's hooks. The static show pushes the page and
 * binds the route to the dialog, which the back action and the contact path need. A choice first
 * pops back to the page the caller named and then calls a hook. That pop destroys the dialog, so
 * the follow-up work runs on copies and guarded pointers.
 */
#include "ui/dialogs/send_media_file_conversation_dialog.h"

#include "foundation/async/detached.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"

#include <QAbstractButton>
#include <QLabel>
#include <QVBoxLayout>

namespace orvo {
namespace {

void popTo(Navigator& navigator, const std::optional<QString>& name) {
    navigator.popUntilRouteName(name.value_or(QString()));
}

// Runs on copies: the pop closes the dialog that started it.
Task<> pickContactAndStart(QPointer<Navigator> nav, std::weak_ptr<Route> dialogRoute,
                           std::optional<QString> pageInitialRoute, SendMediaFileConversationHooks hooks) {
    if (!nav || !hooks.pickContact) {
        co_return;
    }
    // The dialog stays open under the picker and may be closed during this wait. The checks below
    // therefore require a contact, a living navigator and a route that is still active; picking
    // nothing leaves the dialog as it was.
    const std::optional<qint64> contact = co_await hooks.pickContact(*nav);
    RoutePtr route = dialogRoute.lock();
    if (!contact || !nav || !route || !route->isActive()) {
        co_return;
    }
    // The pop comes first, so the new chat opens over the initial page and not over this dialog.
    popTo(*nav, pageInitialRoute);
    if (hooks.createChatWithContact) {
        hooks.createChatWithContact(*nav, *contact);
    }
}

} // namespace

SendMediaFileConversationDialog::SendMediaFileConversationDialog(Navigator& navigator,
                                                                 std::optional<QString> pageInitialRoute,
                                                                 SendMediaFileConversationHooks hooks,
                                                                 QWidget* parent)
    : QWidget(parent)
    , m_navigator(&navigator)
    , m_pageInitialRoute(std::move(pageInitialRoute))
    , m_hooks(std::move(hooks)) {
    auto* body = new QWidget();
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    if (m_hooks.buildSection) {
        // The section may call back through this because it is placed inside the dialog and
        // deleted along with it. A missing hook or a null result leaves a stretch in its place.
        m_section = m_hooks.buildSection(
            uiText(QStringLiteral("label.choose_conversation_send")),
            [this](const QString& uuid) { conversationPressed(uuid); }, [this] { newConversationPressed(); });
    }
    if (m_section != nullptr) {
        m_section->setParent(body);
        column->addWidget(m_section, 1);
    } else {
        column->addStretch(1);
    }

    ScreenScaffold::Options options;
    options.title = uiText(QStringLiteral("cta.select_conversation"));
    options.body = body;
    options.background = &AppThemeData::card;
    options.navigator = &navigator;
    auto* cancel = new QLabel(uiText(QStringLiteral("cta.cancel")));
    cancel->setTextFormat(Qt::PlainText);
    options.leading = cancel;
    options.onBack = [this] {
        // The route is bound only after the push, so until then the weak pointer is empty and
        // going back does nothing.
        if (RoutePtr route = m_route.lock(); route && route->isActive() && m_navigator) {
            m_navigator->removeRoute(route);
        }
    };
    auto* scaffold = new ScreenScaffold(options, this);
    // Stays null if the scaffold's leading control isn't a button.
    m_cancel = qobject_cast<QAbstractButton*>(scaffold->leadingControl());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scaffold);
}

void SendMediaFileConversationDialog::conversationPressed(const QString& uuid) {
    QPointer<Navigator> nav = m_navigator;
    const SendMediaFileConversationHooks hooks = m_hooks;
    // The reference may point into the section, which the pop deletes.
    const QString id = uuid;
    if (!nav) {
        return;
    }
    // The pop below deletes this dialog: only copies are used after it.
    popTo(*nav, m_pageInitialRoute);
    if (hooks.openConversation && nav) {
        hooks.openConversation(*nav, id);
    }
}

void SendMediaFileConversationDialog::newConversationPressed() {
    // Passes the members by value, so the coroutine holds its own copies while the picker is open.
    runDetached(pickContactAndStart(m_navigator, m_route, m_pageInitialRoute, m_hooks),
                QStringLiteral("Starting a conversation to send the file to failed"));
}

Task<> SendMediaFileConversationDialog::show(Navigator& navigator, Json mediaFileShortMap,
                                             std::optional<QString> pageInitialRoute,
                                             SendMediaFileConversationHooks hooks) {
    SendMediaFileConversationDialog* dialog = nullptr;
    const auto build = [&]() -> QWidget* {
        // The arguments are moved into the dialog, so this builder is good for a single call.
        dialog =
            new SendMediaFileConversationDialog(navigator, std::move(pageInitialRoute), std::move(hooks));
        return dialog;
    };
    RoutePtr route = navigator.push(
        SendMediaFileConversationDialog::kRoute.settings(Json{{"mediaFile", mediaFileShortMap}}), build,
        RouteKind::modalPage, [](Route& r) {
            r.barrierColor = QColor(0, 0, 0, 66);
            r.contentGeometry = [](QSize window) { return modalPageGeometry(window, false, false); };
            r.sheetForm = true;
        });
    if (!route) {
        co_return;
    }
    // Binds only when the route really shows the dialog built here, as the content may be another
    // widget put in its place.
    if (route->content() == dialog) {
        dialog->bindRoute(route);
    }
    co_await route->result;
}

} // namespace orvo
