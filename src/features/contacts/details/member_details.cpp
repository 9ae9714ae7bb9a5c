/*
 * Builds the members part of a details page: the section header, the member rows, and the list
 * that holds rows and ready views together. The list turns its items into adapter entries and
 * records where each member id sits, while one shared delegate creates a row when an entry needs
 * it. A new row shows a skeleton, looks its individual up asynchronously and then subscribes to
 * the contact; from then on a change callback refills the row's widgets. Taps, toggles and edits
 * go out through callbacks given at construction.
 */
#include "features/contacts/details/member_details.h"

#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

namespace {

// A member row's texts grow by a quarter of the desktop's larger text.
constexpr double kMemberTextDamping = 0.25;

// A button's text at 16 px whatever the desktop's text size.
void fixButtonText(QPushButton* button) {
    QFont font = button->font();
    setFixedLogicalPixelSize(font, 16);
    button->setFont(font);
}

// A plain line at `points` at the normal text size, growing by `damping` of the desktop's larger
// text (none: the designed size at any).
QLabel* textLine(QWidget* parent, double points, std::optional<double> damping, bool bold = false) {
    auto* label = new QLabel(parent);
    // QLabel otherwise guesses the format, and a contact's name or profession that looks like
    // markup would be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    setLogicalPointSize(font, points, damping);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

} // namespace

MemberDetailsPlaceholder::MemberDetailsPlaceholder(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("memberPlaceholder"));
    // 56 fits the 40 px circle with 8 px above and below, matching the margins of the loaded row,
    // so the height need not jump when the row replaces the skeleton.
    setMinimumHeight(56);
}

void MemberDetailsPlaceholder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor bar = currentTheme().isDark() ? QColor(0x3A, 0x3A, 0x3C) : QColor(0xD5, 0xD5, 0xD5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(bar);
    // Centres the 40 px circle and hangs both bars from the same top. At height 56, top is 8: the
    // circle spans 8 to 48, the title bar 14 to 28 and the subtitle bar 33 to 43.
    const int top = (height() - 40) / 2;
    painter.drawEllipse(QRect(0, top, 40, 40));
    painter.drawRoundedRect(QRect(48, top + 6, 150, 14), 4, 4);
    painter.drawRoundedRect(QRect(48, top + 25, 75, 10), 4, 4);
}

// The order of the checks matters: the empty contact is caught before it is dereferenced, and a
// deleted or failed contact reads as deleted even when it also has no origin. A contact without a
// profession gives an empty string.
QString memberSubtitle(const std::optional<IndividualEntity>& contact) {
    if (!contact || isDeletedOrFailed(contact->activityStatus)) {
        return uiText(QStringLiteral("label.deleted_contact"));
    }
    if (!contact->origin) {
        return uiText(QStringLiteral("label.messaging_partner"));
    }
    return contact->profession.value_or(QString());
}

MemberDetails::MemberDetails(std::int64_t orvoId, MemberRowContext context, QWidget* parent)
    : QWidget(parent)
    , m_orvoId(orvoId)
    , m_context(std::move(context)) {
    setObjectName(QStringLiteral("memberRow"));
    setProperty("orvoId", QVariant::fromValue<qlonglong>(orvoId));
    auto* stack = new QStackedLayout(this);
    m_placeholder = new MemberDetailsPlaceholder(this);
    stack->addWidget(m_placeholder);
    m_row = new QWidget(this);
    auto* line = new QHBoxLayout(m_row);
    line->setContentsMargins(0, 8, 0, 8);
    m_avatar = new AppLabeledAvatar(40, m_row);
    line->addWidget(m_avatar);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = textLine(m_row, 11, kMemberTextDamping);
    m_title->setObjectName(QStringLiteral("memberTitle"));
    m_subtitle = textLine(m_row, 9, kMemberTextDamping);
    m_subtitle->setObjectName(QStringLiteral("memberSubtitle"));
    m_presence = textLine(m_row, 9, kMemberTextDamping);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    texts->addWidget(m_presence);
    line->addLayout(texts, 1);
    m_arrow = new QLabel(m_row);
    AppIcons::apply(m_arrow, MaterialIcon::chevronRight, 22);
    line->addWidget(m_arrow);
    stack->addWidget(m_row);
    stack->setCurrentWidget(m_placeholder);
    // Started last, once the widgets that onContactChanged() fills exist and the placeholder is
    // the current page.
    runDetached(load(), QStringLiteral("Loading a member row failed"));
}

MemberDetails::~MemberDetails() {
    // Called here while the row's labels and context still exist. The mixin's own destructor runs
    // after the members are gone, when onContactChanged() could no longer reach this class.
    dispose();
}

// Resolves the individual once and hands the answer to the subscription, which leads to
// onContactChanged(). If resolveMember() throws, the subscription is never reached and the
// placeholder stays.
Task<> MemberDetails::load() {
    // The row can be deleted while the lookup is pending, so the guard is taken before the wait
    // and checked before `this` is used again.
    const QPointer alive(this);
    const IndividualEntity answer = co_await rows().resolveMember(m_orvoId);
    if (alive) {
        subscribeToContactUpdates(answer);
    }
}

bool MemberDetails::tappable() const {
    const auto& shown = contact();
    if (!shown || isDeletedOrFailed(shown->activityStatus)) {
        return false;
    }
    const auto user = m_context.sessionUserOrvoId ? m_context.sessionUserOrvoId() : std::nullopt;
    // An empty optional differs from every id, so without a session user a loaded, undeleted row
    // is tappable. With user 7, row 7 is not and row 8 is.
    return user != m_orvoId;
}

void MemberDetails::onContactChanged() {
    const auto& shown = contact();
    // The cast holds because the constructor installs a QStackedLayout on this widget; replacing
    // the layout type means changing this line too.
    auto* stack = static_cast<QStackedLayout*>(layout());
    if (!shown) {
        stack->setCurrentWidget(m_placeholder);
        return;
    }
    stack->setCurrentWidget(m_row);
    // The callbacks are asked at each contact change instead of being cached, and a missing one
    // falls back to no user or to last name first.
    const auto user = m_context.sessionUserOrvoId ? m_context.sessionUserOrvoId() : std::nullopt;
    const ContactsNameOrder order =
        m_context.displayOrder ? m_context.displayOrder() : ContactsNameOrder::lastNameFirstName;
    const bool gone = isDeletedOrFailed(shown->activityStatus);
    m_avatar->setImageAddress(avatarPictureAddress(shown->avatar));
    // The own row is chosen before `gone` is considered, so it keeps its "cta.you" title whatever
    // the activity status.
    if (user == m_orvoId) {
        m_avatar->setName(shown->formattedName());
        m_avatar->setPresence(shown->presenceStatus, false);
        m_title->setText(uiText(QStringLiteral("cta.you")));
        m_subtitle->setText(shown->profession.value_or(QString()));
        m_presence->hide();
    } else {
        m_avatar->setName(gone ? std::nullopt : std::optional(shown->formattedName()));
        m_avatar->setPresence(shown->presenceStatus.value_or(PresenceStatus::offline), true);
        setOutsideText(m_title, shown->formatName(order));
        setOutsideText(m_subtitle, memberSubtitle(shown));
        m_presence->setText(shown->presenceMessage.value_or(QString()));
        // Hidden when there is no message, so that the layout leaves no empty third line.
        m_presence->setVisible(shown->presenceMessage && !shown->presenceMessage->isEmpty());
    }
    m_arrow->setVisible(tappable());
    setCursor(tappable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void MemberDetails::mouseReleaseEvent(QMouseEvent* event) {
    // Qt delivers the release to where the press began even if the pointer has left, so the
    // rectangle check lets the user cancel a tap by dragging off the row.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && tappable() &&
        m_context.openIndividual) {
        m_context.openIndividual(m_orvoId);
    }
}

bool MembersDetailsSectionHeader::offersModification(const std::optional<ContactEntity>& contact,
                                                     bool canModifyMembers) {
    if (!canModifyMembers) {
        return false;
    }
    if (!contact) {
        return true;
    }
    // Gives null for the other kinds of contact, so an organisation group, for example, is refused
    // even when `canModifyMembers` is true.
    const auto* group = std::get_if<MessagingGroupEntity>(&*contact);
    return group != nullptr && group->isMember;
}

MembersDetailsSectionHeader::MembersDetailsSectionHeader(Options options, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("membersHeader"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 0, 16, 0);
    auto* row = new QHBoxLayout;
    // The header's texts keep their designed size at any desktop text size.
    m_title = textLine(this, 12, std::nullopt, true);
    m_title->setObjectName(QStringLiteral("membersTitle"));
    m_title->setContentsMargins(0, 17, 0, 17);
    m_title->setText(options.contact ? uiPlural(QStringLiteral("label.members_qty"),
                                                static_cast<int>(options.memberIds.size()))
                                     : uiText(QStringLiteral("label.placeholder.participants")));
    row->addWidget(m_title, 1);
    // The toggle needs more members than the collapsed list shows: with the default of 3, three
    // members give none and four give one. Its text is fixed here and a click only calls
    // `onToggle`, so showing the other state takes a new header.
    if (static_cast<int>(options.memberIds.size()) > options.collapsedCount) {
        m_toggle = new QPushButton(
            uiText(options.expanded ? QStringLiteral("label.view_less") : QStringLiteral("label.viewAll")),
            this);
        m_toggle->setObjectName(QStringLiteral("membersToggle"));
        m_toggle->setFlat(true);
        fixButtonText(m_toggle);
        followThemedStyleSheet(m_toggle, [](const AppThemeData& theme) {
            return QStringLiteral("color: %1;").arg(theme.primaryColor.name());
        });
        // The callback is copied into the handler because `options` is gone once the constructor
        // returns.
        connect(m_toggle, &QPushButton::clicked, this, [toggle = options.onToggle] {
            if (toggle) {
                toggle();
            }
        });
        row->addWidget(m_toggle);
    }
    column->addLayout(row);
    if (offersModification(options.contact, options.canModifyMembers)) {
        m_edit = new QPushButton(
            uiText(options.contact ? QStringLiteral("cta.edit_people") : QStringLiteral("cta.create_group")),
            this);
        m_edit->setObjectName(QStringLiteral("membersEdit"));
        fixButtonText(m_edit);
        followTheme(m_edit, [edit = m_edit](const AppThemeData& theme) {
            QColor tint = theme.primaryColor;
            tint.setAlphaF(0.1);
            // HexArgb keeps the 10% alpha in the colour string; the default name() would drop it
            // and paint the button solid. The icon is rebuilt alongside because its colour is
            // drawn in.
            edit->setStyleSheet(QStringLiteral("background: %1; color: %2; padding: 8px 16px; border: none;")
                                    .arg(tint.name(QColor::HexArgb), theme.primaryColor.name()));
            edit->setIcon(AppIcons::icon(MaterialIcon::groups, 28, theme.primaryColor));
        });
        m_edit->setIconSize(QSize(28, 28));
        connect(m_edit, &QPushButton::clicked, this, [edit = options.onEdit] {
            if (edit) {
                edit();
            }
        });
        column->addWidget(m_edit, 0, Qt::AlignHCenter);
    }
}

DelegationListView::DelegationListView(MemberRowContext members, int bottomInset, QWidget* parent)
    : AdapterDelegationListView(QMargins(0, 0, 0, bottomInset), parent)
    , m_unbuilt(new QWidget(this)) {
    setObjectName(QStringLiteral("detailsList"));
    // A hidden parent keeps ready views from appearing on the list before their entries are built.
    m_unbuilt->hide();
    // One delegate serves each adapter that setItems() creates, and each row gets its own copy of
    // the member context.
    auto delegate = std::make_shared<MemberOrvoIdAdapterDelegate>(
        [members = std::move(members)](std::int64_t orvoId) -> QWidget* {
            return new MemberDetails(orvoId, members);
        });
    delegate->insets = QMargins(16, 0, 16, 0);
    // The divider follows a switch between light and dark.
    delegate->separatorBuilder = [](int) -> QWidget* {
        auto* divider = new QFrame;
        divider->setFixedHeight(1);
        followThemedBackground(divider, [](const AppThemeData& theme) { return theme.divider; });
        return divider;
    };
    m_memberDelegate = std::move(delegate);
}

// Replaces the whole content: the bookkeeping is rebuilt from zero, a fresh adapter is set, and
// only then are leftover views dropped. Ready views must not be null, as they are reparented here.
void DelegationListView::setItems(std::vector<DetailsItem> items) {
    // Ready views of the last items that were never built go now; built ones go with their entries.
    const QList<QWidget*> stale = m_unbuilt->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    std::vector<AdapterItem> listed;
    listed.reserve(items.size());
    m_listed.clear();
    m_indexOf.clear();
    m_separators = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Reparenting also takes a relisted view away from the entry that held it, so it does not
        // go down with that entry.
        if (QWidget* const* view = std::get_if<QWidget*>(&items[i])) {
            (*view)->setParent(m_unbuilt);
            listed.emplace_back(*view);
            continue;
        }
        const std::int64_t id = std::get<std::int64_t>(items[i]);
        // The index counts every item, not just members, because entry() is asked by list
        // position. Items {view, 7, 9, view} give 7 at 1 and 9 at 2, with one separator, between 7
        // and 9. An id listed twice keeps its last position here but appears twice in `m_listed`.
        m_indexOf[id] = static_cast<int>(i);
        m_listed.push_back(id);
        listed.emplace_back(id);
        if (i + 1 < items.size() && std::holds_alternative<std::int64_t>(items[i + 1])) {
            ++m_separators;
        }
    }
    setAdapter(std::make_shared<DetailsListAdapter>(
        AdapterDelegatesManager({WidgetItemAdapterDelegate::shared(), m_memberDelegate}), std::move(listed)));
    for (QWidget* view : stale) {
        const bool listedAgain = std::any_of(items.begin(), items.end(), [view](const DetailsItem& item) {
            return std::holds_alternative<QWidget*>(item) && std::get<QWidget*>(item) == view;
        });
        // A view whose parent has changed belongs to someone else by now, so only those still
        // waiting here are deleted.
        if (!listedAgain && view->parent() == m_unbuilt) {
            view->deleteLater();
        }
    }
}

MemberDetails* DelegationListView::memberRow(std::int64_t orvoId) const {
    const auto found = m_indexOf.find(orvoId);
    // An id that is not listed and a row that is not built yet both end as null, so callers must
    // check the result.
    QWidget* built = found == m_indexOf.end() ? nullptr : entry(found->second);
    // findChild() looks through descendants and not the widget itself, which suits a row sitting
    // inside its entry's widget.
    return built == nullptr ? nullptr : built->findChild<MemberDetails*>();
}

} // namespace orvo
