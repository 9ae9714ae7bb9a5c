#include "features/chat_list/archived/chats_archived_list.h"

#include "features/chat_list/search/general_search_cubit.h"
#include "features/chat_list/search/general_search_list.h"
#include "features/chat_list/starred/chats_starred.h"
#include "features/chat_list/widgets/chat_list_item.h"
#include "features/chat_list/widgets/chats_list_view.h"
#include "foundation/async/detached.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "foundation/state/retire.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/search_bars.h"
#include "ui/navigation/navigator.h"
#include "ui/sheets/choice_sheets.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/placeholders.h"

#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace orvo {

namespace {

QString translated(const QString& key) {
    return Translations::hasInstance() ? Translations::instance()->tr(key) : key;
}

} // namespace

ChatsArchivedList::ChatsArchivedList(Dependencies dependencies,
                                     std::unique_ptr<ArchivedConversationsCubit> cubit,
                                     std::unique_ptr<GeneralSearchCubit> search, QWidget* parent)
    : QWidget(parent)
    , m_deps(std::move(dependencies))
    , m_cubit(std::move(cubit))
    , m_searchCubit(std::move(search)) {
    setObjectName(QStringLiteral("ChatsArchivedList"));
    ChatRowStyle::followThemeBackground(this);
    m_searchCubit->updateSearchSettings(false, true, true, true, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The title with the page's own close control, as the starred pages have.
    QWidget* title = starredPageTitle(translated(QStringLiteral("label.head.archived")), this);
    title->setObjectName(QStringLiteral("archivedTitle"));
    column->addWidget(title);

    m_stack = new QStackedWidget;
    EmptyPlaceholder::Options empty;
    empty.title = translated(QStringLiteral("label.empty_archived_chats_title"));
    empty.message = translated(QStringLiteral("label.empty_archived_chats_subtitle"));
    m_empty = new EmptyPlaceholder(empty);
    m_content = new QWidget;
    auto* contentColumn = new QVBoxLayout(m_content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    m_searchBar = new PrimarySearchBar;
    m_searchBar->setObjectName(QStringLiteral("archivedSearch"));
    m_searchBar->onFocus = [this] { m_searchBar->setShowCancel(true); };
    m_searchBar->onCancel = [this] { m_searchBar->setShowCancel(false); };
    m_searchBar->toolbar()->onChanged = [this](const QString& text) { handleSearchChange(text); };
    contentColumn->addWidget(m_searchBar);
    m_body = new QStackedWidget;
    ChatsListView::Options options;
    options.pressed = [this](const ConversationView& view) {
        runDetached(pressed(view), QStringLiteral("The archived conversation's action failed"));
    };
    options.unknownPressed = options.pressed;
    options.makeEventText = m_deps.makeEventText;
    m_list = new ChatsListView(std::move(options));
    GeneralSearchList::Options searchOptions;
    searchOptions.hideEmptyContacts = true;
    searchOptions.nameOrder = m_deps.nameOrder;
    searchOptions.openConversation = m_deps.openConversation;
    m_results = new GeneralSearchList(*m_searchCubit, std::move(searchOptions));
    m_body->addWidget(m_list);
    m_body->addWidget(m_results);
    contentColumn->addWidget(m_body, 1);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_content);
    column->addWidget(m_stack, 1);
    m_state = m_cubit->listen([this](const ArchivedConversationsState&) { render(); });
    render();
}

ChatsArchivedList::~ChatsArchivedList() {
    m_state.cancel();
    retire(std::move(m_searchCubit));
    retire(std::move(m_cubit));
}

bool ChatsArchivedList::showsEmpty() const {
    return m_stack->currentWidget() == m_empty;
}

bool ChatsArchivedList::showsSearchResults() const {
    return !showsEmpty() && m_body->currentWidget() == m_results;
}

void ChatsArchivedList::render() {
    const auto& views = m_cubit->state().views;
    if (!views || views->empty()) {
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    m_stack->setCurrentWidget(m_content);
    m_list->model()->setNameOrder(m_deps.nameOrder ? m_deps.nameOrder()
                                                   : ContactsNameOrder::lastNameFirstName);
    m_list->setRows(*views, false, false);
}

void ChatsArchivedList::handleSearchChange(const QString& text) {
    m_searchText = text;
    // The switch looks at the untrimmed text: blanks show the (empty) results.
    m_body->setCurrentWidget(text.isEmpty() ? static_cast<QWidget*>(m_list) : m_results);
    const QString trimmed = text.trimmed();
    const auto user = m_deps.userId ? m_deps.userId() : std::nullopt;
    if (trimmed.isEmpty() || !user) {
        m_searchCubit->clearState();
        return;
    }
    m_searchCubit->searchAll(*user, trimmed, true);
}

Task<> ChatsArchivedList::pressed(ConversationView view) {
    QPointer<ChatsArchivedList> guard(this);
    const auto choice = co_await ArchivedConversationSheet::show(
        m_deps.navigator, view.contactType != OrvoContactType::unknown);
    if (!guard || !choice) {
        co_return;
    }
    switch (*choice) {
    case ArchivedConversationSheetOptions::open:
        if (m_deps.openConversation) {
            m_deps.openConversation(view, std::nullopt);
        }
        break;
    case ArchivedConversationSheetOptions::unarchive:
        co_await m_cubit->unarchive(view);
        break;
    case ArchivedConversationSheetOptions::deleteConversation:
        co_await remove(view);
        break;
    }
}

Task<> ChatsArchivedList::remove(ConversationView view) {
    QPointer<ChatsArchivedList> guard(this);
    Navigator& navigator = m_deps.navigator;
    DeleteConfirmationDialog::Options ask;
    ask.title = QStringLiteral("message.conversation.delete.title");
    ask.message = QStringLiteral("message.conversation.delete.message");
    ask.useTranslate = true;
    const bool yes = co_await DeleteConfirmationDialog::show(navigator, ask);
    if (!guard || !yes) {
        co_return;
    }
    RoutePtr dialog = ProcessingDialog::show(navigator, translated(QStringLiteral("label.deleting")));
    // The holder waits for the delete when the list goes, so the dialog goes on every path.
    (void)co_await m_cubit->remove(view);
    if (dialog && dialog->isActive()) {
        navigator.removeRoute(dialog);
    }
}

} // namespace orvo
