/*
 * Lets the agent choose who a conversation is assigned to, from a searchable list of agents and
 * bots. The text field and the two switches pass their changes to the search cubit, and its states
 * come back through render(), which fills the model or shows a status text. The delegate paints
 * each row with a select button that is not a widget, so the sheet filters the list's mouse events
 * and tests the release against the same rectangle the delegate draws. A hit removes the sheet's
 * route with the user's id as the answer, for which show() has been waiting.
 */
#include "features/ombrix/room/select_assignee_sheet.h"

#include "foundation/async/detached.h"
#include "foundation/state/retire.h"
#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

constexpr char16_t kBotIcon = 0xf06c;    // smart_toy
constexpr char16_t kPersonIcon = 0xe7fd; // person
constexpr char16_t kCloseIcon = 0xe5cd;

} // namespace

int ChatUsersModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: only the invisible root has rows, and a user has no children.
    return parent.isValid() ? 0 : int(m_users.size());
}

QVariant ChatUsersModel::data(const QModelIndex& index, int role) const {
    // The index may be invalid or come from a longer list than the present one; both give an empty
    // value instead of reading past the end.
    if (!index.isValid() || index.row() >= int(m_users.size())) {
        return {};
    }
    const VcChatUser& user = m_users[std::size_t(index.row())];
    switch (role) {
    case NameRole:
        return QString::fromStdString(user.full_name());
    case IdRole:
        // Stored as an unsigned 32-bit value to match the toUInt() with which the sheet reads it
        // back.
        return quint32(user.id());
    case BotRole:
        return user.type() == ::orvo_protobuf::BOT;
    default:
        return {};
    }
}

// The whole list is replaced, with no attempt to find what changed. The vector has to change
// between the two reset calls, so that views drop their old indexes before the rows differ.
void ChatUsersModel::setUsers(const std::vector<VcChatUser>& users) {
    beginResetModel();
    m_users = users;
    endResetModel();
}

// The one place that defines where the button is, used for painting and for hit testing; a second
// copy of these numbers could let the visible button and the clickable area drift apart. For a row
// at 0,0 of 520 by 64, right() is 519 and the centre is at y 31, so the button starts at 389,9 and
// is 114 by 44.
QRect ChatUserDelegate::selectButtonRect(const QRect& row) {
    return QRect(row.right() - 16 - 114, row.center().y() - 22, 114, 44);
}

void ChatUserDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const auto& theme = AppTheme::instance().current();
    // The painter is shared with the rows painted after this one, so its pen, brush, font and
    // hints are put back at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect avatar(option.rect.left() + 16, option.rect.center().y() - 20, 40, 40);
    painter->setPen(Qt::NoPen);
    painter->setBrush(theme.scheme.primary);
    painter->drawEllipse(avatar);
    const bool bot = index.data(ChatUsersModel::BotRole).toBool();
    // Taking 8 off each side of the 40 pixel circle leaves 24 by 24, the size the icon is made in.
    // The device's pixel ratio keeps it sharp on dense screens.
    painter->drawPixmap(avatar.adjusted(8, 8, -8, -8),
                        AppIcons::pixmap(bot ? kBotIcon : kPersonIcon, 24, theme.scheme.onPrimary,
                                         painter->device()->devicePixelRatioF()));
    QFont font = option.font;
    font.setPixelSize(18);
    painter->setFont(font);
    painter->setPen(theme.scheme.onSurface);
    const QRect button = selectButtonRect(option.rect);
    // The name gets the space between avatar and button with a gap of 12 on both sides, hence the
    // 24 taken off. In a 520 wide row the avatar ends at 55 and the button starts at 389, which
    // leaves 310 for the name; a longer one ends in an ellipsis.
    painter->drawText(QRect(avatar.right() + 12, option.rect.top(), button.left() - avatar.right() - 24,
                            option.rect.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(font).elidedText(isolatedText(index.data().toString()), Qt::ElideRight,
                                                    button.left() - avatar.right() - 24));
    painter->setPen(QPen(theme.scheme.primary, 1));
    painter->setBrush(Qt::NoBrush);
    // The radius is half the button's height of 44, which rounds its ends fully.
    painter->drawRoundedRect(button, 22, 22);
    font.setPixelSize(14);
    painter->setFont(font);
    painter->setPen(theme.scheme.primary);
    painter->drawText(button, Qt::AlignCenter, uiText(QStringLiteral("ombrix.select")));
    painter->setPen(theme.divider);
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->restore();
}

// All rows have the same height, 64, which leaves 20 pixels around the 44 pixel button. The
// button's position is worked out from the row's centre, so it follows if this height changes.
QSize ChatUserDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), 64);
}

SelectAssigneeBottomSheet::SelectAssigneeBottomSheet(OmbrixAuthCubit& auth, quint32 chatWidgetId,
                                                     QWidget* parent)
    : QWidget(parent)
    , m_search(std::make_unique<AgentsSearchCubit>(auth, chatWidgetId)) {
    setObjectName(QStringLiteral("SelectAssigneeBottomSheet"));
    // A plain child widget does not paint its background by itself; without this the Window colour
    // set below would not show.
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(uiText(QStringLiteral("ombrix.assign_to")), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    titleFont.setBold(true);
    title->setFont(titleFont);
    m_close = new QToolButton(this);
    m_close->setAutoRaise(true);
    AppIcons::apply(m_close, kCloseIcon, 24, AppTheme::instance().current().scheme.onSurface);
    header->addWidget(title, 1);
    header->addWidget(m_close);
    layout->addLayout(header);
    m_field = new SearchToolbar(this);
    m_field->onChanged = [this](const QString& text) { m_search->search(text); };
    layout->addWidget(m_field);
    auto* switches = new QHBoxLayout;
    m_agents = new LabeledSwitcher(true, uiText(QStringLiteral("ombrix.agent")), this);
    m_bots = new LabeledSwitcher(true, uiText(QStringLiteral("ombrix.bot")), this);
    switches->addWidget(m_agents);
    switches->addWidget(m_bots);
    switches->addStretch();
    layout->addLayout(switches);
    m_agents->setOnChanged([this](bool on) { m_search->changeAgentsSwitcher(on); });
    m_bots->setOnChanged([this](bool on) { m_search->changeBotsSwitcher(on); });
    m_status = new QLabel(this);
    m_status->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_status);
    m_list = new QListView(this);
    m_list->setFrameShape(QFrame::NoFrame);
    // A row cannot be selected, as the choice is made only through the button painted in it.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_model = new ChatUsersModel(this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new ChatUserDelegate(m_list));
    // The mouse events of a list arrive at its viewport, so the filter is installed there and not
    // on the list itself.
    m_list->viewport()->installEventFilter(this);
    layout->addWidget(m_list, 1);
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value + m_list->viewport()->height() > m_list->verticalScrollBar()->maximum()) {
            runDetached(m_search->loadMore(), QStringLiteral("Error during ombrix chat users search."));
        }
    });
    // The page follows the theme, light or dark, as it changes.
    const auto applyTheme = [this] {
        const auto& theme = AppTheme::instance().current();
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, theme.dialogBackground);
        // The list paints its background in the Base role and the sheet in the Window role; giving
        // both the same colour makes them one surface.
        palette.setColor(QPalette::Base, theme.dialogBackground);
        palette.setColor(QPalette::WindowText, theme.scheme.onSurface);
        palette.setColor(QPalette::Text, theme.scheme.onSurface);
        palette.setColor(QPalette::ButtonText, theme.scheme.onSurface);
        setPalette(palette);
    };
    // The signal reports only later changes, so the present theme is applied once by hand.
    applyTheme();
    connect(&AppTheme::instance(), &AppTheme::changed, this, applyTheme);
    // The listener is set and the present state drawn before the search starts, so that no state
    // of the first search is missed.
    m_subscription = m_search->listen([this](const AgentsSearchState& state) { render(state); });
    render(m_search->state());
    m_search->search();
}

SelectAssigneeBottomSheet::~SelectAssigneeBottomSheet() {
    // The listener captured this sheet, so it is cancelled before the search is handed over and no
    // late result is rendered into a sheet being destroyed.
    m_subscription.cancel();
    retire(std::move(m_search));
}

void SelectAssigneeBottomSheet::render(const AgentsSearchState& state) {
    m_agents->setValue(state.enableAgents);
    m_bots->setValue(state.enableBots);
    const bool success = state.status == StateStatus::success;
    m_list->setVisible(success);
    m_status->setVisible(!success);
    // Any status other than success or failure reads as loading, the one before the first search
    // included.
    m_status->setText(state.status == StateStatus::failure
                          ? uiText(QStringLiteral("message.issue.unexpected"))
                          : uiText(QStringLiteral("label.loading")));
    // The rows change only on success; in other states the old ones stay in the model behind the
    // hidden list. Since setUsers() replaces everything, a user absent from searchResult
    // disappears from the list.
    if (success) {
        m_model->setUsers(state.searchResult);
    }
}

bool SelectAssigneeBottomSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease) {
        // The event's position and visualRect() are both in viewport coordinates, so they can be
        // compared directly, also when the list is scrolled.
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        const QModelIndex index = m_list->indexAt(at);
        if (index.isValid() && ChatUserDelegate::selectButtonRect(m_list->visualRect(index)).contains(at)) {
            choose(index.data(ChatUsersModel::IdRole).toUInt());
            // The release is consumed, as the sheet is already closing; releases elsewhere in a
            // row go on to the list as usual.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SelectAssigneeBottomSheet::choose(quint32 id) {
    if (Navigator* navigator = Navigator::of(this)) {
        // The id goes out as a quint32 in the variant, the type show() takes out again. Outside a
        // navigator nothing happens.
        navigator->removeRouteOf(this, QVariant::fromValue(id));
    }
}

Task<std::optional<quint32>> SelectAssigneeBottomSheet::show(Navigator& navigator, OmbrixAuthCubit& auth,
                                                             quint32 chatWidgetId) {
    const auto sheet = [&]() -> QWidget* {
        auto* built = new SelectAssigneeBottomSheet(auth, chatWidgetId);
        // The close button removes the route without an answer, which is how show() tells closing
        // from choosing. It is connected here and not in the constructor, so a sheet built in
        // another way has to connect it itself.
        QObject::connect(built->m_close, &QToolButton::clicked, built, [built] {
            if (Navigator* owner = Navigator::of(built)) {
                owner->removeRouteOf(built);
            }
        });
        return built;
    };
    RouteSettings settings;
    settings.name = QStringLiteral("SelectAssigneeBottomSheet");
    const QVariant result =
        co_await navigator.pushAndWait(settings, sheet, RouteKind::modalPage, [](Route& route) {
            route.barrierDismissible = true;
            route.barrierColor = QColor(0, 0, 0, 90);
            route.contentGeometry = [](QSize window) {
                // At most 520 wide, with at least 16 free on each side and 40 above and below. A
                // 1000 by 800 window gives 520 by 720 at 240,40; one 400 wide gives a width of 368
                // at x 16.
                const int width = std::min(520, window.width() - 32);
                return QRect((window.width() - width) / 2, 40, width, window.height() - 80);
            };
        });
    // The test is on validity, not on the number, so an id of 0 would still count as a choice.
    if (!result.isValid()) {
        co_return std::nullopt;
    }
    co_return result.value<quint32>();
}

} // namespace orvo
