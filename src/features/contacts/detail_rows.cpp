/*
 * Draws the building blocks of contact details: titled sections, time and day rows, header
 * buttons, recent conversations and group rows. Recent conversations come in two steps: the first
 * loaded state lays out rows with empty hosts, then fillLines() puts messages in as they arrive. A
 * group row changes its membership in coroutines, first the prompt, then the change and its result
 * alert, while m_changing keeps a second change out. Both may get an answer after the widget is
 * gone, so they check a QPointer before touching members.
 */
#include "features/contacts/detail_rows.h"

#include "features/chat_list/widgets/chat_list_item.h"
#include "features/contacts/contacts_cubit.h"
#include "features/contacts/recent_conversations_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "foundation/state/retire.h"
#include "foundation/utils/date_time_util.h"
#include "foundation/utils/string_utils.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/count_popups.h"
#include "ui/widgets/interaction.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

// `pointSize` is the size at the normal text size; the text grows by `damping` of the desktop's
// larger text (none: the designed size at any).
QLabel* plain(const QString& text, double pointSize, QWidget* parent, bool bold = false,
              std::optional<double> damping = kAppTextScaleDamping) {
    auto* label = new QLabel(text, parent);
    // Names and messages pass through here, so markup characters in them show as typed instead of
    // being read as rich text.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    setLogicalPointSize(font, pointSize, damping);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

// The alpha is written too, which the faded colours of deleted group rows need: half alpha gives
// #80 followed by the red, green and blue.
QString colourStyle(const QColor& color) {
    return QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb));
}

// Falls back to the key itself when no translations are set up or the lookup throws, so a row can
// still be drawn.
QString translatedPlural(const QString& key, std::int64_t count) {
    if (!Translations::hasInstance()) {
        return key;
    }
    try {
        return Translations::instance()->plural(key, count);
    } catch (const std::exception&) {
        return key;
    }
}

// Compares days on the user's calendar, not in UTC: at UTC+2, 23:30 UTC and 00:30 UTC the next day
// are 01:30 and 02:30 of one local day.
bool sameLocalDay(const QDateTime& a, const QDateTime& b) {
    return a.toLocalTime().date() == b.toLocalTime().date();
}

} // namespace

namespace {

QProgressBar* skeletonBar(int height, QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // An empty range puts the bar in Qt's busy mode, which moves without any progress value.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(height);
    // The stretch factors alone decide the widths, so a narrow pane still shows the shape.
    bar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return bar;
}

} // namespace

ContactsProcessingPlaceholder::ContactsProcessingPlaceholder(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("contactsProcessingPlaceholder"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 12, 0, 12);
    auto* block = new QWidget(this);
    block->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The stretches 1, 6, 1 give the block three quarters of the width, and 3 to 1 below gives the
    // thin bar three quarters of that: about 300 and 225 in a pane of 400.
    row->addStretch(1);
    row->addWidget(block, 6);
    row->addStretch(1);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_bar = skeletonBar(8, block);
    column->addWidget(m_bar);
    auto* thinRow = new QHBoxLayout();
    m_thinBar = skeletonBar(4, block);
    thinRow->addWidget(m_thinBar, 3);
    thinRow->addStretch(1);
    column->addLayout(thinRow);
}

HeaderIconButton::HeaderIconButton(char16_t icon, const QString& label, std::optional<QColor> color,
                                   std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent)
    , m_color(color) {
    setCursor(Qt::PointingHandCursor);
    // paintEvent() does not draw this text; the label below shows it.
    setText(label);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 4, 8, 4);
    column->setSpacing(4);
    m_icon = new QLabel(this);
    m_icon->setAlignment(Qt::AlignHCenter);
    AppIcons::apply(m_icon, icon, 32);
    m_label = new QLabel(label, this);
    m_label->setTextFormat(Qt::PlainText);
    QFont font = m_label->font();
    // The label keeps its designed size at any desktop text size.
    setFixedLogicalPixelSize(font, 14);
    m_label->setFont(font);
    m_label->setAlignment(Qt::AlignHCenter);
    for (QLabel* part : {m_icon, m_label}) {
        // The parts let the mouse through, so a press on the icon or the label lands on the
        // button, which tracks it and emits clicked.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(part);
    }
    restyle();
    // The colour is written into style sheets as a fixed value, so a theme change has to write it
    // again.
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] { restyle(); });
    if (onTap) {
        connect(this, &QAbstractButton::clicked, this, std::move(onTap));
    }
}

// A colour given at construction wins and stays through theme changes; otherwise the theme's
// primary colour is read afresh at each call.
QColor HeaderIconButton::shownColor() const {
    return m_color.value_or(currentTheme().primaryColor);
}

void HeaderIconButton::restyle() {
    const QString style = colourStyle(shownColor());
    m_icon->setStyleSheet(style);
    m_label->setStyleSheet(style);
}

// The child labels draw themselves, so only the highlight of a held press is painted, at 12% of
// the shown colour. There is no base call because QAbstractButton leaves this method pure virtual.
void HeaderIconButton::paintEvent(QPaintEvent*) {
    if (!isDown()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor highlight = shownColor();
    highlight.setAlphaF(0.12);
    painter.setBrush(highlight);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

// Stacks up to three parts from top to bottom, title row, content and divider, and leaves out
// those that are not asked for. The widgets passed in the options become children of the section
// through its layouts, so they are destroyed with it.
SectionContainer::SectionContainer(Options options, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (options.title || options.trailing != nullptr) {
        m_titleRow = new QWidget(this);
        auto* row = new QHBoxLayout(m_titleRow);
        row->setContentsMargins(options.titleSpacing);
        if (options.title) {
            m_title = plain(*options.title, 11, m_titleRow, true);
            m_title->setObjectName(QStringLiteral("sectionTitle"));
            m_title->setWordWrap(false);
            // A long title is cut off instead of widening the section or pushing the trailing
            // widget out.
            m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            row->addWidget(m_title, 1);
        } else {
            // Stands in for the missing title, so the trailing widget still sits at the right
            // edge.
            row->addStretch(1);
        }
        if (options.trailing != nullptr) {
            row->addWidget(options.trailing);
        }
        column->addWidget(m_titleRow);
    }
    if (options.content != nullptr) {
        auto* holder = new QWidget(this);
        auto* inner = new QVBoxLayout(holder);
        inner->setContentsMargins(options.contentSpacing);
        inner->addWidget(options.content);
        column->addWidget(holder);
    }
    if (options.divider) {
        auto* line = new QFrame(this);
        line->setFixedHeight(1);
        followThemedStyleSheet(line, [](const AppThemeData& theme) {
            return QStringLiteral("background: %1;").arg(theme.divider.name(QColor::HexArgb));
        });
        m_divider = line;
        column->addWidget(line);
    }
}

// The time column has a fixed width, so the contents of rows below each other line up whatever
// their times are. Null content leaves a row with the time alone.
TimeRow::TimeRow(const QString& time, QWidget* content, QWidget* parent, std::optional<double> textDamping)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(0);
    m_time = plain(time, 10, this, false, textDamping);
    m_time->setFixedWidth(kTimeWidth);
    m_time->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    row->addWidget(m_time, 0, Qt::AlignTop);
    if (content != nullptr) {
        row->addWidget(content, 1, Qt::AlignTop);
    }
}

CallInfoDate::CallInfoDate(const QDateTime& date, QWidget* parent, std::optional<double> textDamping)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 4);
    m_label = plain(text(date), 10, this, true, textDamping);
    m_label->setObjectName(QStringLiteral("dayHeading"));
    row->addWidget(m_label, 1);
}

// Converts to local time first, as sameLocalDay() does, so a heading names the same day the rows
// were grouped by.
QString CallInfoDate::text(const QDateTime& date) {
    return DateTimeUtil::formatDayMonthYearOrToday(
        date.toLocalTime(),
        [](const QString& key, const QMap<QString, QString>& params) { return uiText(key, params); });
}

// Copies a stored message into the shape ChatListItemMessage::build() takes, so a details row
// words its message as that builder does. Fields not copied here keep their defaults.
ConversationViewLastMessage lastMessageOf(const ChatMessageEntity& message) {
    ConversationViewLastMessage last;
    last.uuid = message.uuid;
    last.text = message.text;
    last.status = message.status;
    last.type = message.type;
    last.mediaFileId = message.mediaFileId;
    last.mediaFileType = message.mediaFileType;
    last.payloadType = message.payloadType;
    last.payload = message.payload;
    return last;
}

ConversationInfo::ConversationInfo(ConversationType type, ChatMessageEntity message,
                                   std::optional<IndividualEntity> sender, ContactsNameOrder,
                                   std::optional<QString> subject, QWidget* parent)
    : QWidget(parent)
    , m_type(type)
    , m_message(std::move(message))
    , m_subject(std::move(subject)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Without a sender nothing is built: the widget stays empty, with no time, subject or message.
    if (sender) {
        build(*sender);
    }
}

ConversationInfo::~ConversationInfo() {}

// The server's time wins when the message has one; until then the time on the device stands in.
QDateTime ConversationInfo::shownTime(const ChatMessageEntity& message) {
    return message.serverReceivedAt.value_or(message.deviceReceivedAt);
}

// Reads m_type, m_message and m_subject, and adds its row to the layout the constructor made, so
// it can run only after those are in place.
void ConversationInfo::build(const IndividualEntity& sender) {
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // An empty subject counts as none, so no heading line without a name appears.
    if (m_subject && !m_subject->isEmpty()) {
        m_subjectLabel =
            plain(uiText(QStringLiteral("label.subject"), {{QStringLiteral("name"), *m_subject}}), 10,
                  content, true);
        m_subjectLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        column->addWidget(m_subjectLabel);
    }
    auto* line = new QHBoxLayout();
    line->setSpacing(4);
    if (isBroadcast(m_type)) {
        m_broadcast = new QLabel(content);
        m_broadcast->setObjectName(QStringLiteral("broadcastIcon"));
        AppIcons::apply(m_broadcast, MaterialIcon::notificationImportant, 14);
        line->addWidget(m_broadcast);
    }
    const ChatListItemMessage last = ChatListItemMessage::build(lastMessageOf(m_message), std::nullopt);
    m_messageLabel = plain(sender.formattedName() + QStringLiteral(": ") + last.text, 10, content);
    m_messageLabel->setObjectName(QStringLiteral("conversationLastMessage"));
    // One line; the rest is cut off at the row's end.
    m_messageLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(m_messageLabel, 1);
    column->addLayout(line);
    m_row = new TimeRow(DateTimeUtil::formatTime(shownTime(m_message).toLocalTime()), content, this);
    layout()->addWidget(m_row);
}

ContactRecentConversations::ContactRecentConversations(std::int64_t orvoId,
                                                       std::function<ContactsNameOrder()> nameOrder,
                                                       std::function<void(const ConversationView&)> onOpen,
                                                       QWidget* parent)
    : QWidget(parent)
    , m_cubit(std::make_unique<RecentConversationsCubit>())
    , m_nameOrder(std::move(nameOrder))
    , m_onOpen(std::move(onOpen)) {
    setObjectName(QStringLiteral("ContactRecentConversations"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    // Stays hidden until rebuild() finds at least one conversation, so a contact without them
    // shows no empty section.
    hide();
    QPointer<ContactRecentConversations> self(this);
    // Listening starts before the load, so its states are not missed. The first loaded state
    // builds the rows; later ones only fill in messages, which leaves the rows on screen in place.
    m_states = m_cubit->listen([self](const RecentConversationsState& state) {
        if (!self || !state.loaded) {
            return;
        }
        if (!self->m_built) {
            self->rebuild();
        } else {
            self->fillLines();
        }
    });
    runDetached(m_cubit->load(orvoId), QStringLiteral("Reading a contact's recent conversations failed"));
}

ContactRecentConversations::~ContactRecentConversations() {
    // Cancelled before the holder is given away, so no state reaches a widget that is being
    // destroyed.
    m_states.cancel();
    retire(std::move(m_cubit));
}

bool ContactRecentConversations::loaded() const {
    return m_cubit->state().loaded;
}

const std::vector<ConversationView>& ContactRecentConversations::conversations() const {
    return m_cubit->state().conversations;
}

// Drops the whole section and lays it out again from the holder's current state. Runs for the
// first loaded state and at each press of the button that expands or collapses the list.
void ContactRecentConversations::rebuild() {
    if (m_section != nullptr) {
        m_column->removeWidget(m_section);
        // Deleted later, not at once: the press that leads here comes from m_viewAll, which sits
        // inside this section and is still delivering its signal.
        m_section->deleteLater();
        m_section = nullptr;
    }
    // These lists point into the section just dropped, so they are emptied before the new rows go
    // in.
    m_rows.clear();
    m_headings.clear();
    m_lineHosts.clear();
    m_viewAll = nullptr;
    const std::vector<ConversationView>& conversations = m_cubit->state().conversations;
    // Set before the return for an empty list, so a loaded state without conversations counts as
    // built too.
    m_built = m_cubit->state().loaded;
    setVisible(!conversations.empty());
    if (conversations.empty()) {
        return;
    }
    auto* content = new QWidget();
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (std::size_t i = 0; i < conversations.size(); ++i) {
        const ConversationView& conversation = conversations[i];
        auto* row = new QWidget(content);
        row->setObjectName(QStringLiteral("recentConversation"));
        row->setCursor(Qt::PointingHandCursor);
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        const QDateTime when = conversation.lastUpdatedAt;
        // A heading opens each run of conversations from one local day: days 5, 5, 4 give headings
        // on the first and third rows. It sits inside the row it precedes, so a collapsed row
        // hides its heading too.
        if (i == 0 || !sameLocalDay(conversations[i - 1].lastUpdatedAt, when)) {
            auto* heading = new CallInfoDate(when, row);
            m_headings.push_back(heading);
            column->addWidget(heading);
        }
        // The row shows its own conversation's newest message only.
        auto* info = new QWidget(row);
        auto* infoColumn = new QVBoxLayout(info);
        infoColumn->setContentsMargins(0, 0, 0, 0);
        column->addWidget(info);
        // The hosts stand in the same order as the conversations; fillLines() pairs the two by
        // index.
        m_lineHosts.emplace_back(info);
        row->installEventFilter(this);
        // eventFilter() reads this index back to find the conversation of a clicked row.
        row->setProperty("conversationIndex", static_cast<int>(i));
        // Rows past the limit are built all the same and only hidden.
        row->setVisible(m_expanded || i < static_cast<std::size_t>(kCollapsedRows));
        m_rows.push_back(row);
        rows->addWidget(row);
    }
    QWidget* trailing = nullptr;
    // With exactly kCollapsedRows conversations nothing is hidden, so there is no button.
    if (conversations.size() > static_cast<std::size_t>(kCollapsedRows)) {
        m_viewAll = new QPushButton(
            uiText(m_expanded ? QStringLiteral("label.view_less") : QStringLiteral("label.viewAll")));
        m_viewAll->setObjectName(QStringLiteral("viewAll"));
        m_viewAll->setFlat(true);
        connect(m_viewAll, &QPushButton::clicked, this, [this] {
            m_expanded = !m_expanded;
            rebuild();
        });
        trailing = m_viewAll;
    }
    SectionContainer::Options options;
    options.title = uiText(QStringLiteral("label.recent_conversations"));
    options.content = content;
    options.trailing = trailing;
    options.divider = true;
    m_section = new SectionContainer(std::move(options), this);
    m_column->addWidget(m_section);
    // The new hosts are empty even when the messages arrived long ago, as after expanding the
    // list, so they are filled here without waiting for another state.
    fillLines();
}

// Puts a message line into each host whose line has arrived. It can run any number of times: a
// filled host is cleared from the list and skipped from then on, and one still without its line is
// left for a later state.
void ContactRecentConversations::fillLines() {
    const RecentConversationsState& state = m_cubit->state();
    const ContactsNameOrder order = m_nameOrder ? m_nameOrder() : ContactsNameOrder::lastNameFirstName;
    for (std::size_t i = 0; i < m_lineHosts.size() && i < state.conversations.size(); ++i) {
        QPointer<QWidget>& host = m_lineHosts[i];
        const ConversationView& conversation = state.conversations[i];
        const auto line = state.lines.find(conversation.uuid);
        if (!host || line == state.lines.end()) {
            continue;
        }
        QWidget* parent = host;
        // Clears only the stored pointer, not the widget. It marks the host as done before the
        // line is built, so a second pass cannot add the same line twice.
        host.clear();
        const auto build = [&]() -> QWidget* {
            return new ConversationInfo(conversation.type, line->second.message, line->second.sender, order,
                                        conversation.subject, parent);
        };
        Navigator* navigator = Navigator::of(parent);
        QWidget* info = navigator != nullptr
                            ? navigator->buildInPlace(QStringLiteral("ConversationInfo"), build)
                            : build();
        // A null result leaves this host empty until the next rebuild().
        if (info != nullptr) {
            parent->layout()->addWidget(info);
        }
    }
}

// Makes a plain row act like a button: only a left release inside the row opens it, so dragging
// off before letting go cancels. Without m_onOpen the event just passes on.
bool ContactRecentConversations::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* release = static_cast<QMouseEvent*>(event);
        auto* row = qobject_cast<QWidget*>(watched);
        const QVariant index = watched->property("conversationIndex");
        if (row != nullptr && index.isValid() && release->button() == Qt::LeftButton &&
            row->rect().contains(release->position().toPoint()) && m_onOpen) {
            const int i = index.toInt();
            const std::vector<ConversationView>& conversations = m_cubit->state().conversations;
            // The index dates from the time the rows were built, so it is checked against the list
            // as it is now.
            if (i >= 0 && i < static_cast<int>(conversations.size())) {
                // Handed over as a copy: opening a conversation may lead to a new state, which
                // would replace the list a reference points into.
                const ConversationView conversation = conversations[static_cast<std::size_t>(i)];
                m_onOpen(conversation);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Lays out avatar, name and subtitle, then the optional parts: a star, a deleted mark or the
// membership button with its ring. Those choices are made once here; later only the colours, the
// button and the ring change.
GroupListItem::GroupListItem(Options options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options)) {
    setObjectName(QStringLiteral("GroupListItem"));
    setCursor(Qt::PointingHandCursor);
    const bool deleted = m_options.activityStatus == ContactActivityStatus::deleted;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(12);
    if (m_options.avatar != nullptr) {
        // The row takes ownership of the avatar it was given.
        m_options.avatar->setParent(this);
        row->addWidget(m_options.avatar);
    }
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    m_name = plain(m_options.name, 12, this, true);
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_name);
    auto* subtitleRow = new QHBoxLayout();
    subtitleRow->setSpacing(4);
    if (m_options.starred) {
        m_star = new QLabel(this);
        m_star->setObjectName(QStringLiteral("groupStar"));
        AppIcons::apply(m_star, MaterialIcon::star, 12);
        m_star->setStyleSheet(colourStyle(QColor(0xFFF5B301)));
        subtitleRow->addWidget(m_star);
    }
    m_subtitle = plain(subtitleText(m_options), 10, this);
    m_subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    subtitleRow->addWidget(m_subtitle, 1);
    texts->addLayout(subtitleRow);
    row->addLayout(texts, 1);
    if (deleted) {
        m_deleted = plain(uiText(QStringLiteral("label.deleted")), 10, this);
        m_deleted->setStyleSheet(colourStyle(QColor(0xFFBDBDBD)));
        row->addWidget(m_deleted);
    }
    if (showsMembershipButton(m_options)) {
        m_button = new QPushButton(this);
        m_button->setObjectName(QStringLiteral("groupMembership"));
        m_button->setFlat(true);
        connect(m_button, &QPushButton::clicked, this, [this] { promptMembership(); });
        row->addWidget(m_button);
        // The kit's small busy ring stands in the button's place while a change runs.
        m_busy = new ProgressRing(32, this);
        m_busy->setObjectName(QStringLiteral("groupMembershipBusy"));
        m_busy->hide();
        // A list draws this row into its own view: each turn of the ring is a new look for it.
        connect(m_busy, &ProgressRing::turned, this, [this] {
            // Turns of the ring count only while a change runs, so an idle row asks the list for
            // no redraws.
            if (m_changing && m_options.onChangingChanged) {
                m_options.onChangingChanged();
            }
        });
        row->addWidget(m_busy);
    }
    // A row shown while the primary colour changes takes the new one.
    followTheme(this, [this, deleted](const AppThemeData& theme) {
        // A deleted group keeps its theme colours at half alpha; the star and the deleted mark
        // have fixed colours and do not follow the theme.
        const auto faded = [deleted](QColor color) {
            if (deleted) {
                color.setAlphaF(0.5);
            }
            return color;
        };
        m_name->setStyleSheet(colourStyle(faded(theme.primaryColor)));
        m_subtitle->setStyleSheet(colourStyle(faded(theme.hintColor)));
        renderButton();
    });
}

GroupListItem::~GroupListItem() {}

void GroupListItem::promptMembership() {
    runDetached(groupPrompt(), QStringLiteral("Changing the group membership failed"));
}

// The constructor makes m_button and m_busy only when this holds: a group that is not deleted, is
// an organization group and has open membership.
bool GroupListItem::showsMembershipButton(const Options& options) {
    return options.activityStatus != ContactActivityStatus::deleted &&
           options.kind == ContactType::organization_group && options.openMembership;
}

QString GroupListItem::subtitleText(const Options& options) {
    // A deleted group shows its id in place of a member count.
    if (options.activityStatus == ContactActivityStatus::deleted) {
        return uiText(QStringLiteral("label.orvo_id"),
                      {{QStringLiteral("orvoId"), QString::number(options.id)}});
    }
    // Text keys: label.contact_list_item_subtitle.{organization_group,role,oncall_group,messaging_group}
    return StringUtils::overflow(translatedPlural(
        QStringLiteral("label.contact_list_item_subtitle.") + toWire(options.kind), options.membersCount));
}

void GroupListItem::renderButton() {
    // The button and the ring are created together, so this one check covers both.
    if (m_button == nullptr) {
        return;
    }
    // While the change runs a busy ring takes the button's place: nothing to press.
    m_button->setEnabled(!m_changing);
    m_button->setVisible(!m_changing);
    m_busy->setVisible(m_changing);
    m_busy->setSpinningUnshown(m_changing);
    m_button->setText(uiText(m_options.isMember ? QStringLiteral("cta.leave") : QStringLiteral("cta.join")));
    QFont font = m_button->font();
    font.setBold(true);
    m_button->setFont(font);
    m_button->setStyleSheet(colourStyle(currentTheme().primaryColor) + QStringLiteral(" padding: 4px 8px;"));
}

// Asks before joining or leaving and goes on only after a clear yes. It does nothing without a
// navigator to show the dialog on, or while an earlier change is still running.
Task<> GroupListItem::groupPrompt() {
    if (m_options.navigator == nullptr || m_changing) {
        co_return;
    }
    const QPointer alive(this);
    const bool leaving = m_options.isMember;
    // Captures by reference, which holds because `leaving` lives in the coroutine's frame for as
    // long as the dialog is awaited.
    const auto dialog = [&] {
        return new AlertDialog(
            m_options.name,
            uiText(leaving ? QStringLiteral("message.leave_group") : QStringLiteral("message.join_group")),
            {DialogAction{uiText(QStringLiteral("cta.cancel")), false, false, false},
             DialogAction{uiText(leaving ? QStringLiteral("cta.leave") : QStringLiteral("cta.join")), true,
                          !leaving, leaving}});
    };
    const QVariant answer =
        co_await showAlertDialog(*m_options.navigator, kMembershipPromptRoute.settings(), dialog, true);
    // A dismissed dialog counts as no.
    if (!alive || !answer.isValid() || !answer.toBool()) {
        co_return;
    }
    co_await changeGroupMembership();
}

// Marks the row busy, waits for the answer, then shows the outcome in the row and in an alert. The
// owner is told through onChangingChanged when the busy state starts and when it ends.
Task<> GroupListItem::changeGroupMembership() {
    if (m_options.contacts == nullptr || !m_options.groupId) {
        AppLog::warn(
            QStringLiteral("A group row without its group id or contacts holder cannot change membership"));
        co_return;
    }
    const QPointer alive(this);
    Navigator* navigator = m_options.navigator;
    // Kept because isMember is flipped before the alert is worded. For a member, wasMember is
    // true: the call asks for membership false, and success reads message.successfully_left.
    const bool wasMember = m_options.isMember;
    const QString name = m_options.name;
    // Set before the first wait, so a second prompt finds it and stops.
    m_changing = true;
    renderButton();
    if (m_options.onChangingChanged) {
        m_options.onChangingChanged();
    }
    bool changed = false;
    try {
        changed = co_await m_options.contacts->changeGroupMembership(*m_options.groupId, !wasMember);
    } catch (...) {
        AppLog::warn(QStringLiteral("Changing the group membership failed"), std::current_exception());
    }
    // If the row is gone, the change itself stands but no alert follows.
    if (!alive) {
        co_return;
    }
    m_changing = false;
    if (changed) {
        // The row follows the stored group; until the list redraws it, the answer shows here.
        m_options.isMember = !wasMember;
    }
    renderButton();
    if (m_options.onChangingChanged) {
        m_options.onChangingChanged();
    }
    if (navigator == nullptr) {
        co_return;
    }
    AlertModal::Options alert;
    if (changed) {
        alert.message = uiText(wasMember ? QStringLiteral("message.successfully_left")
                                         : QStringLiteral("message.successfully_join"),
                               {{QStringLiteral("name"), name}});
    } else {
        // A refused change and a thrown error end in the same message; the row keeps its old
        // membership.
        alert.message = uiText(QStringLiteral("cta.network_error_please_try_again_later"));
    }
    // Last use of the coroutine's own copies: the row may be destroyed while the alert is open, so
    // no member is read from here on.
    co_await AlertModal::show(*navigator, QString(), alert);
}

// Opens the group on a left release inside the row. A click on the membership button is handled by
// the button and does not get here.
void GroupListItem::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_options.onTap) {
        m_options.onTap();
    }
}

// Marks the selected row with an 8% tint and a bar 2 pixels wide at its left edge. The colour is
// read at each paint, and the child labels draw on top of it.
void GroupListItem::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!m_options.selected) {
        return;
    }
    QPainter painter(this);
    QColor tint = currentTheme().primaryColor;
    tint.setAlphaF(0.08);
    painter.fillRect(rect(), tint);
    painter.fillRect(QRect(0, 0, 2, height()), currentTheme().primaryColor);
}

} // namespace orvo
