/*
 * Shows the chooser for one contact's conversations: a header with avatar, name and profession, a
 * button for a new conversation, a search field and the list. The modal owns a
 * ChooseConversationCubit, starts its load on construction and redraws from its state on each
 * change. Typing sends a search to that cubit, while a click on a row or on the button hands over
 * to navigation, taking along the file to send if there is one. The route registered at the end
 * builds a new modal from the route arguments.
 */
#include "features/chat_list/choose_conversation_modal.h"

#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "features/chat_list/chats_cubit.h"
#include "features/chat_list/widgets/choose_conversation_section.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/state/retire.h"
#include "ui/frames/search_bars.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/outside_text.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace orvo {

namespace {

QString subjectLine(const ConversationEntity& conversation) {
    return uiSubjectLine(conversation.subject.value_or(QString()));
}

} // namespace

// The cubit copies its callbacks out of context before context is moved into m_context. Members
// are initialised in declaration order, so m_cubit has to stay declared ahead of m_context, or it
// would read a moved-from context.
ChooseConversationModal::ChooseConversationModal(ChatsCubit& chats, CreateConversationContext context,
                                                 Options options, QWidget* parent)
    : QWidget(parent)
    , m_cubit(
          std::make_unique<ChooseConversationCubit>(chats, context.sessionUserOrvoId, context.displayOrder))
    , m_context(std::move(context))
    , m_options(std::move(options)) {
    // The context was taken by value, so pointing its view at this modal leaves the caller's
    // context alone.
    m_context.view = this;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);

    auto* header = new QHBoxLayout();
    m_avatar = new AppLabeledAvatar(40, this);
    header->addWidget(m_avatar);
    auto* names = new QVBoxLayout();
    names->setSpacing(2);
    m_name = new QLabel(this);
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    names->addWidget(m_name);
    m_profession = new QLabel(this);
    m_profession->setObjectName(QStringLiteral("chooseConversationProfession"));
    m_profession->hide();
    names->addWidget(m_profession);
    header->addLayout(names, 1);
    auto* close = new OrvoCloseButton(this);
    m_close = close;
    header->addWidget(close);
    column->addLayout(header);

    const ConversationPickParts parts = addConversationPickParts(
        this, column, new QLabel(uiText(QStringLiteral("label.current_conversations")), this),
        QStringLiteral("chooseConversationNew"));
    m_new = parts.newButton;
    m_search = parts.search;
    m_list = parts.list;
    m_model = parts.model;

    followThemedBackground(this, &cardColorOf);

    // A handler of its own: it closes this modal, whichever route is on top.
    close->setOnPressed([this] {
        Navigator* navigator = m_context.navigator;
        // The conditional yields a vector of its own, so removing a route doesn't disturb the
        // loop. Without a navigator that vector is empty and the press does nothing.
        for (const RoutePtr& route : navigator != nullptr ? navigator->routes() : std::vector<RoutePtr>{}) {
            if (route->content() == this) {
                navigator->removeRoute(route);
                return;
            }
        }
    });
    connect(m_new, &QPushButton::clicked, this, [this] {
        const auto& contact = m_cubit->state().contact;
        // The contact is missing until the load has finished, and stays missing if no lookup knew
        // the id. The button does nothing in either case.
        if (!contact) {
            return;
        }
        runDetached(CreateConversationMixin::onCreateChatWithContact(
                        m_context, *contact,
                        CreateChatOptions{.isFromOnCallDetails = m_options.isFromOnCallDetails,
                                          .mediaFileToSend = m_cubit->state().mediaFile}),
                    QStringLiteral("Starting a new conversation failed"));
    });
    // Every text change starts a search without waiting for the previous one; the cubit discards
    // the answers that have been overtaken.
    m_search->onChanged = [this](const QString& text) {
        runDetached(m_cubit->search(text), QStringLiteral("Searching the contact's conversations failed"));
    };
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) { openRow(index.row()); });

    // Subscribed before the load starts, so the state it emits can't be missed.
    m_state = m_cubit->listen([this](const ChooseConversationState&) { render(); });
    runDetached(m_cubit->load(m_options.contactOrvoId, m_options.conversationUuids, m_options.mediaFileId),
                QStringLiteral("Loading the contact's conversations failed"));
}

ChooseConversationModal::~ChooseConversationModal() {
    // Cancelled first, so a load or search that finishes later can't call render on a destroyed
    // modal.
    m_state.cancel();
    // A load or a search may still be suspended: the holder goes once they have ended.
    retire(std::move(m_cubit));
}

// Redraws everything from the cubit's current state. The header is left as it is while there is no
// contact, but the list is always rebuilt.
void ChooseConversationModal::render() {
    const ChooseConversationState& state = m_cubit->state();
    if (state.contact) {
        const ContactsNameOrder order =
            m_context.displayOrder ? m_context.displayOrder() : ContactsNameOrder::firstNameLastName;
        const QString name =
            std::visit([order](const auto& c) { return c.formatName(order); }, *state.contact);
        // The explicit return type gives the visitor one common result for all alternatives and
        // refers to the contact in the state instead of slicing a copy off it.
        const ContactEntityBase& base =
            std::visit([](const auto& c) -> const ContactEntityBase& { return c; }, *state.contact);
        setOutsideText(m_name, name);
        // The initials come from the formatted name (first name first), not the shown order.
        m_avatar->setName(std::visit([](const auto& c) { return c.formattedName(); }, *state.contact));
        m_avatar->setContactKind(base.contactType, std::nullopt, false);
        // Picture and profession are read from individuals. For any other kind the picture address
        // is nullopt and the profession is empty, which hides its label; a profession of nothing
        // but spaces is trimmed to empty and hidden too.
        const auto* individual = std::get_if<IndividualEntity>(&*state.contact);
        m_avatar->setImageAddress(individual ? avatarPictureAddress(individual->avatar) : std::nullopt);
        const QString profession =
            individual ? individual->profession.value_or(QString()).trimmed() : QString();
        setOutsideText(m_profession, profession);
        m_profession->setVisible(!profession.isEmpty());
    }
    // Rows are appended in the order of state.conversations, so row 2 shows conversations[2].
    // openRow relies on this match, so sorting or filtering the model alone would open the wrong
    // conversation.
    m_model->clear();
    for (const ConversationEntity& conversation : state.conversations) {
        const auto line = state.lastMessages.find(conversation.uuid);
        QString text = subjectLine(conversation);
        if (line != state.lastMessages.end()) {
            // The last message goes on a second line under the subject. A conversation without an
            // entry in lastMessages shows its subject alone and has no icon.
            text += QLatin1Char('\n') + line->second.text;
        }
        auto* item = new QStandardItem(text);
        if (line != state.lastMessages.end() && line->second.glyph) {
            item->setIcon(QIcon(
                AppIcons::pixmap(*line->second.glyph, 16, currentTheme().hintColor, devicePixelRatioF())));
        }
        item->setData(conversation.uuid);
        m_model->appendRow(item);
    }
}

// Takes the conversation from the state by row number. A row outside the list, such as the -1 of
// an invalid index, or a missing navigator makes it do nothing.
void ChooseConversationModal::openRow(int row) {
    const auto& conversations = m_cubit->state().conversations;
    if (row < 0 || row >= static_cast<int>(conversations.size()) || m_context.navigator == nullptr) {
        return;
    }
    ConversationNavigation open;
    // Carries the file the chooser was opened with into the chosen conversation; it is nullopt
    // when there is nothing to send.
    open.mediaFileToPreview = m_cubit->state().mediaFile;
    runDetached(NavigatorUtils::navigateToConversation(*m_context.navigator,
                                                       conversations.at(static_cast<std::size_t>(row)), open),
                QStringLiteral("Opening the chosen conversation failed"));
}

const RouteHandle<ChooseChatArgs> routes::kChooseChatModal{"ChooseChatModal"};

void ChooseConversationModal::registerRoute(RouteBinder& binder, ChatsCubit& chats,
                                            CreateConversationContext context) {
    // The builder keeps a reference to chats but its own copy of the context, so chats must
    // outlive the registered route. Each opening copies that context again and gets a new modal
    // with its own cubit and search state.
    binder.route(routes::kChooseChatModal, [&chats, context](const ChooseChatArgs& arguments) {
        Options options;
        options.contactOrvoId = arguments.contact;
        options.conversationUuids = arguments.conversations;
        options.isFromOnCallDetails = arguments.isFromOnCallDetails;
        options.mediaFileId = arguments.mediaFile;
        NamedRoute route;
        route.content = new ChooseConversationModal(chats, context, std::move(options));
        route.kind = RouteKind::modalPage;
        route.configure = [](Route& r) { r.barrierDismissible = true; };
        return route;
    });
}

} // namespace orvo
