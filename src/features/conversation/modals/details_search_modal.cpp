/*
 * Builds the search window of a details screen and connects typing to a search and a hit to
 * navigation. Text from the search bar reaches handleSearchChange, which asks the cubit to search,
 * and the result list is built on that same cubit. A chosen conversation comes back through the
 * list's callback to open, which unwinds the navigator before it asks the provider to show the
 * conversation. show is the way in: it pushes the widget as a route and waits until that route is
 * gone.
 */
#include "features/conversation/modals/details_search_modal.h"

#include "features/chat_list/chats_provider.h"
#include "features/chat_list/search/general_search_cubit.h"
#include "features/chat_list/search/general_search_list.h"
#include "features/chat_list/widgets/chat_list_item.h"
#include "foundation/async/detached.h"
#include "foundation/state/retire.h"
#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/outside_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

// The cubit is created in the initializer list because the body sets its search settings and then
// passes it by reference to the result list. The widgets put into the column become children of
// this modal, so Qt deletes them with it.
DetailsSearchModal::DetailsSearchModal(Navigator& navigator, ChatsProvider& provider, Options options,
                                       QWidget* parent)
    : QWidget(parent)
    , m_navigator(navigator)
    , m_provider(provider)
    , m_options(std::move(options))
    , m_cubit(std::make_unique<GeneralSearchCubit>()) {
    setObjectName(QStringLiteral("DetailsSearchModal"));
    ChatRowStyle::followThemeBackground(this, true);
    setMinimumSize(520, 560);
    // Messages; subjects from a contact's details; members' names when members are given.
    m_cubit->updateSearchSettings(m_options.members.has_value(), false, true, m_options.includeSubjects);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget;
    header->setFixedHeight(72);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 16, 0);
    auto* avatar = new AppLabeledAvatar(40);
    avatar->setName(m_options.contact.formattedName);
    avatar->setContactKind(m_options.contact.kind, std::nullopt, false);
    avatar->setImageAddress(m_options.avatar);
    row->addWidget(avatar);
    // The label takes the name in the user's display order, while the avatar above was given
    // formattedName.
    auto* name = outsideLabel(m_options.contact.displayName);
    name->setObjectName(QStringLiteral("detailsSearchName"));
    name->setWordWrap(true);
    // Caps the wrapped name at about two lines so that it fits the fixed header: with a line
    // spacing of 20 the limit is 44 pixels.
    name->setMaximumHeight(2 * name->fontMetrics().lineSpacing() + 4);
    QFont bold = name->font();
    bold.setWeight(QFont::Bold);
    name->setFont(bold);
    row->addWidget(name, 1);
    m_close = new QToolButton;
    m_close->setObjectName(QStringLiteral("detailsSearchClose"));
    m_close->setAutoRaise(true);
    AppIcons::apply(m_close, MaterialIcon::close, 20, QColor(0x6E, 0x6E, 0x6E));
    connect(m_close, &QToolButton::clicked, this, [this] { close(); });
    row->addWidget(m_close);
    column->addWidget(header);
    auto* divider = new QWidget;
    divider->setFixedHeight(2);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background: #D5D5D5;"));
    column->addWidget(divider);
    column->addSpacing(16);
    m_searchBar = new PrimarySearchBar;
    m_searchBar->setObjectName(QStringLiteral("detailsSearchBar"));
    m_searchBar->setShowCancel(true);
    m_searchBar->setPadding(QMargins(16, 0, 16, 0));
    m_searchBar->toolbar()->onChanged = [this](const QString& text) { handleSearchChange(text); };
    column->addWidget(m_searchBar);
    GeneralSearchList::Options list;
    list.nameOrder = m_options.nameOrder;
    // The list's view argument is passed on as the conversation that open expects, and message is
    // empty when the hit is not a particular message.
    list.openConversation = [this](const ConversationView& view,
                                   const std::optional<ChatMessageEntity>& message) { open(view, message); };
    list.openContact = m_options.openContact;
    m_results = new GeneralSearchList(*m_cubit, std::move(list));
    m_results->setContentsMargins(8, 0, 8, 0);
    column->addWidget(m_results, 1);
    // Focus is set one turn of the event loop later, since the modal is not yet part of a shown
    // window while it is being constructed. With this as the context object, the call is dropped
    // if the modal is destroyed first.
    QTimer::singleShot(0, this, [this] { m_searchBar->toolbar()->field()->setFocus(); });
}

DetailsSearchModal::~DetailsSearchModal() {
    // A run typed less than the debounce before, or waiting on a query, stops here.
    retire(std::move(m_cubit));
}

void DetailsSearchModal::handleSearchChange(const QString& text) {
    // Trimming serves this test alone. Three blanks clear the results, while " an" is searched
    // with its leading blank.
    if (text.trimmed().isEmpty()) {
        m_cubit->clearState();
        return;
    }
    // The text as typed: a leading or trailing blank is searched too.
    if (m_options.conversation) {
        // A given conversation takes precedence over the contact, and the contact's id is used
        // when there is none. The members are passed on in both cases.
        m_cubit->searchAllByConversation(text, m_options.conversation->uuid, m_options.members);
    } else {
        m_cubit->searchAllForOrvoId(text, m_options.members, m_options.contact.orvoId);
    }
}

// Hides QWidget::close and removes the route that holds this widget instead, so that the
// navigator's record and the wait in show end with it. The route is found by its content, so it
// need not be the topmost one. Without a matching route nothing happens.
void DetailsSearchModal::close() {
    for (const RoutePtr& route : m_navigator.routes()) {
        if (route->content() == this) {
            m_navigator.removeRoute(route);
            // Leaves at once, because the removal changes the routes that the loop is walking
            // through.
            return;
        }
    }
}

void DetailsSearchModal::open(const ConversationEntity& conversation,
                              const std::optional<ChatMessageEntity>& message) {
    // Taken before the pop, which closes this modal and may destroy it. After that no member may
    // be read, but the provider itself is not owned by the modal, so the local reference still
    // serves.
    ChatsProvider& provider = m_provider;
    // Back to the window (this modal closes), then the conversation at the message.
    if (m_navigator.popUntilFirstOrProcessingDialog()) {
        // When the pop reports true, the conversation is not opened.
        return;
    }
    provider.openConversation(conversation, false, std::nullopt, message);
}

Task<> DetailsSearchModal::show(Navigator& navigator, ChatsProvider& provider, Options options) {
    // The arguments must be filled in before the builder below moves options away. The keys for
    // members, conversation and avatar are present even without a value, and then hold null.
    Json arguments = {{"contact", options.contact.orvoId},
                      {"members", nullptr},
                      {"conversation", nullptr},
                      {"avatar", nullptr}};
    if (options.members) {
        arguments["members"] = *options.members;
    }
    if (options.avatar) {
        arguments["avatar"] = options.avatar->toStdString();
    }
    if (options.conversation) {
        arguments["conversation"] = options.conversation->uuid.toStdString();
    }
    // Captures by reference, which works because the coroutine's frame keeps options until the
    // awaited push completes. It moves options out, so it can build one modal and must not be run
    // twice.
    const auto modal = [&]() -> QWidget* {
        return new DetailsSearchModal(navigator, provider, std::move(options));
    };
    (void)co_await navigator.pushAndWait(kRoute.settings(arguments), modal, RouteKind::modalPage,
                                         [](Route& route) {
                                             // A press outside the modal may close it.
                                             route.barrierDismissible = true;
                                             // Alpha 90 of 255 darkens what lies behind by about
                                             // 35 percent.
                                             route.barrierColor = QColor(0, 0, 0, 90);
                                         });
}

} // namespace orvo
