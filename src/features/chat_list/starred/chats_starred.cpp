/*
 * Builds two pages about starred items: one with a row each for the message and conversation
 * counts, and one listing the starred conversations themselves. Both follow the same path: title,
 * content, a subscription to a cubit, then one direct render of the current state, with later
 * states arriving through the subscription. The counts page owns its cubit and gives it up on
 * destruction, while the conversations page only borrows the ChatsCubit, which therefore has to
 * outlive it.
 */
#include "features/chat_list/starred/chats_starred.h"

#include "features/app_services/in_app_modal_provider.h"
#include "features/chat_list/chats_cubit.h"
#include "features/chat_list/widgets/chat_list_item.h"
#include "features/chat_list/widgets/chats_list_view.h"
#include "foundation/async/detached.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "foundation/stack_trace.h"
#include "foundation/state/retire.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/input/clipboard_service.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/count_popups.h"
#include "ui/widgets/kit_buttons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace orvo {

namespace {

// Falls back to the key itself while no Translations instance exists, so the pages can be built
// without one.
QString chatsStarredTranslated(const QString& key, const QMap<QString, QString>& params = {}) {
    if (!Translations::hasInstance()) {
        return key;
    }
    return params.isEmpty() ? Translations::instance()->tr(key) : Translations::instance()->tr(key, params);
}

// Hands the new column back through the reference, with the title already in it, so the caller
// adds its content underneath.
void screenWithTitle(QWidget* self, const QString& titleKey, QVBoxLayout*& column) {
    ChatRowStyle::followThemeBackground(self);
    column = new QVBoxLayout(self);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(starredPageTitle(chatsStarredTranslated(titleKey), self));
}

} // namespace

QWidget* starredPageTitle(const QString& text, QWidget* page) {
    auto* row = new QWidget(page);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 16, 8, 12);
    auto* title = new QLabel(text, row);
    // Keeps a text such as "<b>" literal instead of letting the label detect it as markup.
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    font.setPixelSize(20);
    font.setWeight(QFont::Bold);
    title->setFont(font);
    layout->addWidget(title, 1);
    auto* close = new OrvoCloseButton(row);
    close->setObjectName(QStringLiteral("pageClose"));
    close->setAccessibleName(chatsStarredTranslated(QStringLiteral("cta.close")));
    // The navigator is looked up at the press, not at construction, when the page may not be in
    // one yet; without one the press does nothing. The plain page pointer holds because the button
    // is a descendant of the page.
    close->setOnPressed([page] {
        if (Navigator* navigator = Navigator::of(page)) {
            navigator->removeRouteOf(page);
        }
    });
    layout->addWidget(close, 0, Qt::AlignVCenter);
    return row;
}

ChatsStarredOptions::ChatsStarredOptions(std::unique_ptr<StarredCountsCubit> counts,
                                         std::function<void()> openMessages,
                                         std::function<void()> openConversations, QWidget* parent)
    : QWidget(parent)
    , m_counts(std::move(counts))
    , m_openMessages(std::move(openMessages))
    , m_openConversations(std::move(openConversations)) {
    setObjectName(QStringLiteral("ChatsStarredOptions"));
    QVBoxLayout* column = nullptr;
    screenWithTitle(this, QStringLiteral("cta.starred"), column);
    // Fills the count and progress members through its reference parameters, so one builder serves
    // both rows. Widgets are created without a parent here; the layouts take them over when they
    // are added.
    const auto makeRow = [this, column](const QString& key, QLabel*& count, QWidget*& progress) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(16, 14, 16, 14);
        layout->addWidget(new QLabel(chatsStarredTranslated(key)), 1);
        count = new QLabel;
        layout->addWidget(count);
        progress = new ProgressRing(16);
        layout->addWidget(progress);
        auto* chevron = new QLabel;
        chevron->setPixmap(AppIcons::pixmap(0xE5CC, 20, currentTheme().hintColor, devicePixelRatioF()));
        layout->addWidget(chevron);
        // A plain QWidget has no click signal, so presses on the row are picked up in eventFilter.
        row->installEventFilter(this);
        column->addWidget(row);
        return row;
    };
    m_messagesRow = makeRow(QStringLiteral("ombrix.messages"), m_messagesCount, m_messagesProgress);
    m_messagesRow->setObjectName(QStringLiteral("starredMessagesRow"));
    m_conversationsRow =
        makeRow(QStringLiteral("label.conversations"), m_conversationsCount, m_conversationsProgress);
    m_conversationsRow->setObjectName(QStringLiteral("starredConversationsRow"));
    column->addStretch(1);
    m_state = m_counts->listen([this](const StarredCountsState& state) { render(state); });
    // Shows the counts the cubit already holds, without waiting for its next change.
    render(m_counts->state());
}

ChatsStarredOptions::~ChatsStarredOptions() {
    // The listener captures this, so it is cancelled before the cubit is handed to retire and the
    // widget's members go away.
    m_state.cancel();
    retire(std::move(m_counts));
}

void ChatsStarredOptions::render(const StarredCountsState& state) {
    // An empty value means the count is not known yet and shows the ring; a known 0 is a value
    // like any other and shows "0".
    const auto show = [](QLabel* count, QWidget* progress, const std::optional<std::int64_t>& value) {
        count->setText(value ? QString::number(*value) : QString());
        count->setVisible(value.has_value());
        progress->setVisible(!value.has_value());
    };
    show(m_messagesCount, m_messagesProgress, state.messages);
    show(m_conversationsCount, m_conversationsProgress, state.conversations);
}

// Returning true ends the handling of a release that opened something. A row whose callback is
// empty falls through to the base class like any other event.
bool ChatsStarredOptions::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == m_messagesRow && m_openMessages) {
            m_openMessages();
            return true;
        }
        if (watched == m_conversationsRow && m_openConversations) {
            m_openConversations();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

ChatsStarredConversations::ChatsStarredConversations(
    ChatsCubit& chats, std::function<ContactsNameOrder()> nameOrder,
    std::function<void(const ConversationView&)> openConversation,
    std::function<void(const QString& json, std::function<void(QString)> done)> makeEventText,
    QWidget* parent)
    : QWidget(parent)
    , m_chats(chats)
    , m_nameOrder(std::move(nameOrder)) {
    setObjectName(QStringLiteral("ChatsStarredConversations"));
    QVBoxLayout* column = nullptr;
    screenWithTitle(this, QStringLiteral("label.head.starred_conversations"), column);
    ChatsListView::Options options;
    options.emptyTitle = chatsStarredTranslated(QStringLiteral("label.empty_conversations_title"));
    options.pressed = std::move(openConversation);
    options.makeEventText = std::move(makeEventText);
    // The toast may come up after the page has closed, so the coroutine gets a QPointer, which
    // turns null with the widget, rather than this.
    options.unknownPressed = [this](const ConversationView& view) {
        ClipboardService::setData(copiedData(view), true);
        runDetached(sayCopied(QPointer<ChatsStarredConversations>(this)),
                    QStringLiteral("Showing the copied conversation's toast failed"));
    };
    // The rows are not touched here: the list changes when the cubit publishes a new state and
    // render filters it again, which is how an unstarred conversation leaves the page.
    options.star = [this](const ConversationView& view) {
        runDetached(m_chats.toggleStarred(view), QStringLiteral("Starring the conversation failed"));
    };
    options.mute = [this](const ConversationView& view) {
        runDetached(m_chats.toggleMuted(view), QStringLiteral("Muting the conversation failed"));
    };
    // The options are moved into the list, so every callback has to be set before this point.
    m_list = new ChatsListView(std::move(options));
    column->addWidget(m_list, 1);
    m_state = chats.listen([this](const ChatsState&) { render(); });
    render();
}

// The copy is said only while the list is still shown.
Task<> ChatsStarredConversations::sayCopied(QPointer<ChatsStarredConversations> shown) {
    co_await InAppModalProvider::show<bool>([shown](Navigator& navigator) -> Task<bool> {
        // Tested inside the callback, when the navigator is at hand, because the page can close
        // between the copy and this moment. The true returned below only satisfies show<bool>;
        // nobody reads it here.
        if (shown) {
            co_await showFlushbarToast(navigator, FlushbarType::success,
                                       QStringLiteral("message.conversation_info_copied"), FlushbarOptions{});
        }
        co_return true;
    });
}

// Fills the named parameters of the translated text with the conversation's uuid and the contact's
// numeric id, the latter as a string because the parameters are strings.
QString ChatsStarredConversations::copiedData(const ConversationView& view) {
    return chatsStarredTranslated(
        QStringLiteral("label.copy_data_conversation"),
        {{QStringLiteral("cuuid"), view.uuid}, {QStringLiteral("qid"), QString::number(view.contactOrvoId)}});
}

// Rebuilds the rows from scratch on each chats state, keeping the order of conversationViews.
void ChatsStarredConversations::render() {
    std::vector<ConversationView> rows;
    for (const ConversationView& view : m_chats.state().conversationViews) {
        if (view.isStarred) {
            rows.push_back(view);
        }
    }
    // Loading counts only while there is nothing to show: a request with two starred rows present
    // keeps those rows, and an empty list outside a request is truly empty.
    const bool loading = rows.empty() && m_chats.state().status == StateStatus::request;
    // Asked for on every render, so a changed name order takes effect with the next chats state;
    // without a callback the last name comes first.
    m_list->model()->setNameOrder(m_nameOrder ? m_nameOrder() : ContactsNameOrder::lastNameFirstName);
    m_list->setRows(std::move(rows), loading, false);
}

} // namespace orvo
