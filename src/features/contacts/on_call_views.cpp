/*
 * Builds the on-call widgets, each laid out once in its constructor from the current theme and
 * translated texts. A schedule item puts its times beside a member block, which in turn holds the
 * avatar and the tags; the view context is handed inward along the same path. Member data arrives
 * later: the avatar and the member block each start a detached look-up and fill themselves in when
 * it answers, provided they still exist. The look-up function must therefore be set before a
 * member view is made.
 */
#include "features/contacts/on_call_views.h"

#include "domain/oncall/shift_override.h"
#include "domain/oncall/shift_times.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/time/clock.h"
#include "foundation/utils/date_time_extension.h"
#include "foundation/utils/date_time_util.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace orvo {

namespace {

QLabel* plainLabel(const QString& text, const TextStyle& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Names and notes pass through here; with QLabel's default automatic format, text that
    // resembles markup would be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.font());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, style.color);
    label->setPalette(palette);
    return label;
}

// Checked up front so that a missing function fails the constructor at once, not later inside a
// detached coroutine.
void requireLookUp(const OnCallMemberLookup& lookUp) {
    if (!lookUp) {
        throw StateError(QStringLiteral("An on-call member view needs the member look-up"));
    }
}

} // namespace

// QColor::fromRgb ignores the alpha byte, so these six-digit values come out opaque.
std::pair<QColor, QColor> onCallTagColors(LabelType type) {
    switch (type) {
    case LabelType::primary:
        return {QColor::fromRgb(0x0069A6), Qt::white};
    case LabelType::backup:
        return {Qt::white, QColor::fromRgb(0xFFA700)};
    case LabelType::dayShift:
        return {QColor::fromRgb(0x3E8A99), Qt::white};
    case LabelType::nightShift:
        return {Qt::black, Qt::white};
    case LabelType::fullDay:
        return {QColor::fromRgb(0xEDEDED), Qt::black};
    case LabelType::overnight:
        return {QColor::fromRgb(0xF5AC95), Qt::white};
    }
    // Reached only by a value outside the cases above. With no default case, compilers can warn
    // when a new kind lacks its colours.
    return {Qt::white, Qt::black};
}

OnCallScheduleTag::OnCallScheduleTag(const AppointmentLabel& label, int weight, QWidget* parent)
    : QLabel(label.text, parent) {
    const auto [background, text] = onCallTagColors(label.type);
    QFont f = currentTheme().textTheme.footnote.font();
    // The weight arrives as a plain int on QFont's scale, such as QFont::DemiBold, and setWeight
    // needs the enum type.
    f.setWeight(static_cast<QFont::Weight>(weight));
    setFont(f);
    setTextFormat(Qt::PlainText);
    setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; border-radius: 4px; padding: 1px 6px; }")
            .arg(background.name(), text.name()));
}

OnCallSectionHeader::OnCallSectionHeader(const QString& text, QWidget* trailing, QWidget* parent)
    : QWidget(parent) {
    followThemedBackground(this, &cardColorOf);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    m_text = plainLabel(text, currentTheme().textTheme.listTitle, this);
    // A text wider than the bar (today's date at a large desktop text size) takes further lines.
    m_text->setWordWrap(true);
    // The stretch gives the text all spare width, which pushes the trailing view to the far end.
    row->addWidget(m_text, 1);
    if (trailing != nullptr) {
        // Adding it to the layout makes this header its parent, so the header deletes it from then
        // on.
        row->addWidget(trailing);
    }
}

NoOneIsOnCallWidget::NoOneIsOnCallWidget(const QDateTime& now, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    // The moment is formatted once and does not advance. The 2 to 4 stretch matches the columns of
    // OnCallScheduleItem, so both kinds of row line up.
    row->addWidget(plainLabel(DateTimeUtil::formatTimeAmPm(now), currentTheme().textTheme.listSubtitle, this),
                   2);
    auto* block = new QWidget(this);
    // A style sheet without a selector also applies to the child labels, so they share this
    // background.
    block->setStyleSheet(QStringLiteral("background: #FDECEC; border-radius: 6px;"));
    auto* inner = new QHBoxLayout(block);
    inner->addWidget(new QLabel(uiText(QStringLiteral("label.placeholder.no_one_oncall")), block), 1);
    inner->addWidget(new QLabel(uiText(QStringLiteral("label.placeholder.now")), block));
    row->addWidget(block, 4);
}

OnCallEmptyPlaceholder::OnCallEmptyPlaceholder(QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    // This stretch and the one at the end share the spare height equally, which centres the icon
    // and text vertically.
    column->addStretch();
    auto* icon = new QLabel(this);
    AppIcons::apply(icon, MaterialIcon::phoneInTalk, 80);
    icon->setObjectName(QStringLiteral("onCallEmptyIcon"));
    QPalette grey = icon->palette();
    grey.setColor(QPalette::WindowText, currentTheme().hintColor);
    icon->setPalette(grey);
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* text = plainLabel(uiText(QStringLiteral("label.no_oncalls_today")),
                            currentTheme().textTheme.screenTitle, this);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    column->addStretch();
}

OnCallAvatarWidget::OnCallAvatarWidget(std::int64_t memberOrvoId, bool showPresence,
                                       const OnCallMemberLookup& lookUp, QWidget* parent)
    : QWidget(parent)
    , m_avatar(new AppLabeledAvatar(40, this)) {
    // The avatar is already a child at this point, so if this throws, the QWidget base destructor
    // deletes it.
    requireLookUp(lookUp);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_avatar);
    // The lambda captures nothing and takes everything as parameters: the lambda object is gone
    // after this statement, while parameters live in the coroutine's frame across the wait.
    runDetached(
        [](OnCallAvatarWidget* self, OnCallMemberLookup lookUp, std::int64_t id, bool presence,
           auto alive) -> Task<> {
            const std::optional<IndividualEntity> contact = co_await lookUp(id);
            // The QPointer turns null when the widget is destroyed during the wait, so it must be
            // tested before `self` is used. With no contact the avatar keeps its initial look.
            if (!alive || !contact) {
                co_return;
            }
            self->m_avatar->setName(contact->formattedName());
            self->m_avatar->setImageAddress(avatarPictureAddress(contact->avatar));
            self->m_avatar->setContactKind(OrvoContactType::user, contact->presenceStatus, presence);
        }(this, lookUp, memberOrvoId, showPresence, QPointer(this)),
        QStringLiteral("Showing an on-call member's avatar failed"));
}

OnCallAvatarWidget::~OnCallAvatarWidget() {}

ShiftMemberDetails::ShiftMemberDetails(std::int64_t memberOrvoId, QColor background,
                                       std::vector<AppointmentLabel> labels, QString note,
                                       std::optional<QFont> nameFont, OnCallViewContext context,
                                       QWidget* parent)
    : QWidget(parent)
    , m_member(memberOrvoId)
    , m_background(background)
    , m_context(std::move(context)) {
    // Tests the member, not the parameter, which has been moved from by now.
    requireLookUp(m_context.lookUpMember);
    const std::optional<std::int64_t> user =
        m_context.sessionUserOrvoId ? m_context.sessionUserOrvoId() : std::nullopt;
    // Without a session function or a signed-in user the optional is empty and equals no id, so
    // the member counts as someone else.
    m_isUser = user == memberOrvoId;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    auto* top = new QHBoxLayout;
    // The avatar runs its own look-up of the same id, independent of the one started below.
    top->addWidget(new OnCallAvatarWidget(memberOrvoId, true, m_context.lookUpMember, this));
    auto* text = new QVBoxLayout;
    // The user's own label is known at once; another member's name stays blank until the look-up
    // answers.
    m_name = plainLabel(m_isUser ? uiText(QStringLiteral("cta.you")) : QString(),
                        currentTheme().textTheme.listTitle, this);
    if (nameFont) {
        m_name->setFont(*nameFont);
    }
    text->addWidget(m_name);
    m_profession = plainLabel(QString(), currentTheme().textTheme.listSubtitle, this);
    // Hidden until a non-empty profession arrives, so that it takes no space in the column.
    m_profession->hide();
    text->addWidget(m_profession);
    auto* tags = new QHBoxLayout;
    for (const AppointmentLabel& label : labels) {
        tags->addWidget(new OnCallScheduleTag(label, QFont::DemiBold, this));
    }
    tags->addStretch();
    text->addLayout(tags);
    top->addLayout(text, 1);
    column->addLayout(top);
    if (!note.isEmpty()) {
        column->addWidget(plainLabel(note, currentTheme().textTheme.listSubtitle, this));
    }
    runDetached(
        [](ShiftMemberDetails* self, OnCallMemberLookup lookUp, std::int64_t id, auto alive) -> Task<> {
            const std::optional<IndividualEntity> contact = co_await lookUp(id);
            if (!alive || !contact) {
                co_return;
            }
            // Set only once a contact is found; until then opensDetails() is false and a click
            // does nothing.
            self->m_known = true;
            if (!self->m_isUser) {
                setOutsideText(self->m_name, contact->formattedName());
            }
            if (contact->profession && !contact->profession->isEmpty()) {
                self->m_profession->setText(*contact->profession);
                self->m_profession->show();
            }
            // Has to follow the change of m_known, which opensDetails() reads. The user's own row
            // keeps the arrow.
            self->setCursor(self->opensDetails() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        }(this, m_context.lookUpMember, memberOrvoId, QPointer(this)),
        QStringLiteral("Looking up an on-call member failed"));
}

ShiftMemberDetails::~ShiftMemberDetails() {}

void ShiftMemberDetails::mouseReleaseEvent(QMouseEvent* event) {
    // The release must land inside the widget, so dragging out before letting go cancels the
    // click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && opensDetails() &&
        m_context.openMemberDetails) {
        m_context.openMemberDetails(m_member);
    }
    QWidget::mouseReleaseEvent(event);
}

// Both shapes are filled as one path. Under the default odd-even rule their overlap would stay
// unpainted; the winding rule fills it. In a widget 200 wide the rectangle covers x from 100 to
// 200, hiding the rounded right corners.
void ShiftMemberDetails::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath block;
    // Rounded on the left only: the right half is squared off by a rectangle over it.
    block.setFillRule(Qt::WindingFill);
    const QRectF area = rect();
    block.addRoundedRect(area, 8, 8);
    block.addRect(area.adjusted(area.width() / 2, 0, 0, 0));
    painter.fillPath(block, m_background);
}

OnCallScheduleItem::OnCallScheduleItem(Row row, OnCallViewContext context, QWidget* parent)
    : QWidget(parent) {
    // Read once, so the date test and the time left below refer to the same moment.
    const QDateTime createdAt = Clock::now();
    auto* layout = new QHBoxLayout(this);
    // No right margin: the member block runs to the edge, where its square side belongs.
    layout->setContentsMargins(16, 6, 0, 6);
    auto* times = new QVBoxLayout;
    const TextStyle& small = currentTheme().textTheme.footnote;
    auto* startLine = new QHBoxLayout;
    startLine->addWidget(
        plainLabel(DateTimeUtil::formatMonthDay(row.start), currentTheme().textTheme.listTitle, this));
    bool overnight = false;
    try {
        // The start time comes first here, the reverse of OnCallUtils::isShiftOverNight.
        overnight = shift_times::isOvernight(row.startTime, row.endTime);
    } catch (...) {
        // A time without an integer hour is not overnight.
    }
    if (overnight) {
        auto* tag = new OnCallScheduleTag(
            AppointmentLabel{uiText(QStringLiteral("label.overnight")), LabelType::overnight}, QFont::Normal,
            this);
        m_overnight = tag;
        startLine->addWidget(tag);
    }
    startLine->addStretch();
    times->addLayout(startLine);
    QString startText;
    try {
        startText = DateTimeExtension::startDayFormatted(row.start, row.startTime);
    } catch (...) {
        // A start time that cannot be formatted is shown as stored, so the row still appears.
        startText = row.startTime;
    }
    times->addWidget(plainLabel(startText, small, this));
    auto* line = new QWidget(this);
    line->setFixedSize(2, 14);
    line->setStyleSheet(QStringLiteral("background: #BDBDBD;"));
    times->addWidget(line);
    times->addWidget(
        plainLabel(DateTimeUtil::formatMonthDay(row.end), currentTheme().textTheme.listTitle, this));
    times->addWidget(plainLabel(DateTimeExtension::endDayFormatted(row.end), small, this));
    // The same rule as OnCallUtils::endsSoon, written out for this row; change both together. Made
    // at 21:30 with an end at 22:00 on the day it started, the row has 1800 seconds left and gets
    // the box.
    if (row.start.date() == createdAt.date() && row.end > createdAt && createdAt.secsTo(row.end) < 3600) {
        auto* box = new QLabel(uiText(QStringLiteral("cta.duty_ends_soon")), this);
        box->setStyleSheet(
            QStringLiteral("QLabel { color: #D32F2F; border: 1px solid #D32F2F; border-radius: 4px; "
                           "padding: 1px 4px; }"));
        m_endsSoon = box;
        // Left alignment keeps the box at its own width instead of stretching it across the
        // column.
        times->addWidget(box, 0, Qt::AlignLeft);
    }
    times->addStretch();
    layout->addLayout(times, 2);
    // The context is moved into the member block, so it must not be used after this.
    m_member = new ShiftMemberDetails(row.memberOrvoId, row.background, row.labels, row.note, row.nameFont,
                                      std::move(context), this);
    // The member id as object name lets the block be found with findChild.
    m_member->setObjectName(QString::number(row.memberOrvoId));
    m_member->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(m_member, 4);
}

} // namespace orvo
