#include "features/chat_list/widgets/choose_conversation_section.h"

#include "features/chat_list/chats_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "ui/frames/search_bars.h"
#include "ui/widgets/interaction.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace orvo {
namespace {

Task<> runSearch(ChatsCubit& chats, QString term, QPointer<ChooseConversationSection> alive,
                 std::function<bool()> latest, std::function<void(std::vector<ConversationView>)> done) {
    std::vector<ConversationView> found;
    try {
        found = co_await chats.getConversationsToForwardMessage(term);
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("Searching the conversations to send to failed; the list stays: ") +
                     QString::fromUtf8(error.what()));
        co_return;
    }
    if (alive && latest()) {
        done(std::move(found));
    }
}

} // namespace

ConversationPickParts addConversationPickParts(QWidget* owner, QVBoxLayout* column, QLabel* title,
                                               const QString& newObjectName) {
    auto* header = new QHBoxLayout();
    header->addWidget(title, 1);
    auto* newButton = new QPushButton(uiText(QStringLiteral("cta.new")), owner);
    newButton->setFlat(true);
    newButton->setObjectName(newObjectName);
    header->addWidget(newButton);
    column->addLayout(header);
    auto* search = new SearchToolbar(owner);
    column->addWidget(search);
    auto* list = new QListView(owner);
    auto* model = new QStandardItemModel(owner);
    list->setModel(model);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setWordWrap(false);
    list->setSpacing(8);
    column->addWidget(list, 1);
    return ConversationPickParts{newButton, search, list, model};
}

ChooseConversationSection::ChooseConversationSection(ChatsCubit& chats, Options options, QWidget* parent)
    : QWidget(parent)
    , m_chats(chats)
    , m_options(std::move(options)) {
    setObjectName(QStringLiteral("ChooseConversationSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 0, 10, 20);
    auto* title = new QLabel(m_options.title, this);
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("color: #8E8E93; font-weight: 600;"));
    const ConversationPickParts parts =
        addConversationPickParts(this, column, title, QStringLiteral("chooseConversationSectionNew"));
    m_new = parts.newButton;
    m_new->setStyleSheet(QStringLiteral("color: #0069A6;"));
    m_search = parts.search;
    m_list = parts.list;
    m_model = parts.model;

    connect(m_new, &QPushButton::clicked, this, [this] {
        if (m_options.onNew) {
            m_options.onNew();
        }
    });
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        const auto row = static_cast<std::size_t>(index.row());
        if (row < m_listed.size() && m_options.onConversation) {
            // The handler may close the section: it gets a copy.
            const QString uuid = m_listed[row].uuid;
            m_options.onConversation(uuid);
        }
    });
    m_search->onChanged = [this](const QString& text) { search(text); };
    search(QString());
}

ChooseConversationSection::~ChooseConversationSection() {}

void ChooseConversationSection::search(const QString& text) {
    const int ticket = ++m_searches;
    runDetached(runSearch(
                    m_chats, text.toLower(), QPointer(this), [this, ticket] { return ticket == m_searches; },
                    [this](std::vector<ConversationView> found) {
                        m_listed = std::move(found);
                        render();
                    }),
                QStringLiteral("Searching the conversations to send to failed"));
}

void ChooseConversationSection::render() {
    m_model->clear();
    const ContactsNameOrder order =
        m_options.nameOrder ? m_options.nameOrder() : ContactsNameOrder::firstNameLastName;
    for (const ConversationView& view : m_listed) {
        const QString subject = view.subject.value_or(QString());
        QString text =
            view.formatName(order) + QLatin1Char('\n') +
            uiText(subject.isEmpty() ? QStringLiteral("label.subject-0") : QStringLiteral("label.subject-1"),
                   {{QStringLiteral("value"), subject}});
        const QString last = view.lastMessage.text.simplified();
        if (!last.isEmpty()) {
            text += QLatin1Char('\n') + last;
        }
        auto* item = new QStandardItem(text);
        item->setData(view.uuid, Qt::UserRole);
        m_model->appendRow(item);
    }
}

} // namespace orvo
