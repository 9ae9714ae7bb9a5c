/*
 * Lets the user pick one contact on a modal page and returns the choice to the awaiting caller.
 * The show method pushes the route with its arguments, the registered builder creates the widget,
 * and the widget joins a toolbar and a result list through one shared controller. A tap travels
 * from the list to contactPressed, which either refuses it with a dialog or calls onPicked; that
 * removes the route with the contact as its result, and show unpacks it. Cancelling takes the same
 * way with an empty result.
 */
#include "features/contacts/contacts_search_modal.h"

#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "features/contacts/contacts_cubit.h"
#include "features/contacts/contacts_search_controller.h"
#include "features/contacts/contacts_search_toolbar.h"
#include "foundation/async/detached.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>
#include <stdexcept>

namespace orvo {

namespace {

// The contact is a variant, so each alternative it can hold must offer canSendAnyMessages for this
// to compile.
bool canSendAnyMessages(const ContactEntity& contact) {
    return std::visit([](const auto& entity) { return entity.canSendAnyMessages(); }, contact);
}

} // namespace

// The flag is written just when set: a picker for roles gives {"filter": ["roles"]}, and fromJson
// reads the absent key as false.
Json ContactsSearchModalArgs::toJson() const {
    Json offered = Json::array();
    for (ContactsSearchFilter value : filter) {
        offered.push_back(toWire(value).toStdString());
    }
    Json json{{"filter", std::move(offered)}};
    if (onlyWithEnabledMessaging) {
        json["onlyWithEnabledMessaging"] = true;
    }
    return json;
}

// Reads leniently instead of failing: anything but an object gives default arguments, and entries
// that are not strings or not known filters are skipped. For example ["roles", 7, "other"] yields
// the roles filter alone. The filter list can therefore end up empty, which the route builder has
// to check.
ContactsSearchModalArgs ContactsSearchModalArgs::fromJson(const Json& json) {
    ContactsSearchModalArgs args;
    if (!json.is_object()) {
        return args;
    }
    if (json.contains("filter") && json["filter"].is_array()) {
        for (const Json& value : json["filter"]) {
            if (!value.is_string()) {
                continue;
            }
            if (const auto filter =
                    contactsSearchFilterFromWire(QString::fromStdString(value.get<std::string>()))) {
                args.filter.push_back(*filter);
            }
        }
    }
    const auto only = json.find("onlyWithEnabledMessaging");
    // Just a JSON true sets the flag; a missing key, the number 1 or the text "true" all read as
    // false.
    args.onlyWithEnabledMessaging = only != json.end() && only->is_boolean() && only->get<bool>();
    return args;
}

// The picker starts on the first entry, so with this default list it opens on allContacts.
std::vector<ContactsSearchFilter> ContactsSearchModal::allFilters() {
    return {ContactsSearchFilter::allContacts,     ContactsSearchFilter::individuals,
            ContactsSearchFilter::messagingGroups, ContactsSearchFilter::organizationGroups,
            ContactsSearchFilter::roles,           ContactsSearchFilter::onCallGroups};
}

Task<std::optional<ContactEntity>> ContactsSearchModal::show(Navigator& navigator,
                                                             std::vector<ContactsSearchFilter> filter,
                                                             bool onlyWithEnabledMessaging) {
    if (filter.empty()) {
        throw std::invalid_argument("The contact picker needs at least one filter to offer");
    }
    const QVariant result = co_await NavigatorUtils::pushAndWait(
        navigator, routes::kContactsSearchModal,
        {.filter = std::move(filter), .onlyWithEnabledMessaging = onlyWithEnabledMessaging});
    // A cancelled picker answers an invalid QVariant, whose type does not match, so it ends as
    // nullopt, as would a result of any other type.
    if (result.metaType() == QMetaType::fromType<ContactEntity>()) {
        co_return result.value<ContactEntity>();
    }
    co_return std::nullopt;
}

const RouteHandle<ContactsSearchModalArgs> routes::kContactsSearchModal{"ContactsSearchModal"};

// The builder keeps the context, which holds references, and a plain pointer to the navigator; the
// holders and the navigator must still exist whenever the route is built.
void ContactsSearchModal::registerRoute(RouteBinder& binder, ContactsViewContext context,
                                        Navigator& navigator) {
    binder.route(routes::kContactsSearchModal,
                 [context, nav = &navigator](const ContactsSearchModalArgs& arguments) {
                     std::vector<ContactsSearchFilter> filters = arguments.filter;
                     // Arguments read from JSON can arrive with an empty list without passing
                     // through show, so the rule is enforced here as well.
                     if (filters.empty()) {
                         throw std::invalid_argument("The contact picker needs at least one filter to offer");
                     }
                     const bool onlyWithEnabledMessaging = arguments.onlyWithEnabledMessaging;
                     // The content needs a way to close its route before that route exists. This
                     // shared slot starts as null and is filled by configure; until then close
                     // does nothing.
                     auto route = std::make_shared<const Route*>(nullptr);
                     QPointer<Navigator> guarded(nav);
                     // The navigator is held through a QPointer, so a close that comes after its
                     // destruction is ignored.
                     auto close = [guarded, route](const QVariant& result) {
                         if (*route != nullptr && guarded) {
                             guarded->removeRoute(*route, result);
                         }
                     };
                     NamedRoute named;
                     named.content = new ContactsSearchModal(
                         context, *nav, std::move(filters), onlyWithEnabledMessaging,
                         [close](const ContactEntity& contact) { close(QVariant::fromValue(contact)); },
                         [close] { close(QVariant()); });
                     named.kind = RouteKind::modalPage;
                     named.configure = [route](Route& r) {
                         *route = &r;
                         dismissibleModalPage(r);
                     };
                     return named;
                 });
}

ContactsSearchModal::ContactsSearchModal(ContactsViewContext context, Navigator& navigator,
                                         std::vector<ContactsSearchFilter> filters,
                                         bool onlyWithEnabledMessaging,
                                         std::function<void(const ContactEntity&)> onPicked,
                                         std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent)
    , m_navigator(navigator)
    , m_onlyWithEnabledMessaging(onlyWithEnabledMessaging)
    , m_onPicked(std::move(onPicked)) {
    // Has to come before the controller is built, because front() on an empty vector is undefined
    // behaviour.
    if (filters.empty()) {
        throw std::invalid_argument("The contact picker needs at least one filter to offer");
    }
    setObjectName(kRouteName);
    // The first offered filter is the starting one. It is read here, before the list is moved into
    // the toolbar below.
    m_controller = new ContactsSearchController(ContactsSearchValue{.filter = filters.front()}, this);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_toolbar =
        new ContactsSearchToolbar(*m_controller, std::move(filters), true, context.contacts, navigator, body);
    auto* toolbarRow = new QVBoxLayout;
    toolbarRow->setContentsMargins(12, 0, 12, 0);
    toolbarRow->addWidget(m_toolbar);
    column->addLayout(toolbarRow);
    ContactsSearchList::Options options;
    // With membership off, group rows are there to be picked rather than joined or left.
    options.offersMembership = false;
    // The reference is valid for this call alone, but contactPressed may wait on a dialog; it
    // takes the contact by value and so keeps its own copy.
    options.onContactPressed = [this](const ContactEntity& contact) {
        runDetached(contactPressed(contact), QStringLiteral("Picking a contact failed"));
    };
    m_list = new ContactsSearchList(context, *m_controller, std::move(options), body);
    column->addWidget(m_list, 1);

    ScreenScaffold::Options frame;
    frame.title = uiText(QStringLiteral("label.title.contacts"));
    frame.body = body;
    frame.background = &AppThemeData::card;
    frame.navigator = &navigator;
    auto* cancel = new QLabel(uiText(QStringLiteral("cta.cancel")));
    cancel->setTextFormat(Qt::PlainText);
    frame.leading = cancel;
    frame.onBack = std::move(onCancel);
    auto* scaffold = new ScreenScaffold(std::move(frame), this);
    // The cast gives null when the scaffold's leading control is not a button, so m_cancel, and
    // with it cancelButton(), may be null.
    m_cancel = qobject_cast<QAbstractButton*>(scaffold->leadingControl());
    if (m_cancel != nullptr) {
        m_cancel->setObjectName(QStringLiteral("contactsSearchClose"));
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scaffold);
}

// Decides what a tap does. Unless the picker is limited to contacts that can receive messages,
// each tap is passed to onPicked; with the limit, a contact that cannot is answered with a dialog
// and the page stays open.
Task<> ContactsSearchModal::contactPressed(ContactEntity contact) {
    if (m_onlyWithEnabledMessaging && !canSendAnyMessages(contact)) {
        // One refusal at a time: taps while it shows change nothing.
        if (m_refusing) {
            co_return;
        }
        // Set before the dialog is awaited, so a tap arriving in the meantime already finds it and
        // returns.
        m_refusing = true;
        const QPointer alive(this);
        const auto dialog = [] {
            return new AlertDialog(std::nullopt,
                                   uiText(QStringLiteral("message.cannot_send_messages_to_contact")),
                                   {DialogAction{uiText(QStringLiteral("cta.ok")), true, true, false}});
        };
        (void)co_await showAlertDialog(m_navigator, RouteSettings{}, dialog, false);
        // The page can be destroyed while the dialog is open; the flag is a member and may be
        // cleared just when the page still exists.
        if (alive) {
            m_refusing = false;
        }
        co_return;
    }
    // This callback removes the page's route, so it comes last and no member is used after it.
    if (m_onPicked) {
        m_onPicked(contact);
    }
}

} // namespace orvo
