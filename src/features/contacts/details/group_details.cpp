/*
 * Shows a group's details: name, kind and count in the bar, the avatar, action buttons and a list
 * of members that can be expanded. The page starts from the entity it was given and subscribes to
 * updates; each change runs render(), which reads group() again and ends by rebuilding the list.
 * What the buttons do comes from the options, and a callback that isn't set leaves its press
 * without effect. Individuals are refused at construction, and several visitors rely on that.
 * Deleting runs as a detached coroutine that may outlive the page.
 */
#include "features/contacts/details/group_details.h"

#include "database/entities/contact_utils.h"
#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "features/contacts/contacts_cubit.h"
#include "features/contacts/contacts_selection_cubit.h"
#include "features/contacts/detail_rows.h"
#include "foundation/async/detached.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/avatar_utils.h"
#include "ui/theme/color_extension.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

// The count given to the members header. renderList caps its rows with a 3 of its own, so the two
// have to change together.
constexpr int kCollapsed = 3;
const QColor kGroupDetailsRed(0xE5, 0x39, 0x35);
const QColor kIdBlue(0x00, 0x69, 0xA6);
const QColor kIdGrey(0x6E, 0x6E, 0x6E);

// Narrows the contact variant to the group variant, which the text for kind and count needs. The
// individual's branch must exist for the visitor to compile; the constructor already rejects that
// case.
GroupEntity asGroup(const ContactEntity& contact) {
    return std::visit(
        [](const auto& c) -> GroupEntity {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, IndividualEntity>) {
                throw ArgumentError(QStringLiteral("The group details show groups only"));
            } else {
                return c;
            }
        },
        contact);
}

} // namespace

// Checks the kind first, then builds the widgets, then subscribes and renders. The subscription
// comes after the labels because an update leads to render(), which writes into them.
GroupDetails::GroupDetails(ContactEntity given, Navigator& navigator, Options options,
                           std::function<void()> onContactNull, QWidget* parent)
    : QWidget(parent)
    , m_given(std::move(given))
    , m_navigator(navigator)
    , m_options(std::move(options))
    , m_onContactNull(std::move(onContactNull)) {
    if (std::holds_alternative<IndividualEntity>(m_given)) {
        throw ArgumentError(QStringLiteral("The group details show groups only"));
    }
    setObjectName(QStringLiteral("GroupDetails"));

    m_delete = new QToolButton;
    m_delete->setObjectName(QStringLiteral("groupDelete"));
    m_delete->setAutoRaise(true);
    AppIcons::apply(m_delete, MaterialIcon::delete_, 24, kGroupDetailsRed);
    // The slot can't await, so the deletion runs detached, with the message used if it fails.
    connect(m_delete, &QToolButton::clicked, this,
            [this] { runDetached(deleteGroup(), QStringLiteral("Deleting the messaging group failed")); });
    m_star = new QToolButton;
    m_star->setObjectName(QStringLiteral("groupStar"));
    m_star->setAutoRaise(true);
    connect(m_star, &QToolButton::clicked, this, [this] { toggleStarred(); });

    // The name block in the bar's centre: name, parent group, kind and count.
    auto* title = new QWidget;
    auto* titleColumn = new QVBoxLayout(title);
    titleColumn->setContentsMargins(0, 4, 0, 4);
    titleColumn->setSpacing(0);
    titleColumn->addStretch(1);
    m_name = new QLabel(title);
    m_name->setObjectName(QStringLiteral("groupName"));
    m_name->setTextFormat(Qt::PlainText);
    m_name->setAlignment(Qt::AlignCenter);
    // The title area's height is fixed: its lines keep their designed size at any desktop text
    // size, or they would be cut at its bottom.
    QFont nameFont = m_name->font();
    setLogicalPointSize(nameFont, 13, std::nullopt);
    m_name->setFont(nameFont);
    titleColumn->addWidget(m_name);
    m_parent = new QLabel(title);
    m_parent->setTextFormat(Qt::PlainText);
    m_parent->setAlignment(Qt::AlignCenter);
    titleColumn->addWidget(m_parent);
    m_kind = new QLabel(title);
    m_kind->setObjectName(QStringLiteral("groupKind"));
    m_kind->setTextFormat(Qt::PlainText);
    m_kind->setAlignment(Qt::AlignCenter);
    // Captures the label and uses it as the connection's context, so the connection ends together
    // with the label it styles.
    const auto restyleKind = [kind = m_kind] {
        kind->setStyleSheet(QStringLiteral("color: %1;").arg(styleSheetColor(currentTheme().hintColor)));
    };
    restyleKind();
    connect(&AppTheme::instance(), &AppTheme::changed, m_kind, restyleKind);
    titleColumn->addWidget(m_kind);
    for (QLabel* line : {m_parent, m_kind}) {
        QFont font = line->font();
        setFixedLogicalPixelSize(font, 14);
        line->setFont(font);
    }

    m_avatar = new AppLabeledAvatar(80);

    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 25, 16, 8);
    m_broadcastButton =
        new HeaderIconButton(0xE0E5 /* campaign */, uiText(QStringLiteral("cta.broadcast")), {}, {}, header);
    m_broadcastButton->setObjectName(QStringLiteral("groupBroadcast"));
    // The group is read at the time of the press, so the callback gets the latest row and not the
    // one the page was opened with.
    connect(m_broadcastButton, &QAbstractButton::clicked, this, [this] {
        if (m_options.broadcast) {
            m_options.broadcast(group());
        }
    });
    m_searchButton =
        new HeaderIconButton(MaterialIcon::search, uiText(QStringLiteral("cta.chatSearch")), {}, {}, header);
    m_searchButton->setObjectName(QStringLiteral("groupSearch"));
    connect(m_searchButton, &QAbstractButton::clicked, this, [this] {
        if (!m_options.search) {
            return;
        }
        // The signed-in user is left out of the members handed to the search: with members 4, 8,
        // 15 and user 8 it gets 4 and 15. Without a session id the optional is empty, equals no
        // member, and the list stays whole.
        const auto user =
            m_options.members.sessionUserOrvoId ? m_options.members.sessionUserOrvoId() : std::nullopt;
        std::vector<std::int64_t> members = memberIds();
        std::erase_if(members, [&](std::int64_t id) { return user == id; });
        m_options.search(group(), std::move(members));
    });
    m_chatButton = new HeaderIconButton(MaterialIcon::chatBubbleOutline, uiText(QStringLiteral("cta.chat")),
                                        {}, {}, header);
    m_chatButton->setObjectName(QStringLiteral("groupChat"));
    // Equal stretch makes the visible buttons share the width; render() hides those the user has
    // no right to.
    row->addWidget(m_broadcastButton, 1);
    row->addWidget(m_searchButton, 1);
    row->addWidget(m_chatButton, 1);

    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);
    if (m_options.recentConversations) {
        // Read once while the page is built; later updates don't recreate this view.
        const std::int64_t id = std::visit([](const auto& g) { return g.orvoId; }, group());
        bodyColumn->addWidget(m_options.recentConversations(id));
    }
    // Its bottom inset keeps the last row clear of the floating button.
    m_list = new DelegationListView(m_options.members, 80, body);
    bodyColumn->addWidget(m_list, 1);
    m_start =
        new PrimaryButton(uiText(QStringLiteral("cta.startConversation")), PrimaryButton::Style::primary);
    m_start->setObjectName(QStringLiteral("groupStart"));

    m_frame = new ScreenCardContainer({.titleView = title,
                                       .actions = {m_delete, m_star},
                                       .floatingButton = m_start,
                                       .toolbarHeight = 72,
                                       .topView = m_avatar,
                                       .header = header,
                                       .body = body},
                                      this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_frame);

    // Shared by the header's chat button and the floating button, which render() also shows under
    // the same condition.
    const auto chat = [this] {
        if (m_options.startChat) {
            m_options.startChat(group());
        }
    };
    connect(m_chatButton, &QAbstractButton::clicked, this, chat);
    m_start->setOnPressed(chat);

    // Passes the concrete group type on. The visitor has to compile for the individual too, so
    // that branch is left empty.
    std::visit(
        [this](const auto& g) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(g)>, IndividualEntity>) {
                subscribeToContactUpdates(g);
            }
        },
        m_given);
    render();
}

// Called here so that it runs while the members of this class still exist; they are destroyed
// after the destructor's body.
GroupDetails::~GroupDetails() {
    dispose();
}

// The live contact once there is one, until then the entity given at the start. The reference may
// not survive an update, so code that awaits copies what it needs first, as deleteGroup does with
// the id.
const ContactEntity& GroupDetails::group() const {
    return contact() ? *contact() : m_given;
}

std::vector<std::int64_t> GroupDetails::memberIds() const {
    return std::visit(
        [](const auto& g) -> std::vector<std::int64_t> {
            if constexpr (std::is_same_v<std::decay_t<decltype(g)>, IndividualEntity>) {
                return {};
            } else {
                return g.membersOrvoIdList();
            }
        },
        group());
}

// Organization and on-call groups are asked for their own right; messaging groups get false
// without being asked.
bool GroupDetails::mayBroadcast() const {
    return std::visit(
        [](const auto& g) {
            using T = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<T, OrganizationGroupEntity> ||
                          std::is_same_v<T, OnCallGroupEntity>) {
                return g.canCreateBroadcast();
            } else {
                return false;
            }
        },
        group());
}

// Unlike broadcasting, each kind of group answers this for itself.
bool GroupDetails::mayWrite() const {
    return std::visit(
        [](const auto& g) {
            using T = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<T, IndividualEntity>) {
                return false;
            } else {
                return g.canCreateGroupMessage();
            }
        },
        group());
}

// Without the name label there is nothing to draw into. Skipping is harmless, as the next render
// reads group() afresh.
void GroupDetails::onContactChanged() {
    if (m_name != nullptr) {
        render();
    }
}

void GroupDetails::onContactNull() {
    if (m_onContactNull) {
        m_onContactNull();
    }
}

void GroupDetails::render() {
    const ContactEntity& shown = group();
    // The explicit return type makes the visitor hand back a reference to the entity's base;
    // without it the lambda would return a copy.
    const GroupEntityBase& base = std::visit(
        [](const auto& g) -> const GroupEntityBase& {
            if constexpr (std::is_same_v<std::decay_t<decltype(g)>, IndividualEntity>) {
                throw ArgumentError(QStringLiteral("The group details show groups only"));
            } else {
                return g;
            }
        },
        shown);
    // A group without a name shows its id instead: id 42 with an empty name gives "42" as title
    // and avatar name.
    const QString name = base.name.isEmpty() ? QString::number(base.orvoId) : base.name;
    setOutsideText(m_name, name);
    m_avatar->setName(name);
    m_avatar->setContactKind(base.contactType, std::nullopt, false);
    // Under the kind's icon, the group's id; on-call groups and roles have it in blue.
    const bool blueId =
        base.contactType == OrvoContactType::onCallGroup || base.contactType == OrvoContactType::roleGroup;
    m_avatar->setLabel(
        AvatarUtils::getAvatarOrvoIdLabelByTrype(base.contactType, QString::number(base.orvoId)),
        blueId ? kIdBlue : kIdGrey, AppLabeledAvatarLabelPosition::below);
    const auto* organisation = std::get_if<OrganizationGroupEntity>(&shown);
    // Shown just for an organization group that has a parent; the label is hidden for the rest, so
    // old text in it doesn't matter.
    m_parent->setVisible(organisation != nullptr && organisation->parentGroup.has_value());
    if (organisation != nullptr && organisation->parentGroup) {
        setOutsideText(m_parent, organisation->parentGroup->name);
    }
    // Without a translations instance the bare member count is shown.
    m_kind->setText(Translations::hasInstance()
                        ? ContactUtils::groupTypeAndMembersString(*Translations::instance(), asGroup(shown))
                        : QString::number(base.membersCount));
    const bool messaging = std::holds_alternative<MessagingGroupEntity>(shown);
    m_delete->setVisible(messaging);
    // Stays disabled while a deletion runs, so a second one can't be started from the button.
    m_delete->setEnabled(!m_processing);
    AppIcons::apply(m_star, base.isStarred ? MaterialIcon::star : 0xE83A /* star_border */, 24,
                    currentTheme().primaryColor);
    // Worked out on each render, since an update of the contact can change the user's rights.
    m_broadcastButton->setVisible(mayBroadcast());
    m_chatButton->setVisible(mayWrite());
    m_start->setVisible(mayWrite());
    renderList();
}

// Builds a new header and the visible member ids, then replaces the list's items as a whole. The
// open state lives in m_expanded, so it survives the rebuild.
void GroupDetails::renderList() {
    const std::vector<std::int64_t> ids = memberIds();
    const ContactEntity& shown = group();
    const auto* messaging = std::get_if<MessagingGroupEntity>(&shown);
    MembersDetailsSectionHeader::Options header;
    header.contact = shown;
    header.memberIds = ids;
    header.collapsedCount = kCollapsed;
    header.expanded = m_expanded;
    // Editing is offered for a messaging group the user still belongs to.
    header.canModifyMembers = messaging != nullptr && messaging->isMember;
    header.onToggle = [this] {
        m_expanded = !m_expanded;
        // Rebuilt after the press has been handled: the header goes with the rebuild.
        QMetaObject::invokeMethod(
            this, [this] { renderList(); }, Qt::QueuedConnection);
    };
    if (messaging != nullptr && m_options.editMembers) {
        // Looks the group up again at the press, so the editor receives its current members and
        // not those from when this header was built.
        header.onEdit = [this] {
            if (const auto* group = std::get_if<MessagingGroupEntity>(&this->group())) {
                m_options.editMembers(*group);
            }
        };
    }
    m_header = new MembersDetailsSectionHeader(std::move(header));
    std::vector<DetailsItem> items{m_header};
    // Two members show 2 rows; eight show 3 while collapsed and 8 once expanded. The min leaves a
    // list of exactly three whole.
    const std::size_t shownCount =
        m_expanded || ids.size() <= 2 ? ids.size() : std::min<std::size_t>(3, ids.size());
    for (std::size_t i = 0; i < shownCount; ++i) {
        items.emplace_back(ids[i]);
    }
    m_list->setItems(std::move(items));
}

// Sends the opposite of the current star to the contacts cubit. The icon isn't changed here; it
// follows isStarred at the next render.
void GroupDetails::toggleStarred() {
    if (m_options.contacts == nullptr) {
        return;
    }
    ContactsCubit::StarrableGroup starrable =
        std::visit([](const auto& g) -> ContactsCubit::StarrableGroup { return g; }, group());
    const bool starred = std::visit([](const auto& g) { return g.isStarred; }, group());
    runDetached(m_options.contacts->updateContactStarred(std::move(starrable), !starred),
                QStringLiteral("Starring the group failed"));
}

// Asks first, then deletes behind a progress dialog. The page can be destroyed during either wait,
// so it is tracked through a QPointer and tested before its members are used again.
Task<> GroupDetails::deleteGroup() {
    const QPointer alive(this);
    const std::int64_t id = std::visit([](const auto& g) { return g.orvoId; }, group());
    const bool yes = co_await ConfirmationI18nDialog::show(
        m_navigator, QStringLiteral("message.contacts.delete_messaging_group.message"),
        QStringLiteral("message.contacts.delete_messaging_group.title"),
        ConfirmationI18nDialog::Options{.isDestructive = true});
    // The pointer is tested first, since m_options belongs to the page and can't be read once that
    // is gone.
    if (!alive || !yes || m_options.contacts == nullptr) {
        co_return;
    }
    // The navigator, the selection and the route flag are copied to locals, because the code after
    // the next await may run without the page.
    Navigator& navigator = m_navigator;
    const RoutePtr processing = ProcessingDialog::show(navigator, uiText(QStringLiteral("label.deleting")));
    // Set before render(), which turns the flag into the disabled delete button. After a success
    // it stays set, as the group is gone.
    m_processing = true;
    render();
    ContactsSelectionCubit* selection = m_options.selection;
    const bool ownRoute = m_options.ownRoute;
    try {
        co_await m_options.contacts->deleteMessagingGroup(id);
        // The progress dialog is taken down by its own handle before the pop, so the depth tested
        // below doesn't count it.
        navigator.removeRoute(processing);
        if (selection != nullptr) {
            selection->clear();
        }
        // A page with its own route returns to the first screen. Elsewhere the selection is
        // cleared and the navigator is left alone, as it is at depth 1, where there is nothing to
        // pop.
        if (ownRoute && alive && navigator.depth() > 1) {
            navigator.popUntilIsFirst();
        }
    } catch (...) {
        AppLog::error(QStringLiteral("Error while removing messaging group ") + QString::number(id),
                      LogError(std::current_exception()));
        navigator.removeRoute(processing);
        // Makes the delete button usable again for another try; the dialog and the alert need just
        // the navigator, so they work without the page.
        if (alive) {
            m_processing = false;
            render();
        }
        AlertModal::Options alert;
        alert.message = QStringLiteral("message.contacts.failed_delete_messaging_group.message");
        alert.useTranslate = true;
        // Started detached because C++ doesn't allow co_await inside a catch handler.
        runDetached(AlertModal::show(navigator,
                                     QStringLiteral("message.contacts.failed_delete_messaging_group.title"),
                                     alert),
                    QStringLiteral("Showing the delete failure failed"));
    }
}

const RouteHandle<GroupDetailsArgs> routes::kGroupDetails{"GroupDetails"};

// Takes the options by value, so setting ownRoute doesn't reach the caller's copy. The handler
// keeps its own copy of them but holds the navigator by reference, which must outlive the binder's
// use of it.
void GroupDetails::registerRoute(RouteBinder& binder, Navigator& navigator, Options options) {
    options.ownRoute = true;
    binder.route(routes::kGroupDetails, [&navigator, options](const GroupDetailsArgs& arguments) {
        const std::int64_t id = arguments.orvoId;
        const OrvoContactType kind = arguments.kind;
        // Shown at once with the id; the live row fills the rest as it is read.
        ContactEntity group;
        // The variant's type matters here: the subscription and the rights checks depend on it.
        // Kinds other than on-call and messaging become an organization group.
        if (kind == OrvoContactType::onCallGroup) {
            group = OnCallGroupEntity{};
        } else if (kind == OrvoContactType::messagingGroup) {
            group = MessagingGroupEntity{};
        } else {
            group = OrganizationGroupEntity{};
        }
        std::visit(
            [&](auto& g) {
                // The kind is stored as well as the type, since several kinds share the
                // organization entity and the avatar and the colour of the id are chosen by kind.
                g.orvoId = id;
                g.contactType = kind;
            },
            group);
        NamedRoute route;
        route.content = new GroupDetails(group, navigator, options);
        route.kind = RouteKind::page;
        // Over another group's screen (the on-call details) it is a modal page that a
        // press outside closes.
        if (arguments.modal) {
            route.kind = RouteKind::modalPage;
            route.configure = [](Route& r) { r.barrierDismissible = true; };
        }
        return route;
    });
}

} // namespace orvo
