/*
 * Shows the hits of a search as a scrolling column of sections, one per kind of hit, whose headers
 * stay in sight while their rows pass underneath. A new state of the search cubit goes through the
 * list's render(), which turns the hits into rows and hands each section its rows, the expanded
 * section and the height it may use. Presses travel the other way, from a section's event filter
 * through its callbacks to the list, which opens a contact or conversation or changes the expanded
 * section in the cubit; that change comes back as a new state. Scrolling only moves the headers.
 */
#include "features/chat_list/search/general_search_list.h"

#include "ui/widgets/avatar.h"
#include "ui/widgets/avatar_picture_source.h"

#include "domain/ui/en_messages.h"
#include "features/chat_list/search/general_search_cubit.h"
#include "features/chat_list/search/highlight_text.h"
#include "features/chat_list/widgets/chat_list_item.h"
#include "foundation/i18n/translations.h"
#include "foundation/utils/string_utils.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/count_popups.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace orvo {

namespace {

// Without a Translations instance the key itself is shown, so the widgets can also be built
// without translations loaded.
QString generalSearchListTranslated(const QString& key, const QMap<QString, QString>& params = {}) {
    if (!Translations::hasInstance()) {
        return key;
    }
    return params.isEmpty() ? Translations::instance()->tr(key) : Translations::instance()->tr(key, params);
}

QString pluralText(const QString& key, int count) {
    return Translations::hasInstance() ? Translations::instance()->plural(key, count)
                                       : QString::number(count);
}

// The formatted time may contain a line break; here it has to fit on a single line at the row's
// edge.
QString relative(const QDateTime& at) {
    QString text = formatRelativeTime(at.toLocalTime(), QDateTime::currentDateTime());
    return text.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// "label.subject" counted: "-1" with the subject, "-0" without one.
QString generalSearchListSubjectLine(const std::optional<QString>& subject) {
    if (subject && !subject->isEmpty()) {
        return generalSearchListTranslated(QStringLiteral("label.subject-1"),
                                           {{QStringLiteral("value"), *subject}});
    }
    return generalSearchListTranslated(QStringLiteral("label.subject-0"));
}

bool isGroupKind(OrvoContactType type) {
    return type == OrvoContactType::organizationGroup || type == OrvoContactType::messagingGroup ||
           type == OrvoContactType::onCallGroup || type == OrvoContactType::roleGroup;
}

QString sectionTitle(SearchSection section) {
    switch (section) {
    case SearchSection::conversationContacts:
        return generalSearchListTranslated(QStringLiteral("label.search.section_participants"));
    case SearchSection::subjects:
        return generalSearchListTranslated(QStringLiteral("label.search.section_subjects"));
    case SearchSection::messages:
        return generalSearchListTranslated(QStringLiteral("label.search.section_messages"));
    case SearchSection::contacts:
        return generalSearchListTranslated(QStringLiteral("label.search.section_contacts"));
    }
    return {};
}

// Builds the row shared by the participant, subject and message sections. Exactly one of title and
// subtitle is highlighted: the name for participant hits, the subject otherwise. Conversations
// that are neither with a user nor with one of the group kinds get a row that is not shown.
SearchRow conversationRow(const ConversationView& view, ContactsNameOrder order, const QString& term,
                          bool highlightName) {
    SearchRow row;
    row.shown = view.contactType == OrvoContactType::user || isGroupKind(view.contactType);
    row.title = view.formatName(order);
    row.subtitle = generalSearchListSubjectLine(view.subject);
    row.highlightTitle = highlightName;
    row.highlightSubtitle = !highlightName;
    row.term = term;
    row.time = relative(view.lastUpdatedAt);
    // The initials come from the name without the display order, so changing that order alters the
    // title but not what the avatar is given.
    row.initialsName = view.formattedName();
    row.contactType = view.contactType;
    row.presence = view.contact.presenceStatus;
    if (view.contactType == OrvoContactType::user) {
        row.pictureAddress = avatarPictureAddress(view.contact.avatar);
    }
    row.conversation = view;
    return row;
}

} // namespace

// The model is a flat list, and by Qt's convention a valid parent, meaning one of its rows, has no
// children.
int SearchRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant SearchRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    // Only the title is offered through a role. The delegate needs the entire row and takes it
    // from the model directly, which is why it casts the model to this class.
    const SearchRow& r = m_rows[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) {
        return r.title;
    }
    return {};
}

void SearchRowsModel::setRows(std::vector<SearchRow> rows) {
    // A full reset: the view forgets what it knew about single rows, so
    // GeneralSearchSection::render sets hiding and height again afterwards.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// Rows with a message have a third line and are 16 pixels taller. The section adds up these hints
// to fix its list's height, so a change here also moves the sections below.
QSize SearchRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const SearchRowsModel*>(index.model());
    const bool message = model != nullptr && model->row(index.row()).message.has_value();
    return {option.rect.width(), message ? kRowHeight + 16 : kRowHeight};
}

void SearchRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const auto* model = qobject_cast<const SearchRowsModel*>(index.model());
    if (model == nullptr) {
        return;
    }
    const SearchRow& r = model->row(index.row());
    const AppThemeData& theme = currentTheme();
    const AppTextTheme& text = theme.textTheme;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect rect = option.rect;
    int x = rect.left() + 8;
    // A row that cannot be pressed, such as a message whose conversation view has not arrived, has
    // no avatar, and its text starts at the left margin. Contact rows have one in either case.
    if (r.pressable || r.kind == SearchRow::Kind::contact) {
        const ContactAvatarContent content = contactAvatarContent(r.contactType);
        // Asking the source for a picture it lacks starts its load; the list repaints on its arrival.
        AvatarPictureSource* source = AvatarPictureSource::installed();
        const QImage picture =
            r.pictureAddress && source != nullptr ? source->picture(*r.pictureAddress) : QImage();
        ChatListItemPainter::paintAvatar(
            *painter, QPoint(x, rect.top() + 12), r.initialsName, content.glyph, false,
            content.labelKey ? std::optional(generalSearchListTranslated(*content.labelKey)) : std::nullopt,
            content.labelColor, r.contactType == OrvoContactType::user, r.presence, picture);
        x += 52;
    }
    const int right = rect.right() - 8;
    // The time is measured in the font it is drawn with, so the font has to be set before the
    // width is taken; the title then gets what is left.
    QFont timeFont = text.footnote.font();
    timeFont.setPixelSize(10);
    painter->setFont(timeFont);
    painter->setPen(text.footnote.color);
    const int timeWidth = painter->fontMetrics().horizontalAdvance(r.time);
    painter->drawText(QRect(right - timeWidth, rect.top() + 8, timeWidth, 14),
                      Qt::AlignRight | Qt::AlignVCenter, r.time);
    // Draws one line in a box 20 pixels high. It captures x by reference and so uses the position
    // after any shift for the avatar. Callers pass tops of 10, 32 and 54, which leaves 2 pixels
    // between lines.
    const auto line = [&](const QString& value, bool highlight, const QFont& font, const QColor& color,
                          int top, int width) {
        painter->setFont(font);
        const QRectF box(x, top, width, 20);
        if (highlight) {
            HighlightText::paint(*painter, box, value, r.term, color);
        } else {
            painter->setPen(color);
            // Lines are set tighter than their fonts (the title's style is one size tall):
            // unclipped, glyphs overhanging the box (descenders, a comma's tail) show whole.
            painter->drawText(
                box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                painter->fontMetrics().elidedText(value, Qt::ElideRight, static_cast<int>(width)));
        }
    };
    // Only the title shares its line with the time. In a row 400 wide starting at 0, right is 391
    // and x is 60 after the avatar; a time 50 wide leaves the title 273, while the lines below get
    // 331. The lower bound of 0 covers rows narrower than that.
    const int width = std::max(0, right - timeWidth - 8 - x);
    line(r.highlightTitle ? r.title : StringUtils::overflow(r.title), r.highlightTitle, text.listTitle.font(),
         text.listTitle.color, rect.top() + 10, width);
    line(r.subtitle, r.highlightSubtitle, text.listSubtitle.font(), text.listSubtitle.color, rect.top() + 32,
         std::max(0, right - x));
    if (r.message) {
        line(*r.message, true, text.listSubtitle.font(), text.listSubtitle.color, rect.top() + 54,
             std::max(0, right - x));
    }
    painter->setPen(theme.divider);
    painter->drawLine(rect.left() + 8, rect.bottom(), rect.right(), rect.bottom());
    painter->restore();
}

GeneralSearchSection::GeneralSearchSection(SearchSection section, QString title, QWidget* parent)
    : QWidget(parent)
    , m_section(section) {
    setObjectName(QStringLiteral("searchSection_") + QString::number(static_cast<int>(section)));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new QWidget;
    m_header->setObjectName(QStringLiteral("searchSectionHeader"));
    m_header->setFixedHeight(46);
    // Lets a plain QWidget paint the background from its stylesheet. The header needs a fill of
    // its own because rows scroll beneath it.
    m_header->setAttribute(Qt::WA_StyledBackground);
    m_header->setStyleSheet(QStringLiteral("#searchSectionHeader { background: %1; }")
                                .arg(currentTheme().card.name(QColor::HexArgb)));
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(8, 0, 8, 0);
    m_title = new QLabel(title);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_ring = new ProgressRing(12);
    m_ring->setFixedSize(12, 12);
    m_countLabel = new QLabel;
    m_countLabel->setObjectName(QStringLiteral("searchSectionCount"));
    m_chevron = new QLabel;
    m_chevron->setFixedSize(24, 24);
    row->addWidget(m_title);
    row->addSpacing(8);
    row->addWidget(m_ring);
    row->addStretch(1);
    row->addWidget(m_countLabel);
    row->addWidget(m_chevron);
    // The header is a plain widget without a click signal, so its mouse releases are taken in
    // eventFilter.
    m_header->installEventFilter(this);

    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("searchSectionList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_model = new SearchRowsModel(m_list);
    m_list->setItemDelegate(new SearchRowDelegate(m_list));
    m_list->setModel(m_model);
    // In an item view the mouse events go to the viewport, so the filter has to sit there and not
    // on the list.
    m_list->viewport()->installEventFilter(this);
    AvatarPictureSource::repaintOnReady(m_list->viewport());
    // The header is placed by hand over the section's top, so that it can stay in sight
    // while the rows scroll under it; the layout keeps its room.
    m_header->setParent(this);
    // Must equal the header's fixed height; with less, the header would cover the top of the first
    // row while nothing is scrolled.
    column->addSpacing(46);
    column->addWidget(m_list);
}

void GeneralSearchSection::setStickyOffset(int offset) {
    if (offset != m_stickyOffset) {
        // Stored as given and limited only when the header is placed, so a section that grows
        // later can still use the full offset.
        m_stickyOffset = offset;
        placeHeader();
    }
}

void GeneralSearchSection::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeHeader();
}

void GeneralSearchSection::placeHeader() {
    // Keeps the header inside its section: with a section 200 high and a header of 46, an offset
    // of 180 becomes 154, and the header leaves the screen together with the last rows. The inner
    // maximum keeps the upper limit from falling below 0, which std::clamp does not allow.
    const int top = std::clamp(m_stickyOffset, 0, std::max(0, height() - m_header->height()));
    m_header->setGeometry(0, top, width(), m_header->height());
    // The header and the list are siblings and overlap once rows scroll, so the header has to be
    // on top.
    m_header->raise();
}

void GeneralSearchSection::render(std::vector<SearchRow> rows, std::optional<SearchSection> expanded,
                                  bool loading, int maxHeight) {
    // The header follows the theme of the moment.
    m_header->setStyleSheet(QStringLiteral("#searchSectionHeader { background: %1; } QLabel { color: %2; }")
                                .arg(currentTheme().card.name(QColor::HexArgb),
                                     currentTheme().textTheme.listTitle.color.name(QColor::HexArgb)));
    const int count = static_cast<int>(rows.size());
    // A negative m_count means that nothing has been rendered yet, so the first set of rows does
    // not count as a change and collapses nothing.
    const bool countChanged = m_count >= 0 && count != m_count;
    m_count = count;
    m_ring->setVisible(loading);
    m_countLabel->setText(pluralText(QStringLiteral("label.search.results"), count));
    const QColor countColor = count == 0 ? currentTheme().hintColor : currentTheme().primaryColor;
    m_countLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(countColor.name()));
    // Comparing an empty optional with a value gives false, so with nothing expanded both flags
    // are false and the section shows its collapsed rows.
    const bool isExpanded = expanded == m_section;
    const bool otherExpanded = expanded && !isExpanded;
    // The chevron is there only if expanding would reveal more rows, the same condition under
    // which a press on the header has an effect.
    if (count > kCollapsedCount) {
        m_chevron->setPixmap(
            AppIcons::pixmap(isExpanded ? 0xE5DB /* arrow_downward */ : 0xE5CC /* chevron_right */, 24,
                             currentTheme().primaryColor, devicePixelRatioF()));
        m_chevron->show();
    } else {
        m_chevron->clear();
        m_chevron->hide();
    }
    m_model->setRows(std::move(rows));
    // All rows when this section is expanded, none when another one is, otherwise the first few.
    // The limit counts positions and not visible rows: with a limit of 3 and row 1 not shown, only
    // rows 0 and 2 appear.
    const int limit = isExpanded ? count : (otherExpanded ? 0 : std::min(count, kCollapsedCount));
    int height = 0;
    for (int i = 0; i < count; ++i) {
        const bool hidden = i >= limit || !m_model->row(i).shown;
        // Set for every row in both directions, so the result does not depend on what was hidden
        // before.
        m_list->setRowHidden(i, hidden);
        if (!hidden) {
            height += m_list->sizeHintForRow(i);
        }
    }
    if (isExpanded) {
        // An expanded list gets at most the room less 50, enough for the 46 of its header: room
        // for 600 gives at most 550, and further rows scroll inside the list. Collapsed lists are
        // as high as their rows and need no scroll bar.
        height = std::min(height, std::max(0, maxHeight - 50));
        m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    } else {
        m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    m_list->setFixedHeight(height);
    m_list->setVisible(count > 0 && height > 0);
    if (countChanged && onCollapseExpand) {
        // A different count collapses whatever is expanded, after this frame.
        QTimer::singleShot(0, this, [this] {
            if (onCollapseExpand) {
                onCollapseExpand(std::nullopt);
            }
        });
    }
}

// Counts the rows not hidden in the list, or 0 when the list itself is hidden. isVisibleTo asks
// relative to this section, so the answer also holds while the section or its window is not on
// screen.
int GeneralSearchSection::visibleRows() const {
    if (!m_list->isVisible() && !m_list->isVisibleTo(const_cast<GeneralSearchSection*>(this))) {
        return 0;
    }
    int shown = 0;
    for (int i = 0; i < m_model->rowCount(); ++i) {
        shown += m_list->isRowHidden(i) ? 0 : 1;
    }
    return m_list->isVisibleTo(const_cast<GeneralSearchSection*>(this)) ? shown : 0;
}

// Relative to the section as well, since isVisible would be false whenever a parent is hidden.
bool GeneralSearchSection::showsChevron() const {
    return m_chevron->isVisibleTo(const_cast<GeneralSearchSection*>(this));
}

bool GeneralSearchSection::isLoadingShown() const {
    return m_ring->isVisibleTo(const_cast<GeneralSearchSection*>(this));
}

bool GeneralSearchSection::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_header && event->type() == QEvent::MouseButtonRelease) {
        // The section always reports itself, even when it is already expanded; the list decides
        // whether that means expanding or collapsing.
        if (m_count > kCollapsedCount && onCollapseExpand) {
            onCollapseExpand(m_section);
        }
        return true;
    }
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The position is in viewport coordinates, as indexAt expects. A release below the last
        // row gives an invalid index and opens nothing.
        const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
        if (index.isValid() && onPressed) {
            const SearchRow& row = m_model->row(index.row());
            if (row.pressable) {
                onPressed(row);
            }
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Builds the four sections once; later states only refill, show or hide them. The cubit is kept by
// reference and has to outlive this widget.
GeneralSearchList::GeneralSearchList(GeneralSearchCubit& cubit, Options options, QWidget* parent)
    : QWidget(parent)
    , m_cubit(cubit)
    , m_options(std::move(options)) {
    setObjectName(QStringLiteral("GeneralSearchList"));
    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(0, 0, 0, 80);
    m_column->setSpacing(0);
    // This order is the order on screen, whatever the order of the sections in the search
    // settings.
    for (SearchSection s : {SearchSection::conversationContacts, SearchSection::subjects,
                            SearchSection::messages, SearchSection::contacts}) {
        auto* section = new GeneralSearchSection(s, sectionTitle(s));
        section->onCollapseExpand = [this](std::optional<SearchSection> which) { collapseExpand(which); };
        section->onPressed = [this](const SearchRow& row) {
            if (row.kind == SearchRow::Kind::contact) {
                if (row.contact && m_options.openContact) {
                    m_options.openContact(*row.contact);
                }
            } else if (row.conversation && m_options.openConversation) {
                // Only message rows carry a chatMessage; for participant and subject rows it is
                // empty, and the conversation is opened without a particular message.
                m_options.openConversation(*row.conversation, row.chatMessage);
            }
        };
        m_sections.push_back(section);
        m_column->addWidget(section);
        // A section can move without any scrolling when one above it grows or shrinks, so its
        // moves and resizes are watched to keep the headers in place.
        section->installEventFilter(this);
    }
    m_column->addStretch(1);
    m_scroll->setWidget(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { updateStickyHeaders(); });
    // Comes after the sections are built, because render walks through them. The call below then
    // draws the state the cubit already holds.
    m_state = cubit.listen([this](const GeneralSearchState& state) { render(state); });
    render(cubit.state());
}

GeneralSearchSection* GeneralSearchList::section(SearchSection which) const {
    for (GeneralSearchSection* s : m_sections) {
        if (s->section() == which) {
            return s;
        }
    }
    return nullptr;
}

void GeneralSearchList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The height an expanded section may take depends on the height of this widget, so a resize
    // has to go through a full render.
    render(m_cubit.state());
}

bool GeneralSearchList::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        std::find(m_sections.begin(), m_sections.end(), watched) != m_sections.end()) {
        updateStickyHeaders();
    }
    return QWidget::eventFilter(watched, event);
}

void GeneralSearchList::updateStickyHeaders() {
    const int scrolled = m_scroll->verticalScrollBar()->value();
    for (GeneralSearchSection* s : m_sections) {
        // The offset is how far the section's top lies above the visible area. Scrolled to 300, a
        // section at 200 gets 100, which puts its header at the top edge, while one at 400 gets 0
        // and keeps its header in its own place.
        s->setStickyOffset(std::max(0, scrolled - s->y()));
    }
}

// Makes one row for each hit, also for hits whose conversation view has not arrived, so the number
// in the header matches the number of hits. When the views come in, the cubit emits again and the
// rows are rebuilt with them.
std::vector<SearchRow> GeneralSearchList::rowsOf(SearchSection which, const GeneralSearchState& state) const {
    const ContactsNameOrder order =
        m_options.nameOrder ? m_options.nameOrder() : ContactsNameOrder::lastNameFirstName;
    std::vector<SearchRow> rows;
    switch (which) {
    case SearchSection::conversationContacts:
        for (const ParticipantHit& hit : state.resultsByConversationContacts) {
            const auto view = state.getConversationView(hit.conversationUuid);
            SearchRow row = view ? conversationRow(*view, order, state.search, true) : SearchRow{};
            // Without a view there is no name or subject to show, so the row stays in the model
            // but hidden. Message hits below are treated differently, as they have a text of their
            // own.
            row.shown = row.shown && view.has_value();
            rows.push_back(std::move(row));
        }
        break;
    case SearchSection::subjects:
        for (const SubjectHit& hit : state.resultsBySubject) {
            const auto view = state.getConversationView(hit.conversationUuid);
            SearchRow row = view ? conversationRow(*view, order, state.search, false) : SearchRow{};
            row.shown = row.shown && view.has_value();
            rows.push_back(std::move(row));
        }
        break;
    case SearchSection::messages:
        for (const MessageHit& hit : state.resultsByMessage) {
            const auto view = state.getConversationView(hit.conversationUuid);
            SearchRow row;
            if (view) {
                row = conversationRow(*view, order, state.search, false);
                // The match is in the message text, which is always drawn highlighted, so neither
                // the name nor the subject is marked in this section.
                row.highlightSubtitle = false;
            } else {
                // Until the view arrives: the conversation's uuid, not pressable.
                row.title = hit.conversationUuid;
                row.pressable = false;
            }
            row.kind = SearchRow::Kind::message;
            row.message = hit.item.text;
            row.term = state.search;
            row.chatMessage = hit.item;
            // Replaces the conversation's last update, set by conversationRow, with the time of
            // this message: when the server received it or, if that is absent, when the device
            // did.
            row.time = relative(hit.item.serverReceivedAt.value_or(hit.item.deviceReceivedAt));
            rows.push_back(std::move(row));
        }
        break;
    case SearchSection::contacts:
        for (const ContactHit& hit : state.resultsByContacts) {
            SearchRow row;
            row.kind = SearchRow::Kind::contact;
            row.title = hit.item.formatName(order);
            row.highlightTitle = true;
            row.subtitle = hit.item.profession.value_or(QString());
            row.term = state.search;
            row.initialsName = hit.item.formattedName();
            row.presence = hit.item.presenceStatus;
            row.pictureAddress = avatarPictureAddress(hit.item.avatar);
            row.contact = hit.item;
            rows.push_back(std::move(row));
        }
        break;
    }
    return rows;
}

void GeneralSearchList::render(const GeneralSearchState& state) {
    // The height of this widget and not of the scrolled content, so an expanded section fits on
    // the screen as a whole.
    const int room = std::max(0, height());
    for (GeneralSearchSection* s : m_sections) {
        std::vector<SearchRow> rows = rowsOf(s->section(), state);
        bool shown = state.searches(s->section());
        // With the option set, the contacts section disappears when it has no hits; the other
        // sections stay visible with a count of 0.
        if (s->section() == SearchSection::contacts && rows.empty() && m_options.hideEmptyContacts) {
            shown = false;
        }
        s->setVisible(shown);
        s->render(std::move(rows), state.expandedSection, state.status == StateStatus::request, room);
    }
    // Only the expanded section scrolls; the list itself does not.
    m_scroll->setVerticalScrollBarPolicy(state.expandedSection ? Qt::ScrollBarAlwaysOff
                                                               : Qt::ScrollBarAsNeeded);
}

// Handles presses on a header as well as the collapse a section asks for when its count changes,
// for which the optional is empty. Pressing the expanded section's header collapses it; pressing
// another one switches over directly.
void GeneralSearchList::collapseExpand(std::optional<SearchSection> which) {
    if (!which || m_cubit.state().expandedSection == which) {
        m_cubit.setExpandedSection(std::nullopt);
        return;
    }
    m_cubit.setExpandedSection(which);
    // Expanding one section empties the others, which shifts positions. The scroll waits for the
    // next pass of the event loop, when the layout has had a chance to settle, and then brings the
    // section's top to the top edge.
    QTimer::singleShot(0, this, [this, which] {
        if (GeneralSearchSection* s = section(*which)) {
            m_scroll->verticalScrollBar()->setValue(s->y());
        }
    });
}

} // namespace orvo
