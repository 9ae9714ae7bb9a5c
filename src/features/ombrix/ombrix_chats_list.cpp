#include "features/ombrix/ombrix_chats_list.h"

#include "foundation/async/detached.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace orvo {
namespace {

constexpr OmbrixConversationsTab kTabs[] = {OmbrixConversationsTab::me, OmbrixConversationsTab::all,
                                            OmbrixConversationsTab::closed};

} // namespace

OmbrixChatsList::OmbrixChatsList(VirtualConversationsBloc& inbox, OmbrixAuthCubit& auth,
                                 std::function<void()> signIn, QWidget* parent)
    : QWidget(parent)
    , m_inbox(inbox)
    , m_auth(auth)
    , m_signIn(std::move(signIn)) {
    setObjectName(QStringLiteral("OmbrixChatsList"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tabs = new QHBoxLayout;
    tabs->setContentsMargins(12, 8, 12, 0);
    for (std::size_t i = 0; i < 3; ++i) {
        // Text keys: ombrix.{me,all,closed}
        auto* button = new QPushButton(uiText(QStringLiteral("ombrix.") + toName(kTabs[i])), this);
        button->setCheckable(true);
        const OmbrixConversationsTab tab = kTabs[i];
        connect(button, &QPushButton::clicked, this, [this, tab] { m_inbox.setCurrentTab(tab); });
        m_tabs[i] = button;
        tabs->addWidget(button);
    }
    tabs->addStretch();
    m_newChat = new QPushButton(uiText(QStringLiteral("ombrix.start_a_conversation")), this);
    m_newChat->setObjectName(QStringLiteral("newChat"));
    m_newChat->hide();
    connect(m_newChat, &QPushButton::clicked, this, [this] {
        if (m_newChatAction) {
            m_newChatAction();
        }
    });
    tabs->addWidget(m_newChat);
    layout->addLayout(tabs);
    auto* counts = new QHBoxLayout;
    counts->setContentsMargins(16, 4, 16, 4);
    m_waiting = new QLabel(this);
    m_invited = new QLabel(this);
    counts->addWidget(m_waiting);
    counts->addSpacing(16);
    counts->addWidget(m_invited);
    counts->addStretch();
    layout->addLayout(counts);
    m_status = new QLabel(this);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    m_retry = new QPushButton(uiText(QStringLiteral("cta.retry")), this);
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (!m_auth.isAuthorized()) {
            m_signIn();
        } else {
            runDetached(m_inbox.loadConversations(false), QStringLiteral("Error loading conversations"));
        }
    });
    layout->addWidget(m_retry, 0, Qt::AlignHCenter);
    m_list = new QListView(this);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_model = new OmbrixConversationsModel(this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new OmbrixConversationDelegate(m_list));
    layout->addWidget(m_list, 1);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && m_onOpen) {
            m_onOpen(m_model->conversation(index.row()));
        }
    });
    // The next page comes when the list is scrolled to its end.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value > 0 && value == m_list->verticalScrollBar()->maximum()) {
            runDetached(m_inbox.loadMoreConversations(), QStringLiteral("Error loading more conversations"));
        }
    });
    // The list paints on the theme's background, light or dark, as the theme changes.
    const auto applyTheme = [this] {
        QPalette palette = m_list->palette();
        palette.setColor(QPalette::Base, AppTheme::instance().current().scaffoldBackground);
        m_list->setPalette(palette);
        const auto& scheme = AppTheme::instance().current().scheme;
        const QString style =
            QStringLiteral(
                "QPushButton { border: none; padding: 4px 12px; color: %1; background: transparent; }"
                "QPushButton:checked { color: %2; border-bottom: 2px solid %2; }")
                .arg(scheme.onSurfaceVariant.name(), scheme.primary.name());
        for (QPushButton* tab : m_tabs) {
            tab->setStyleSheet(style);
        }
    };
    applyTheme();
    connect(&AppTheme::instance(), &AppTheme::changed, this, applyTheme);
    m_subscription = m_inbox.listen([this](const VirtualConversationsState& state) { render(state); });
    render(m_inbox.state());
}

void OmbrixChatsList::setNewChatAction(std::function<void()> action) {
    m_newChatAction = std::move(action);
    m_newChat->setVisible(m_newChatAction != nullptr);
}

QPushButton* OmbrixChatsList::tabButton(OmbrixConversationsTab tab) const {
    return m_tabs[std::size_t(tab)];
}

void OmbrixChatsList::render(const VirtualConversationsState& state) {
    for (std::size_t i = 0; i < 3; ++i) {
        m_tabs[i]->setChecked(kTabs[i] == state.currentTab);
        QFont font = m_tabs[i]->font();
        font.setBold(kTabs[i] == state.currentTab);
        m_tabs[i]->setFont(font);
    }
    m_newChat->setEnabled(state.selectedChatWidget.has_value());
    const OmbrixTabContent& content = state.current();
    const bool closed = state.currentTab == OmbrixConversationsTab::closed;
    m_waiting->setVisible(!closed);
    m_invited->setVisible(!closed);
    m_waiting->setText(uiText(QStringLiteral("ombrix.waiting_room")) +
                       QStringLiteral(" (%1)").arg(content.conversationsWaiting.size()));
    m_invited->setText(uiText(QStringLiteral("ombrix.invitations")) +
                       QStringLiteral(" (%1)").arg(content.conversationsInvited.size()));
    m_model->setConversations(content.conversationsOpen);
    const bool failed = state.status == StateStatus::failure;
    const bool loading = state.status == StateStatus::request || state.status == StateStatus::initial;
    m_retry->setVisible(failed);
    if (failed) {
        m_status->setText(uiText(QStringLiteral("message.conversation_failure.message")));
    } else if (loading && content.conversationsOpen.empty()) {
        m_status->setText(uiText(QStringLiteral("label.loading")));
    } else if (content.conversationsOpen.empty()) {
        m_status->setText(uiText(QStringLiteral("ombrix.no_conversations")));
    }
    m_status->setVisible(failed || content.conversationsOpen.empty());
}

} // namespace orvo
