/*
 * Shows the agent's conversation inbox: a bar for choosing the chat widget, three tabs, counts of
 * waiting and invited conversations, and the list of open ones. The constructor builds the whole
 * pane once; from then on render alone decides what is visible, from the inbox state and the
 * sign-in status, and it runs on a change of either. Clicks go to the inbox bloc or to the
 * callbacks, and the bloc's new state comes back through render. Sheets and sub-tab screens open
 * through the window's navigator and report back later, so they hold the list by a QPointer.
 */
#include "features/ombrix/ombrix_chats_list.h"

#include "features/ombrix/ombrix_room.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/localization_service.h"
#include "ui/navigation/navigator.h"
#include "ui/sheets/action_sheet.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"
#include "ui/widgets/placeholders.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

// The order matters. m_tabs is filled by this index, while tabButton indexes it by the enum's
// numeric value, so the two have to agree. The icons in applyTheme follow the same order.
constexpr OmbrixConversationsTab kTabs[] = {OmbrixConversationsTab::me, OmbrixConversationsTab::all,
                                            OmbrixConversationsTab::closed};
// Material Icons code points used only here.
constexpr char16_t kRefreshIcon = 0xE5D5;
constexpr char16_t kInboxIcon = 0xE156;
constexpr char16_t kNewChatIcon = 0xE266; // add_comment

// Each entry is the name in one locale. No entries give an empty string; before
// LocalizationService is initialized the first entry is used, whatever its locale.
QString widgetDisplayName(const VcChatWidget& widget) {
    QList<LocalizedEntity> entries;
    for (const auto& entry : widget.name()) {
        entries.append(
            LocalizedEntity{QString::fromStdString(entry.locale()), QString::fromStdString(entry.value())});
    }
    if (entries.isEmpty()) {
        return {};
    }
    return LocalizationService::isInitialized() ? LocalizationService::getString(entries)
                                                : entries.first().value;
}

// A red pill with a count, hidden below 1.
QLabel* countBadge(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("ombrixBadge"));
    label->setAlignment(Qt::AlignCenter);
    label->setFixedSize(29, 16);
    label->setStyleSheet(QStringLiteral("QLabel#ombrixBadge { background: #E53935; color: white; "
                                        "border-radius: 8px; font-size: 10pt; font-weight: 600; }"));
    label->hide();
    return label;
}

// A count of 0 sets the text too but hides the badge; from 1 up it shows.
void showCount(QLabel* label, std::size_t count) {
    label->setText(QString::number(count));
    label->setVisible(count >= 1);
}

} // namespace

// The inbox and the auth cubit are kept as references and have to outlive this widget. signIn must
// hold a function, since the retry button calls it without a check.
OmbrixChatsList::OmbrixChatsList(VirtualConversationsBloc& inbox, OmbrixAuthCubit& auth,
                                 std::function<void()> signIn, QWidget* parent)
    : QWidget(parent)
    , m_inbox(inbox)
    , m_auth(auth)
    , m_signIn(std::move(signIn)) {
    setObjectName(QStringLiteral("OmbrixChatsList"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 8, 12, 0);
    m_widgetBar = new QPushButton(this);
    m_widgetBar->setObjectName(QStringLiteral("chatWidgetToolbar"));
    m_widgetBar->setFlat(true);
    m_widgetBar->setFixedHeight(48);
    // The chevron after the name.
    m_widgetBar->setLayoutDirection(Qt::RightToLeft);
    // The bar grows by half of the desktop's larger text.
    QFont barFont = m_widgetBar->font();
    setLogicalPixelSize(barFont, 18, 0.5);
    m_widgetBar->setFont(barFont);
    connect(m_widgetBar, &QPushButton::clicked, this, [this] { chooseChatWidget(); });
    // Stretch 1 gives the name all the width that the icon buttons leave.
    bar->addWidget(m_widgetBar, 1);
    m_refresh = new QToolButton(this);
    m_refresh->setObjectName(QStringLiteral("refreshTab"));
    m_refresh->setAutoRaise(true);
    m_refresh->setToolTip(uiText(QStringLiteral("cta.refresh")));
    m_refresh->setAccessibleName(m_refresh->toolTip());
    connect(m_refresh, &QToolButton::clicked, this,
            [this] { runDetached(m_inbox.refreshCurrentTab(), QStringLiteral("Error refreshing the tab")); });
    bar->addWidget(m_refresh);
    layout->addLayout(bar);
    // The tabs, the counts and the list need the service session; until it is there the body
    // shows its progress, or its failure with the retry.
    m_tabsRow = new QWidget(this);
    auto* tabs = new QHBoxLayout(m_tabsRow);
    tabs->setContentsMargins(12, 8, 12, 0);
    // The 3 here, in render and in applyTheme has to match the length of kTabs, so a new tab means
    // changing all of them and the icon array.
    for (std::size_t i = 0; i < 3; ++i) {
        // Text keys: ombrix.{me,all,closed}
        auto* button = new QPushButton(uiText(QStringLiteral("ombrix.") + toName(kTabs[i])), m_tabsRow);
        button->setCheckable(true);
        // The tabs' text keeps its designed size at any desktop text size.
        QFont tabFont = button->font();
        setFixedLogicalPixelSize(tabFont, 14);
        button->setFont(tabFont);
        const OmbrixConversationsTab tab = kTabs[i];
        connect(button, &QPushButton::clicked, this, [this, tab] {
            m_inbox.setCurrentTab(tab);
            // Runs on every tab click, also on the tab that is already current, and after the
            // inbox has been told about the tab.
            if (m_onClearOpened) {
                m_onClearOpened();
            }
        });
        m_tabs[i] = button;
        tabs->addWidget(button);
    }
    tabs->addStretch();
    // The new-conversation icon button, in the widget bar before the refresh.
    m_newChat = new QPushButton(this);
    m_newChat->setObjectName(QStringLiteral("newChat"));
    m_newChat->setFlat(true);
    m_newChat->setToolTip(uiText(QStringLiteral("ombrix.start_a_conversation")));
    m_newChat->setAccessibleName(m_newChat->toolTip());
    // Stays hidden until setNewChatAction supplies something to run.
    m_newChat->hide();
    connect(m_newChat, &QPushButton::clicked, this, [this] { startConversation(); });
    // The position is looked up, so m_refresh has to be in the bar already.
    bar->insertWidget(bar->indexOf(m_refresh), m_newChat);
    layout->addWidget(m_tabsRow);
    m_counts = new QWidget(this);
    m_counts->setObjectName(QStringLiteral("ombrixCounts"));
    m_counts->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* counts = new QHBoxLayout(m_counts);
    counts->setContentsMargins(8, 0, 8, 0);
    counts->setSpacing(4);
    m_waiting = new QPushButton(uiText(QStringLiteral("ombrix.waiting_room")), m_counts);
    m_waiting->setObjectName(QStringLiteral("waitingRoom"));
    m_invited = new QPushButton(uiText(QStringLiteral("ombrix.invitations")), m_counts);
    m_invited->setObjectName(QStringLiteral("invitations"));
    m_waitingBadge = countBadge(m_counts);
    m_invitedBadge = countBadge(m_counts);
    for (QPushButton* button : {m_waiting, m_invited}) {
        // Growing by half of the desktop's larger text (at 14 px both fit the pane's width).
        QFont countsFont = button->font();
        setLogicalPixelSize(countsFont, 14, 0.5);
        button->setFont(countsFont);
        button->setFlat(true);
        button->setFixedHeight(48);
    }
    connect(m_waiting, &QPushButton::clicked, this,
            [this] { openSubTab(OmbrixConversationsSubTab::waiting); });
    connect(m_invited, &QPushButton::clicked, this,
            [this] { openSubTab(OmbrixConversationsSubTab::invited); });
    counts->addWidget(m_waiting);
    counts->addWidget(m_waitingBadge);
    counts->addStretch();
    counts->addWidget(m_invited);
    counts->addWidget(m_invitedBadge);
    layout->addWidget(m_counts);
    // The progress or failure text, with the retry right under it, in the middle of the pane.
    m_statusBox = new QWidget(this);
    auto* statusColumn = new QVBoxLayout(m_statusBox);
    statusColumn->setContentsMargins(16, 16, 16, 16);
    statusColumn->addStretch(1);
    m_status = new QLabel(m_statusBox);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    statusColumn->addWidget(m_status);
    m_retry = new QPushButton(uiText(QStringLiteral("cta.retry")), m_statusBox);
    // One button serves two failures. Without a session, loading could not work, so the sign-in is
    // started again; with one, only the conversations are loaded.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (!m_auth.isAuthorized()) {
            m_signIn();
        } else {
            runDetached(m_inbox.loadConversations(false), QStringLiteral("Error loading conversations"));
        }
    });
    statusColumn->addWidget(m_retry, 0, Qt::AlignHCenter);
    statusColumn->addStretch(1);
    // The status box, the placeholder and the list all sit in this column with stretch 1. render
    // shows one of them at a time, and that one fills the height left over.
    layout->addWidget(m_statusBox, 1);
    EmptyPlaceholder::Options empty;
    auto* emptyIcon = new QLabel;
    emptyIcon->setAlignment(Qt::AlignCenter);
    AppIcons::apply(emptyIcon, kInboxIcon, 80);
    empty.picture = emptyIcon;
    empty.message = uiText(QStringLiteral("ombrix.empty_state"));
    empty.actionLabel = uiText(QStringLiteral("cta.start_conversation"));
    empty.onAction = [this] { startConversation(); };
    m_empty = new EmptyPlaceholder(empty, this);
    m_empty->hide();
    layout->addWidget(m_empty, 1, Qt::AlignCenter);
    m_list = new QListView(this);
    m_list->setFrameShape(QFrame::NoFrame);
    // Qt then measures one row and uses its size for all, so the delegate has to give every row
    // the same height.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // A Qt view owns neither its model nor its delegate, so each gets a parent that deletes it:
    // this widget for the model, the list for the delegate.
    m_model = new OmbrixConversationsModel(this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new OmbrixConversationDelegate(m_list));
    layout->addWidget(m_list, 1);
    // The row under the list while a next page loads.
    m_loadingMore = new QLabel(uiText(QStringLiteral("label.loading")), this);
    m_loadingMore->setObjectName(QStringLiteral("loadingMore"));
    m_loadingMore->setAlignment(Qt::AlignCenter);
    m_loadingMore->hide();
    layout->addWidget(m_loadingMore);
    // Without an open callback a click only selects the row.
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && m_onOpen) {
            m_onOpen(m_model->conversation(index.row()));
        }
    });
    // The next page comes when less than 200 pixels remain below the view; a list too short to
    // scroll asks for nothing.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The 200 is in pixels only because scrolling is per pixel. With a maximum of 1000, value 800
    // leaves exactly 200 and asks for nothing, while 801 leaves 199 and loads. Each further scroll
    // step inside that range calls loadMoreConversations again.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        const int maximum = m_list->verticalScrollBar()->maximum();
        if (maximum > 0 && maximum - value < 200) {
            runDetached(m_inbox.loadMoreConversations(), QStringLiteral("Error loading more conversations"));
        }
    });
    // The list paints on the theme's background, light or dark, as the theme changes.
    const auto applyTheme = [this] {
        // The palette is copied, changed and set back, so only the base colour differs and the
        // list's other colours stay.
        QPalette palette = m_list->palette();
        palette.setColor(QPalette::Base, AppTheme::instance().current().scaffoldBackground);
        m_list->setPalette(palette);
        const auto& scheme = AppTheme::instance().current().scheme;
        const QString style =
            QStringLiteral(
                "QPushButton { border: none; padding: 4px 12px; color: %1; background: transparent; }"
                "QPushButton:checked { color: %2; border-bottom: 2px solid %2; }")
                .arg(scheme.onSurfaceVariant.name(), scheme.primary.name());
        // Each tab's own icon: the agent's, everyone's, the closed ones.
        constexpr char16_t kTabIcons[] = {MaterialIcon::person, kInboxIcon, MaterialIcon::checkCircle};
        // A style sheet holds fixed colour values and an icon is drawn in one colour, so both have
        // to be made again for each theme.
        for (std::size_t i = 0; i < 3; ++i) {
            m_tabs[i]->setStyleSheet(style);
            m_tabs[i]->setIcon(AppIcons::icon(kTabIcons[i], 18, scheme.primary));
            m_tabs[i]->setIconSize(QSize(18, 18));
        }
        const QString flat = QStringLiteral("QPushButton { border: none; padding: 4px 8px; color: %1; "
                                            "background: transparent; text-align: left; }")
                                 .arg(scheme.primary.name());
        m_waiting->setStyleSheet(flat);
        m_invited->setStyleSheet(flat);
        m_widgetBar->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 4px 4px; color: %1; "
                                                  "background: transparent; text-align: right; }")
                                       .arg(AppTheme::instance().current().isDark()
                                                ? QStringLiteral("#FFFFFF")
                                                : QStringLiteral("#424242")));
        // The icon alone: the name stays.
        m_widgetBar->setIcon(AppIcons::icon(MaterialIcon::keyboardArrowDown, 24, scheme.onSurface));
        m_widgetBar->setIconSize(QSize(24, 24));
        AppIcons::apply(m_refresh, kRefreshIcon, 24, scheme.primary);
        AppIcons::apply(m_newChat, kNewChatIcon, 32, scheme.primary);
    };
    // Has to follow the creation of the tabs, the count buttons and the bar buttons, because it
    // styles them all through their pointers. With this widget as the context object below, Qt
    // drops the connection when the widget is destroyed.
    applyTheme();
    connect(&AppTheme::instance(), &AppTheme::changed, this, applyTheme);
    m_subscription = m_inbox.listen([this](const VirtualConversationsState& state) { render(state); });
    // The auth state itself is not passed on: render reads it from m_auth, and the inbox state is
    // the latest one.
    m_authSubscription = m_auth.listen([this](const OmbrixAuthState&) { render(m_inbox.state()); });
    // Draws the first picture directly, so the pane does not depend on either state changing after
    // it is built.
    render(m_inbox.state());
}

// An empty function hides the icon button again. The placeholder's button is not touched here;
// without an action it does nothing.
void OmbrixChatsList::setNewChatAction(std::function<void()> action) {
    m_newChatAction = std::move(action);
    m_newChat->setVisible(m_newChatAction != nullptr);
}

QPushButton* OmbrixChatsList::tabButton(OmbrixConversationsTab tab) const {
    return m_tabs[std::size_t(tab)];
}

// Sets every visibility anew from the two states, so it can run at any time and in any order of
// changes. The tab marks and the widget bar are updated first because they stay on screen without
// a session; the rest depends on the sign-in status.
void OmbrixChatsList::render(const VirtualConversationsState& state) {
    for (std::size_t i = 0; i < 3; ++i) {
        m_tabs[i]->setChecked(kTabs[i] == state.currentTab);
        // Starts from the button's own font and changes only the weight, which keeps the fixed
        // size set in the constructor.
        QFont font = m_tabs[i]->font();
        font.setBold(kTabs[i] == state.currentTab);
        m_tabs[i]->setFont(font);
    }
    // Starting a conversation from the icon needs a chosen widget; without one the button may be
    // visible but cannot be clicked.
    m_newChat->setEnabled(state.selectedChatWidget.has_value());
    // The selected widget's name, or the no-widget text when the list lacks it.
    QString widgetName;
    if (state.selectedChatWidget) {
        for (const VcChatWidget& widget : state.chatWidgets) {
            if (widget.id() == state.selectedChatWidget->id()) {
                widgetName = isolatedText(widgetDisplayName(widget));
                break;
            }
        }
    }
    if (widgetName.isEmpty()) {
        widgetName = uiText(QStringLiteral("ombrix.no_widget_selected"));
    }
    // The tooltip keeps the full name, since the text on the bar is cut with an ellipsis at 240
    // pixels, measured in the bar's own font.
    m_widgetBar->setToolTip(widgetName);
    m_widgetBar->setText(m_widgetBar->fontMetrics().elidedText(widgetName, Qt::ElideRight, 240));
    const StateStatus session = m_auth.state().status;
    // Initial, request and failure all end here. Only failure offers the retry; the other two show
    // the loading text. The return keeps the lines below from showing the tabs and the list again.
    if (session != StateStatus::success) {
        const bool refused = session == StateStatus::failure;
        m_tabsRow->hide();
        m_counts->hide();
        m_list->hide();
        m_empty->hide();
        m_loadingMore->hide();
        m_retry->setVisible(refused);
        m_status->setText(uiText(refused ? QStringLiteral("message.conversation_failure.message")
                                         : QStringLiteral("label.loading")));
        m_status->show();
        m_statusBox->show();
        return;
    }
    m_tabsRow->show();
    const OmbrixTabContent& content = state.current();
    const bool closed = state.currentTab == OmbrixConversationsTab::closed;
    // The closed tab has no waiting or invited row. The badges are still updated below, but they
    // stay unseen with their parent hidden.
    m_counts->setVisible(!closed);
    showCount(m_waitingBadge, content.conversationsWaiting.size());
    showCount(m_invitedBadge, content.conversationsInvited.size());
    m_model->setConversations(content.conversationsOpen);
    // Has to come after the model has its new rows: the opened conversation may now be at another
    // row, or gone, and the selection is found again by its id.
    setOpenedConversation(m_openedId);
    // A tab holding conversations shows them, also after a failed load; an empty one shows the
    // failure with its retry, the progress, or, once loaded, the offer to start a conversation.
    const bool hasRows = !content.conversationsOpen.empty();
    const bool failed = !hasRows && state.status == StateStatus::failure;
    const bool loading =
        !hasRows && (state.status == StateStatus::request || state.status == StateStatus::initial);
    m_status->setText(failed ? uiText(QStringLiteral("message.conversation_failure.message"))
                             : uiText(QStringLiteral("label.loading")));
    m_status->show();
    m_retry->setVisible(failed);
    // Failed and loading both require an empty tab, so this box, the placeholder and the list
    // exclude one another. No rows with a request running shows the box, no rows after success
    // shows the placeholder, and rows after a failure still show the list.
    m_statusBox->setVisible(failed || loading);
    m_empty->setVisible(!hasRows && !failed && !loading);
    m_list->setVisible(hasRows);
    m_loadingMore->setVisible(content.tabPagination.isLoadingMore && hasRows);
}

// The id is remembered even when no row has it, for example when the conversation is on another
// tab. A later render selects the row once it appears; until then the selection is cleared.
void OmbrixChatsList::setOpenedConversation(std::optional<quint32> id) {
    m_openedId = id;
    const int row = id ? m_model->rowOf(*id) : -1;
    if (row < 0) {
        m_list->clearSelection();
        return;
    }
    // Selecting through the model does not emit the list's clicked signal, so marking a row does
    // not call the open callback.
    m_list->selectionModel()->select(m_model->index(row), QItemSelectionModel::ClearAndSelect);
}

// Shared by the icon button and the placeholder's button.
void OmbrixChatsList::startConversation() {
    if (m_newChatAction) {
        m_newChatAction();
    }
}

void OmbrixChatsList::chooseChatWidget() {
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr) {
        AppLog::error(QStringLiteral("The chat widget sheet needs the window's navigator."));
        return;
    }
    // A copy, because each sheet row carries an index into this list. The inbox may get other
    // widgets while the sheet is open, and the index must still mean the widget that was shown.
    const std::vector<VcChatWidget> widgets = m_inbox.state().chatWidgets;
    ActionSheetSpec spec;
    spec.title = uiText(QStringLiteral("ombrix.choose_widget"));
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        spec.rows.append(ActionSheetRow(isolatedText(widgetDisplayName(widgets[i])), int(i)));
    }
    // Carries an empty value in place of an index, so cancelling is not mistaken for a row.
    spec.cancel = ActionSheetRow(uiText(QStringLiteral("cta.cancel")), {}, true);
    spec.width = 400;
    Json ids = Json::array();
    for (const VcChatWidget& widget : widgets) {
        ids.push_back(widget.id());
    }
    spec.settings = kChatWidgetsSheetRoute.settings(Json{{"chatWidgets", ids}});
    // The lambda captures nothing and takes everything as parameters by value. Parameters are kept
    // in the coroutine's frame through the wait, while captures would go with the temporary lambda
    // at the end of this statement. The QPointer turns null if this widget is destroyed while the
    // sheet is open.
    runDetached(
        [](QPointer<OmbrixChatsList> self, Navigator* at, ActionSheetSpec sheet,
           std::vector<VcChatWidget> list) -> Task<> {
            const QVariant chosen = co_await showActionSheet(*at, sheet);
            // The same widget again also empties and reloads the tabs.
            if (self && chosen.isValid() && chosen.toInt() >= 0 &&
                std::size_t(chosen.toInt()) < list.size()) {
                // Reached only with this widget alive and an index inside the copied list: with
                // three widgets 0, 1 and 2 pass, and an invalid answer changes nothing.
                self->m_inbox.setCurrentWidget(list[std::size_t(chosen.toInt())].id());
            }
        }(this, navigator, spec, widgets),
        QStringLiteral("The chat widget sheet failed"));
}

void OmbrixChatsList::openSubTab(OmbrixConversationsSubTab subTab) {
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr) {
        AppLog::error(QStringLiteral("The inbox's sub-tab screens need the window's navigator."));
        return;
    }
    const bool waiting = subTab == OmbrixConversationsSubTab::waiting;
    // Text keys: ombrix.{me,all,closed}
    const QString backLabel = uiText(QStringLiteral("ombrix.") + toName(m_inbox.state().currentTab));
    // The sub-tab screen belongs to the navigator's routes and may outlast this list, so its
    // callback must not hold a plain `this`.
    QPointer<OmbrixChatsList> self(this);
    // A conversation chosen there opens beside the inbox and closes the screen.
    OmbrixRoom::show(
        *navigator, m_inbox,
        uiText(waiting ? QStringLiteral("ombrix.waiting_room") : QStringLiteral("ombrix.invites_sent")),
        backLabel, subTab, [self, navigator](const VcConversation& conversation) {
            // The conversation is handed over before the pop, while the screen that passed the
            // reference is still up. The pop follows even if this list is gone or has no open
            // callback.
            if (self && self->m_onOpen) {
                self->m_onOpen(conversation);
            }
            navigator->maybePop();
        });
}

} // namespace orvo
