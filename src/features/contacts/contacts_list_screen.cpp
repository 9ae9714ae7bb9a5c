/*
 * Builds a two-pane contacts widget: a leading column with the segments, toolbar and list, and a
 * details pane beside it. Toolbar and list work on one search controller, while the pressed
 * contact goes into the selection of the context. A listener on that selection calls
 * renderDetails, so a press never touches the pane directly. Changed search parameters clear the
 * selection and bring back the empty pane. Adding a contact runs as a detached coroutine that ends
 * in a route or an alert.
 */
#include "features/contacts/contacts_list_screen.h"

#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "features/contacts/contacts_cubit.h"
#include "features/contacts/contacts_search_controller.h"
#include "features/contacts/contacts_search_toolbar.h"
#include "features/contacts/contacts_selection_cubit.h"
#include "features/shell/adaptive_layout.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/navigation/navigator.h"
#include "ui/sheets/choice_sheets.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/count_popups.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/placeholders.h"
#include "ui/widgets/scroll_to_top_button.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

// Built on the first call and kept until the program ends, so the returned reference stays valid
// for whoever holds it.
const std::vector<ContactsSearchFilter>& allFilters() {
    static const std::vector<ContactsSearchFilter> filters{
        ContactsSearchFilter::allContacts,     ContactsSearchFilter::individuals,
        ContactsSearchFilter::messagingGroups, ContactsSearchFilter::organizationGroups,
        ContactsSearchFilter::roles,           ContactsSearchFilter::onCallGroups};
    return filters;
}

// Only makes the button checkable; that one segment excludes the other comes from the button group
// in the constructor. The expanding width, with the equal stretch given there, lets both share the
// header row.
QToolButton* segmentButton(const QString& text, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setCheckable(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setMinimumHeight(32);
    return button;
}

// Both arguments are text keys, resolved here through uiText. Without a message key the
// placeholder keeps its default message.
QWidget* emptyDetails(const QString& titleKey, const std::optional<QString>& messageKey) {
    EmptyPlaceholder::Options options;
    auto* picture = new QLabel;
    AppIcons::apply(picture, MaterialIcon::contacts, 120);
    picture->setAlignment(Qt::AlignCenter);
    options.picture = picture;
    options.title = uiText(titleKey);
    if (messageKey) {
        options.message = uiText(*messageKey);
    }
    // Made without a parent: renderDetails adds the pane to the stacked layout, which takes it
    // over. The stretches above and below keep the placeholder in the middle.
    auto* pane = new QWidget;
    auto* column = new QVBoxLayout(pane);
    column->addStretch();
    column->addWidget(new EmptyPlaceholder(std::move(options)));
    column->addStretch();
    return pane;
}

// Copies the common base part out of whichever alternative the variant holds, so the result does
// not depend on the list's row staying alive.
ContactEntityBase baseOf(const ContactEntity& contact) {
    return std::visit([](const auto& row) { return static_cast<ContactEntityBase>(row); }, contact);
}

QString formattedNameOf(const ContactEntity& contact) {
    return std::visit([](const auto& row) { return row.formattedName(); }, contact);
}

} // namespace

// The controller is made in the initializer list because the toolbar and the list take a reference
// to it in the body. Signals and the selection listener are connected last, when the widgets they
// use exist.
ContactsList::ContactsList(ContactsViewContext context, Navigator& navigator, Options options,
                           QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_navigator(navigator)
    , m_options(std::move(options))
    , m_controller(std::make_unique<ContactsSearchController>()) {
    setObjectName(QStringLiteral("ContactsList"));
    auto* leading = new QWidget;
    auto* column = new QVBoxLayout(leading);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(leading);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 8, 8, 8);
    m_all = segmentButton(uiText(QStringLiteral("cta.all")), header);
    m_starred = segmentButton(uiText(QStringLiteral("cta.starred")), header);
    m_all->setObjectName(QStringLiteral("ContactsSegmentAll"));
    m_starred->setObjectName(QStringLiteral("ContactsSegmentStarred"));
    auto* segments = new QButtonGroup(this);
    segments->setExclusive(true);
    segments->addButton(m_all);
    segments->addButton(m_starred);
    // Matches the controller's starting value, where onlyStarred is false. Setting the check in
    // code does not raise buttonClicked, so no search parameter changes here.
    m_all->setChecked(true);
    headerRow->addWidget(m_all, 1);
    headerRow->addWidget(m_starred, 1);
    m_addNew = new QToolButton(header);
    m_addNew->setObjectName(QStringLiteral("ContactsAddNew"));
    // Drawn again at each change of the theme: the configured colour may change while it shows.
    followThemedIcon(m_addNew, MaterialIcon::personAdd, 24,
                     [](const AppThemeData& theme) { return theme.appBarActionIcon; });
    m_addNew->setToolTip(uiText(QStringLiteral("label.select_new_contact_type")));
    headerRow->addWidget(m_addNew);
    column->addWidget(header);

    m_toolbar = new ContactsSearchToolbar(*m_controller, allFilters(), false, m_context.contacts, m_navigator,
                                          leading);
    column->addWidget(m_toolbar);
    ContactsSearchList::Options listOptions;
    listOptions.showSections = true;
    listOptions.highlightSelected = true;
    listOptions.onContactPressed = [this](const ContactEntity& contact) { onContactPressed(contact); };
    listOptions.onAddNewPressed = [this] {
        // The empty result guesses the kind from the filter.
        std::optional<int> kind;
        // With the messaging groups filter, for example, addNew gets a kind and skips the type
        // sheet; with all contacts or roles the kind stays empty and the sheet asks.
        if (m_controller->filter() == ContactsSearchFilter::messagingGroups) {
            kind = static_cast<int>(NewContactType::messagingGroup);
        } else if (m_controller->filter() == ContactsSearchFilter::individuals) {
            kind = static_cast<int>(NewContactType::individual);
        }
        runDetached(addNew(kind), QStringLiteral("Adding a contact failed"));
    };
    m_list = new ContactsSearchList(m_context, *m_controller, std::move(listOptions), leading);
    if (m_options.invitationsCount != nullptr) {
        // The pending invitations slide in over the list and push it down.
        m_invitations = new InvitationsPopup(*m_options.invitationsCount, m_list, 16, leading);
        m_invitations->setObjectName(QStringLiteral("ContactsInvitationsPopup"));
        m_invitations->onTap = m_options.openInvitations;
        // The popup was given the list, so it takes the list's place in the column with the same
        // stretch of 1.
        column->addWidget(m_invitations, 1);
    } else {
        column->addWidget(m_list, 1);
    }
    m_scrollToTop = new ScrollToTopButton(m_list->listView());
    m_scrollToTop->setObjectName(QStringLiteral("scrollToTop"));
    m_scrollToTop->floatOverParent();
    m_scrollToTop->follow(m_list->listView());

    m_details = new QWidget;
    m_detailsStack = new QStackedLayout(m_details);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AdaptiveLayout(leading, m_details));

    connect(segments, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* button) {
        // Needed besides the clearing on the changed signal: a click on the segment already chosen
        // leaves onlyStarred as it was, the controller then stays silent, and only this line
        // empties the details.
        m_context.selection.clear();
        m_controller->setOnlyStarred(button == m_starred);
    });
    // Covers the search term and the filter too, since each setter of the controller ends in this
    // signal when its value differs.
    connect(m_controller.get(), &ContactsSearchController::changed, this,
            [this] { m_context.selection.clear(); });
    connect(m_addNew, &QToolButton::clicked, this,
            [this] { runDetached(addNew(std::nullopt), QStringLiteral("Adding a contact failed")); });
    m_selection = m_context.selection.listen([this](const ContactsSelectionState&) { renderDetails(); });
    // Fills the pane for the selection as it stands now, without waiting for a change. A repeated
    // call for the same selection returns early in renderDetails.
    renderDetails();
}

// Defined here rather than in the header, where the controller is only forward declared: the
// unique_ptr needs the complete type to delete it.
ContactsList::~ContactsList() {}

// A deleted contact gets an alert and does not reach the selection, so the details pane keeps what
// it showed before the press.
void ContactsList::onContactPressed(const ContactEntity& contact) {
    const ContactEntityBase base = baseOf(contact);
    if (base.activityStatus == ContactActivityStatus::deleted) {
        AlertModal::Options alert;
        alert.message = uiText(QStringLiteral("label.no_longer_contact"),
                               {{QStringLiteral("value"), formattedNameOf(contact)}});
        runDetached(AlertModal::show(m_navigator, uiText(QStringLiteral("label.deleted_contact")), alert),
                    QStringLiteral("Showing the deleted-contact alert failed"));
        return;
    }
    m_context.selection.select(base);
}

// Replaces the pane's view to match the selection: the empty pane without a contact, the factory's
// view for a known kind, or a placeholder when the factory is unset or returns null.
void ContactsList::renderDetails() {
    const std::optional<ContactEntityBase>& selected = m_context.selection.state().value;
    // The same contact selected again keeps its pane.
    if (m_detailsShown && selected == m_shownContact) {
        return;
    }
    // Tells the first call from a repeated one. Before it m_shownContact is empty, which equals an
    // empty selection, so without the flag the first call would return and leave the pane blank.
    m_detailsShown = true;
    m_shownContact = selected;
    QWidget* view = nullptr;
    if (!selected) {
        view = emptyDetails(QStringLiteral("message.contacts.no_contact_selected.title"),
                            QStringLiteral("message.contacts.no_contact_selected.message"));
    } else if (m_options.detailsFactory) {
        // The callback captures just the selection. Clearing it reaches this method again through
        // the listener, which then swaps the view for the empty pane.
        view =
            m_options.detailsFactory(*selected, [selection = &m_context.selection] { selection->clear(); });
    }
    // A null view implies a selected contact, because the branch without one makes its own pane;
    // reading the contact type through the optional is therefore valid.
    if (view == nullptr) {
        AppLog::warn(QStringLiteral("No details view for contact kind ") + toName(selected->contactType));
        view = emptyDetails(QStringLiteral("message.contacts.unknown_contact_type"), std::nullopt);
    }
    if (m_shownDetails != nullptr) {
        m_detailsStack->removeWidget(m_shownDetails);
        // Removing a widget from the layout does not delete it. The deletion waits for the event
        // loop because the old view may itself have cleared the selection, with its own code still
        // on the call stack.
        m_shownDetails->deleteLater();
    }
    m_shownDetails = view;
    m_detailsStack->addWidget(view);
    m_detailsStack->setCurrentWidget(view);
}

// Settles the type first, from the argument or the sheet, then goes to the matching route. The
// kind is an int holding a NewContactType value, so callers must cast from that enum.
Task<> ContactsList::addNew(std::optional<int> kind) {
    const QPointer alive(this);
    std::optional<NewContactType> type =
        kind ? std::optional(static_cast<NewContactType>(*kind)) : std::optional<NewContactType>();
    if (!type) {
        type = co_await NewContactTypeSheet::show(m_navigator);
        // The sheet was closed without a choice, so nothing is added.
        if (!type) {
            co_return;
        }
    }
    const std::optional<AppUserEntity> user = m_options.sessionUser ? m_options.sessionUser() : std::nullopt;
    if (!alive || !isVisible() || !user) {
        co_return;
    }
    if (*type == NewContactType::individual) {
        // An unset callback counts as a refusal. The alert then depends on the user: one with an
        // organization reads that the administrator turned this off, one without reads that it is
        // not available for individuals.
        if (m_options.canInviteNewUser && m_options.canInviteNewUser(user)) {
            NavigatorUtils::push(m_navigator, routes::kInvitationsInviteByEmailPhone);
            co_return;
        }
        AlertModal::Options alert;
        alert.message = uiText(user->organization ? QStringLiteral("message.turned_off_by_administrator")
                                                  : QStringLiteral("message.not_available_for_individuals"));
        co_await AlertModal::show(m_navigator, QString(), alert);
        co_return;
    }
    // Whatever type is not individual ends here, so a further value of the enum would also open
    // group creation until it gets its own branch.
    NavigatorUtils::push(m_navigator, routes::kConversationGroupCreateGroup);
}

} // namespace orvo
