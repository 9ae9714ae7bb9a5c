/*
 * Lists the conversations a message can be sent to, with a search field and a button for a new
 * one. Each search runs as a detached coroutine; its result is shown at once and, if a reader is
 * set, a second coroutine fetches the last-message lines and the list is rendered again. m_listed
 * is the source for both the model's rows and the clicks on them, so the two must keep the same
 * order. A running ticket number decides whether an answer still belongs to the newest search.
 */
#include "features/chat_list/widgets/choose_conversation_section.h"

#include "features/chat_list/chats_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "ui/frames/search_bars.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace orvo {
namespace {

// Starts one past Qt::UserRole, which holds the conversation's uuid.
constexpr int kSubjectRole = Qt::UserRole + 1;
constexpr int kLastMessageRole = Qt::UserRole + 2;
constexpr int kGlyphRole = Qt::UserRole + 3;
constexpr int kSide = 10;
constexpr int kVertical = 16;
constexpr int kLineGap = 6;

// One conversation tile: the name in the primary blue, the subject, then the last message in
// the theme's secondary text colour, each one elided line, and a one-point divider below.
class ConversationTileDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Two margins, three text lines, two gaps and the divider's pixel: with a line height of 16
    // that is 32 + 48 + 12 + 1 = 93. paint() steps down by the same amounts, so both have to
    // change together.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        const int line = option.fontMetrics.height();
        return QSize(option.rect.width(), 2 * kVertical + 3 * line + 2 * kLineGap + 1);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const AppThemeData& theme = currentTheme();
        painter->save();
        if (option.state & QStyle::State_MouseOver) {
            painter->fillRect(option.rect, theme.divider);
        }
        const int line = option.fontMetrics.height();
        const int width = option.rect.width() - 2 * kSide;
        const auto draw = [&](int top, const QString& text, const QColor& colour) {
            painter->setPen(colour);
            painter->drawText(QRect(option.rect.left() + kSide, top, width, line),
                              Qt::AlignLeft | Qt::AlignVCenter,
                              option.fontMetrics.elidedText(isolatedText(text), Qt::ElideRight, width));
        };
        int top = option.rect.top() + kVertical;
        // The display text holds name, subject and last message on separate lines; only its first
        // line, the name, is taken here, and the others come from their own roles.
        draw(top, index.data(Qt::DisplayRole).toString().section(QLatin1Char('\n'), 0, 0),
             QColor(0x00, 0x69, 0xA6));
        top += line + kLineGap;
        draw(top, index.data(kSubjectRole).toString(), theme.scheme.onSurface);
        top += line + kLineGap;
        // A media file's or a shared place's glyph leads the line, as in the conversation row.
        if (const QVariant glyph = index.data(kGlyphRole); glyph.isValid()) {
            // Rendered for the device's pixel ratio to stay sharp on dense screens. The 16-point
            // icon is centred in the line, so a line height of 20 puts it 2 lower.
            const QPixmap icon = AppIcons::pixmap(static_cast<char16_t>(glyph.toInt()), 16, theme.hintColor,
                                                  painter->device()->devicePixelRatioF());
            painter->drawPixmap(option.rect.left() + kSide, top + (line - 16) / 2, icon);
            painter->save();
            // Moves the text past the 16-wide icon and a gap of 4. The inner save and restore keep
            // this shift from reaching the divider drawn below.
            painter->translate(20, 0);
            draw(top, index.data(kLastMessageRole).toString(), theme.hintColor);
            painter->restore();
        } else {
            draw(top, index.data(kLastMessageRole).toString(), theme.hintColor);
        }
        painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1),
                          theme.divider);
        painter->restore();
    }
};

// Holds the term, the guard and the callbacks by value, as they must last while the search is
// suspended; chats is a reference and has to outlive it. A failure is logged and ends here without
// calling done, so the list shown before remains.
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
    // The order matters: latest() and done() use the section through a plain pointer, so the guard
    // has to be tested first.
    if (alive && latest()) {
        done(std::move(found));
    }
}

} // namespace

// Lays out the header with title and button, the search field and the list, and returns pointers
// to them. The new widgets and the model belong to owner. No signals are connected here; that is
// left to the caller, which may also override the styling.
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
    // Shows the title as it is, so markup in it is not interpreted.
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("color: #8E8E93; font-weight: 600;"));
    const ConversationPickParts parts =
        addConversationPickParts(this, column, title, QStringLiteral("chooseConversationSectionNew"));
    m_new = parts.newButton;
    m_new->setStyleSheet(QStringLiteral("color: #0069A6;"));
    m_search = parts.search;
    m_list = parts.list;
    m_model = parts.model;
    // Replaces the spacing of 8 set by the shared helper: the tiles bring their own margins and
    // divider.
    m_list->setSpacing(0);
    m_list->setMouseTracking(true);
    m_list->setItemDelegate(new ConversationTileDelegate(m_list));

    connect(m_new, &QPushButton::clicked, this, [this] {
        if (m_options.onNew) {
            m_options.onNew();
        }
    });
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        // Rows are found by position in m_listed, which render() follows item by item. A row of -1
        // becomes a huge unsigned number and fails the range check.
        const auto row = static_cast<std::size_t>(index.row());
        if (row < m_listed.size() && m_options.onConversation) {
            // The handler may close the section: it gets a copy.
            const QString uuid = m_listed[row].uuid;
            m_options.onConversation(uuid);
        }
    });
    m_search->onChanged = [this](const QString& text) { search(text); };
    // An empty term fills the list as soon as the section is built.
    search(QString());
}

ChooseConversationSection::~ChooseConversationSection() {}

void ChooseConversationSection::search(const QString& text) {
    // Each search takes a new number, and an answer counts only while its number is still the
    // newest. If searches 5 and 6 are running and 5 answers last, it is dropped, so slow answers
    // can't replace newer ones.
    const int ticket = ++m_searches;
    runDetached(runSearch(
                    m_chats, text.toLower(), QPointer(this), [this, ticket] { return ticket == m_searches; },
                    [this, ticket](std::vector<ConversationView> found) {
                        // The conversations are shown before their last lines are read, so a slow
                        // reader doesn't hold up the list. The reader gets the same ticket, and a
                        // newer search therefore cancels its answer too.
                        m_listed = std::move(found);
                        render();
                        readLastMessageLines(ticket);
                    }),
                QStringLiteral("Searching the conversations to send to failed"));
}

void ChooseConversationSection::readLastMessageLines(int ticket) {
    if (!m_options.lastMessageLines) {
        return;
    }
    // The lambda captures nothing and gets everything as parameters on purpose: the closure is a
    // temporary that is gone once this statement ends, while parameters are copied into the
    // coroutine and survive its suspension.
    runDetached(
        [](std::function<Task<std::map<QString, TileLastMessage>>(std::vector<ConversationView>)> read,
           std::vector<ConversationView> listed, QPointer<ChooseConversationSection> alive,
           std::function<bool()> latest, std::function<void(std::map<QString, TileLastMessage>)> done)
            -> Task<> {
            std::map<QString, TileLastMessage> lines = co_await read(std::move(listed));
            if (alive && latest()) {
                done(std::move(lines));
            }
        }(
                m_options.lastMessageLines, m_listed, QPointer(this),
                [this, ticket] { return ticket == m_searches; },
                [this](std::map<QString, TileLastMessage> lines) {
                    m_lines = std::move(lines);
                    render();
                }),
        QStringLiteral("Reading the last messages of the conversations to send to failed"));
}

// Rebuilds the model from m_listed, one item per conversation in the same order. It runs once when
// a search answers and again when the last lines arrive.
void ChooseConversationSection::render() {
    m_model->clear();
    const ContactsNameOrder order =
        m_options.nameOrder ? m_options.nameOrder() : ContactsNameOrder::firstNameLastName;
    for (const ConversationView& view : m_listed) {
        const QString subjectLine = uiSubjectLine(view.subject.value_or(QString()));
        QString text = view.formatName(order) + QLatin1Char('\n') + subjectLine;
        const auto line = m_lines.find(view.uuid);
        // A line that was read wins. With a reader set but no line for this conversation yet, the
        // text stays empty rather than showing the raw message; without a reader the message
        // itself is used, its line breaks and runs of spaces folded to single spaces.
        const QString last = line != m_lines.end()        ? line->second.text
                             : m_options.lastMessageLines ? QString()
                                                          : view.lastMessage.text.simplified();
        if (!last.isEmpty()) {
            text += QLatin1Char('\n') + last;
        }
        auto* item = new QStandardItem(text);
        item->setData(view.uuid, Qt::UserRole);
        item->setData(subjectLine, kSubjectRole);
        item->setData(last, kLastMessageRole);
        // The role is left unset without a glyph, and the delegate tells by the invalid value that
        // the text starts at the margin. The glyph is stored as an int, which paint() casts back.
        if (line != m_lines.end() && line->second.glyph) {
            item->setData(QVariant::fromValue(static_cast<int>(*line->second.glyph)), kGlyphRole);
        }
        m_model->appendRow(item);
    }
}

} // namespace orvo
