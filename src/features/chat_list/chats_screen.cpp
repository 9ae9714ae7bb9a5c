/*
 * Builds the chat tab: a pane with the segments, the search field and the conversation list, next
 * to a pane with the opened conversation. List changes arrive from the chats holder and go to
 * render(), which filters them by segment; the provider's changes go to showOpened(), which
 * highlights the row and swaps the detail widget. User actions take the opposite way: they change
 * the provider or start tasks on the holder, and the widgets follow when those report back. Typing
 * swaps the list for the search results, and a finished search may close an opened conversation
 * that is not among its hits.
 */
#include "features/chat_list/chats_screen.h"

#include "features/chat_list/chats_cubit.h"
#include "features/chat_list/search/general_search_cubit.h"
#include "features/chat_list/search/general_search_list.h"
#include "features/shell/adaptive_layout.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "foundation/state/retire.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/search_bars.h"
#include "ui/navigation/navigator.h"
#include "ui/status/catch_up_feed.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/count_popups.h"
#include "ui/widgets/placeholders.h"
#include "ui/widgets/scroll_to_top_button.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

// Returns the bare key while no Translations instance exists.
QString chatsScreenTranslated(const QString& key) {
    return Translations::hasInstance() ? Translations::instance()->tr(key) : key;
}

constexpr char16_t kNewChatGlyph = 0xE560; // rate_review

} // namespace

ChatsScreen::ChatsScreen(ChatsCubit& chats, ChatsProvider& provider, ConversationPane pane,
                         std::function<ContactsNameOrder()> nameOrder, ChatsScreenHooks hooks,
                         QWidget* parent)
    : QWidget(parent)
    , m_chats(chats)
    , m_provider(provider)
    , m_paneFactory(std::move(pane))
    , m_nameOrder(std::move(nameOrder))
    , m_hooks(std::move(hooks))
    , m_searchCubit(std::make_unique<GeneralSearchCubit>()) {
    setObjectName(QStringLiteral("ChatsScreen"));
    // Messages, subjects and participants (members of groups too); not the directory.
    m_searchCubit->updateSearchSettings(false, true, true, true, true);

    auto* listPane = new QWidget;
    listPane->setObjectName(QStringLiteral("chatsListPane"));
    auto* column = new QVBoxLayout(listPane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The header and its buttons are made without a parent; the layouts they are added to give
    // them one, so Qt deletes them with the pane.
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 8, 8, 8);
    headerRow->setSpacing(0);
    m_all = new QPushButton(chatsScreenTranslated(QStringLiteral("cta.all")));
    m_all->setObjectName(QStringLiteral("segmentAll"));
    m_starred = new QPushButton(chatsScreenTranslated(QStringLiteral("cta.starred")));
    m_starred->setObjectName(QStringLiteral("segmentStarred"));
    for (QPushButton* button : {m_all, m_starred}) {
        button->setCheckable(true);
        button->setMinimumWidth(88);
        headerRow->addWidget(button);
    }
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(m_all);
    group->addButton(m_starred);
    m_all->setChecked(true);
    // Connected to clicked and not to toggled: setChecked() from code does not emit clicked, so
    // setHostedInSwitcher() can move the mark without running setSegment(), which would clear the
    // opened conversation.
    connect(m_all, &QPushButton::clicked, this, [this] { setSegment(ChatsSegment::primary); });
    connect(m_starred, &QPushButton::clicked, this, [this] { setSegment(ChatsSegment::secondary); });
    headerRow->addStretch(1);
    m_newChat = new QToolButton;
    m_newChat->setObjectName(QStringLiteral("newChat"));
    m_newChat->setAutoRaise(true);
    connect(m_newChat, &QToolButton::clicked, this,
            [this] { m_provider.openConversation(ConversationEntity::initial(), true); });
    headerRow->addWidget(m_newChat);
    // The segments and the new-chat icon wear the primary colour, which the server may change
    // while the list shows, and which a switch between light and dark blends.
    followTheme(this, [this](const AppThemeData& theme) {
        const QColor primary = theme.primaryColor;
        for (QPushButton* button : {m_all, m_starred}) {
            // One arg() call fills every %1, so the border, the text and the checked background
            // share the colour.
            button->setStyleSheet(
                QStringLiteral("QPushButton { border: 1px solid %1; padding: 6px 14px; color: %1; "
                               "background: transparent; }"
                               "QPushButton:checked { background: %1; color: white; }")
                    .arg(primary.name()));
        }
        AppIcons::apply(m_newChat, kNewChatGlyph, 24, primary);
    });
    column->addWidget(header);

    m_search = new SearchToolbar;
    m_search->setObjectName(QStringLiteral("chatsSearch"));
    m_search->onChanged = [this](const QString& text) { handleSearchChanged(text); };
    column->addWidget(m_search);

    ChatsListView::Options listOptions;
    listOptions.showEmptySubtitle = true;
    listOptions.showStartAction = true;
    listOptions.startAction = [this] { m_provider.openConversation(ConversationEntity::initial(), true); };
    listOptions.pressed = [this](const ConversationView& view) { m_provider.openConversation(view); };
    listOptions.unknownPressed = [this](const ConversationView& view) {
        runDetached(reloadUnknown(view), QStringLiteral("Reloading the conversation failed"));
    };
    // The task takes its own copy of the view, so the row may leave the list while it runs.
    listOptions.star = [this](const ConversationView& view) {
        runDetached(m_chats.toggleStarred(view), QStringLiteral("Starring the conversation failed"));
    };
    listOptions.mute = [this](const ConversationView& view) {
        runDetached(m_chats.toggleMuted(view), QStringLiteral("Muting the conversation failed"));
    };
    // Archiving does not happen here: the opened conversation is cleared and the selection hook
    // gets the uuid of the row. Without that hook only the clearing remains.
    listOptions.archive = [this](const ConversationView& view) {
        m_provider.clearOpenedConversation();
        if (m_hooks.openSelection) {
            m_hooks.openSelection(view.uuid);
        }
    };
    listOptions.remove = [this](const ConversationView& view) {
        runDetached(deleteUnknown(view), QStringLiteral("Deleting the conversation failed"));
    };
    m_listView = new ChatsListView(std::move(listOptions));
    // The adapter drops the model's first argument and holds its own copy of the hook, so it does
    // not reach back into the screen.
    if (m_hooks.makeEventText) {
        m_listView->model()->setEventTextMaker(
            [make = m_hooks.makeEventText](const QString&, const QString& json,
                                           std::function<void(QString)> done) {
                make(json, std::move(done));
            });
    }
    m_unreadPopup = new UnreadMessagesPopup(m_listView);
    m_unreadPopup->onTap = [this] {
        runDetached(m_chats.markAllRead(), QStringLiteral("Marking all read failed"));
    };
    m_scrollTop = new ScrollToTopButton(m_listView);
    m_scrollTop->setObjectName(QStringLiteral("scrollToTop"));
    m_scrollTop->floatOverParent();
    // alive is tested before isVisible(), because the callback may come when the screen is already
    // gone. A hidden screen leaves the paging as it is.
    m_scrollTop->follow(m_listView->list(), [this, alive = QPointer(this)] {
        if (alive && isVisible()) {
            m_chats.resetPagination();
        }
    });
    connect(m_listView->list()->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { handleScrollChanged(); });

    GeneralSearchList::Options searchOptions;
    searchOptions.nameOrder = m_nameOrder;
    searchOptions.openConversation = [this](const ConversationView& view,
                                            const std::optional<ChatMessageEntity>& message) {
        // When the navigator's pop answers true, the hit is not opened. Otherwise, or without a
        // navigator, it opens with the found message as the place to scroll to.
        if (m_hooks.navigator != nullptr && m_hooks.navigator->popUntilFirstOrProcessingDialog()) {
            return;
        }
        m_provider.openConversation(view, false, std::nullopt, message);
    };
    searchOptions.openContact = [this](const IndividualEntity& contact) {
        if (m_hooks.openContact) {
            m_hooks.openContact(contact);
        }
    };
    m_searchList = new GeneralSearchList(*m_searchCubit, std::move(searchOptions));
    m_listStack = new QStackedWidget;
    // A stacked widget shows the first page added to it, so the conversation list is what appears
    // before anything is typed.
    m_listStack->addWidget(m_unreadPopup);
    m_listStack->addWidget(m_searchList);
    column->addWidget(m_listStack, 1);

    m_detail = new QStackedWidget;
    m_detail->setObjectName(QStringLiteral("conversationPane"));
    m_empty = new EmptyPlaceholder(EmptyPlaceholder::Options{
        .message = chatsScreenTranslated(QStringLiteral("message.conversation.no_conversation_selected"))});
    m_detail->addWidget(m_empty);
    std::optional<double> splitWidth;
    std::function<void(double)> splitWidthChanged;
    // The stored width is used only when it can be both read and written; otherwise the layout
    // gets no configured width and no change callback.
    if (m_hooks.splitWidth && m_hooks.splitWidthChanged) {
        splitWidth = m_hooks.splitWidth();
        // Captures this and not m_layout, which is assigned only after this callback has been
        // handed to the layout's constructor.
        splitWidthChanged = [this](double width) {
            m_hooks.splitWidthChanged(width);
            m_layout->setConfiguredWidth(width);
        };
    }
    m_layout = new AdaptiveLayout(listPane, m_detail, splitWidth, std::move(splitWidthChanged), this);
    if (splitWidth && m_hooks.followSplitWidth) {
        m_splitWidth =
            m_hooks.followSplitWidth([this](double width) { m_layout->applyConfiguredWidth(width); });
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_layout);

    m_catchUp = m_hooks.catchUp;
    if (m_catchUp) {
        // Progress changes come per processed message: only the row's coming and going renders.
        connect(m_catchUp, &CatchUpFeed::changed, this, [this] {
            if (messagesProcessing() != m_loadingRow) {
                render(m_chats.state());
            }
        });
    }
    m_state = chats.listen([this](const ChatsState& state) { render(state); });
    m_opened =
        provider.listen([this](const std::optional<OpenedConversation>& opened) { showOpened(opened); });
    m_searchState =
        m_searchCubit->listen([this](const GeneralSearchState& state) { checkOpenedAgainstSearch(state); });
    // Both holders may carry values from before this screen existed, so the first drawing reads
    // them directly; later changes come through the subscriptions above.
    render(chats.state());
    showOpened(provider.opened());
}

// The search subscription ends before its holder is retired, so nothing the holder emits while it
// closes can reach a screen that is being destroyed.
ChatsScreen::~ChatsScreen() {
    m_splitWidth.cancel();
    m_searchState.cancel();
    // The holder's pending runs stop with it.
    retire(std::move(m_searchCubit));
}

QListView* ChatsScreen::list() const {
    return m_listView->list();
}

ChatsListModel* ChatsScreen::model() const {
    return m_listView->model();
}

bool ChatsScreen::showsSearchResults() const {
    return m_listStack->currentWidget() == m_searchList;
}

// Rebuilds the rows from the whole state each time, so it can be called with the current state
// whenever something outside that state changes, such as the segment or the catch-up row.
void ChatsScreen::render(const ChatsState& state) {
    // Read on each render, so a changed name order shows with the next one; without the hook, last
    // names come first.
    m_listView->model()->setNameOrder(m_nameOrder ? m_nameOrder() : ContactsNameOrder::lastNameFirstName);
    std::vector<ConversationView> rows;
    if (m_segment == ChatsSegment::secondary) {
        for (const ConversationView& view : state.conversationViews) {
            if (view.isStarred) {
                rows.push_back(view);
            }
        }
    } else {
        rows = state.conversationViews;
    }
    // Loading shows only while there is nothing to list: a request for a further page keeps the
    // rows on screen. The starred segment tests its filtered rows, so it can show loading although
    // the state holds conversations.
    const bool loading = rows.empty() && state.status == StateStatus::request;
    // Remembered for the catch-up handler, which renders again only when the answer differs from
    // this one.
    m_loadingRow = messagesProcessing();
    m_listView->setRows(std::move(rows), loading, m_loadingRow);
    m_unreadPopup->setPopupEnabled(m_segment == ChatsSegment::primary);
    // The 64-bit total is capped before the cast: 3000000000 becomes 2147483647 and does not wrap
    // to a negative count.
    m_unreadPopup->setUnreadCount(
        static_cast<int>(std::min<std::int64_t>(state.unreadMessagesAmount, INT_MAX)));
    m_unreadPopup->setLoading(state.markAllReadLoading);
    // Above the rows just set; the pill follows the list's resizes on its own.
    m_scrollTop->place();
}

// False without a feed. With one, a missing engine counts as still processing, so the loading row
// shows until an engine exists and reports that it has finished.
bool ChatsScreen::messagesProcessing() const {
    return m_catchUp && (!m_catchUp->hasEngine() || !m_catchUp->progress().messagesProcessingFinished);
}

// With the segments hidden the user could not leave the starred list, so hosting falls back to the
// full one. Ending the hosting only shows the buttons again; the earlier segment is not restored.
void ChatsScreen::setHostedInSwitcher(bool hosted) {
    m_all->setVisible(!hosted);
    m_starred->setVisible(!hosted);
    if (!hosted || m_segment == ChatsSegment::primary) {
        return;
    }
    // The host chose nothing: the opened conversation stays.
    m_segment = ChatsSegment::primary;
    // The button group is exclusive, so checking this one unchecks the starred button.
    m_all->setChecked(true);
    render(m_chats.state());
}

void ChatsScreen::setSegment(ChatsSegment segment) {
    // A click on the segment already shown ends here and so keeps the opened conversation.
    if (segment == m_segment) {
        return;
    }
    m_segment = segment;
    // An exclusive group refuses to uncheck its checked button. When the change to starred does
    // not come from a click, this line has no effect and checking m_starred below moves the mark.
    m_all->setChecked(segment == ChatsSegment::primary);
    m_starred->setChecked(segment == ChatsSegment::secondary);
    m_provider.clearOpenedConversation();
    render(m_chats.state());
}

// Pages by position. With a viewport of 600 and a maximum of 3000, an offset of 2100 or more asks
// for the next page and one below 600 goes back to page 1; between them nothing changes.
void ChatsScreen::handleScrollChanged() {
    // The animated scroll to the top changes no page; it resets paging once it ends.
    if (m_scrollTop->isScrolling()) {
        return;
    }
    QScrollBar* bar = m_listView->list()->verticalScrollBar();
    const double offset = bar->value();
    const double viewport = m_listView->list()->viewport()->height();
    // Tested first, so the end of the list wins where the two zones overlap. With a maximum of 400
    // and a viewport of 600 the limit is -500, and every offset asks for more. The calls repeat
    // while scrolling; the holder refuses them during a load and at the end.
    if (offset >= bar->maximum() - 1.5 * viewport) {
        m_chats.loadNextPage();
    } else if (offset < viewport) {
        m_chats.resetPagination();
    }
}

void ChatsScreen::handleSearchChanged(const QString& text) {
    m_searchText = text;
    // The untrimmed text picks the page, while the trimmed text decides whether to search: a few
    // spaces show the result list with a cleared state.
    m_listStack->setCurrentWidget(text.isEmpty() ? static_cast<QWidget*>(m_unreadPopup) : m_searchList);
    if (m_hooks.setEagerSearch) {
        m_hooks.setEagerSearch(!text.isEmpty());
    }
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        m_checkOpened = false;
        m_searchCubit->clearState();
        return;
    }
    const std::optional<std::int64_t> user = m_hooks.userId ? m_hooks.userId() : std::nullopt;
    if (!user) {
        return;
    }
    // Set before the search starts, so its result finds the flag ready. With nothing opened there
    // is nothing to compare.
    m_checkOpened = m_provider.opened().has_value();
    m_searchCubit->searchAll(*user, trimmed);
}

void ChatsScreen::checkOpenedAgainstSearch(const GeneralSearchState& state) {
    // Only the newest run emits hits, so its success decides.
    if (!m_checkOpened || state.status != StateStatus::success || state.search != m_searchText.trimmed()) {
        return;
    }
    // Each typed search is judged once: a conversation opened afterwards is not closed by a later
    // state of the same search.
    m_checkOpened = false;
    const auto& opened = m_provider.opened();
    if (opened && !state.uniqueConversationUuidsResults().contains(opened->conversation.uuid)) {
        m_provider.clearOpenedConversation();
    }
}

void ChatsScreen::followOpenedConversation() {
    const auto& opened = m_provider.opened();
    if (!opened || !isVisible()) {
        return;
    }
    // A negative row means that the list does not hold the conversation, because its page is not
    // loaded or the segment filters it out; the list then stays where it is.
    const int row = m_listView->model()->rowOf(opened->conversation.uuid);
    if (row >= 0) {
        m_listView->list()->scrollTo(m_listView->model()->index(row), QAbstractItemView::PositionAtCenter);
    }
}

// Takes the view by value because the coroutine outlives the call that started it. Without a
// navigator no question can be asked, and the delete goes ahead at once.
Task<> ChatsScreen::deleteUnknown(ConversationView view) {
    QPointer<ChatsScreen> guard(this);
    if (m_hooks.navigator != nullptr) {
        // A delete is confirmed first, as in the archived list.
        DeleteConfirmationDialog::Options ask;
        ask.title = QStringLiteral("message.conversation.delete.title");
        ask.message = QStringLiteral("message.conversation.delete.message");
        ask.useTranslate = true;
        const bool yes = co_await DeleteConfirmationDialog::show(*m_hooks.navigator, ask);
        // The screen may have been destroyed while the dialog was open, so the guard is tested
        // before m_hooks is read again.
        if (!guard || !yes) {
            co_return;
        }
    }
    try {
        // Thrown inside the try, so a missing hook reaches the user by the same error path as a
        // failed delete. After the await below no member is used, which is why the guard is not
        // tested again.
        if (!m_hooks.deleteConversation) {
            throw StateError(
                QStringLiteral("ChatManager not initialized. Call ChatManager.initialize() first."));
        }
        co_await m_hooks.deleteConversation(view.uuid);
    } catch (...) {
        ChatsCubit::handleConversationStatusChangeError(std::current_exception(), {},
                                                        ConversationStatusChangeType::delete_);
    }
}

Task<> ChatsScreen::reloadUnknown(ConversationView view) {
    if (!m_hooks.reloadUnknown || m_hooks.navigator == nullptr) {
        co_return;
    }
    QPointer<ChatsScreen> guard(this);
    // Kept in a local, since the dialog must come down after the await even when the screen, and
    // m_hooks with it, is gone.
    Navigator* navigator = m_hooks.navigator;
    RoutePtr dialog = ProcessingDialog::show(
        *navigator, chatsScreenTranslated(QStringLiteral("label.messages_reload.trying_to_reload")));
    // Stays empty when the reload throws; the failure is then only logged and the method ends
    // after removing the dialog.
    std::optional<ChatsScreenHooks::Reload> result;
    try {
        result = co_await m_hooks.reloadUnknown(view);
    } catch (...) {
        AppLog::warn(QStringLiteral("Failed to reload conversation ") + view.uuid, std::current_exception());
    }
    // The route may have been closed by other means during the reload, so it is removed only while
    // still active. This comes before the guard test, or a destroyed screen would leave the dialog
    // standing.
    if (dialog && dialog->isActive()) {
        navigator->removeRoute(dialog);
    }
    if (!result || !guard) {
        co_return;
    }
    if (result->reloadFailed) {
        ConfirmationOptions options;
        options.message =
            chatsScreenTranslated(QStringLiteral("label.messages_reload.conversation_open_failed"));
        options.positiveActionText = chatsScreenTranslated(QStringLiteral("cta.ok"));
        options.showNegativeAction = false;
        (void)co_await showConfirmationDialog(
            *navigator, chatsScreenTranslated(QStringLiteral("label.messages_reload.failed_title")), options);
        co_return;
    }
    if (result->open) {
        // Opens from the event loop and not from within this coroutine. With the screen as the
        // timer's context, the call is dropped if the screen is destroyed first.
        QTimer::singleShot(0, this, [this, open = *result->open] { m_provider.openConversation(open); });
    }
}

// Keeps the pane when the uuid is unchanged, so a new scroll target or preview for the same
// conversation goes to the factory's update and the widget is not rebuilt. Another uuid deletes
// the old pane before the new one is built.
void ChatsScreen::showOpened(const std::optional<OpenedConversation>& opened) {
    const QString uuid = opened ? opened->conversation.uuid : QString();
    m_listView->model()->setHighlighted(uuid);
    followOpenedConversation();
    if (m_pane && uuid == m_paneUuid) {
        if (opened && m_paneFactory.update) {
            m_paneFactory.update(m_pane, *opened);
        }
        return;
    }
    if (m_pane) {
        m_detail->removeWidget(m_pane);
        // Taking a widget out of the stack does not delete it. m_pane is a guarded pointer and
        // turns null with this delete.
        delete m_pane.data();
    }
    // Cleared before building, so a build that yields no widget does not leave the old uuid
    // behind.
    m_paneUuid.clear();
    if (!opened || !m_paneFactory.build) {
        m_detail->setCurrentWidget(m_empty);
        return;
    }
    // A copy, so the value stays the same during the build even if the provider's own changes. The
    // lambda holds it by reference and must therefore run before this method returns.
    const OpenedConversation shown = *opened;
    const auto build = [this, &shown] { return m_paneFactory.build(shown); };
    // A conversation whose view fails to build shows the failure page in the pane.
    QWidget* pane = m_hooks.navigator != nullptr
                        ? m_hooks.navigator->buildInPlace(QStringLiteral("ConversationScreen"), build)
                        : build();
    if (pane == nullptr) {
        m_detail->setCurrentWidget(m_empty);
        return;
    }
    m_pane = pane;
    m_paneUuid = uuid;
    m_detail->addWidget(pane);
    m_detail->setCurrentWidget(pane);
}

} // namespace orvo
