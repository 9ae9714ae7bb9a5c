/*
 * Puts the staff list and the patient inbox on the two pages of one stack and switches between
 * them with a pair of checkable buttons. Button clicks, showSegment and setWorkspaceEnabled meet
 * in select, which builds the inbox page on its first use, brings the chosen page to the front
 * and, for the inbox, starts the sign-in. Conversations picked in the inbox come back through
 * openConversation, which has the room factory build a widget for the pane beside the list. The
 * room pointer, the opened id and the marked row change together, and clearOpenedConversation
 * resets them before a segment change or another room.
 */
#include "features/ombrix/ombrix_chats_switcher.h"

#include "features/ombrix/ombrix_chats_list.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace orvo {

OmbrixChatsSwitcher::OmbrixChatsSwitcher(QWidget* staffList, OmbrixHolders& holders,
                                         std::function<std::optional<AppUserEntity>()> sessionUser,
                                         QWidget* parent)
    : QWidget(parent)
    , m_holders(holders)
    , m_sessionUser(std::move(sessionUser))
    , m_staff(staffList) {
    setObjectName(QStringLiteral("OmbrixChatsSwitcher"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_segments = new QWidget(this);
    auto* segments = new QHBoxLayout(m_segments);
    segments->setContentsMargins(12, 8, 12, 4);
    segments->setSpacing(0);
    m_primary = new QPushButton(uiText(QStringLiteral("ombrix.provider")), m_segments);
    m_secondary = new QPushButton(uiText(QStringLiteral("ombrix.patients")), m_segments);
    for (QPushButton* button : {m_primary, m_secondary}) {
        button->setObjectName(QStringLiteral("ombrixSegment"));
        button->setCheckable(true);
        // The control's text keeps its designed size at any desktop text size.
        QFont font = button->font();
        setFixedLogicalPixelSize(font, 14);
        button->setFont(font);
        button->setMinimumWidth(120);
        segments->addWidget(button);
    }
    segments->addStretch();
    // A click also flips a checkable button's own state, so select sets both buttons again and a
    // second click on the chosen one leaves it checked.
    connect(m_primary, &QPushButton::clicked, this, [this] { select(Segment::primary); });
    connect(m_secondary, &QPushButton::clicked, this, [this] { select(Segment::secondary); });
    layout->addWidget(m_segments);
    m_stack = new QStackedWidget(this);
    // Adding the list reparents it to the stack, which from then on owns it; as the first page it
    // is also the current one.
    m_stack->addWidget(m_staff);
    layout->addWidget(m_stack, 1);
    m_primary->setChecked(true);
    // The selected segment in the primary colour, the other on the surface, as the theme changes.
    const auto applyTheme = [this] {
        const auto& scheme = AppTheme::instance().current().scheme;
        const QString style =
            (QStringLiteral("QPushButton#ombrixSegment { border: 1px solid %1; padding: 4px 12px; "
                            "background: %2; color: %3; }"
                            "QPushButton#ombrixSegment:checked { background: %1; color: %4; }")
                 .arg(scheme.primary.name(), AppTheme::instance().current().scaffoldBackground.name(),
                      scheme.onSurface.name(), scheme.onPrimary.name()));
        m_primary->setStyleSheet(style);
        m_secondary->setStyleSheet(style);
    };
    applyTheme();
    connect(&AppTheme::instance(), &AppTheme::changed, this, applyTheme);
}

QPushButton* OmbrixChatsSwitcher::segmentButton(Segment segment) const {
    return segment == Segment::primary ? m_primary : m_secondary;
}

void OmbrixChatsSwitcher::setWorkspaceEnabled(bool enabled) {
    m_enabled = enabled;
    m_segments->setVisible(enabled);
    // showSegment refuses while m_enabled is false, so the way back to the staff side calls select
    // directly.
    if (!enabled && m_segment != Segment::primary) {
        select(Segment::primary);
    }
}

void OmbrixChatsSwitcher::showSegment(Segment segment) {
    // Asking for the segment already shown does nothing here, while a click on the secondary
    // button runs select and signIn again.
    if (m_enabled && segment != m_segment) {
        select(segment);
    }
}

void OmbrixChatsSwitcher::select(Segment segment) {
    // Another segment starts with no conversation opened.
    if (segment != m_segment) {
        clearOpenedConversation();
    }
    m_segment = segment;
    m_primary->setChecked(segment == Segment::primary);
    m_secondary->setChecked(segment == Segment::secondary);
    if (segment == Segment::primary) {
        m_stack->setCurrentWidget(m_staff);
        return;
    }
    if (!m_inbox) {
        // The inbox with the opened conversation's room beside it.
        m_frame = new QWidget(m_stack);
        auto* frame = new QHBoxLayout(m_frame);
        frame->setContentsMargins(0, 0, 0, 0);
        frame->setSpacing(0);
        m_inbox = new OmbrixChatsList(
            *m_holders.inbox, *m_holders.auth, [this] { signIn(); }, m_frame);
        // The action is copied at this moment, so one put into the holders after the first showing
        // does not reach the button.
        m_inbox->setNewChatAction(m_holders.openNewChat);
        m_inbox->setMinimumWidth(300);
        m_inbox->setMaximumWidth(380);
        m_inbox->setOnOpen([this](const VcConversation& conversation) { openConversation(conversation); });
        m_inbox->setOnClearOpened([this] { clearOpenedConversation(); });
        // Shares are 2 to 3 within the inbox's limits: a frame 800 wide gives 320 and 480, while
        // at 1000 the inbox stops at 380 and the pane takes 620.
        frame->addWidget(m_inbox, 2);
        m_pane = new QStackedWidget(m_frame);
        m_empty = new QLabel(uiText(QStringLiteral("ombrix.select_conversation")), m_pane);
        m_empty->setAlignment(Qt::AlignCenter);
        m_pane->addWidget(m_empty);
        frame->addWidget(m_pane, 3);
        m_stack->addWidget(m_frame);
    }
    m_stack->setCurrentWidget(m_frame);
    signIn();
}

// Needs the inbox page, since m_inbox and m_pane exist only after select has shown the secondary
// segment.
void OmbrixChatsSwitcher::openConversation(const VcConversation& conversation) {
    if (m_openedId == conversation.id() && m_room) {
        return;
    }
    if (!m_roomFactory) {
        AppLog::error(QStringLiteral("No room can be opened: the workspace has no room factory."));
        return;
    }
    clearOpenedConversation();
    try {
        // The old room is already off, so a factory that throws leaves the empty page showing and
        // no id or marked row.
        m_room = m_roomFactory(conversation, [this] { clearOpenedConversation(); });
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("Error opening ombrix conversation."), error);
        return;
    }
    m_openedId = conversation.id();
    m_inbox->setOpenedConversation(m_openedId);
    m_pane->addWidget(m_room);
    m_pane->setCurrentWidget(m_room);
}

void OmbrixChatsSwitcher::clearOpenedConversation() {
    m_openedId.reset();
    if (m_inbox) {
        m_inbox->setOpenedConversation(std::nullopt);
    }
    if (m_room) {
        QWidget* room = m_room;
        m_room = nullptr;
        m_pane->removeWidget(room);
        // Not inside the room's own handler: it goes once the current event is done.
        room->hide();
        room->deleteLater();
    }
    if (m_pane) {
        m_pane->setCurrentWidget(m_empty);
    }
}

void OmbrixChatsSwitcher::signIn() {
    // Not awaited: auth is passed by reference and must outlive the task, while the user callback
    // is copied into it.
    runDetached(authorizeOmbrix(*m_holders.auth, m_sessionUser),
                QStringLiteral("Error while authorizing agent chats"));
}

} // namespace orvo
