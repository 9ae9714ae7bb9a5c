/*
 * Runs the contacts search as a modal page and hands back the person tapped in it. The search
 * field passes its text to a controller, which the result list is built on; a tap on an individual
 * stores the entity and removes the route. The coroutine waits on the route's result and then
 * returns whatever was stored, so closing by any other way gives an empty optional.
 */
#include "features/settings/individual_search_modal.h"

#include "features/contacts/contacts_search_controller.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/input/regular_text_input.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

QCoro::Task<std::optional<IndividualEntity>> IndividualSearchModal::show(Navigator& navigator,
                                                                         ContactsViewContext context) {
    // Shared ownership lets the list callback and this coroutine reach the same slot, whichever of
    // them is destroyed first.
    auto chosen = std::make_shared<std::optional<IndividualEntity>>();
    // Stays null until the configure callback below fills it in, so a close before that point does
    // nothing.
    auto route = std::make_shared<const Route*>(nullptr);
    QPointer<Navigator> nav(&navigator);
    const auto close = [nav, route] {
        if (*route != nullptr && nav) {
            nav->removeRoute(*route);
        }
    };

    auto* page = new QWidget;
    page->setObjectName(kRouteName);
    page->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(8, 8, 8, 8);
    auto* bar = new QHBoxLayout;
    auto* back = new QToolButton(page);
    back->setObjectName(QStringLiteral("contactsSearchClose"));
    back->setAutoRaise(true);
    AppIcons::apply(back, MaterialIcon::close, 22, currentTheme().scheme.onSurface);
    QObject::connect(back, &QToolButton::clicked, page, close);
    bar->addWidget(back);
    auto* title = new QLabel(uiText(QStringLiteral("cta.side_menu.contacts")), page);
    title->setTextFormat(Qt::PlainText);
    bar->addWidget(title, 1);
    column->addLayout(bar);
    auto* controller = new ContactsSearchController(
        ContactsSearchValue{.filter = ContactsSearchFilter::individuals, .hideNonOrvoContacts = true}, page);
    auto* search = new RegularTextInput(page);
    search->setObjectName(QStringLiteral("contactsSearchField"));
    search->setHint(uiText(QStringLiteral("label.placeholder.search")));
    search->onChanged = [controller](const QString& text) { controller->setSearchTerm(text); };
    column->addWidget(search);
    ContactsSearchList::Options options;
    // ContactEntity is a variant; a press on any other kind of contact leaves the page open.
    options.onContactPressed = [chosen, close](const ContactEntity& contact) {
        if (const auto* individual = std::get_if<IndividualEntity>(&contact)) {
            *chosen = *individual;
            // Closing comes after the choice is stored, because the waiting coroutine reads it
            // once the route has its result.
            close();
        }
    };
    column->addWidget(new ContactsSearchList(context, *controller, std::move(options), page), 1);

    const RoutePtr pushed = navigator.push(RouteSettings{kRouteName, Json{{"filter", "individuals"}}}, page,
                                           RouteKind::modalPage, [route](Route& r) {
                                               *route = &r;
                                               r.barrierDismissible = true;
                                               r.barrierColor = QColor(0, 0, 0, 66);
                                               r.contentGeometry = [](QSize window) {
                                                   return modalPageGeometry(window, false, false);
                                               };
                                           });
    // The route's own result is ignored; the answer travels through the shared slot.
    co_await pushed->result;
    co_return *chosen;
}

} // namespace orvo
