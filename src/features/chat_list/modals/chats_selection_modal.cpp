/*
 * Shows a page on which the user ticks conversations, from the full list or a search, and archives
 * them together. Taps change the selection and typing changes the search; the page listens to both
 * and to the chat list, and a change in one of them leads to render(), which fills the title, rows
 * and buttons from the current states. archive() takes the ticked conversations and closes the
 * page on success. show() pushes the page as a modal route, and close() finds that route again by
 * its content.
 */
#include "features/chat_list/modals/chats_selection_modal.h"

#include "features/chat_list/chats_cubit.h"
#include "features/chat_list/search/general_search_cubit.h"
#include "features/chat_list/urgent/chats_urgent_list_cubit.h"
#include "features/chat_list/widgets/chat_list_item.h"
#include "features/chat_list/widgets/chats_list_view.h"
#include "foundation/async/detached.h"
#include "foundation/i18n/translations.h"
#include "foundation/state/retire.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/frames/search_bars.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace orvo {

namespace {

// Without a Translations instance the key itself becomes the text, so the page can still be built.
QString chatsSelectionModalTranslated(const QString& key, const QMap<QString, QString>& params = {}) {
    if (!Translations::hasInstance()) {
        return key;
    }
    return params.isEmpty() ? Translations::instance()->tr(key) : Translations::instance()->tr(key, params);
}

} // namespace

// Builds a changed copy and emits it as a new state. removeAll() also clears duplicates: [a, b, a]
// toggled with a gives [b], and toggling a again gives [b, a].
void ChatsListSelectionCubit::toggleSelection(const QString& uuid) {
    QStringList next = state().selectedItems;
    if (next.contains(uuid)) {
        next.removeAll(uuid);
    } else {
        next.append(uuid);
    }
    emit(ChatsListSelectionState{std::move(next)});
}

// The initial uuids become the selection without a check against the loaded conversations, so it
// may hold some that no row shows.
ChatsSelectionModal::ChatsSelectionModal(Dependencies dependencies, QStringList initial, QWidget* parent)
    : QWidget(parent)
    , m_deps(std::move(dependencies))
    , m_selection(std::move(initial))
    , m_searchCubit(std::make_unique<GeneralSearchCubit>()) {
    setObjectName(QStringLiteral("ChatsSelectionModal"));
    ChatRowStyle::followThemeBackground(this);
    // Subjects and participants only.
    m_searchCubit->updateSearchSettings(false, true, false, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget;
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 12, 8, 12);
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("selectionTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(22);
    titleFont.setWeight(QFont::Bold);
    m_title->setFont(titleFont);
    m_cancel = new QPushButton(chatsSelectionModalTranslated(QStringLiteral("cta.cancel")));
    m_cancel->setObjectName(QStringLiteral("selectionCancel"));
    m_cancel->setFlat(true);
    connect(m_cancel, &QPushButton::clicked, this, [this] { close(); });
    barRow->addWidget(m_title, 1);
    barRow->addWidget(m_cancel);
    column->addWidget(bar);

    m_search = new SearchToolbar;
    m_search->setObjectName(QStringLiteral("selectionSearch"));
    // Blanks alone count as no search. Without a user id no search can run either, and earlier
    // results are cleared rather than left standing.
    m_search->onChanged = [this](const QString& text) {
        const QString trimmed = text.trimmed();
        const auto user = m_deps.userId ? m_deps.userId() : std::nullopt;
        if (trimmed.isEmpty() || !user) {
            m_searchCubit->clearState();
        } else {
            m_searchCubit->searchAll(*user, trimmed);
        }
    };
    column->addWidget(m_search);

    ChatsListView::Options options;
    options.pressed = [this](const ConversationView& view) { m_selection.toggleSelection(view.uuid); };
    // Must follow the assignment of pressed, which it copies. Both kinds of row toggle the
    // selection here.
    options.unknownPressed = options.pressed;
    options.makeEventText = m_deps.makeEventText;
    // Starring and muting act on that one row's conversation and leave the selection alone.
    options.star = [this](const ConversationView& view) {
        runDetached(m_deps.chats.toggleStarred(view), QStringLiteral("Starring the conversation failed"));
    };
    options.mute = [this](const ConversationView& view) {
        runDetached(m_deps.chats.toggleMuted(view), QStringLiteral("Muting the conversation failed"));
    };
    m_list = new ChatsListView(std::move(options));
    m_list->setObjectName(QStringLiteral("selection_chats_list_view"));
    // The model gets a predicate rather than a copy of the uuids, so the selection is kept in one
    // place.
    m_list->model()->setSelection(true, [this](const QString& uuid) { return m_selection.isSelected(uuid); });
    column->addWidget(m_list, 1);

    auto* bottom = new QWidget;
    bottom->setObjectName(QStringLiteral("selectionBottomBar"));
    bottom->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the border off the buttons inside the bar, and HexArgb keeps the
    // divider's alpha, which the default colour name drops.
    bottom->setStyleSheet(QStringLiteral("#selectionBottomBar { border-top: 1px solid %1; }")
                              .arg(currentTheme().divider.name(QColor::HexArgb)));
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(16, 8, 16, 8);
    m_selectAll = new QPushButton;
    m_selectAll->setObjectName(QStringLiteral("selectAll"));
    m_selectAll->setFlat(true);
    m_archive = new QPushButton(chatsSelectionModalTranslated(QStringLiteral("cta.archive")));
    m_archive->setObjectName(QStringLiteral("archiveSelected"));
    m_archive->setFlat(true);
    // Works on all loaded conversations, not just the rows a search leaves visible. The result
    // replaces the old selection: with a and b loaded and b and x ticked, a tap gives a and b, and
    // x is dropped.
    connect(m_selectAll, &QPushButton::clicked, this, [this] {
        if (allSelected()) {
            m_selection.clearSelection();
            return;
        }
        QStringList uuids;
        for (const ConversationView& view : m_deps.chats.state().conversationViews) {
            uuids << view.uuid;
        }
        m_selection.setSelection(uuids);
    });
    connect(m_archive, &QPushButton::clicked, this,
            [this] { runDetached(archive(), QStringLiteral("Archiving the conversations failed")); });
    bottomRow->addWidget(m_selectAll);
    bottomRow->addStretch(1);
    bottomRow->addWidget(m_archive);
    column->addWidget(bottom);

    // Listeners are attached only after all widgets exist, because render() uses the title, the
    // search field, the list and both bottom buttons.
    m_chatsState = m_deps.chats.listen([this](const ChatsState&) { render(); });
    m_selectionState = m_selection.listen([this](const ChatsListSelectionState&) { render(); });
    m_searchState = m_searchCubit->listen([this](const GeneralSearchState&) { render(); });
    render();
}

ChatsSelectionModal::~ChatsSelectionModal() {
    retire(std::move(m_searchCubit));
}

// Decides both the label of the select-all button and what a tap on it does. With a and b loaded,
// ticking b then a gives true; a, b and x gives false, because x is not loaded.
bool ChatsSelectionModal::allSelected() const {
    // The set of loaded conversations against the selection, not their counts.
    QSet<QString> loaded;
    for (const ConversationView& view : m_deps.chats.state().conversationViews) {
        loaded.insert(view.uuid);
    }
    const QStringList& picked = m_selection.state().selectedItems;
    // Two empty sets would compare equal, so the first test keeps an empty list from counting as
    // fully selected.
    return !loaded.isEmpty() && loaded == QSet<QString>(picked.begin(), picked.end());
}

void ChatsSelectionModal::render() {
    // Counts every ticked uuid, including those a search hides.
    const int count = static_cast<int>(m_selection.state().selectedItems.size());
    m_title->setText(chatsSelectionModalTranslated(QStringLiteral("label.count_selected"),
                                                   {{QStringLiteral("count"), QString::number(count)}}));
    const GeneralSearchState& search = m_searchCubit->state();
    std::vector<ConversationView> rows;
    // The search state decides, not the text field, so the choice of list and the results come
    // from the same source.
    if (!search.search.isEmpty()) {
        for (const ConversationView& view : search.combinedUniqueConversationSearchResults()) {
            rows.push_back(view);
        }
    } else {
        rows = m_deps.chats.state().conversationViews;
    }
    // Only a request with no conversations yet counts as loading; a refresh keeps the present rows
    // on screen.
    const bool loading =
        m_deps.chats.state().conversationViews.empty() && m_deps.chats.state().status == StateStatus::request;
    m_list->setEmptyTitle(chatsSelectionModalTranslated(QStringLiteral("message.conversation.search_results"),
                                                        {{QStringLiteral("value"), m_search->text()}}));
    m_list->setRows(std::move(rows), loading, false);
    m_list->model()->setSelection(true, [this](const QString& uuid) { return m_selection.isSelected(uuid); });
    m_selectAll->setText(chatsSelectionModalTranslated(allSelected() ? QStringLiteral("cta.deselect_all")
                                                                     : QStringLiteral("cta.select_all")));
    m_archive->setEnabled(count > 0);
}

Task<> ChatsSelectionModal::archive() {
    // The page can be destroyed during either wait. The guard lives in the coroutine frame and
    // turns null then, so it has to be tested before a member is touched again.
    QPointer<ChatsSelectionModal> guard(this);
    // A copy taken before asking, so the number in the question and the uuids archived agree even
    // if the selection changes meanwhile.
    const QStringList selected = m_selection.state().selectedItems;
    if (selected.isEmpty()) {
        co_return;
    }
    // A single conversation is archived without a question; two or more need a yes.
    if (selected.size() > 1) {
        ConfirmationOptions options;
        options.message =
            chatsSelectionModalTranslated(QStringLiteral("message.archive_conversations.message"),
                                          {{QStringLiteral("count"), QString::number(selected.size())}});
        const bool yes = co_await showConfirmationDialog(
            m_deps.navigator,
            chatsSelectionModalTranslated(QStringLiteral("message.archive_conversations.title")), options);
        if (!guard || !yes) {
            co_return;
        }
    }
    const std::vector<QString> uuids(selected.begin(), selected.end());
    const bool archived = co_await m_deps.chats.archiveConversations(uuids);
    // When archiving fails the page stays open with its selection, so the user can try again.
    if (!guard || !archived) {
        co_return;
    }
    // The urgent list is optional and is refreshed only once archiving has succeeded.
    if (m_deps.urgent != nullptr) {
        m_deps.urgent->refresh();
    }
    close();
}

// Hides QWidget::close(), so here closing means removing the route. It searches for the route that
// holds this page instead of taking the top one, since another may lie above. Without a match
// nothing happens.
void ChatsSelectionModal::close() {
    for (const RoutePtr& route : m_deps.navigator.routes()) {
        if (route->content() == this) {
            m_deps.navigator.removeRoute(route);
            return;
        }
    }
}

Task<> ChatsSelectionModal::show(Dependencies dependencies, QStringList initial) {
    // Taken first, like the uuids copied into the arguments below, because the builder moves
    // dependencies and initial away.
    Navigator& navigator = dependencies.navigator;
    Json arguments = Json::object();
    Json items = Json::array();
    for (const QString& uuid : initial) {
        items.push_back(uuid.toStdString());
    }
    arguments["selectedItems"] = items;
    // The captured references point into this coroutine's frame, which stays alive while the push
    // is awaited. As it moves from them, the builder can make only one page.
    const auto modal = [&]() -> QWidget* {
        return new ChatsSelectionModal(std::move(dependencies), std::move(initial));
    };
    (void)co_await navigator.pushAndWait(kRoute.settings(arguments), modal, RouteKind::modalPage,
                                         [](Route& route) {
                                             // A tap outside dismisses the page without archiving.
                                             // Black at alpha 90 of 255, about 35 percent, dims
                                             // what lies below without hiding it.
                                             route.barrierDismissible = true;
                                             route.barrierColor = QColor(0, 0, 0, 90);
                                         });
}

} // namespace orvo
