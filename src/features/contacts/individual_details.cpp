/*
 * Builds the details page of one contact and keeps it in step with the state of its cubit. The
 * constructor makes the fixed widgets once, subscribes to the cubit, draws the contact it was
 * given and only then starts the load; later state and theme changes go through render(). render()
 * refreshes the head of the page on each call, while rebuildSections() deletes and remakes the
 * sections below only when the data they show differs from the last snapshot. Button actions run
 * as detached coroutines, so the deletion checks that the page still exists after it has waited.
 * The page can also be bound to a route, and then it removes that route itself after a deletion.
 */
#include "features/contacts/individual_details.h"

#include "api/screen/network_state_mixin.h"
#include "features/app_services/app_routes.h"
#include "features/app_services/in_app_modal_provider.h"
#include "features/app_services/navigator_utils.h"
#include "features/contacts/contacts_selection_cubit.h"
#include "features/contacts/detail_rows.h"
#include "features/contacts/details/recent_call_list_item.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/errors/error_text.h"
#include "foundation/errors/exception.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "foundation/state/retire.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/avatar_utils.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

// A section with exactly three rows gets no toggle; a fourth row is the first to be hidden.
constexpr int kCollapsedRows = 3;
constexpr int kPresenceLines = 4;
const QColor kIdLabelGrey(0x6E, 0x6E, 0x6E);

// Plain text is forced because names, e-mails and messages come from contact data: by default
// QLabel detects rich text, and a value that looks like markup would be rendered instead of shown
// as typed.
QLabel* individualDetailsLine(const QString& text, int pointSize, bool bold, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A failed plural lookup yields the key itself, so a heading without a translation still appears
// and the rebuild of the sections is not cut short by the exception.
QString pluralText(const QString& key, std::int64_t count) {
    try {
        return Translations::instance()->plural(key, count);
    } catch (const std::exception&) {
        return key;
    }
}

// A titled section with a bottom divider; with more than three rows it shows three
// until "label.viewAll" is pressed.
QWidget* section(const QString& title, const std::vector<QWidget*>& rows, QWidget* parent,
                 bool divider = true) {
    // The rows arrive with another parent; adding them to this box's layout makes them its
    // children, so deleting the box later deletes its rows, toggle and divider as well.
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 8, 16, 8);
    if (!title.isEmpty()) {
        auto* heading = individualDetailsLine(title, 11, true, box);
        heading->setObjectName(QStringLiteral("sectionTitle"));
        column->addWidget(heading);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        column->addWidget(rows[i]);
        // Runs after addWidget(), when the row already belongs to the box. With five rows, indexes
        // 0 to 2 are shown and 3 and 4 stay hidden until the toggle is pressed.
        rows[i]->setVisible(i < kCollapsedRows);
    }
    if (rows.size() > kCollapsedRows) {
        auto* toggle = new QPushButton(uiText(QStringLiteral("label.viewAll")), box);
        toggle->setFlat(true);
        toggle->setObjectName(QStringLiteral("viewAll"));
        // The open or folded state lives only in this lambda, so a rebuilt section starts folded
        // again. The copied row pointers stay valid because the rows are children of the box, and
        // the box is also the connection's context: the connection ends with it.
        QObject::connect(toggle, &QPushButton::clicked, box, [rows, toggle, expanded = false]() mutable {
            expanded = !expanded;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                rows[i]->setVisible(expanded || i < kCollapsedRows);
            }
            toggle->setText(
                uiText(expanded ? QStringLiteral("label.view_less") : QStringLiteral("label.viewAll")));
        });
        column->addWidget(toggle, 0, Qt::AlignLeft);
    }
    if (divider) {
        auto* rule = new QFrame(box);
        rule->setFrameShape(QFrame::HLine);
        column->addWidget(rule);
    }
    return box;
}

void showErrorToast(const std::exception_ptr& error) {
    // The request wrapper's toast: the server's own text, or its network, server or unexpected key.
    const ErrorToastText message = NetworkStateMixin::errorToastText(error);
    // The text and flag are passed as parameters, not captured: a coroutine copies its by-value
    // parameters into its own frame, while the lambda object and the local message are gone once
    // this statement and function end, possibly before the toast has finished.
    runDetached(
        [](QString text, bool translate) -> Task<> {
            co_await InAppModalProvider::show<bool>([text, translate](Navigator& navigator) -> Task<bool> {
                co_await showFlushbarToast(
                    navigator, FlushbarType::error, text,
                    FlushbarOptions{std::chrono::seconds(4), std::nullopt, {}, translate});
                co_return true;
            });
        }(message.text, message.translate),
        QStringLiteral("Error while showing a toast"));
}

} // namespace

IndividualDetails::IndividualDetails(IndividualEntity contact, Navigator& navigator, Options options,
                                     QWidget* parent)
    : QWidget(parent)
    , m_navigator(navigator)
    , m_options(std::move(options)) {
    // Checked before the cubit is made, since the next statement dereferences the pointer. The
    // other pointers and callbacks in the options may be left empty.
    if (m_options.userSettings == nullptr) {
        throw ArgumentError(QStringLiteral("The individual details need the user settings"));
    }
    m_cubit = std::make_unique<ContactIndividualCubit>(std::move(contact), *m_options.userSettings,
                                                       m_options.recentCalls);
    // The name block in the bar's centre: name, profession and e-mail.
    auto* title = new QWidget;
    auto* titleColumn = new QVBoxLayout(title);
    titleColumn->setContentsMargins(0, 4, 0, 4);
    titleColumn->setSpacing(0);
    // This stretch and its twin after the labels keep the lines centred vertically, also when the
    // profession or the e-mail is hidden.
    titleColumn->addStretch(1);
    m_name = individualDetailsLine(QString(), 16, true, title);
    m_profession = individualDetailsLine(QString(), 11, false, title);
    m_email = individualDetailsLine(QString(), 11, false, title);
    for (QLabel* label : {m_name, m_profession, m_email}) {
        // The title area's height is fixed: its lines keep their designed size at any desktop
        // text size, or they would be cut at its bottom.
        QFont font = label->font();
        setLogicalPointSize(font, label == m_name ? 16 : 11, std::nullopt);
        label->setFont(font);
        label->setAlignment(Qt::AlignHCenter);
        titleColumn->addWidget(label);
    }
    titleColumn->addStretch(1);
    m_star = new QToolButton;
    m_star->setObjectName(QStringLiteral("detailsStar"));
    m_star->setAutoRaise(true);
    m_avatar = new AppLabeledAvatar(80);

    // In the card under the avatar: the presence message and the actions.
    auto* header = new QWidget;
    auto* headerColumn = new QVBoxLayout(header);
    // Clear of the avatar's label, which reaches into the card's padding.
    headerColumn->setContentsMargins(0, 25, 0, 0);
    m_presenceMessage = individualDetailsLine(QString(), 11, false, header);
    m_presenceMessage->setObjectName(QStringLiteral("detailsPresenceMessage"));
    m_presenceMessage->setWordWrap(true);
    m_presenceMessage->setAlignment(Qt::AlignHCenter);
    m_presenceMessage->setStyleSheet(QStringLiteral("color: #F28C28;"));
    m_presenceMessage->setCursor(Qt::PointingHandCursor);
    // A QLabel has no click signal, so eventFilter() picks up the release that folds or unfolds
    // the message, and the resize after which the fold must be measured again.
    m_presenceMessage->installEventFilter(this);
    // The box takes eight tenths of the row and asks no width of its own, so the pane
    // can still narrow.
    m_presenceMessage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* presenceRow = new QHBoxLayout();
    presenceRow->addStretch(1);
    // Stretches of 1, 8 and 1 give the label eight tenths of the row, about 320 of 400 pixels.
    // showPresenceMessage() falls back on the same share, so change both together.
    presenceRow->addWidget(m_presenceMessage, 8);
    presenceRow->addStretch(1);
    headerColumn->addLayout(presenceRow);
    auto* presenceRule = new QFrame(header);
    presenceRule->setFrameShape(QFrame::HLine);
    presenceRule->setObjectName(QStringLiteral("detailsPresenceDivider"));
    m_presenceDivider = presenceRule;
    headerColumn->addWidget(presenceRule);

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    auto* search = new HeaderIconButton(MaterialIcon::search, uiText(QStringLiteral("cta.chatSearch")),
                                        std::nullopt, {}, header);
    search->setObjectName(QStringLiteral("detailsChatSearch"));
    actions->addWidget(search);
    actions->addStretch(1);
    headerColumn->addLayout(actions);

    auto* body = new QWidget();
    auto* bodyColumn = new QVBoxLayout(body);
    // Free space at the end for the floating button.
    bodyColumn->setContentsMargins(0, 0, 0, 80);
    // The numbers come first; the placeholder stands where the shared lists will show.
    m_numbers = new QVBoxLayout();
    bodyColumn->addLayout(m_numbers);
    m_loading = new ContactsProcessingPlaceholder(body);
    bodyColumn->addWidget(m_loading);
    m_sections = new QVBoxLayout();
    // Must be added to the body's layout before the first render(): rebuildSections() asks
    // m_sections for its parent widget and creates the new rows under it.
    bodyColumn->addLayout(m_sections);
    bodyColumn->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);

    auto* start =
        new PrimaryButton(uiText(QStringLiteral("cta.startConversation")), PrimaryButton::Style::primary);
    start->setObjectName(QStringLiteral("detailsStart"));
    m_start = start;

    auto* frame = new ScreenCardContainer({.titleView = title,
                                           .actions = {m_star},
                                           .floatingButton = start,
                                           .toolbarHeight = 72,
                                           .topView = m_avatar,
                                           .header = header,
                                           .body = scroll,
                                           // Beside a list the pane has no way back; opened
                                           // over the window it closes by its back control.
                                           .navigator = m_options.ownRoute ? &m_navigator : nullptr},
                                          this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);

    // The star's and the icons' colours follow the theme too.
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] { render(); });
    connect(m_star, &QToolButton::clicked, this,
            [this] { runDetached(m_cubit->toggleStarred(), QStringLiteral("Starring the contact failed")); });
    // The button is always created but hidden when no search callback was given; the click handler
    // tests the callback again before calling it.
    search->setVisible(static_cast<bool>(m_options.search));
    connect(search, &QAbstractButton::clicked, this, [this] {
        if (m_options.search) {
            m_options.search(m_cubit->state().contact);
        }
    });
    // The context is put together on each press, and the contact is read from the cubit then, so a
    // conversation starts with the current data and not with the contact the page was opened with.
    start->setOnPressed([this] {
        CreateConversationContext context{m_options.chats, &m_navigator,
                                          [this] { return m_cubit->state().nameOrder; },
                                          m_options.sessionUserOrvoId, this};
        runDetached(CreateConversationMixin::onCreateChatWithContact(context, m_cubit->state().contact),
                    QStringLiteral("Starting a conversation with the contact failed"));
    });

    // Listening starts after the widgets exist, because render() touches nearly all of them, and
    // before load(), so that the states the load emits are drawn. The direct render() in between
    // shows the given contact without waiting for the load.
    m_state = m_cubit->listen([this](const ContactIndividualState&) { render(); });
    render();
    runDetached(m_cubit->load(), QStringLiteral("Loading the contact's details failed"));
}

IndividualDetails::~IndividualDetails() {
    // Cancelled before the cubit is moved away: render() dereferences m_cubit, which is null after
    // the move, so a state arriving later must not reach it.
    m_state.cancel();
    // The holder ends with the page; its subscriptions stop now.
    retire(std::move(m_cubit));
}

// Safe to repeat: it derives what it shows from the cubit's state and the page's own flags. It
// runs for state changes, for theme changes and around a deletion.
void IndividualDetails::render() {
    const ContactIndividualState& state = m_cubit->state();
    const IndividualEntity& contact = state.contact;
    const QString name = contact.formatName(state.nameOrder);
    // The avatar gets the name form that takes no order, while the title line below follows the
    // user's name order setting.
    m_avatar->setName(contact.formattedName());
    m_avatar->setImageAddress(avatarPictureAddress(contact.avatar));
    m_avatar->setPresence(contact.presenceStatus, true);
    m_avatar->setLabel(
        AvatarUtils::getAvatarOrvoIdLabelByTrype(contact.contactType, QString::number(contact.orvoId)),
        kIdLabelGrey, AppLabeledAvatarLabelPosition::below);
    setOutsideText(m_name, name);
    // A missing value and an empty one are treated alike: the line is hidden and takes no space in
    // the title. The e-mail below follows the same rule.
    const QString profession = contact.profession.value_or(QString());
    m_profession->setText(profession);
    m_profession->setVisible(!profession.isEmpty());
    const QString email = contact.email.value_or(QString());
    m_email->setText(email);
    m_email->setVisible(!email.isEmpty());
    showPresenceMessage();
    // While data is requested the placeholder is shown, the star is hidden and the delete button
    // is disabled, so the contact can't be starred or deleted from here before its data has
    // arrived.
    const bool requested = state.isDataRequested();
    m_star->setVisible(!requested);
    // Filled when starred, outlined when not.
    AppIcons::apply(m_star, contact.isStarred ? MaterialIcon::star : char16_t(0xE83A) /* star_border */, 28,
                    contact.isStarred ? QColor(0xFFF5B301) : currentTheme().hintColor);
    m_star->setToolTip(uiText(contact.isStarred ? QStringLiteral("cta.unstar") : QStringLiteral("cta.star")));
    m_loading->setVisible(requested);
    m_start->setVisible(contact.canSendAnyMessages());
    rebuildSections();
    // Has to follow rebuildSections(), which may have replaced the button with a new, enabled one
    // or left none at all. The button exists only for non-Orvo contacts.
    if (m_delete != nullptr) {
        m_delete->setEnabled(!requested && !m_deleting);
    }
}

// Folded, the message ends after four lines of its box with an ellipsis.
void IndividualDetails::showPresenceMessage() {
    // Works out the text from the full message each time, never from the label's current text,
    // which may already be cut. Without a message the divider under it goes too.
    const QString message = m_cubit->state().contact.presenceMessage.value_or(QString());
    m_presenceMessage->setVisible(!message.isEmpty());
    m_presenceDivider->setVisible(!message.isEmpty());
    if (message.isEmpty()) {
        return;
    }
    // If the label has no usable width yet, eight tenths of the page stand in for it, at least 1:
    // a page 500 wide gives 400. The resize event measures again with the real width.
    const int width = m_presenceMessage->width() > 1 ? m_presenceMessage->width()
                                                     : std::max(1, static_cast<int>(this->width() * 0.8));
    if (m_presenceExpanded) {
        m_presenceMessage->setText(message);
        return;
    }
    const QFontMetrics metrics(m_presenceMessage->font());
    // Lays the message out off screen in the label's own font, only to learn where its lines break
    // at this width.
    QTextLayout layout(message, m_presenceMessage->font());
    layout.beginLayout();
    QString shown;
    // Counts lines from 0, so index 3 is the fourth and last one allowed. If the text runs out
    // earlier, as a two-line message does on the third createLine(), the whole message is shown.
    // Each line needs its width set before the next is created, as that decides where the next one
    // starts.
    for (int lines = 0;; ++lines) {
        QTextLine textLine = layout.createLine();
        if (!textLine.isValid()) {
            shown = message;
            break;
        }
        textLine.setLineWidth(width);
        if (lines == kPresenceLines - 1) {
            // Takes everything from the start of the fourth line, not just that line, so that
            // there is more text than fits and elidedText() ends it with an ellipsis. If no fifth
            // line can be created, the message fits and stays whole.
            const QString rest = message.mid(textLine.textStart());
            if (layout.createLine().isValid()) {
                // The first three lines are kept as they are. The rest is simplified so that line
                // breaks in it can't add lines, and cut 4 pixels short of the width to leave the
                // label's own wrapping some slack.
                shown = message.left(textLine.textStart()) +
                        metrics.elidedText(rest.simplified(), Qt::ElideRight, width - 4);
            } else {
                shown = message;
            }
            break;
        }
    }
    layout.endLayout();
    m_presenceMessage->setText(shown);
}

// The label's events are only observed: the result of the base class is returned, so they still
// reach the label. The unfolded state is kept in a member and so survives later renders.
bool IndividualDetails::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_presenceMessage && event->type() == QEvent::MouseButtonRelease) {
        m_presenceExpanded = !m_presenceExpanded;
        showPresenceMessage();
    } else if (watched == m_presenceMessage && event->type() == QEvent::Resize) {
        showPresenceMessage();
    }
    return QWidget::eventFilter(watched, event);
}

// The lists change only when a load ends; the sections are rebuilt only then.
void IndividualDetails::rebuildSections() {
    // Compares what the sections show with the snapshot taken at the last build. A field newly
    // shown in a section must be added to this comparison too, or a change in it alone would not
    // be drawn.
    const ContactIndividualState& state = m_cubit->state();
    const IndividualEntity& shown = m_shownSections.contact;
    // The call rows show the contact too.
    const bool sameContactLook =
        state.contact.formatName(state.nameOrder) == shown.formatName(state.nameOrder) &&
        state.contact.formattedName() == shown.formattedName() &&
        state.contact.profession == shown.profession && state.contact.avatar == shown.avatar;
    // m_built forces the first build: without it, a first state equal to the default-constructed
    // snapshot would be taken as already shown. Skipping equal states also keeps unfolded sections
    // open, for example when only the star changes.
    if (m_built && state.recentCalls == m_shownSections.recentCalls && sameContactLook &&
        state.recentChats == m_shownSections.recentChats &&
        state.orgGroupsMembership == m_shownSections.orgGroupsMembership &&
        state.rolesMembership == m_shownSections.rolesMembership &&
        state.contact.mobileNumber == m_shownSections.contact.mobileNumber &&
        state.contact.phone == m_shownSections.contact.phone &&
        state.contact.origin == m_shownSections.contact.origin &&
        state.nameOrder == m_shownSections.nameOrder) {
        return;
    }
    m_shownSections = state;
    m_built = true;
    for (QVBoxLayout* layout : {m_numbers, m_sections}) {
        // takeAt() hands the item over to the caller, and deleting a layout item does not delete
        // its widget, so both are deleted here. The rows go with their section.
        while (QLayoutItem* item = layout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
    }
    // These pointed into the sections just deleted. They stay null unless a section is made again
    // below, and render() and the accessors rely on that.
    m_recentCalls = nullptr;
    m_recentChats = nullptr;
    m_delete = nullptr;
    QWidget* host = m_sections->parentWidget();
    const auto number = [&](const char* key, const std::optional<QString>& value) {
        if (value && !value->isEmpty()) {
            m_numbers->addWidget(section(uiText(QString::fromLatin1(key)),
                                         {individualDetailsLine(*value, 12, false, host)}, host));
        }
    };
    number("label.mobile_number", state.contact.mobileNumber);
    number("label.work_number", state.contact.phone);
    if (!state.recentCalls.empty()) {
        // In the call history's order; a row shows its call and is not pressable.
        std::vector<QWidget*> rows;
        for (std::size_t i = 0; i < state.recentCalls.size(); ++i) {
            rows.push_back(
                new RecentCallListItem(state.recentCalls, i, state.contact, state.nameOrder, host));
        }
        m_recentCalls = section(uiText(QStringLiteral("label.recent_calls")), rows, host);
        m_recentCalls->setObjectName(QStringLiteral("recentCalls"));
        m_sections->addWidget(m_recentCalls);
    }
    if (!state.recentChats.empty()) {
        std::vector<QWidget*> rows;
        for (const ConversationView& conversation : state.recentChats) {
            auto* row = new QPushButton(host);
            row->setFlat(true);
            row->setObjectName(QStringLiteral("recentConversation"));
            // Date and subject form the first line and the last message the second; simplified()
            // folds the message's line breaks, which would otherwise make the row taller.
            row->setText(QLocale().toString(conversation.lastUpdatedAt.toLocalTime(), QLocale::ShortFormat) +
                         QStringLiteral("  ") + uiSubjectLine(conversation.subject.value_or(QString())) +
                         QStringLiteral("\n") + conversation.lastMessage.text.simplified());
            row->setStyleSheet(QStringLiteral("text-align: left;"));
            // The handler keeps its own copy, because the loop variable refers into the cubit's
            // state, which may have changed by the time the row is pressed.
            const ConversationEntity entity = conversation;
            connect(row, &QPushButton::clicked, this, [this, entity] {
                runDetached(NavigatorUtils::navigateToConversation(m_navigator, entity),
                            QStringLiteral("Opening the conversation failed"));
            });
            rows.push_back(row);
        }
        m_recentChats = section(uiText(QStringLiteral("label.recent_conversations")), rows, host);
        m_recentChats->setObjectName(QStringLiteral("recentConversations"));
        m_sections->addWidget(m_recentChats);
    }
    // An empty list adds no section. The heading's plural form takes the full count: with five
    // groups it is chosen for 5, although only three rows show at first.
    const auto groups = [&](const char* key, const std::vector<OrganizationGroupEntity>& list) {
        if (list.empty()) {
            return;
        }
        std::vector<QWidget*> rows;
        for (const OrganizationGroupEntity& group : list) {
            rows.push_back(individualDetailsLine(group.formattedName(), 12, false, host));
        }
        m_sections->addWidget(section(
            pluralText(QString::fromLatin1(key), static_cast<std::int64_t>(list.size())), rows, host));
    };
    groups("label.memberOfOrganizationGroups", state.orgGroupsMembership);
    groups("label.memberOfRoles", state.rolesMembership);
    // Only a non-Orvo contact gets this section. It is the last one, so it is made without a
    // divider.
    if (state.contact.isNonOrvo()) {
        m_delete = new QPushButton(uiText(QStringLiteral("cta.delete_contact")), host);
        m_delete->setObjectName(QStringLiteral("detailsDelete"));
        m_delete->setFlat(true);
        m_delete->setStyleSheet(QStringLiteral("color: #E53935; text-align: left;"));
        AppIcons::apply(m_delete, MaterialIcon::delete_, 20, QColor(0xFFE53935));
        connect(m_delete, &QPushButton::clicked, this,
                [this] { runDetached(deleteContact(), QStringLiteral("Deleting the contact failed")); });
        m_sections->addWidget(
            section(uiText(QStringLiteral("label.title.settings")), {m_delete}, host, false));
    }
}

Task<> IndividualDetails::deleteContact() {
    // The page can be closed while the dialog or the deletion is pending. The guarded pointer
    // lives in the coroutine's frame and turns null with the page, so it is tested after each wait
    // before a member is touched.
    QPointer<IndividualDetails> self(this);
    const bool confirmed = co_await ConfirmationI18nDialog::show(
        m_navigator, QStringLiteral("message.contacts.delete_contact.message"),
        QStringLiteral("message.contacts.delete_contact.title"),
        ConfirmationI18nDialog::Options{.isDestructive = true});
    if (!self || !confirmed) {
        co_return;
    }
    // Set before the render so that the delete button is disabled while the deletion runs and
    // can't start a second one. A rebuild in the meantime doesn't enable it either, since render()
    // applies the flag again.
    m_deleting = true;
    render();
    try {
        co_await m_cubit->deleteContact();
    } catch (...) {
        AppLog::warn(QStringLiteral("Deleting the contact failed"), std::current_exception());
        // Uses nothing of the page, so the user hears of the failure even if the page has been
        // closed; only the reset below needs it alive.
        showErrorToast(std::current_exception());
        if (self) {
            // The buttons come back: the stored row is untouched.
            m_deleting = false;
            render();
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    m_deleting = false;
    if (m_options.selection != nullptr) {
        m_options.selection->clear();
    }
    if (m_options.ownRoute) {
        // Finds the route by its content, as the page keeps no handle to it. The depth test never
        // removes the only route left, and the break ends the walk as soon as the list has been
        // changed.
        for (const RoutePtr& route : m_navigator.routes()) {
            if (route->content() == this && m_navigator.depth() > 1) {
                m_navigator.removeRoute(route);
                break;
            }
        }
    }
}

const RouteHandle<IndividualDetailsArgs> routes::kIndividualDetails{"IndividualDetails"};

void IndividualDetails::registerRoute(RouteBinder& binder, Navigator& navigator, Options options) {
    // The options are this function's own copy, so the flag doesn't affect the caller's. The
    // builder keeps them and gives each opened page a copy; the navigator is held by reference and
    // must outlive the binding.
    options.ownRoute = true;
    binder.route(routes::kIndividualDetails, [&navigator, options](const IndividualDetailsArgs& arguments) {
        NamedRoute route;
        const std::int64_t id = arguments.orvoId;
        // Shown at once with the id; the live row fills the rest as it is read.
        IndividualEntity contact;
        contact.orvoId = id;
        // The first render() chooses the avatar's label by contact type, before the stored row has
        // been read, so a type is set here along with the id.
        contact.contactType = OrvoContactType::user;
        route.content = new IndividualDetails(contact, navigator, options);
        route.kind = RouteKind::modalPage;
        // A member row's details open as a page of the kit's width over the details it came
        // from, closed by a press beside it; the global search's fill the window.
        if (arguments.modal) {
            route.configure = [](Route& r) { dismissibleModalPage(r); };
        } else {
            route.configure = [](Route& r) { r.barrierDismissible = true; };
        }
        return route;
    });
}

} // namespace orvo
