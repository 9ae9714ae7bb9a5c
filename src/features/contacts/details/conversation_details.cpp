/*
 * Builds the details pages of an open conversation, one for a single counterpart and one for a
 * group, on a shared base that lays out the bar, avatar, header buttons, list and start button.
 * Each derived constructor ends with start(), which subscribes to the room and the notifiers and
 * draws the first state. Later room changes go through render(), which rebuilds the list only when
 * its key differs, while toggles queue a rebuild. openConversationDetails() pushes the fitting
 * page and turns the value given to closeWith() into the caller's result. Actions that wait hold a
 * QPointer, since the page may close meanwhile.
 */
#include "features/contacts/details/conversation_details.h"
#include "features/contacts/detail_rows.h"

#include "database/entities/contact_utils.h"
#include "features/chat_list/chats_provider.h"
#include "features/contacts/details/conversation_group_modify_members.h"
#include "features/contacts/details/details_settings_section.h"
#include "features/conversation/chat_room_cubit.h"
#include "features/conversation/chat_room_support.h"
#include "features/startup/app_config_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/avatar_utils.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/interaction.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

constexpr char16_t kStarBorder = 0xE83A;
constexpr char16_t kBroadcast = 0xE0E5; // campaign
const QColor kGreyLabel(0x6E, 0x6E, 0x6E);
const QColor kBlueLabel(0x00, 0x69, 0xA6);

// A plain function rather than a stored colour, so that line() can ask for it again with whichever
// theme is current.
QColor hintColorOf(const AppThemeData& theme) {
    return theme.hintColor;
}

// Cuts a line's full text again at each new width: the text is first cut before the bar is
// laid out, at the label's provisional width.
class ElideAgain : public QObject {
public:
    using QObject::QObject;
    // The cast relies on the filter being installed on labels only, as line() does. Labels that
    // never went through setElided() have no "fullText" and are left alone.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* label = static_cast<QLabel*>(watched);
        if (event->type() == QEvent::Resize && label->property("fullText").isValid()) {
            label->setText(label->fontMetrics().elidedText(label->property("fullText").toString(),
                                                           Qt::ElideRight, label->width()));
        }
        // The resize is only observed: returning true would keep the label from handling it.
        return false;
    }
};

// Sets `label`'s size, given in points at the normal text size, growing by `damping` of the
// desktop's larger text (none: the designed size at any).
void sizeLine(QLabel* label, double points, std::optional<double> damping) {
    QFont font = label->font();
    setLogicalPointSize(font, points, damping);
    label->setFont(font);
}

// A centred line; with `colorOf` its colour follows a switch between light and dark.
QLabel* line(QWidget* parent, double points, QColor (*colorOf)(const AppThemeData&),
             std::optional<double> damping = kAppTextScaleDamping) {
    auto* label = new QLabel(parent);
    // The label owns its filter, so both go together.
    label->installEventFilter(new ElideAgain(label));
    // Its width is the bar's, not its cut text's.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Names, professions and emails are data: as plain text, a name holding "<b>" shows those
    // characters instead of being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    sizeLine(label, points, damping);
    if (colorOf != nullptr) {
        // The colour is looked up inside the lambda, at each call. HexArgb keeps the alpha
        // channel, which a translucent hint colour would otherwise lose.
        const auto paint = [label, colorOf] {
            label->setStyleSheet(
                QStringLiteral("color: %1;").arg(colorOf(currentTheme()).name(QColor::HexArgb)));
        };
        paint();
        // With the label as the context object, the connection ends when the label is destroyed,
        // so the captured pointer is not used after that.
        QObject::connect(&AppTheme::instance(), &AppTheme::changed, label, paint);
    }
    return label;
}

// One line with an ellipsis at the label's width.
void setElided(QLabel* label, const QString& text) {
    // The tooltip and the property both hold the uncut text: the first lets the user read it, the
    // second lets ElideAgain cut from the full text, so a widened bar brings letters back.
    label->setToolTip(text);
    label->setProperty("fullText", text);
    // A label without a width yet is cut as if it were 320 wide; its first resize cuts it anew.
    const int width = label->width() > 0 ? label->width() : 320;
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, width));
}

// Keeps the members' order. The list key is made from these ids, so a member added, removed or
// moved changes it, while a changed name alone does not alter this part.
std::vector<std::int64_t> idsOf(const std::vector<IndividualEntity>& members) {
    std::vector<std::int64_t> ids;
    ids.reserve(members.size());
    for (const IndividualEntity& member : members) {
        ids.push_back(member.orvoId);
    }
    return ids;
}

} // namespace

// Only assembles the widgets and leaves them without content. Nothing is rendered here because
// renderHeader() and membersList() belong to the derived classes, whose parts do not exist until
// their own constructors run.
ConversationDetails::ConversationDetails(ChatRoomCubit& room, ConversationDetailsContext context,
                                         int barHeight, QWidget* parent)
    : QWidget(parent)
    , ConversationDetailsStateMixin(room, *this)
    , m_context(std::move(context)) {
    // The name block in the bar's centre, the star at the end.
    m_nameBlock = new QWidget;
    auto* names = new QVBoxLayout(m_nameBlock);
    names->setContentsMargins(0, 4, 0, 0);
    names->setSpacing(0);
    m_name = line(m_nameBlock, 12, nullptr);
    m_name->setObjectName(QStringLiteral("detailsName"));
    m_secondLine = line(m_nameBlock, 10.5, &hintColorOf);
    // The email of a person, the kind and member count of a group: the designed size at any
    // desktop text size.
    m_thirdLine = line(m_nameBlock, 10.5, &hintColorOf, std::nullopt);
    names->addStretch(1);
    names->addWidget(m_name);
    names->addWidget(m_secondLine);
    names->addWidget(m_thirdLine);
    m_star = new QToolButton;
    m_star->setObjectName(QStringLiteral("detailsStar"));
    m_star->setAutoRaise(true);
    m_star->setFixedWidth(40);
    // The press only flips the notifier; the icon is redrawn by the listener that start()
    // registers, so a change made from the settings section shows here too.
    connect(m_star, &QToolButton::clicked, this, [this] { starredNotifier().toggle(); });

    m_avatar = new AppLabeledAvatar(80);

    m_buttons = new QWidget;
    auto* buttonRow = new QHBoxLayout(m_buttons);
    buttonRow->setContentsMargins(16, 25, 16, 8);
    m_search = addHeaderButton(QStringLiteral("cta.chatSearch"), MaterialIcon::search);
    m_search->setObjectName(QStringLiteral("detailsSearch"));
    connect(m_search, &QAbstractButton::clicked, this, [this] { searchPressed(); });

    // Its bottom inset keeps the last row clear of the floating button.
    m_list = new DelegationListView(m_context.members, 80);
    m_start = new PrimaryButton(uiText(QStringLiteral("cta.start_new_conversation")),
                                PrimaryButton::Style::primary);
    m_start->setObjectName(QStringLiteral("detailsStart"));

    // The lines are cut at the bar's width: the block takes the title area's width, up to its
    // own maximum, centred.
    auto* title = new QWidget;
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(0);
    titleRow->addStretch(1);
    // The factor 1000 against 1 on either side gives the block nearly everything until a maximum
    // width stops it. With a 700 wide area and a maximum of 300, the two stretches share the other
    // 400, 200 each, which centres the block.
    titleRow->addWidget(m_nameBlock, 1000);
    titleRow->addStretch(1);
    auto* frame = new ScreenCardContainer({.titleView = title,
                                           .titleAlignment = {},
                                           .actions = {m_star},
                                           .floatingButton = m_start,
                                           .toolbarHeight = barHeight,
                                           .topView = m_avatar,
                                           .header = m_buttons,
                                           .body = m_list},
                                          this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(frame);
    // The contact is read at the press, not captured here, so the chat starts with the one the
    // room holds by then. Without a contact or a callback the press does nothing.
    m_start->setOnPressed([this] {
        if (chatRoom().state().contact && m_context.startChat) {
            m_context.startChat(*chatRoom().state().contact);
        }
    });
}

ConversationDetails::~ConversationDetails() {}

// Must be the last step of a derived constructor: the render() at its end calls the derived
// overrides, which use members set up there, such as the group page's broadcast button.
void ConversationDetails::start() {
    m_listeners.push_back(starredNotifier().listen([this](bool) { renderStar(); }));
    // Archiving touches both parts: it disables the star and takes away the right to modify
    // members, which the list's header shows.
    m_listeners.push_back(archiveNotifier().listen([this](bool) {
        renderStar();
        scheduleListRender();
    }));
    m_listeners.push_back(membersExpandedNotifier().listen([this](bool) { scheduleListRender(); }));
    m_roomSubscription = chatRoom().listen([this](const ChatRoomState&) { render(); });
    // Star and list are drawn with colours of the moment, so a theme switch has to draw them
    // again; the name block's coloured lines follow by their own connection.
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        renderStar();
        scheduleListRender();
    });
    render();
}

// Needs the horizontal layout that the constructor gives m_buttons, since the cast is unchecked.
// Equal stretch keeps all buttons the same share of the row. The tap callback stays empty because
// callers connect to clicked themselves.
HeaderIconButton* ConversationDetails::addHeaderButton(const QString& key, char16_t icon) {
    auto* button = new HeaderIconButton(icon, uiText(key), std::nullopt, {}, m_buttons);
    static_cast<QHBoxLayout*>(m_buttons->layout())->addWidget(button, 1);
    return button;
}

std::optional<std::int64_t> ConversationDetails::sessionUserOrvoId() const {
    return m_context.members.sessionUserOrvoId ? m_context.members.sessionUserOrvoId() : std::nullopt;
}

// Runs at each room state. The header is skipped while no contact is known, which is what lets the
// overrides of renderHeader() dereference it.
void ConversationDetails::render() {
    const ChatRoomState& state = chatRoom().state();
    if (state.contact) {
        renderHeader(state);
    }
    renderStar();
    // The list is rebuilt only when what it shows changed, so rows keep their place.
    const ListKey key{state.contact, idsOf(state.memberContacts), state.conversation.subject,
                      archiveNotifier().value(), membersExpandedNotifier().value()};
    // Compared with the key that renderList() stored last. The two keys must be built from the
    // same fields: one missing here would let the list go stale, one missing there would rebuild
    // it at each state.
    if (m_shownList != key) {
        renderList();
    }
}

void ConversationDetails::scheduleListRender() {
    // A press inside the list changes what it shows: the rebuild waits until the press
    // has been handled.
    if (m_listQueued) {
        return;
    }
    // Several changes before the event loop turns lead to one rebuild: archiving and a theme
    // switch in the same turn queue a single call.
    m_listQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before rendering, so a change made during the rebuild can queue another one.
            // With this object as the context, the call is dropped if the page is destroyed first.
            m_listQueued = false;
            renderList();
        },
        Qt::QueuedConnection);
}

void ConversationDetails::renderStar() {
    const bool starred = starredNotifier().value();
    AppIcons::apply(m_star, starred ? MaterialIcon::star : kStarBorder, 24, currentTheme().primaryColor);
    // An archived conversation keeps showing its star but cannot change it.
    m_star->setEnabled(!archiveNotifier().value());
}

// Rebuilds the items in a fixed order: subject, members' header, member rows, divider, settings.
// The key is stored first, so the next render() with an equal state leaves the list alone.
void ConversationDetails::renderList() {
    const ChatRoomState& state = chatRoom().state();
    m_shownList = ListKey{state.contact, idsOf(state.memberContacts), state.conversation.subject,
                          archiveNotifier().value(), membersExpandedNotifier().value()};
    const MembersList members = membersList(state);
    std::vector<DetailsItem> items;
    // Reset first, so that a conversation without a subject leaves null here and not a row of the
    // previous list.
    m_subject = nullptr;
    if (state.conversation.subject && !state.conversation.subject->isEmpty()) {
        m_subject = new DetailsExpandingSubject(*state.conversation.subject, m_subjectExpanded);
        items.emplace_back(m_subject);
    }
    MembersDetailsSectionHeader::Options header;
    header.contact = members.contact;
    header.memberIds = members.memberIds;
    header.collapsedCount = members.collapsedCount;
    header.expanded = membersExpandedNotifier().value();
    header.canModifyMembers = members.canModifyMembers;
    header.onToggle = [this] { membersExpandedNotifier().toggle(); };
    // The member list is captured by value: an edit works on the members this header was built
    // for, and a change of members builds a new header with a new copy.
    header.onEdit = [this, members] { editMembers(members); };
    m_header = new MembersDetailsSectionHeader(std::move(header));
    items.emplace_back(m_header);
    // Members are handed over as bare ids; it is the list that turns each id into a row.
    for (std::int64_t id : members.listed) {
        items.emplace_back(id);
    }
    // The divider and the settings depend on nothing the list key holds: they stay across
    // rebuilds, so a switch being pressed (and its focus) is not swapped away under the press.
    if (m_settings == nullptr) {
        m_divider = new QFrame;
        m_divider->setFixedHeight(1);
        followThemedBackground(m_divider, [](const AppThemeData& theme) { return theme.divider; });
        DetailsSettingsSection::Actions actions;
        actions.uploadToEmr = [this] {
            runDetached(uploadToEmr(), QStringLiteral("Uploading the conversation to the EMR failed"));
        };
        // Printing is not done here: the page closes and whoever opened it receives the result to
        // act on.
        actions.print = [this] { closeWith(ConversationDetailsResult::print); };
        actions.deleteConversation = [this] {
            runDetached(deleteConversation(), QStringLiteral("Deleting the conversation failed"));
        };
        m_settings = new DetailsSettingsSection(starredNotifier(), mutedNotifier(), archiveNotifier(),
                                                m_settingsExpanded, std::move(actions));
    }
    items.emplace_back(m_divider);
    items.emplace_back(m_settings);
    m_list->setItems(std::move(items));
}

// Looks for the route that holds this page instead of popping the top one, which may be a dialog
// above it. The result travels as an int, and none becomes an invalid QVariant, which
// openConversationDetails() reads back as no result. If no route holds the page, nothing happens.
void ConversationDetails::closeWith(std::optional<ConversationDetailsResult> result) {
    Navigator& navigator = m_context.picker.navigator;
    for (const RoutePtr& route : navigator.routes()) {
        if (route->content() == this) {
            navigator.removeRoute(route, result ? QVariant(static_cast<int>(*result)) : QVariant());
            // Leaves at once, because the removal changes the routes being walked and may end this
            // page.
            return;
        }
    }
}

// Checks the two conditions in turn, the immediate one first. Either failing shows its own alert
// and leaves the details open; when both hold, the page closes and passes the upload on as its
// result.
Task<> ConversationDetails::uploadToEmr() {
    const QPointer alive(this);
    Navigator& navigator = m_context.picker.navigator;
    AppConfigCubit& config = m_context.picker.view.appConfig;
    const auto alert = [&navigator](const char* title, const char* message) {
        AlertModal::Options options;
        options.message = QString::fromLatin1(message);
        options.useTranslate = true;
        runDetached(AlertModal::show(navigator, QString::fromLatin1(title), options),
                    QStringLiteral("Showing the EMR upload alert failed"));
    };
    if (!config.isEmrIntegrationEnabled()) {
        alert("message.conversation.upload_emr_disabled.title",
              "message.conversation.upload_emr_disabled.message");
        co_return;
    }
    const bool cloudStore = co_await config.isPellaryConfigured();
    // The page may have been closed during the wait, and closeWith() below needs it.
    if (!alive) {
        co_return;
    }
    if (!cloudStore) {
        alert("message.conversation.upload_pellary_disabled.title",
              "message.conversation.upload_pellary_disabled.message");
        co_return;
    }
    closeWith(ConversationDetailsResult::uploadToEmr);
}

Task<> ConversationDetails::deleteConversation() {
    // Taken before anything is awaited: the screen may be gone when the deletion ends.
    const QPointer alive(this);
    Navigator& navigator = m_context.picker.navigator;
    ChatRoomCubit& room = chatRoom();
    ChatsProvider& chats = m_context.chatsProvider;
    DeleteConfirmationDialog::Options question;
    question.title = QStringLiteral("message.conversation.delete.title");
    question.message = QStringLiteral("message.conversation.delete.message");
    question.useTranslate = true;
    const bool confirmed = co_await DeleteConfirmationDialog::show(navigator, question);
    if (!confirmed || !alive) {
        co_return;
    }
    // Shown only after the user confirmed, and taken down again on success and failure alike
    // before anything else happens.
    const RoutePtr processing = ProcessingDialog::show(navigator, uiText(QStringLiteral("label.deleting")));
    const bool deleted = co_await room.deleteConversation();
    // The dialog's route may already be gone by now, so it is removed only while still active.
    if (processing->isActive()) {
        navigator.removeRoute(processing);
    }
    if (!deleted) {
        // The holder has shown the failure; the details stay.
        co_return;
    }
    // The details close before the conversation they show is let go.
    if (alive) {
        closeWith(std::nullopt);
    }
    // Works through the references taken at the start, so the opened conversation is let go even
    // when the page was closed during the deletion.
    chats.clearOpenedConversation();
    // Returns to the first route; with a depth of 1 it is already showing.
    if (navigator.depth() > 1) {
        navigator.popUntilIsFirst();
    }
}

ConversationSpcDetails::ConversationSpcDetails(ChatRoomCubit& room, ConversationDetailsContext context,
                                               QWidget* parent)
    : ConversationDetails(room, std::move(context), 72, parent) {
    setObjectName(QStringLiteral("ConversationSpcDetails"));
    const auto* individual =
        room.state().contact ? std::get_if<IndividualEntity>(&*room.state().contact) : nullptr;
    m_canShowCallButtons = individual != nullptr && individual->origin != QStringLiteral("direct");
    // Every line of a person's name block keeps its designed size.
    sizeLine(m_name, 12, std::nullopt);
    // The third line needs no such call: the base already creates it without damping.
    sizeLine(m_secondLine, 10.5, std::nullopt);
    // The call buttons show only while the voice and video call features are on; both
    // answer no in this client, so the row holds the search alone.
    start();
}

// Gives an individual in every case, by value: an empty one while the room has no contact, the
// contact itself when it is a person, else one made from the fields common to all contacts.
// membersList() relies on the first case, since the list renders even without a contact.
IndividualEntity ConversationSpcDetails::counterpart() const {
    const ChatRoomState& state = room().state();
    if (!state.contact) {
        return IndividualEntity{};
    }
    if (const auto* individual = std::get_if<IndividualEntity>(&*state.contact)) {
        return *individual;
    }
    return IndividualEntity::fromBaseContact(contactBaseOf(*state.contact));
}

void ConversationSpcDetails::renderHeader(const ChatRoomState& state) {
    const IndividualEntity contact = counterpart();
    // Half the window but at least 200: a window of 1000 gives 500, one of 300 gives 200. It is
    // worked out anew at each header render.
    m_nameBlock->setMaximumWidth(std::max(200, window()->width() / 2));
    QString name = contact.formatName(state.displayNameOrder);
    // The name never breaks inside.
    name.replace(QLatin1Char(' '), QChar(0x00A0));
    setElided(m_name, name);
    // A missing and an empty profession both hide the line, and so it is with the email below. The
    // text is set even then, so no earlier value stays in the label.
    m_secondLine->setVisible(contact.profession.has_value() && !contact.profession->isEmpty());
    setElided(m_secondLine, contact.profession.value_or(QString()));
    m_thirdLine->setVisible(contact.email.has_value() && !contact.email->isEmpty());
    setElided(m_thirdLine, contact.email.value_or(QString()));
    m_avatar->setName(contact.formattedName());
    // The thumbnail is preferred and the full picture stands in when there is none; without an
    // avatar the address is cleared.
    m_avatar->setImageAddress(contact.avatar
                                  ? std::optional(contact.avatar->thumbnailUrl.value_or(contact.avatar->url))
                                  : std::nullopt);
    m_avatar->setContactKind(OrvoContactType::user, contact.presenceStatus, true);
    m_avatar->setLabel(
        AvatarUtils::getAvatarOrvoIdLabelByTrype(OrvoContactType::user, QString::number(contact.orvoId)),
        kGreyLabel, AppLabeledAvatarLabelPosition::below);
    m_start->setVisible(contact.canSendAnyMessages());
}

// Lists all members whether expanded or not. They can be modified unless the conversation is
// archived or the counterpart's origin is "direct".
ConversationDetails::MembersList ConversationSpcDetails::membersList(const ChatRoomState& state) const {
    MembersList list;
    list.memberIds = idsOf(state.memberContacts);
    list.listed = list.memberIds;
    list.collapsedCount = 2;
    list.canModifyMembers = !archiveNotifier().value() && counterpart().origin != QStringLiteral("direct");
    return list;
}

// Makes a group out of the two-person conversation, starting from the first member who is not the
// user: with members 7 and 9 and user 7, the picker gets 9. With no known user, the first member
// is taken.
void ConversationSpcDetails::editMembers(const MembersList& list) {
    const std::optional<std::int64_t> user = sessionUserOrvoId();
    for (std::int64_t id : list.memberIds) {
        if (id != user) {
            // The picker is a page: the details over the window close first, or they would
            // cover it.
            const MemberPickerContext picker = m_context.picker;
            // The room and the copied picker context are taken before the close, because m_context
            // belongs to the page that is about to go. For the same reason the loop is left right
            // after and the list is not read again.
            ChatRoomCubit& conversation = room();
            closeWith(std::nullopt);
            ConversationGroupModifyMembers::routeCreateGroupFromSpc(picker, conversation, {id});
            return;
        }
    }
    AppLog::warn(QStringLiteral("The conversation lists nobody besides the user: no group is made"));
}

void ConversationSpcDetails::searchPressed() {
    const ChatRoomState& state = room().state();
    if (state.contact && m_context.search) {
        // The empty member list is what sets this call apart from the group page's, which passes
        // the other members.
        m_context.search(*state.contact, {}, state.conversation);
    }
}

ConversationMpcDetails::ConversationMpcDetails(ChatRoomCubit& room, ConversationDetailsContext context,
                                               QWidget* parent)
    : ConversationDetails(room, std::move(context), 64, parent) {
    setObjectName(QStringLiteral("ConversationMpcDetails"));
    m_broadcast = addHeaderButton(QStringLiteral("cta.broadcast"), kBroadcast);
    m_broadcast->setObjectName(QStringLiteral("detailsBroadcast"));
    // The broadcast goes first in the row.
    auto* row = static_cast<QHBoxLayout*>(m_broadcast->parentWidget()->layout());
    // addHeaderButton() appends, which put it after the search button the base had added. It is
    // taken out and inserted at index 0 with the same stretch, so both keep equal widths.
    row->removeWidget(m_broadcast);
    row->insertWidget(0, m_broadcast, 1);
    connect(m_broadcast, &QAbstractButton::clicked, this, [this] {
        if (this->room().state().contact && m_context.broadcast) {
            m_context.broadcast(*this->room().state().contact);
        }
    });
    // Comes after the broadcast button exists, because the first render already sets that button's
    // visibility.
    start();
}

// Expects a contact to be set; render() calls it only then.
void ConversationMpcDetails::renderHeader(const ChatRoomState& state) {
    const ContactEntity& contact = *state.contact;
    const ContactEntityBase& base = contactBaseOf(contact);
    // Points at the group part of the contact, or is null for a kind that has none. It points into
    // the room's state, so it is good for this call only.
    const auto* group = std::visit(
        [](const auto& c) -> const GroupEntityBase* {
            if constexpr (std::is_base_of_v<GroupEntityBase, std::decay_t<decltype(c)>>) {
                return &c;
            } else {
                return nullptr;
            }
        },
        contact);
    // A group without a name shows its id: an empty name with id 4711 gives "4711".
    const QString name =
        group != nullptr && !group->name.isEmpty() ? group->name : QString::number(base.orvoId);
    setElided(m_name, name);
    const auto* organisation = std::get_if<OrganizationGroupEntity>(&contact);
    const bool hasParent = organisation != nullptr && organisation->parentGroup.has_value();
    m_secondLine->setVisible(hasParent);
    if (hasParent) {
        setElided(m_secondLine, organisation->parentGroup->name);
    }
    // The line with kind and count needs translations; without them, or without a group, the bare
    // number of members shows.
    if (group != nullptr && Translations::hasInstance()) {
        const GroupEntity asGroup = std::visit(
            [](const auto& c) -> GroupEntity {
                if constexpr (std::is_same_v<std::decay_t<decltype(c)>, IndividualEntity>) {
                    // The visitor has to compile for each kind of contact, and an individual has
                    // no group form to return.
                    throw ArgumentError(QStringLiteral("The group details show groups only"));
                } else {
                    return c;
                }
            },
            contact);
        setElided(m_thirdLine, ContactUtils::groupTypeAndMembersString(*Translations::instance(), asGroup));
    } else {
        setElided(m_thirdLine, QString::number(state.memberContacts.size()));
    }
    m_avatar->setName(name);
    m_avatar->setContactKind(base.contactType, std::nullopt, false);
    const bool blue =
        base.contactType == OrvoContactType::onCallGroup || base.contactType == OrvoContactType::roleGroup;
    m_avatar->setLabel(
        AvatarUtils::getAvatarOrvoIdLabelByTrype(base.contactType, QString::number(base.orvoId)),
        blue ? kBlueLabel : kGreyLabel, AppLabeledAvatarLabelPosition::below);

    // Only organisation and on-call groups are asked whether a broadcast is allowed; for other
    // kinds the button is hidden.
    const bool broadcast = std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, OrganizationGroupEntity> ||
                          std::is_same_v<T, OnCallGroupEntity>) {
                return c.canCreateBroadcast();
            } else {
                return false;
            }
        },
        contact);
    m_broadcast->setVisible(broadcast);
    // Each kind has its own rule for writing: a messaging group asks for membership, an individual
    // never qualifies here, and the remaining groups answer for themselves.
    const bool write = std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, MessagingGroupEntity>) {
                return c.isMember;
            } else if constexpr (std::is_same_v<T, IndividualEntity>) {
                return false;
            } else {
                return c.canCreateGroupMessage();
            }
        },
        contact);
    // Permission alone is not enough: with a single member in the room's state the button stays
    // hidden.
    m_start->setVisible(state.memberContacts.size() >= 2 && write);
}

ConversationDetails::MembersList ConversationMpcDetails::membersList(const ChatRoomState& state) const {
    MembersList list;
    list.contact = state.contact;
    list.memberIds = idsOf(state.memberContacts);
    list.collapsedCount = 3;
    // Fewer than three members are listed whole, which also keeps begin() + 3 within the vector.
    // With five members, the first three show until expanded; memberIds holds all five either way,
    // so editing is not limited to the visible rows.
    const bool all = membersExpandedNotifier().value() || list.memberIds.size() < 3;
    list.listed =
        all ? list.memberIds : std::vector<std::int64_t>(list.memberIds.begin(), list.memberIds.begin() + 3);
    list.canModifyMembers = !archiveNotifier().value();
    return list;
}

// Opens the editor for messaging groups only. Unlike the two-person page, this one stays open, so
// m_editing keeps a second press from opening another editor over the first.
void ConversationMpcDetails::editMembers(const MembersList& list) {
    const auto* group = list.contact ? std::get_if<MessagingGroupEntity>(&*list.contact) : nullptr;
    if (group == nullptr || m_editing) {
        return;
    }
    m_editing = true;
    // The coroutine lambda captures nothing and takes everything as parameters. Parameters are
    // copied into the coroutine's frame, while captures would live in the lambda object, which is
    // gone at the end of this statement although the task may still be waiting.
    runDetached(
        [](ConversationMpcDetails* self, auto alive, MemberPickerContext picker, ChatRoomCubit* room,
           MessagingGroupEntity group, std::vector<std::int64_t> ids) -> Task<> {
            co_await ConversationGroupModifyMembers::routeEdit(std::move(picker), *room, std::move(group),
                                                               std::move(ids));
            // The flag belongs to the page, so it is touched only if the page outlived the editor.
            if (alive) {
                self->m_editing = false;
            }
        }(this, QPointer(this), m_context.picker, &room(), *group, list.memberIds),
        QStringLiteral("Editing the group's members failed"));
}

void ConversationMpcDetails::searchPressed() {
    const ChatRoomState& state = room().state();
    if (!state.contact || !m_context.search) {
        return;
    }
    std::vector<std::int64_t> members = std::visit(
        [](const auto& c) -> std::vector<std::int64_t> {
            if constexpr (std::is_same_v<std::decay_t<decltype(c)>, IndividualEntity>) {
                return {};
            } else {
                return c.membersOrvoIdList();
            }
        },
        *state.contact);
    const std::optional<std::int64_t> user = sessionUserOrvoId();
    // Leaves the user out of the search's members: 3, 5 and 8 with user 5 become 3 and 8. With no
    // known user the comparison matches nobody and the list stays whole.
    std::erase_if(members, [&](std::int64_t id) { return id == user; });
    m_context.search(*state.contact, std::move(members), state.conversation);
}

// Opens the page that fits the contact and waits until it closes. Without a contact there is
// nothing to show, and it ends at once with no result.
Task<std::optional<ConversationDetailsResult>> openConversationDetails(ChatRoomCubit& room,
                                                                       ConversationDetailsContext context) {
    if (!room.state().contact) {
        co_return std::nullopt;
    }
    // A copy held by this coroutine: base refers into it and is used below, independently of later
    // changes to the room's state.
    const ContactEntity contact = *room.state().contact;
    const ContactEntityBase& base = contactBaseOf(contact);
    // Taken before the context is moved into the page.
    Navigator& navigator = context.picker.navigator;
    const bool individual = std::holds_alternative<IndividualEntity>(contact);
    // Good for one call, since it moves the context away. It refers to locals of this coroutine,
    // which stay in place during the wait below.
    const auto screen = [&]() -> QWidget* {
        if (individual) {
            return new ConversationSpcDetails(room, std::move(context));
        }
        return new ConversationMpcDetails(room, std::move(context));
    };
    const QString name =
        QString::fromLatin1(individual ? ConversationSpcDetails::kRoute : ConversationMpcDetails::kRoute);
    const QVariant result = co_await navigator.pushAndWait(
        RouteSettings{
            name, Json{{"contact", {{"orvoId", base.orvoId}, {"kind", static_cast<int>(base.contactType)}}}}},
        screen, RouteKind::modalPage, [](Route& route) {
            // A page of the kit's modal width with the shaded barrier around it, whose tap closes
            // it: filling the window, it left nothing to tap and no way back.
            dismissibleModalPage(route);
        });
    // An invalid value means the page closed without choosing an action, as closeWith() does when
    // given no result. Otherwise the int is the enum value it stored.
    if (!result.isValid()) {
        co_return std::nullopt;
    }
    co_return static_cast<ConversationDetailsResult>(result.toInt());
}

} // namespace orvo
