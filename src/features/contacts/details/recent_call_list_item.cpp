/*
 * Builds the rows of a contact's recent calls, deciding for each row from the call before it
 * whether a day heading is due. recentCallStart() is the one source of start times: the list item
 * uses it to compare neighbouring calls, the info item to print the time. Days are compared in the
 * offset the text was written in, while the time is shown in the user's zone. The widgets are
 * filled once in their constructors and do not follow later changes to the call or the contact.
 */
#include "features/contacts/details/recent_call_list_item.h"

#include "features/contacts/detail_rows.h"
#include "foundation/utils/date_time_util.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/color_extension.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace orvo {

namespace {

// Opaque, as the leading FF is the alpha, so nothing is lost when name() writes the colour without
// alpha into the icon's style sheet.
const QColor kStatusGrey = QColor::fromRgba(0xFF6E6E6E);
constexpr int kAvatarSize = 32;
// A row's texts, its day heading included, grow by half of the desktop's larger text.
constexpr double kRecentCallTextDamping = 0.5;

QLabel* textLabel(const QString& text, double pointSize, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Contact names and professions end up here; as plain text, markup characters in them are
    // shown as they are.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    setLogicalPointSize(font, pointSize, kRecentCallTextDamping);
    label->setFont(font);
    // One line: a long text is cut by the row's width, not widening it.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setOutsideText(label, text);
    return label;
}

// The heading of a group of calls without a readable start.
class UnknownDayHeading : public QWidget {
public:
    // Stands in the place CallInfoDate has for dated calls, and damps its text as the rows below
    // it do.
    explicit UnknownDayHeading(QWidget* parent)
        : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 8, 0, 4);
        auto* label = new QLabel(uiText(QStringLiteral("label.unknown_time")), this);
        label->setObjectName(QStringLiteral("dayHeading"));
        QFont font = label->font();
        setLogicalPointSize(font, 10, kRecentCallTextDamping);
        font.setBold(true);
        label->setFont(font);
        row->addWidget(label, 1);
    }
};

} // namespace

// Only the first participant is read. A text ending in T23:30:00+02:00 yields 23:30 with the
// offset +02:00, and date() then gives the day in that offset; a text without an offset is read as
// local time.
std::optional<QDateTime> recentCallStart(const CallEntity& call) {
    if (call.participants.empty() || !call.participants.front().createdAt) {
        return std::nullopt;
    }
    const QDateTime parsed = QDateTime::fromString(*call.participants.front().createdAt, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        return std::nullopt;
    }
    return parsed;
}

CallListInfoItem::CallListInfoItem(const CallEntity& call, const IndividualEntity& contact,
                                   ContactsNameOrder nameOrder, QWidget* parent)
    : QWidget(parent) {
    const std::optional<QDateTime> start = recentCallStart(call);
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto* statusLine = new QHBoxLayout();
    statusLine->setSpacing(4);
    auto* icon = new QLabel(content);
    icon->setObjectName(QStringLiteral("recentCallStatusIcon"));
    const char16_t glyph = static_cast<char16_t>(callStatusGetStatusIcon(call.callType, call.status));
    // A glyph without a Material counterpart falls back to 0xE0B0, so the status line still has an
    // icon.
    AppIcons::apply(icon, AppIcons::materialFor(glyph).value_or(0xE0B0), 16);
    icon->setStyleSheet(QStringLiteral("color: %1;").arg(kStatusGrey.name()));
    statusLine->addWidget(icon);
    // By the call's status whatever its kind (the history rows read non-video calls by who
    // started them instead).
    m_status = textLabel(uiText(callStatusTextKey(call.status)), 11, content);
    m_status->setObjectName(QStringLiteral("recentCallStatus"));
    statusLine->addWidget(m_status, 1);
    column->addLayout(statusLine);

    auto* contactLine = new QHBoxLayout();
    contactLine->setSpacing(8);
    auto* avatar = new AppLabeledAvatar(kAvatarSize, content);
    avatar->setImageAddress(avatarPictureAddress(contact.avatar));
    // The avatar gets the name in its default form whatever the user's order, so that setting
    // changes just the label beside it.
    avatar->setName(contact.formattedName());
    contactLine->addWidget(avatar, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout();
    names->setSpacing(0);
    m_name = textLabel(contact.formatName(nameOrder), 12, content);
    m_name->setObjectName(QStringLiteral("recentCallName"));
    names->addWidget(m_name);
    const QString profession = contact.profession.value_or(QString());
    // An empty profession counts as a missing one: no label is made and m_profession stays null.
    if (!profession.isEmpty()) {
        m_profession = textLabel(profession, 9, content);
        m_profession->setObjectName(QStringLiteral("recentCallProfession"));
        const auto restyle = [label = m_profession] {
            label->setStyleSheet(QStringLiteral("color: %1;").arg(styleSheetColor(currentTheme().hintColor)));
        };
        // The signal reports later theme changes only, so the first colour is set by hand.
        restyle();
        // The label is the connection's context, so the connection ends with it and the captured
        // pointer is not used after the label is gone.
        connect(&AppTheme::instance(), &AppTheme::changed, m_profession, restyle);
        names->addWidget(m_profession);
    }
    contactLine->addLayout(names, 1);
    column->addLayout(contactLine);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The start is converted to the user's zone here: 23:30+02:00 reads as 21:30 for a user on
    // UTC. Without a start the row gets an empty time.
    m_row = new TimeRow(start ? DateTimeUtil::formatTime(start->toLocalTime()) : QString(), content, this,
                        kRecentCallTextDamping);
    m_row->time()->setObjectName(QStringLiteral("recentCallTime"));
    layout->addWidget(m_row);
}

// The index must lie inside the list: at() throws before the previous call is read. The call is
// copied, so the row does not depend on the vector afterwards. Only the direct neighbour is
// compared, so the list must be in time order for a day to get a single heading.
RecentCallListItem::RecentCallListItem(const std::vector<CallEntity>& calls, std::size_t index,
                                       const IndividualEntity& contact, ContactsNameOrder nameOrder,
                                       QWidget* parent)
    : QWidget(parent)
    , m_call(calls.at(index)) {
    setObjectName(QStringLiteral("recentCall"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const std::optional<QDateTime> start = recentCallStart(m_call);
    const std::optional<QDateTime> previous = index == 0 ? std::nullopt : recentCallStart(calls[index - 1]);
    bool newDay = index == 0;
    if (!newDay) {
        const bool previousKnown = previous.has_value();
        // Two calls without a start share a group, and one with a start next to one without opens
        // a new one. The dates are compared only when both are known, since the first test has
        // already caught the mixed case. In the same offset, 23:50 and 00:10 of the next day are
        // two days, though twenty minutes apart.
        newDay = start.has_value() != previousKnown || (start && previous->date() != start->date());
    }
    if (newDay) {
        // The casts give both branches a common type; the two heading classes are not convertible
        // to each other.
        m_heading = start ? static_cast<QWidget*>(new CallInfoDate(*start, this, kRecentCallTextDamping))
                          : static_cast<QWidget*>(new UnknownDayHeading(this));
        column->addWidget(m_heading);
    }
    m_info = new CallListInfoItem(m_call, contact, nameOrder, this);
    column->addWidget(m_info);
}

} // namespace orvo
