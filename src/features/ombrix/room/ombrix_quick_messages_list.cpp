/*
 * Shows the quick messages as a modal page: a search field above either a list of bubbles or an
 * empty notice with a create button. Searches and removals go to the cubit, and its new state
 * comes back through the subscription to `render`, which refills the model. An event filter on the
 * list's viewport tells a tap, a secondary click and a hold apart. A picked text leaves as the
 * route's result, which `show` turns into the optional its caller awaits.
 */
#include "features/ombrix/room/ombrix_quick_messages_list.h"

#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "features/conversation/conversation_quick_messages_edit.h"
#include "foundation/async/detached.h"
#include "ui/frames/search_bars.h"
#include "ui/sheets/choice_sheets.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyleHints>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace orvo {
namespace {

constexpr int kPadding = 10;

// Shared by painting and measuring, so both wrap the text by the same rule. In a row 400 wide
// starting at 0, the text wraps at 180 and the bubble is at most 200; a text 50 wide would need 70
// and is raised to 120, which puts the bubble's left edge at 399 - 16 - 120 = 263.
QRect bubbleOf(const QRect& row, const QString& text, const QFont& font) {
    // The floor also keeps the bounds of the clamp below in order: a row 200 wide would otherwise
    // give an upper bound of 100 under the lower one of 120, which std::clamp does not allow.
    const int maxWidth = std::max(120, row.width() / 2);
    const QRect bounds =
        QFontMetrics(font).boundingRect(QRect(0, 0, maxWidth - 2 * kPadding, 100000), Qt::TextWordWrap, text);
    const int width = std::clamp(bounds.width() + 2 * kPadding, 120, maxWidth);
    return QRect(row.right() - 16 - width, row.top() + 6, width, bounds.height() + 2 * kPadding);
}

} // namespace

// A flat list: entries have no children, so a valid parent has no rows.
int OmbrixQuickMessagesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_messages.size());
}

QVariant OmbrixQuickMessagesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_messages.size())) {
        return {};
    }
    const auto& message = m_messages[std::size_t(index.row())];
    // This role equals Qt::DisplayRole, which is why `index.data()` without a role gives the text
    // elsewhere.
    if (role == TextRole) {
        return QString::fromStdString(message.message());
    }
    if (role == IdRole) {
        return quint32(message.id());
    }
    return {};
}

void OmbrixQuickMessagesModel::setMessages(const std::vector<VcQuickMessage>& messages) {
    // The reset makes the view drop its old indexes. A hold in progress survives it, since it
    // keeps the message's id and not an index.
    beginResetModel();
    m_messages = messages;
    endResetModel();
}

void OmbrixQuickMessageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    const auto& theme = AppTheme::instance().current();
    // The view paints its other rows with the same painter, so the pen, brush, font and hint are
    // put back at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QFont font = option.font;
    font.setPixelSize(16);
    const QRect bubble = bubbleOf(option.rect, index.data().toString(), font);
    painter->setPen(Qt::NoPen);
    painter->setBrush(theme.isDark() ? QColor(0x1c1c1e) : QColor(0xd6e9ff));
    painter->drawRoundedRect(bubble, 12, 12);
    painter->setFont(font);
    painter->setPen(theme.isDark() ? QColor(Qt::white) : theme.scheme.onSurface);
    painter->drawText(bubble.adjusted(kPadding, kPadding, -kPadding, -kPadding), Qt::TextWordWrap,
                      index.data().toString());
    painter->restore();
}

QSize OmbrixQuickMessageDelegate::sizeHint(const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const {
    QFont font = option.font;
    // Has to equal the size set in `paint`, or the text would wrap differently from what was
    // measured.
    font.setPixelSize(16);
    // With the row's top at 0, the bubble's bottom gives the height: a text 20 high makes a bubble
    // of 40 from 6 to 45, and 6 more below makes 51. A rect narrower than 320 is measured as 320.
    const QRect row(0, 0, std::max(option.rect.width(), 320), 0);
    return QSize(row.width(), bubbleOf(row, index.data().toString(), font).bottom() + 6);
}

OmbrixQuickMessagesList::OmbrixQuickMessagesList(OmbrixQuickMessagesCubit& quickMessages, QWidget* parent)
    : QWidget(parent)
    , m_quickMessages(quickMessages) {
    setObjectName(QStringLiteral("OmbrixQuickMessagesList"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    m_back = new QToolButton(this);
    m_back->setAutoRaise(true);
    m_back->setText(QStringLiteral("\u2039 ") + uiText(QStringLiteral("cta.back")));
    auto* title = new QLabel(uiText(QStringLiteral("label.title.quickMessages")), this);
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPixelSize(18);
    title->setFont(titleFont);
    m_add = new QToolButton(this);
    m_add->setObjectName(QStringLiteral("quickMessageAdd"));
    m_add->setAutoRaise(true);
    followThemedIcon(m_add, 0xe145 /* add */, 24,
                     [](const AppThemeData& theme) { return theme.scheme.primary; });
    bar->addWidget(m_back);
    bar->addWidget(title, 1);
    bar->addWidget(m_add);
    layout->addLayout(bar);
    m_field = new SearchToolbar(this);
    m_field->onChanged = [this](const QString& text) { m_quickMessages.search(text); };
    layout->addWidget(m_field);
    m_empty = new QLabel(this);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    // The label reads this as rich text, so the translations are escaped to show a `<` or `&` as
    // written.
    m_empty->setText(QStringLiteral("<b>%1</b><br>%2")
                         .arg(uiText(QStringLiteral("label.empty_qm_title")).toHtmlEscaped(),
                              uiText(QStringLiteral("label.empty_qm_subtitle")).toHtmlEscaped()));
    layout->addWidget(m_empty, 1);
    m_create = new QPushButton(uiText(QStringLiteral("cta.create_quick_message")), this);
    m_create->setObjectName(QStringLiteral("quickMessageCreate"));
    layout->addWidget(m_create, 0, Qt::AlignHCenter);
    // Both open the editor in its service mode, which creates through the holder.
    const auto openEditor = [this] {
        if (Navigator* navigator = Navigator::of(this)) {
            // The navigator is passed as a parameter and not captured: the temporary lambda is
            // gone after this statement, while parameters live on in the coroutine's frame.
            runDetached(
                [](Navigator& to) -> Task<> {
                    co_await NavigatorUtils::pushAndWait(
                        to, routes::kConversationQuickMessagesAdd,
                        ConversationQuickMessagesEdit::addArguments(std::nullopt, true));
                }(*navigator),
                QStringLiteral("Opening the quick message editor failed"));
        }
    };
    connect(m_add, &QToolButton::clicked, this, openEditor);
    connect(m_create, &QPushButton::clicked, this, openEditor);
    m_list = new QListView(this);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_model = new OmbrixQuickMessagesModel(this);
    m_list->setModel(m_model);
    // The view does not take ownership of a delegate, so the parent is what frees it.
    m_list->setItemDelegate(new OmbrixQuickMessageDelegate(m_list));
    // An item view receives its mouse events on the viewport, so a filter on the view itself would
    // miss them.
    m_list->viewport()->installEventFilter(this);
    layout->addWidget(m_list, 1);
    // The empty variant is what `show` reads as no choice.
    connect(m_back, &QToolButton::clicked, this, [this] { closeWith({}); });
    m_hold.setSingleShot(true);
    m_hold.setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    connect(&m_hold, &QTimer::timeout, this, [this] {
        if (m_heldId) {
            // Set before the sheet is offered, so that the release ending this hold is not taken
            // for a pick.
            m_holdFired = true;
            runDetached(offerRemoval(*m_heldId), QStringLiteral("removeQuickMessages error"));
        }
    });
    // The page follows the theme, light or dark, as it changes.
    const auto applyTheme = [this] {
        const auto& theme = AppTheme::instance().current();
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, theme.scaffoldBackground);
        palette.setColor(QPalette::Base, theme.scaffoldBackground);
        palette.setColor(QPalette::WindowText, theme.scheme.onSurface);
        palette.setColor(QPalette::Text, theme.scheme.onSurface);
        palette.setColor(QPalette::ButtonText, theme.scheme.onSurface);
        setPalette(palette);
    };
    applyTheme();
    connect(&AppTheme::instance(), &AppTheme::changed, this, applyTheme);
    m_subscription = m_quickMessages.listen([this](const OmbrixQuickMessagesState& state) { render(state); });
    // Draws what the cubit already holds, so the page does not wait for the next change to fill.
    render(m_quickMessages.state());
}

OmbrixQuickMessagesList::~OmbrixQuickMessagesList() = default;

// Shows the search results, which equal the full list when nothing is searched. A search without a
// match therefore brings up the same notice and create button as an empty list. The status is not
// read, so the entries stay visible during a request.
void OmbrixQuickMessagesList::render(const OmbrixQuickMessagesState& state) {
    m_model->setMessages(state.searchResults);
    m_empty->setVisible(state.searchResults.empty());
    m_create->setVisible(state.searchResults.empty());
    m_list->setVisible(!state.searchResults.empty());
}

bool OmbrixQuickMessagesList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
        // Every press starts afresh, so one on empty space or with another button leaves no entry
        // held.
        m_holdFired = false;
        m_heldId.reset();
        if (index.isValid() && mouse->button() == Qt::LeftButton) {
            m_heldId = index.data(OmbrixQuickMessagesModel::IdRole).toUInt();
            m_hold.start();
        }
    }
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
        // A release before the interval ends stops the timer, which makes the press a plain tap.
        m_hold.stop();
        // Reads and clears the flag in one step, so only the release that ends the hold is
        // swallowed.
        if (std::exchange(m_holdFired, false)) {
            // The hold has offered the removal: the release picks nothing.
            return true;
        }
        if (index.isValid()) {
            if (mouse->button() == Qt::RightButton) {
                runDetached(offerRemoval(index.data(OmbrixQuickMessagesModel::IdRole).toUInt()),
                            QStringLiteral("removeQuickMessages error"));
            } else {
                closeWith(index.data().toString());
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

Task<> OmbrixQuickMessagesList::offerRemoval(quint32 id) {
    // The page may be closed while the sheet is open; the guarded pointer is null then, and the
    // member below is not touched.
    const QPointer alive(this);
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        co_return;
    }
    // The kit's quick-message sheet without its edit row: patient quick messages are not edited here.
    const std::optional<QuickMessageActions> chosen = co_await showQuickMessageSheet(*navigator, false);
    // An empty optional equals no action, so a sheet that answers nothing removes nothing.
    if (alive && chosen == QuickMessageActions::remove) {
        co_await m_quickMessages.removeQuickMessages({id});
    }
}

// The way out for both the back button and a pick: `value` becomes the result awaited in `show`.
// Outside a navigator it does nothing.
void OmbrixQuickMessagesList::closeWith(const QVariant& value) {
    if (Navigator* navigator = Navigator::of(this)) {
        navigator->removeRouteOf(this, value);
    }
}

Task<std::optional<QString>> OmbrixQuickMessagesList::show(Navigator& navigator,
                                                           OmbrixQuickMessagesCubit& quickMessages) {
    RouteSettings settings;
    settings.name = kRouteName;
    const QVariant result = co_await navigator.pushAndWait(
        settings, [&] { return new OmbrixQuickMessagesList(quickMessages); }, RouteKind::modalPage,
        [](Route& route) {
            route.barrierDismissible = true;
            route.barrierColor = QColor(0, 0, 0, 90);
            route.contentGeometry = [](QSize window) {
                // A window of 1000 by 700 gives a page 520 wide at x 240 and 620 high; one 400
                // wide gives 368 at x 16.
                const int width = std::min(520, window.width() - 32);
                return QRect((window.width() - width) / 2, 40, width, window.height() - 80);
            };
        });
    // A picked text is a valid variant even when it is empty, so only a close without a value ends
    // here.
    if (!result.isValid()) {
        co_return std::nullopt;
    }
    co_return result.toString();
}

} // namespace orvo
