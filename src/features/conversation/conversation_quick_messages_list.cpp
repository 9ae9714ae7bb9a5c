/*
 * Shows the user's quick messages as right-aligned chat bubbles under a back/add bar and a search
 * field, or a placeholder when there is nothing to list. The cubit's state drives the view: each
 * change passes through render(), which refills the model and picks the list or the placeholder.
 * The delegate computes each bubble's rectangle from the row and the text, and eventFilter() uses
 * the same rectangle to decide whether a press or release hit a bubble. A hit leads to choose(),
 * which hands the text back to the waiting route, or to offerActions(), which edits or deletes.
 */
#include "features/conversation/conversation_quick_messages_list.h"

#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "features/conversation/conversation_quick_messages_edit.h"
#include "features/conversation/widgets/message_bubble.h"
#include "foundation/async/detached.h"
#include "foundation/i18n/translations.h"
#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"
#include "ui/sheets/choice_sheets.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/placeholders.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace orvo {

namespace {

// The lower bound also applies to the widest width bubbleRect() allows, so the lower limit it
// gives std::clamp cannot exceed the upper one.
constexpr int kBubbleMinWidth = 120;
constexpr int kPadding = 12;

QString conversationQuickMessagesListTranslated(const QString& key) {
    // Without a translations instance the key itself is shown, so the widgets can still be built.
    return Translations::hasInstance() ? Translations::instance()->tr(key) : key;
}

// The bubble's lines are 1.39 times its 18-pixel type, each line's text centred in its line.
constexpr double kLineHeight = 18 * 1.39;

// Lays `text` out in lines of the bubble's line height at `width`; the size it takes.
QSizeF layOutLines(QTextLayout& layout, double width) {
    // bubbleRect() measures with this and paint() draws with it, so both must go through the same
    // wrapping. A word longer than the line is broken inside rather than running out of the
    // bubble.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    double y = 0;
    double used = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y + (kLineHeight - line.height()) / 2));
        // The widest line's own text width, not the width offered, is what lets a short message
        // get a narrow bubble.
        used = std::max(used, line.naturalTextWidth());
        y += kLineHeight;
    }
    layout.endLayout();
    return {used, y};
}

QString withLineSeparators(QString text) {
    // QTextLayout lays out a single paragraph and does not break at a newline character; the
    // Unicode line separator makes it start a new line.
    return text.replace(QLatin1Char('\n'), QChar::LineSeparator);
}

} // namespace

int QuickMessagesModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant QuickMessagesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return rowAt(index.row()).message;
    }
    return {};
}

void QuickMessagesModel::setRows(std::vector<QuickMessageEntity> rows) {
    // The whole content is replaced, so views drop their old indexes. An index kept from before
    // this call must not be used with rowAt(), which does no range check.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

QFont QuickMessageBubbleDelegate::bubbleFont() {
    QFont font = currentTheme().textTheme.body.font();
    font.setPixelSize(18);
    return font;
}

QRect QuickMessageBubbleDelegate::bubbleRect(const QRect& row, const QString& text, const QFont& font) {
    // Half the row, but at least the minimum: a row 800 wide allows 400, while one 200 wide allows
    // 120 rather than 100.
    const int maxWidth = std::max(kBubbleMinWidth, row.width() / 2);
    QTextLayout layout(withLineSeparators(text), font);
    const QSizeF textBox = layOutLines(layout, maxWidth - 2 * kPadding);
    // Text 150.3 wide becomes 151 + 24 = 175. Rounding up matters because paint() wraps at this
    // narrower width: a line cut by a fraction of a pixel would break again and outgrow the
    // measured height.
    const int width =
        std::clamp(static_cast<int>(std::ceil(textBox.width())) + 2 * kPadding, kBubbleMinWidth, maxWidth);
    const int height = static_cast<int>(std::ceil(textBox.height())) + 2 * kPadding;
    // QRect::right() is left plus width minus one, so for a row 800 wide starting at 0 a bubble of
    // 175 starts at 799 - 16 - 175 = 608. The 6 pixels above it are half of the 12 that sizeHint()
    // adds.
    return QRect(row.right() - 16 - width, row.top() + 6, width, height);
}

void QuickMessageBubbleDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    const QString text = index.data(Qt::DisplayRole).toString();
    const QFont font = bubbleFont();
    const QRect bubble = bubbleRect(option.rect, text, font);
    const bool dark = AppTheme::instance().brightness() == Brightness::dark;
    // The view uses one painter for its rows, so the pen, brush, font and hint set here are
    // restored at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(dark ? QColor(0x1B, 0x1F, 0x21) : QColor(0xDD, 0xF0, 0xFF));
    painter->drawPath(bubbleOutline(bubble, true));
    painter->setFont(font);
    painter->setPen(currentTheme().textTheme.headline.color);
    QTextLayout layout(withLineSeparators(text), font);
    // Wrapping at the bubble's inner width gives the line breaks bubbleRect() measured, since that
    // width still holds the widest of them.
    layOutLines(layout, bubble.width() - 2 * kPadding);
    layout.draw(painter, QPointF(bubble.left() + kPadding, bubble.top() + kPadding));
    painter->restore();
}

QSize QuickMessageBubbleDelegate::sizeHint(const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const {
    // The list asks without a row rectangle: the row is as wide as the list's viewport, which
    // is where paint() wraps the text.
    const auto* view = qobject_cast<const QAbstractItemView*>(parent());
    const int width = view != nullptr ? view->viewport()->width() : option.rect.width();
    // Before the viewport has a width, the text is measured as if the row were 480 wide, so the
    // height is still usable.
    const QRect bubble = bubbleRect(QRect(0, 0, width > 0 ? width : 480, 0),
                                    index.data(Qt::DisplayRole).toString(), bubbleFont());
    // The 12 pixels are the gap between bubbles, 6 above and 6 below.
    return {width, bubble.height() + 12};
}

// Builds the bar, the search and the stacked body first, because render() touches the model and
// the stack. The subscription and the first render follow, and the search is bound to the cubit
// last.
ConversationQuickMessagesList::ConversationQuickMessagesList(QuickMessagesCubit& cubit, Navigator& navigator,
                                                             QWidget* parent)
    : QWidget(parent)
    , m_cubit(cubit)
    , m_navigator(navigator) {
    setObjectName(QStringLiteral("ConversationQuickMessagesList"));
    setAutoFillBackground(true);
    // A click outside the fields ends the typing in the search.
    new KeyboardDismisser(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setFixedHeight(50);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 8, 0);
    m_back = new QToolButton(bar);
    m_back->setObjectName(QStringLiteral("quickMessagesBack"));
    m_back->setFixedWidth(90);
    m_back->setAutoRaise(true);
    m_back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The organisation's colour may change while the list shows.
    followTheme(m_back, [back = m_back](const AppThemeData& theme) {
        back->setIcon(AppIcons::icon(0xE5CB, 32, theme.primaryColor)); // chevron_left
    });
    m_back->setIconSize(QSize(32, 32));
    m_back->setText(conversationQuickMessagesListTranslated(QStringLiteral("cta.back")));
    auto* title =
        new QLabel(conversationQuickMessagesListTranslated(QStringLiteral("label.title.quickMessages")), bar);
    title->setAlignment(Qt::AlignCenter);
    title->setFont(currentTheme().textTheme.screenTitle.font());
    m_add = new QToolButton(bar);
    m_add->setObjectName(QStringLiteral("quickMessagesAdd"));
    m_add->setAutoRaise(true);
    followThemedIcon(m_add, 0xE145, 36, primaryColorOf); // add
    row->addWidget(m_back);
    row->addWidget(title, 1);
    row->addWidget(m_add);
    column->addWidget(bar);
    m_search = new SearchToolbar(this);
    m_search->setObjectName(QStringLiteral("quickMessagesSearch"));
    // The field takes the inverse surface (black at 12 % in light, a lifted grey in dark).
    const auto searchColours = [search = m_search] {
        const AppThemeData& theme = currentTheme();
        const QColor inverse = theme.scheme.inverseSurface;
        search->setColors(std::nullopt, inverse.isValid() ? inverse : theme.scheme.onSurface);
    };
    // Run once for the present theme and again on each change; m_search is the connection's
    // context, so the handler ends with the field.
    searchColours();
    connect(&AppTheme::instance(), &AppTheme::changed, m_search, searchColours);
    column->addWidget(m_search);

    auto* body = new QWidget(this);
    m_body = new QStackedLayout(body);
    EmptyPlaceholder::Options empty;
    empty.title = conversationQuickMessagesListTranslated(QStringLiteral("label.empty_qm_title"));
    empty.message = conversationQuickMessagesListTranslated(QStringLiteral("label.empty_qm_subtitle"));
    empty.actionLabel = conversationQuickMessagesListTranslated(QStringLiteral("cta.create_quick_message"));
    empty.onAction = [this] { openAdd(); };
    auto* picture = new QLabel();
    picture->setAlignment(Qt::AlignCenter);
    // Drawn in the theme's hint colour, again on a theme switch while the list is open.
    const auto drawPicture = [picture] {
        picture->setPixmap(AppIcons::pixmap(
            AppIcons::materialFor(OrvoGlyph::quickMessage).value_or(MaterialIcon::quickreply), 80,
            currentTheme().hintColor));
    };
    drawPicture();
    connect(&AppTheme::instance(), &AppTheme::changed, picture, drawPicture);
    empty.picture = picture;
    m_placeholder = new EmptyPlaceholder(std::move(empty), body);
    m_placeholder->setObjectName(QStringLiteral("quickMessagesEmpty"));
    m_list = new QListView(body);
    m_list->setObjectName(QStringLiteral("quickMessagesListView"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setUniformItemSizes(false);
    // A bubble's height follows the width it wraps at: a new width (the scroll bar coming or
    // going, the window resized) lays the rows out again, or they keep the old heights.
    m_list->setResizeMode(QListView::Adjust);
    m_model = new QuickMessagesModel(m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new QuickMessageBubbleDelegate(m_list));
    // A scroll area receives its mouse events on the viewport, so the filter has to sit there and
    // not on the list.
    m_list->viewport()->installEventFilter(this);
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(kLongPressMs);
    // Firing leaves m_held set on purpose: the later release finds a held bubble with a stopped
    // timer, which is how eventFilter() recognises a long press and does not choose the text.
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        if (m_held) {
            runDetached(offerActions(*m_held), QStringLiteral("Showing the quick-message actions failed"));
        }
    });
    m_body->addWidget(m_placeholder);
    m_body->addWidget(m_list);
    column->addWidget(body, 1);

    // Removes this list's own route, wherever it is in the stack, instead of whatever happens to
    // be on top.
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (const Route* route = ownRoute()) {
            m_navigator.removeRoute(route);
        }
    });
    connect(m_add, &QToolButton::clicked, this, [this] { openAdd(); });
    m_subscription = cubit.listen([this](const QuickMessagesState& state) { render(state); });
    render(cubit.state());
    // Opened unfiltered and left unfiltered for the holder's next user.
    m_searchable = std::make_unique<SearchableStateMixin>(m_cubit, *m_search);
}

ConversationQuickMessagesList::~ConversationQuickMessagesList() {}

bool ConversationQuickMessagesList::showsPlaceholder() const {
    return m_body->currentWidget() == m_placeholder;
}

const Route* ConversationQuickMessagesList::ownRoute() const {
    // The route is recognised by its content being this widget; null means the list is not shown
    // through this navigator, and the back button then does nothing.
    for (const RoutePtr& route : m_navigator.routes()) {
        if (route->content() == this) {
            return route.get();
        }
    }
    return nullptr;
}

void ConversationQuickMessagesList::render(const QuickMessagesState& state) {
    m_model->setRows(state.searchResult);
    m_body->setCurrentWidget(state.searchResult.empty() ? m_placeholder : static_cast<QWidget*>(m_list));
}

// The text travels as the route's result to ConversationScreen::openQuickMessages(), which waits
// for it and adds it to the composer.
void ConversationQuickMessagesList::choose(const QuickMessageEntity& message) {
    // Whatever opened above this list closes with it.
    m_navigator.popUntilRouteName(QString::fromLatin1(kRouteName), QVariant(message.message), true);
}

void ConversationQuickMessagesList::openAdd() {
    // The typed filter goes first, so the list behind the editor is back to unfiltered when the
    // user returns.
    m_search->field()->clear();
    NavigatorUtils::push(m_navigator, routes::kConversationQuickMessagesAdd,
                         ConversationQuickMessagesEdit::addArguments());
}

// The message is taken by value because the coroutine outlives the call: the caller passes
// *m_held, which the next press or release clears while the sheet is still open.
Task<> ConversationQuickMessagesList::offerActions(QuickMessageEntity message) {
    // The list may be closed while the sheet waits, so its members are touched only after this
    // pointer is checked. An empty answer means that no action was chosen.
    const QPointer alive(this);
    const std::optional<QuickMessageActions> action = co_await showQuickMessageSheet(m_navigator);
    if (!alive || !action) {
        co_return;
    }
    if (*action == QuickMessageActions::edit) {
        NavigatorUtils::push(m_navigator, routes::kConversationQuickMessagesAdd,
                             ConversationQuickMessagesEdit::editArguments(message));
    } else {
        runDetached(m_cubit.deleteMessage(message), QStringLiteral("Deleting the quick message failed"));
    }
}

// Returning true keeps the event from the list view. Presses and releases beside a bubble return
// false, so the list handles them in its usual way.
bool ConversationQuickMessagesList::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_list->viewport()) {
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
        // A press or release of any button ends the hold before it, also when it lands outside the
        // bubbles; a left press on a bubble then starts a new one.
        const std::optional<QuickMessageEntity> held = std::exchange(m_held, std::nullopt);
        // Must be read before the timer is stopped below. A release after 200 ms finds the timer
        // still running and counts as a click; one after 700 ms finds it run out and does not.
        const bool longPressed = !m_longPress.isActive() && held.has_value();
        m_longPress.stop();
        if (!index.isValid()) {
            return false;
        }
        const QuickMessageEntity message = m_model->rowAt(index.row());
        const QRect bubble = QuickMessageBubbleDelegate::bubbleRect(
            m_list->visualRect(index), message.message, QuickMessageBubbleDelegate::bubbleFont());
        if (!bubble.contains(mouse->position().toPoint())) {
            return false;
        }
        if (mouse->button() == Qt::LeftButton && event->type() == QEvent::MouseButtonPress) {
            // Held long enough, the press offers the actions instead of choosing.
            m_held = message;
            m_longPress.start();
            return true;
        }
        // Left presses have returned above, so this is a release.
        if (mouse->button() == Qt::LeftButton) {
            // A click is a press and a release on the same bubble.
            if (!longPressed && held && held->id == message.id) {
                // Comparing ids means that a press on one bubble dragged to another chooses
                // neither.
                choose(message);
            }
            return true;
        }
        // For the other buttons the press goes on to the list; the right button opens the actions
        // on its release.
        if (event->type() == QEvent::MouseButtonPress) {
            return false;
        }
        if (mouse->button() == Qt::RightButton) {
            runDetached(offerActions(message), QStringLiteral("Showing the quick-message actions failed"));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace orvo
