/*
 * Builds two on-call screens: the user's schedules for today and tomorrow, and a searchable group
 * list with the picked group's details beside it. Each screen owns a cubit, redraws from its
 * state, and on destruction cancels its listener before retiring the cubit. In the group screen,
 * typed text goes to the cubit, whose results pass through renderList into the model, while a
 * click passes through select, which moves the highlight and swaps the details. The row delegate
 * paints straight from that model and fills in member avatars as their look-ups answer.
 */
#include "features/contacts/on_call_screens.h"

#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "features/contacts/my_on_calls_cubit.h"
#include "features/contacts/on_call_utils.h"
#include "features/contacts/on_calls_search_cubit.h"
#include "features/shell/adaptive_layout.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/state/retire.h"
#include "foundation/time/clock.h"
#include "foundation/utils/date_time_util.h"
#include "ui/frames/screen_frames.h"
#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"
#include "ui/widgets/placeholders.h"

#include <QEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace orvo {

namespace {

// The on-call list's rows: the group glyph, the name, and the first three members' avatars
// with "+ n" for the rest, or "nobody on call" without members.
class OnCallGroupDelegate : public QStyledItemDelegate {
public:
    static constexpr int kMemberAvatar = 24;

    // The model is held by reference and must stay alive as long as rows are painted. An empty
    // look-up is refused here, at construction, instead of surfacing in the middle of a paint.
    OnCallGroupDelegate(const OnCallGroupsModel& model, QAbstractItemView* view, OnCallMemberLookup lookUp)
        : QStyledItemDelegate(view)
        , m_model(model)
        , m_view(view)
        , m_lookUp(std::move(lookUp))
        , m_avatar(std::make_unique<AppLabeledAvatar>(kMemberAvatar)) {
        // This widget has no parent and serves only as a stencil that memberAvatar renders from;
        // the attribute keeps it from turning up as a window of its own.
        m_avatar->setAttribute(Qt::WA_DontShowOnScreen);
        if (!m_lookUp) {
            throw StateError(QStringLiteral("The on-call list needs the member look-up"));
        }
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // The fixed offsets in paint count on a height of 72: the glyph fills 20 to 52 and the
        // avatars 38 to 62.
        return {option.rect.width(), 72};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const AppThemeData& theme = currentTheme();
        const OnCallGroupEntity& group = m_model.group(index.row());
        const QRect area = option.rect;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The highlight follows the model's id because the view runs with NoSelection and so
        // reports no selected row. An unset id equals no group's id, so nothing is tinted then.
        if (m_model.selectedId() == group.orvoId) {
            QColor tint = theme.primaryColor;
            tint.setAlphaF(0.1);
            painter->fillRect(area, tint);
            painter->fillRect(QRect(area.left(), area.top(), 2, area.height()), theme.primaryColor);
        }
        painter->fillRect(QRectF(area.left() + 80, area.bottom(), area.width() - 80, theme.dividerThickness),
                          theme.divider);
        // Drawn for the device's pixel ratio, so the glyph stays sharp on scaled screens.
        const QPixmap glyph = AppIcons::pixmap(MaterialIcon::phoneInTalk, 32, theme.primaryColor,
                                               painter->device()->devicePixelRatioF());
        painter->drawPixmap(area.left() + 24, area.top() + 20, glyph);
        const int x = area.left() + 80;
        painter->setFont(theme.textTheme.listSubtitle.font());
        painter->setPen(theme.textTheme.listSubtitle.color);
        if (group.members.empty()) {
            painter->drawText(QRect(x, area.top() + 38, area.right() - x - 12, 24),
                              Qt::AlignLeft | Qt::AlignVCenter,
                              uiText(QStringLiteral("label.placeholder.no_one_oncall")));
        } else {
            // The avatars advance by 24 + 4. With x at 80 they land at 80, 108 and 136, and the
            // oval for the rest at 164; a group of five members shows three avatars and "+ 2".
            int cx = x;
            const std::size_t shown = std::min<std::size_t>(3, group.members.size());
            for (std::size_t i = 0; i < shown; ++i) {
                painter->drawPixmap(cx, area.top() + 38,
                                    memberAvatar(group.members[i], painter->device()->devicePixelRatioF()));
                cx += kMemberAvatar + 4;
            }
            if (group.members.size() > 3) {
                painter->setBrush(theme.card);
                painter->drawEllipse(QRect(cx, area.top() + 38, 32, 24));
                painter->setPen(theme.textTheme.listSubtitle.color);
                painter->drawText(QRect(cx, area.top() + 38, 32, 24), Qt::AlignCenter,
                                  QStringLiteral("+ ") + QString::number(group.members.size() - 3));
            }
        }
        // The name's style is one size tall, so its descenders overhang its box onto the line
        // below (more so at a large desktop text size): drawn last and unclipped, they stay whole.
        const QFont title = theme.textTheme.listTitle.font();
        painter->setFont(title);
        painter->setPen(theme.textTheme.listTitle.color);
        // The name is elided to the width of its box, since TextDontClip would otherwise let a
        // long one run on past it. In a row 400 wide starting at 0, right() is 399 and the name
        // gets 399 - 80 - 12 = 307.
        painter->drawText(
            QRect(x, area.top() + 10, area.right() - x - 12, 24),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
            QFontMetrics(title).elidedText(isolatedText(group.name), Qt::ElideRight, area.right() - x - 12));
        painter->restore();
    }

private:
    // A member's avatar: initials and picture of the stored contact, looked up once per member;
    // the list redraws when an answer arrives.
    QPixmap memberAvatar(std::int64_t orvoId, qreal ratio) const {
        const auto found = m_members.find(orvoId);
        if (found == m_members.end()) {
            // The empty entry goes in before the look-up starts, so repaints that come while it is
            // pending, or after it found nobody, do not start another.
            m_members.emplace(orvoId, std::nullopt);
            runDetached(lookUp(orvoId), QStringLiteral("Looking up an on-call member failed"));
        }
        // After a first request `found` still equals end(), as inserting into a std::map leaves
        // its iterators valid. That paint therefore draws the avatar without a name, and the
        // update in lookUp brings the real one.
        const IndividualEntity* member =
            found != m_members.end() && found->second ? &*found->second : nullptr;
        // One widget draws all members, so name, picture and kind are set on each call, also when
        // they are empty; a skipped one would show what the previous member left behind.
        m_avatar->setName(member != nullptr ? std::optional(member->formattedName()) : std::nullopt);
        m_avatar->setImageAddress(member != nullptr ? avatarPictureAddress(member->avatar) : std::nullopt);
        m_avatar->setContactKind(OrvoContactType::user, std::nullopt, false);
        m_avatar->resize(kMemberAvatar, kMemberAvatar);
        // The pixmap has real device pixels: at a ratio of 2 it is 48 by 48, shown as 24 by 24.
        QPixmap drawn(QSize(kMemberAvatar, kMemberAvatar) * ratio);
        drawn.setDevicePixelRatio(ratio);
        // A new pixmap's content is undefined, so the parts the avatar leaves unpainted need
        // clearing first.
        drawn.fill(Qt::transparent);
        // Without the flag for the window background, the row's own tint shows through around the
        // avatar.
        m_avatar->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
        return drawn;
    }

    Task<> lookUp(std::int64_t orvoId) const {
        // A copy in the coroutine's own frame, because the view owns this delegate: once the view
        // is gone, m_view and m_members are gone too, and only this local pointer can still be
        // asked.
        const QPointer<QAbstractItemView> view = m_view;
        std::optional<IndividualEntity> member = co_await m_lookUp(orvoId);
        if (!view || !member) {
            co_return;
        }
        m_members[orvoId] = std::move(member);
        // The whole viewport is repainted, as the same member may stand in several visible rows.
        view->viewport()->update();
    }

    const OnCallGroupsModel& m_model;
    QPointer<QAbstractItemView> m_view;
    OnCallMemberLookup m_lookUp;
    std::unique_ptr<AppLabeledAvatar> m_avatar;
    // Mutable because the const paint fills it. A missing key means not asked yet; an empty value
    // means asked, with nothing to show so far. Entries stay for the delegate's lifetime.
    mutable std::map<std::int64_t, std::optional<IndividualEntity>> m_members;
};

// Keeps the header of the section scrolled under the top of a scroll area pinned there, a
// copy drawn over the list; the next section's header pushes it up as it arrives.
class StickyHeaders : public QObject {
public:
    // The headers must come in order from top to bottom and lie directly in the scrolled widget,
    // because place() compares their y() with the scroll position. The pinned copy is a child of
    // the viewport, so it does not move with the content.
    StickyHeaders(QScrollArea* scroll, std::vector<std::pair<QWidget*, QString>> headers)
        : QObject(scroll)
        , m_scroll(scroll)
        , m_headers(std::move(headers))
        , m_pinned(new OnCallSectionHeader(QString(), nullptr, scroll->viewport())) {
        m_pinned->setObjectName(QStringLiteral("pinnedSectionHeader"));
        // Clicks and wheel turns over the copy reach the list beneath it.
        m_pinned->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_pinned->hide();
        connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place(); });
        scroll->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A new width can rewrap rows and move the headers without any scrolling, so the scroll
        // bar's signal alone is not enough.
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) {
            place();
        }
        // The event is only observed; the base result lets it travel on to the viewport.
        return QObject::eventFilter(watched, event);
    }

private:
    // Pins the last header that has scrolled above the top edge. Take headers at 0 and 300 and a
    // copy 36 high: at scroll position 200 the next header is 100 away, so the copy sits at 0; at
    // 280 it is 20 away, and the copy slides up to 300 - 280 - 36 = -16.
    void place() {
        const int top = m_scroll->verticalScrollBar()->value();
        int current = -1;
        for (int i = 0; i < static_cast<int>(m_headers.size()); ++i) {
            // Strictly above: a header exactly at the edge is fully visible and needs no copy, so
            // nothing is pinned at position 0. The loop runs on, and the last match wins.
            if (m_headers[i].first->y() < top) {
                current = i;
            }
        }
        if (current < 0) {
            m_pinned->hide();
            return;
        }
        m_pinned->textLabel()->setText(m_headers[current].second);
        const int width = m_scroll->viewport()->width();
        // The copy's text may take more than one line at the list's width.
        const int height =
            m_pinned->hasHeightForWidth() ? m_pinned->heightForWidth(width) : m_pinned->sizeHint().height();
        int y = 0;
        if (current + 1 < static_cast<int>(m_headers.size())) {
            y = std::min(0, m_headers[current + 1].first->y() - top - height);
        }
        m_pinned->setGeometry(0, y, width, height);
        m_pinned->show();
        // The scrolled widget is a sibling in the viewport, so the copy has to be lifted above it.
        m_pinned->raise();
    }

    QScrollArea* m_scroll;
    std::vector<std::pair<QWidget*, QString>> m_headers;
    OnCallSectionHeader* m_pinned;
};

// Centres vertically only, by equal stretches above and below. The returned box has no parent; the
// caller must put it into a layout, which then takes it over.
QWidget* centred(QWidget* content) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->addStretch();
    column->addWidget(content);
    column->addStretch();
    return box;
}

} // namespace

// ---- my schedules

OnCallMySchedules::OnCallMySchedules(std::unique_ptr<MyOnCallsCubit> cubit, OnCallViewContext context,
                                     Navigator& navigator, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_cubit(std::move(cubit)) {
    setObjectName(QStringLiteral("OnCallMySchedules"));
    auto* body = new QWidget;
    m_host = new QVBoxLayout(body);
    m_host->setContentsMargins(0, 0, 0, 0);
    ScreenScaffold::Options frame;
    frame.body = body;
    frame.title = uiText(QStringLiteral("label.title.myOnCallSchedules"));
    frame.navigator = &navigator;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ScreenScaffold(frame));
    m_state = m_cubit->listen([this](const MyOnCallsState&) { render(); });
    // Shows what the cubit already holds, without waiting for its next change.
    render();
}

OnCallMySchedules::~OnCallMySchedules() {
    // The listener captures this widget, so it is cut off first; a state change while the cubit is
    // being retired can then no longer reach render().
    m_state.cancel();
    retire(std::move(m_cubit));
}

// Gives row backgrounds in a cycle of six. From the initial count of 1: 1 gives 0xCFECFF, 2 gives
// 0xDAF6F4, 3 gives 0xF9EDD8, 4 gives 0xDAF6F4, 5 gives 0xCFECFF, 6 gives 0xDAF6F4. The even test
// comes first, so 6 never reaches the test for 3. The count runs on across renders, so a row's
// colour can change when the list is rebuilt.
QColor OnCallMySchedules::nextColor() {
    const int c = m_colorCounter++;
    if (c % 2 == 0) {
        return QColor::fromRgb(0xDAF6F4);
    }
    return c % 3 == 0 ? QColor::fromRgb(0xF9EDD8) : QColor::fromRgb(0xCFECFF);
}

void OnCallMySchedules::render() {
    // The content is rebuilt whole on each state change. Deletion is deferred so that a handler of
    // the old content still on the stack can finish, and both paths below set m_content anew.
    if (m_content != nullptr) {
        m_host->removeWidget(m_content);
        m_content->deleteLater();
    }
    const MyOnCallsState& state = m_cubit->state();
    if (state.todayEvents.empty() && state.tomorrowEvents.empty()) {
        m_content = new OnCallEmptyPlaceholder;
        m_host->addWidget(m_content);
        return;
    }
    const QDateTime today = Clock::now();
    const QDateTime tomorrow = today.addSecs(24 * 60 * 60);
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    std::vector<std::pair<QWidget*, QString>> headers;
    QFont nameFont = currentTheme().textTheme.listTitle.font();
    setLogicalPixelSize(nameFont, 20);
    const auto section = [&](const std::vector<MyOnCallScheduleEvent>& events, const QString& key,
                             const QDateTime& day) {
        // A day without events gets neither header nor rows; the placeholder above appears only
        // when both days are empty.
        if (events.empty()) {
            return;
        }
        const QString title =
            uiText(key, {{QStringLiteral("date"), DateTimeUtil::formatFullDateWith2Commas(day)}});
        auto* header = new OnCallSectionHeader(title);
        column->addWidget(header);
        headers.emplace_back(header, title);
        for (const MyOnCallScheduleEvent& event : events) {
            // A copy, so appending the backups leaves the cubit's state untouched. One row follows
            // per member, primaries first: two primaries and one backup give three rows with the
            // same times.
            QList<qint64> members = event.primaryMembers;
            members.append(event.backupMembers);
            for (const qint64 member : members) {
                OnCallScheduleItem::Row row;
                row.memberOrvoId = member;
                row.start = event.date;
                row.end = event.getEndDate();
                row.startTime = event.startTime;
                row.endTime = event.endTime;
                row.note = OnCallUtils::memberNote(event.notes, member);
                row.background = nextColor();
                row.nameFont = nameFont;
                auto* item = new OnCallScheduleItem(std::move(row), m_context);
                item->member()->nameLabel()->setStyleSheet(QStringLiteral("color: #1A5F93;"));
                column->addWidget(item);
            }
        }
    };
    section(state.todayEvents, QStringLiteral("label.section.today_oncall_groups"), today);
    section(state.tomorrowEvents, QStringLiteral("label.section.tomorrow_oncall_groups"), tomorrow);
    // Takes up the spare height, so a short list stays packed at the top of the resizable scroll
    // area.
    column->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(list);
    // The scroll area is its parent, so it goes away together with this content at the next
    // render.
    new StickyHeaders(scroll, std::move(headers));
    m_content = scroll;
    m_host->addWidget(scroll);
}

// ---- the on-call tab

int OnCallGroupsModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, so a valid parent yields 0.
    return parent.isValid() ? 0 : static_cast<int>(m_groups.size());
}

QVariant OnCallGroupsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    // The delegate reads the whole group through group(); the name given here serves the view's
    // standard functions, such as keyboard search.
    return role == Qt::DisplayRole ? QVariant(group(index.row()).name) : QVariant();
}

void OnCallGroupsModel::setGroups(std::vector<OnCallGroupEntity> groups) {
    // A short list (groups of one organisation): replaced whole.
    beginResetModel();
    // The selected id is left alone, so a group that is still listed keeps its highlight after the
    // reset.
    m_groups = std::move(groups);
    endResetModel();
}

void OnCallGroupsModel::setSelectedId(std::optional<std::int64_t> id) {
    m_selected = id;
    // All rows are reported, as both the old and the new selection need repainting. With no rows
    // there is no valid index range to report.
    if (!m_groups.empty()) {
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
    }
}

OnCallGroups::OnCallGroups(Navigator& navigator, Options options, std::unique_ptr<OnCallsSearchCubit> cubit,
                           QWidget* parent)
    : QWidget(parent)
    , m_navigator(navigator)
    , m_options(std::move(options))
    , m_cubit(std::move(cubit)) {
    setObjectName(QStringLiteral("OnCallGroups"));
    auto* leading = new QWidget;
    auto* column = new QVBoxLayout(leading);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(16, 8, 8, 8);
    auto* title = new QLabel(uiText(QStringLiteral("cta.oncall")));
    title->setFont(currentTheme().textTheme.screenTitle.font());
    titleRow->addWidget(title, 1);
    auto* mine = new QToolButton;
    mine->setObjectName(QStringLiteral("OnCallMySchedulesButton"));
    followThemedIcon(mine, MaterialIcon::phoneInTalk, 24,
                     [](const AppThemeData& theme) { return theme.appBarActionIcon; });
    mine->setToolTip(uiText(QStringLiteral("label.title.myOnCallSchedules")));
    connect(mine, &QToolButton::clicked, this, [this] {
        // A missing callback counts as no user, and without a user the button does nothing.
        const std::optional<std::int64_t> user =
            m_options.sessionUserOrvoId ? m_options.sessionUserOrvoId() : std::nullopt;
        if (user) {
            NavigatorUtils::push(m_navigator, routes::kOnCallMySchedules);
        }
    });
    m_mine = mine;
    titleRow->addWidget(mine);
    column->addLayout(titleRow);
    m_search = new SearchToolbar(leading);
    m_search->setHint(uiText(QStringLiteral("label.placeholder.search")));
    m_search->onChanged = [this](const QString& text) {
        // Stored before the search starts, because renderList uses the term to choose and word the
        // empty-result page.
        m_term = text;
        select(std::nullopt);
        m_cubit->search(text);
    };
    // Moving the cursor or the selection in the field clears the picked group as typing does.
    connect(m_search->field(), &QPlainTextEdit::cursorPositionChanged, this,
            [this] { select(std::nullopt); });
    connect(m_search->field(), &QPlainTextEdit::selectionChanged, this, [this] { select(std::nullopt); });
    column->addWidget(m_search);
    column->addWidget(new OnCallSectionHeader(uiText(QStringLiteral("label.oncall_groups"))));
    column->addWidget(new OnCallSectionHeader(
        uiText(QStringLiteral("label.section.today_oncall_groups"),
               {{QStringLiteral("date"), DateTimeUtil::formatFullDateWith2Commas(Clock::now())}})));
    auto* listArea = new QWidget(leading);
    m_listStack = new QStackedLayout(listArea);
    m_model = new OnCallGroupsModel(this);
    m_list = new QListView(listArea);
    m_list->setObjectName(QStringLiteral("OnCallGroupsList"));
    m_list->setModel(m_model);
    // The view does not take ownership of a delegate set on it; this one is deleted with the list
    // because the list is its parent.
    m_list->setItemDelegate(
        new OnCallGroupDelegate(*m_model, m_list, m_options.details.members.lookUpMember));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_listStack->addWidget(m_list);
    auto* busy = new QProgressBar;
    // Equal bounds of 0 turn the bar into a busy indicator without a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(120);
    m_loading = centred(busy);
    m_listStack->addWidget(m_loading);
    column->addWidget(listArea, 1);
    // select takes its group by value, so the details get a copy that a later reset of the model
    // cannot pull away.
    connect(m_list, &QListView::clicked, this,
            [this](const QModelIndex& index) { select(m_model->group(index.row())); });

    auto* trailing = new QWidget;
    m_detailsHost = new QVBoxLayout(trailing);
    m_detailsHost->setContentsMargins(0, 0, 0, 0);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AdaptiveLayout(leading, trailing));
    m_state = m_cubit->listen([this](const OncallsSearchState&) { renderList(); });
    // m_details is still null here, which lets this call past the early return in select and puts
    // the placeholder in place.
    select(std::nullopt);
    m_cubit->search(QString());
    // Picks the page for the state as it stands now; later changes come through the listener.
    renderList();
}

OnCallGroups::~OnCallGroups() {
    // As in the schedules screen, the listener goes first, since renderList touches widgets and
    // members that are about to be destroyed.
    m_state.cancel();
    retire(std::move(m_cubit));
}

void OnCallGroups::renderList() {
    const OncallsSearchState& state = m_cubit->state();
    // The old page is dropped each time, because its message has the former search term worked
    // into it.
    if (m_emptySearch != nullptr) {
        m_listStack->removeWidget(m_emptySearch);
        m_emptySearch->deleteLater();
        m_emptySearch = nullptr;
    }
    // Only a finished search for a non-empty term earns this page. An empty result without a term
    // falls through to the list, which then has no rows. The model is not touched on this path and
    // keeps its former groups behind the page.
    if (state.onCallGroups.empty() && !m_term.isEmpty() && state.status == StateStatus::success) {
        EmptyPlaceholder::Options empty;
        empty.title = uiText(QStringLiteral("message.oncall.empty_search.title"));
        empty.message = uiText(QStringLiteral("message.oncall.empty_search.message"),
                               {{QStringLiteral("value"), m_term}});
        m_emptySearch = centred(new EmptyPlaceholder(std::move(empty)));
        // The page has to be in the stack before it can be made the current one.
        m_listStack->addWidget(m_emptySearch);
        m_listStack->setCurrentWidget(m_emptySearch);
        return;
    }
    // Any status but success shows the busy indicator and likewise leaves the model's rows as they
    // were.
    if (state.status != StateStatus::success) {
        m_listStack->setCurrentWidget(m_loading);
        return;
    }
    m_model->setGroups(state.onCallGroups);
    m_listStack->setCurrentWidget(m_list);
}

void OnCallGroups::select(std::optional<OnCallGroupEntity> group) {
    const std::optional<std::int64_t> id = group ? std::optional(group->orvoId) : std::nullopt;
    // Picking the shown group again, or clearing an already empty selection at each keystroke,
    // keeps the current widget and whatever state it holds. The null check is for the first call,
    // when both ids are unset but nothing is shown yet.
    if (m_details != nullptr && id == m_model->selectedId()) {
        return;
    }
    m_model->setSelectedId(id);
    if (m_details != nullptr) {
        m_detailsHost->removeWidget(m_details);
        // Deferred, so that a signal from within the old details can still unwind before they are
        // deleted.
        m_details->deleteLater();
    }
    if (group) {
        m_details = new OnCallDetails(*group, m_navigator, m_options.details);
    } else {
        EmptyPlaceholder::Options empty;
        empty.title = uiText(QStringLiteral("message.oncall.no_schedule_selected"));
        m_details = centred(new EmptyPlaceholder(std::move(empty)));
    }
    m_detailsHost->addWidget(m_details);
}

} // namespace orvo
