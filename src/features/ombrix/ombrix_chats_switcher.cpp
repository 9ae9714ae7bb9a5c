#include "features/ombrix/ombrix_chats_switcher.h"

#include "features/ombrix/ombrix_chats_list.h"
#include "foundation/async/detached.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"

#include <QHBoxLayout>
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
        button->setMinimumWidth(120);
        segments->addWidget(button);
    }
    segments->addStretch();
    connect(m_primary, &QPushButton::clicked, this, [this] { select(Segment::primary); });
    connect(m_secondary, &QPushButton::clicked, this, [this] { select(Segment::secondary); });
    layout->addWidget(m_segments);
    m_stack = new QStackedWidget(this);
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
    if (!enabled && m_segment != Segment::primary) {
        select(Segment::primary);
    }
}

void OmbrixChatsSwitcher::select(Segment segment) {
    m_segment = segment;
    m_primary->setChecked(segment == Segment::primary);
    m_secondary->setChecked(segment == Segment::secondary);
    if (segment == Segment::primary) {
        m_stack->setCurrentWidget(m_staff);
        return;
    }
    if (!m_inbox) {
        m_inbox = new OmbrixChatsList(
            *m_holders.inbox, *m_holders.auth, [this] { signIn(); }, m_stack);
        m_inbox->setNewChatAction(m_holders.openNewChat);
        m_stack->addWidget(m_inbox);
    }
    m_stack->setCurrentWidget(m_inbox);
    signIn();
}

void OmbrixChatsSwitcher::signIn() {
    runDetached(authorizeOmbrix(*m_holders.auth, m_sessionUser),
                QStringLiteral("Error while authorizing agent chats"));
}

} // namespace orvo
