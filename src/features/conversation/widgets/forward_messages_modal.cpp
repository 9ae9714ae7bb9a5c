/*
 * Shows the messages about to be forwarded above a list of conversations to choose as targets,
 * then starts the forward. The chosen targets live in the selection cubit: a click on a row goes
 * there, and the state change comes back through the subscription to render(), which updates the
 * button, the ticks and the preview. Senders, files and search results arrive from detached
 * coroutines that can outlast the widget, so they test a QPointer after waiting. List rows and
 * m_views share one order, set by fill(). The screen closes by removing its own route from the
 * navigator.
 */
#include "features/conversation/widgets/forward_messages_modal.h"

#include "features/chat_list/widgets/chat_list_item.h"
#include "features/conversation/chat_room_selection_cubit.h"
#include "features/conversation/widgets/message_bubble.h"
#include "features/conversation/widgets/message_bubble_view.h"
#include "foundation/async/detached.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/search_bars.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/app_theme_data.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/interaction.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace orvo {

namespace {

// A target's row as the conversation chooser shows it: the name, the subject, and the last
// message when there is one.
QString rowText(const ConversationView& view, ContactsNameOrder order) {
    QString text =
        view.formatName(order) + QLatin1Char('\n') + uiSubjectLine(view.subject.value_or(QString()));
    // simplified() turns line feeds and runs of spaces into single spaces, so "Hi\n  there"
    // becomes "Hi there" and the last message takes one line of the row's text.
    const QString last = view.lastMessage.text.simplified();
    if (!last.isEmpty()) {
        text += QLatin1Char('\n') + last;
    }
    return text;
}

// A target drawn as the conversation list draws its rows in selection mode: avatar, name,
// subject, last message and time, with the row's check box ticked while it is a target.
class ForwardTargetDelegate : public QStyledItemDelegate {
public:
    // Both arguments are kept by reference, so the delegate sees each new m_views and each new
    // selection without being told. They must stay alive for as long as rows are painted.
    ForwardTargetDelegate(const std::vector<ConversationView>& views, const ChatRoomSelectionCubit& selection,
                          QObject* parent)
        : QStyledItemDelegate(parent)
        , m_views(views)
        , m_selection(selection) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), ChatListItemPainter::kRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The list and m_views are not replaced in one step: fill() sets the views first and
        // clears the rows after. A row past the end of the new views is left unpainted.
        if (index.row() < 0 || index.row() >= static_cast<int>(m_views.size())) {
            return;
        }
        const ConversationView& view = m_views[static_cast<std::size_t>(index.row())];
        // The content is built anew at each paint from the view, the name order, the time and the
        // theme. Nothing is read from the list item, so a changed item text or check state does
        // not alter what is drawn.
        const ChatListItemContent content =
            ChatListItemContent::build(view, false, m_selection.state().displayNameOrder,
                                       QDateTime::currentDateTime(), std::nullopt, currentTheme().isDark());
        ChatListItemPainter::paint(*painter, option.rect, content, true,
                                   m_selection.state().conversationIdList.contains(view.uuid), true, false);
    }

private:
    const std::vector<ConversationView>& m_views;
    const ChatRoomSelectionCubit& m_selection;
};

// The header's forward button: a text button in the primary colour, in the theme's disabled
// text-button colour while no target is chosen.
QString forwardButtonStyle(const AppThemeData& theme) {
    // The primary colour stands in when the theme sets no valid text-button colour. Colours are
    // written with their alpha (HexArgb), so a translucent disabled colour keeps its translucency
    // in the style sheet.
    return QStringLiteral("QPushButton { border: none; background: transparent; padding: 6px 12px;"
                          " font-size: 16px; font-weight: 600; color: %1; }"
                          " QPushButton:disabled { color: %2; }")
        .arg(theme.textButtonForeground.isValid() ? theme.textButtonForeground.name(QColor::HexArgb)
                                                  : theme.primaryColor.name(QColor::HexArgb),
             theme.textButtonDisabledForeground.name(QColor::HexArgb));
}

// Without a Translations instance the key itself is shown, so the screen can be built before
// translations exist.
QString forwardMessagesModalTranslated(const QString& key) {
    return Translations::hasInstance() ? Translations::instance()->tr(key) : key;
}

// Runs the forward after the screen has gone; a failure reaches the user as a toast.
Task<> forwardInBackground(Navigator* navigator, ChatRoomSelectionCubit* selection, QString caption) {
    // The failure is carried out of the handler in a flag because C++ does not allow co_await
    // inside a catch block, and the toast has to be awaited.
    bool failed = false;
    try {
        co_await selection->forwardMessages(std::move(caption));
    } catch (...) {
        failed = true;
        AppLog::error(QStringLiteral("Forwarding the messages failed"), LogError(std::current_exception()));
    }
    if (failed) {
        co_await showFlushbarToast(*navigator, FlushbarType::error, QStringLiteral("message.issue.server"),
                                   FlushbarOptions{});
    }
}

} // namespace

// The order matters here. The preview body and its scroll area exist before buildPreview(), which
// measures them at its end, and the forward button and the list exist before fill(), which ends in
// render(). The subscription and the detached loads come last, when the widgets they update are in
// place.
ForwardMessagesModal::ForwardMessagesModal(Navigator& navigator, ChatRoomSelectionCubit& selection,
                                           std::int64_t userId, std::vector<IndividualEntity> contacts,
                                           std::vector<ChatMessageEntity> messages, ForwardTargets targets,
                                           QWidget* parent)
    : QWidget(parent)
    , m_navigator(navigator)
    , m_selection(selection)
    , m_targets(std::move(targets))
    , m_userId(userId)
    , m_contacts(std::move(contacts))
    , m_messages(std::move(messages)) {
    setObjectName(QStringLiteral("ForwardMessagesModal"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setFixedHeight(56);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 0, 8, 0);
    auto* title = new QLabel(forwardMessagesModalTranslated(QStringLiteral("cta.forward_messages")), bar);
    title->setFont(currentTheme().textTheme.screenTitle.font());
    auto* close = new QPushButton(forwardMessagesModalTranslated(QStringLiteral("cta.cancel")), bar);
    close->setObjectName(QStringLiteral("closeForwardButton"));
    close->setFlat(true);
    m_forward = new QPushButton(
        forwardMessagesModalTranslated(QStringLiteral("cta.conversation.message_options.forward")), bar);
    m_forward->setObjectName(QStringLiteral("forwardButton"));
    m_forward->setStyleSheet(forwardButtonStyle(currentTheme()));
    // The button is the context object of the connection, so the connection ends with the button
    // and the captured pointer is not used after that.
    connect(&AppTheme::instance(), &AppTheme::changed, m_forward,
            [button = m_forward] { button->setStyleSheet(forwardButtonStyle(currentTheme())); });
    row->addWidget(title, 1);
    row->addWidget(close);
    row->addWidget(m_forward);
    column->addWidget(bar);

    auto* preview = new QScrollArea(this);
    m_preview = preview;
    preview->setObjectName(QStringLiteral("forwardPreview"));
    preview->setFrameShape(QFrame::NoFrame);
    preview->setWidgetResizable(true);
    m_previewBody = new QWidget(preview);
    auto* previewColumn = new QVBoxLayout(m_previewBody);
    // This stretch stays the last item of the column. It takes up spare height below the bubbles,
    // and buildPreview() inserts above it.
    previewColumn->addStretch(1);
    buildPreview();
    preview->setWidget(m_previewBody);
    capPreview();
    column->addWidget(preview);

    auto* sectionBar = new QWidget(this);
    auto* sectionRow = new QHBoxLayout(sectionBar);
    sectionRow->setContentsMargins(16, 8, 8, 8);
    sectionRow->addWidget(
        new QLabel(forwardMessagesModalTranslated(QStringLiteral("label.conversations_to_forward")),
                   sectionBar),
        1);
    // Both callbacks are required because newConversation() calls them without testing them. The
    // away check may be missing and is tested there.
    if (m_targets.searchContact && m_targets.askSubject) {
        m_new = new QPushButton(forwardMessagesModalTranslated(QStringLiteral("cta.new")), sectionBar);
        m_new->setObjectName(QStringLiteral("newForwardConversationButton"));
        m_new->setFlat(true);
        sectionRow->addWidget(m_new);
        connect(m_new, &QPushButton::clicked, this, [this] {
            runDetached(newConversation(), QStringLiteral("Forwarding to a new conversation failed"));
        });
    }
    column->addWidget(sectionBar);
    if (m_targets.search) {
        // Each change of the search asks again with the lower-cased text.
        m_search = new SearchToolbar(this);
        m_search->setObjectName(QStringLiteral("forwardSearch"));
        m_search->onChanged = [this](const QString& text) {
            runDetached(searchFor(text.toLower()), QStringLiteral("Searching the forward targets failed"));
        };
        column->addWidget(m_search);
    }
    m_conversations = new QListWidget(this);
    m_conversations->setObjectName(QStringLiteral("forwardConversations"));
    m_conversations->setFrameShape(QFrame::NoFrame);
    // The list's own selection is off because the chosen targets are held by m_selection, which
    // can also contain conversations the current search does not list.
    m_conversations->setSelectionMode(QAbstractItemView::NoSelection);
    // A view does not take ownership of its delegate, so the list is also given as the parent that
    // deletes it.
    m_conversations->setItemDelegate(new ForwardTargetDelegate(m_views, m_selection, m_conversations));
    // All rows have the height kRowHeight, so the list can measure one row and use that size for
    // the others.
    m_conversations->setUniformItemSizes(true);
    column->addWidget(m_conversations, 1);
    // With a search callback the first list is the result of an empty search. It is numbered like
    // a typed one, so it is dropped if the user types before it arrives. Without a search the
    // conversations are read once, and with neither callback the list stays empty.
    if (m_targets.search) {
        runDetached(searchFor(QString()), QStringLiteral("Loading the forward targets failed"));
    } else if (m_targets.conversations) {
        fill(m_targets.conversations());
    }

    // The click changes nothing in the list itself. The row's tick follows when the cubit reports
    // its new state and render() runs.
    connect(m_conversations, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int row = m_conversations->row(item);
        if (row >= 0 && row < static_cast<int>(m_views.size())) {
            m_selection.selectConversation(m_views[static_cast<std::size_t>(row)].uuid);
        }
    });
    connect(close, &QPushButton::clicked, this, [this] { closeScreen(); });
    connect(m_forward, &QPushButton::clicked, this, [this] { forward(); });
    // The direct render() below draws the state as it is at opening, without waiting for a first
    // change.
    m_subscription = selection.listen([this](const ChatRoomSelectionState&) { render(); });
    render();
    runDetached(resolveAbsentSenders(),
                QStringLiteral("Resolving the senders of the forwarded messages failed"));
    runDetached(loadAttachments(), QStringLiteral("Reading the files of the forwarded messages failed"));
}

// Falls back to onPrimary when the colour scheme has no valid inversePrimary.
QColor ForwardMessagesModal::previewBubbleColor(const AppThemeData& theme) {
    return theme.scheme.inversePrimary.isValid() ? theme.scheme.inversePrimary : theme.scheme.onPrimary;
}

// Rebuilds the whole preview from m_messages, m_contacts and m_attachments. It runs again when a
// sender or file has been found or the name order changes, since names and files are handed to a
// bubble when it is made.
void ForwardMessagesModal::buildPreview() {
    auto* column = static_cast<QVBoxLayout*>(m_previewBody->layout());
    // std::exchange empties m_bubbles before the new ones are made, which restarts the insert
    // position at 0. The old bubbles leave the layout at once, so that position counts new bubbles
    // only, while deleteLater() destroys them back in the event loop.
    for (MessageBubbleView* bubble : std::exchange(m_bubbles, {})) {
        column->removeWidget(bubble);
        bubble->deleteLater();
    }
    // render() compares these two values with the state to decide whether the preview is out of
    // date. If they were not recorded here, a changed name order would rebuild the preview at
    // every later state change.
    m_previewOrder = m_selection.state().displayNameOrder;
    m_previewScale = m_selection.state().textScale;
    for (const ChatMessageEntity& message : m_messages) {
        MessageRow bubble;
        // A message without a file id, or whose file has not been read yet, gets the end iterator
        // and is shown as the plain message. loadAttachments() rebuilds the preview once files are
        // there.
        const auto file =
            message.mediaFileId ? m_attachments.find(*message.mediaFileId) : m_attachments.end();
        if (file != m_attachments.end()) {
            bubble.item = ChatMessageWithAttachment::fromMessageAndAttachment(message, file->second);
        } else {
            bubble.item = message;
        }
        bubble.isOwn = message.senderOrvoId == m_userId;
        // The loop does not stop at a match, so if two contacts had the same id the later one
        // would give the name and avatar. Without a match both keep their defaults until
        // resolveAbsentSenders() finds the sender.
        for (const IndividualEntity& contact : m_contacts) {
            if (contact.orvoId == message.senderOrvoId) {
                bubble.senderName = contact.formatName(m_previewOrder);
                bubble.avatarAddress = avatarPictureAddress(contact.avatar);
            }
        }
        auto* view = new MessageBubbleView(std::move(bubble), m_previewBody);
        view->setDetail(false);
        view->setBubbleColor(&ForwardMessagesModal::previewBubbleColor);
        view->setAvatarSize(24);
        view->setTextScale(textScaleFactor(int(m_previewScale)));
        // Above the closing stretch.
        column->insertWidget(int(m_bubbles.size()), view);
        m_bubbles.push_back(view);
    }
    capPreview();
}

// Looks up senders that are missing from the given contacts, each id once and never the user's
// own. For user 7, contact 3 and messages from 3, 7, 9 and 9, only 9 is asked for.
Task<> ForwardMessagesModal::resolveAbsentSenders() {
    // The screen can close while a lookup is pending. The pointer then turns null, and it is
    // tested after the wait before a member is touched.
    const QPointer alive(this);
    std::vector<std::int64_t> absent;
    for (const ChatMessageEntity& message : m_messages) {
        const std::int64_t id = message.senderOrvoId;
        const bool known =
            std::any_of(m_contacts.begin(), m_contacts.end(),
                        [id](const IndividualEntity& contact) { return contact.orvoId == id; });
        if (id != m_userId && !known && std::find(absent.begin(), absent.end(), id) == absent.end()) {
            absent.push_back(id);
        }
    }
    bool found = false;
    for (const std::int64_t id : absent) {
        const std::optional<IndividualEntity> sender = co_await m_selection.sender(id);
        if (!alive) {
            co_return;
        }
        if (sender) {
            m_contacts.push_back(*sender);
            found = true;
        }
    }
    // One rebuild after the last lookup covers all the senders found, and none is made when
    // nothing was found.
    if (found) {
        buildPreview();
    }
}

Task<> ForwardMessagesModal::loadAttachments() {
    const QPointer alive(this);
    // The loop stays open across waits, so it walks its own copy and not the member, which goes
    // away with the widget.
    const std::vector<ChatMessageEntity> messages = m_messages;
    bool found = false;
    for (const ChatMessageEntity& message : messages) {
        // A file already read is not asked for again, so two messages sharing one file cost one
        // read once it has been found.
        if (!message.mediaFileId || m_attachments.contains(*message.mediaFileId)) {
            continue;
        }
        const std::optional<MediaFileEntity> file = co_await m_selection.attachment(*message.mediaFileId);
        if (!alive) {
            co_return;
        }
        if (file) {
            m_attachments.emplace(*message.mediaFileId, *file);
            found = true;
        }
    }
    if (found) {
        buildPreview();
    }
}

// Replaces the list's rows. Row i must stand for m_views[i], because the delegate, the click
// handler and render() all turn a row number into a view that way.
void ForwardMessagesModal::fill(std::vector<ConversationView> views) {
    m_views = std::move(views);
    m_conversations->clear();
    for (const ConversationView& view : m_views) {
        auto* item =
            new QListWidgetItem(rowText(view, m_selection.state().displayNameOrder), m_conversations);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // Rows start unticked, and the render() below ticks those already chosen. A target picked
        // under one search therefore stays chosen through the next, even while it is not listed.
        item->setCheckState(Qt::Unchecked);
    }
    render();
}

Task<> ForwardMessagesModal::searchFor(QString term) {
    const QPointer alive(this);
    // Each search takes the next number and compares it after its wait. If search 4 for "a"
    // answers after search 5 for "an" has started, 4 no longer equals m_searches and its result is
    // dropped, whichever answer comes first.
    const int search = ++m_searches;
    std::vector<ConversationView> found;
    try {
        found = co_await m_targets.search(term);
    } catch (...) {
        // A failed search keeps the list shown.
        AppLog::warn(QStringLiteral("Searching the forward targets failed"), std::current_exception());
        co_return;
    }
    // Only the latest search is shown, and nothing after the screen closed.
    if (!alive || search != m_searches) {
        co_return;
    }
    fill(std::move(found));
}

// Brings the widgets in line with the cubit's state. It reads everything from that state, so it
// can be called at any time once the constructor has made the widgets, and repeating it does no
// harm to the choice.
void ForwardMessagesModal::render() {
    const ChatRoomSelectionState& state = m_selection.state();
    const QStringList& chosen = state.conversationIdList;
    m_forward->setEnabled(!chosen.isEmpty());
    // Names are fixed when a bubble is made, so a new order needs a rebuild, which takes in the
    // new text scale too. A change of scale alone is applied to the existing bubbles, whose
    // heights then have to be measured again.
    if (state.displayNameOrder != m_previewOrder) {
        buildPreview();
    } else if (state.textScale != m_previewScale) {
        m_previewScale = state.textScale;
        for (MessageBubbleView* bubble : m_bubbles) {
            bubble->setTextScale(textScaleFactor(int(m_previewScale)));
        }
        capPreview();
    }
    // The loop ends at the shorter of the list and m_views, so each index is valid in both.
    for (int i = 0; i < m_conversations->count() && i < static_cast<int>(m_views.size()); ++i) {
        const ConversationView& view = m_views[static_cast<std::size_t>(i)];
        QListWidgetItem* item = m_conversations->item(i);
        // The names follow the display order, also when it changes while the modal is open.
        item->setText(rowText(view, state.displayNameOrder));
        item->setCheckState(chosen.contains(view.uuid) ? Qt::Checked : Qt::Unchecked);
    }
    // The delegate draws the ticks from m_selection and not from the items, so the visible rows
    // are repainted explicitly.
    m_conversations->viewport()->update();
}

// For example, in a window 900 high the cap is 300. Margins of 9 and 9, bubbles of 120 and 90 and
// a spacing of 6 make 234, which is used as it is. A third bubble of 150 makes 390, so the area
// stays at 300 and scrolls.
void ForwardMessagesModal::capPreview() {
    if (m_preview == nullptr) {
        return;
    }
    // As tall as its messages at the width they are given, and at most a third of the window's
    // height, in every window size. Measured from the bubbles themselves whenever they change
    // (a file read, a sender resolved, another text size): bubbles made while the screen is
    // shown are not visible yet, so the layout would leave them out, and the scroll area keeps
    // its first measure.
    const QWidget* window = m_navigator.window() != nullptr ? m_navigator.window() : this->window();
    const int cap = std::max(0, window->height() / 3);
    const auto* column = static_cast<const QVBoxLayout*>(m_previewBody->layout());
    const QMargins margins = column->contentsMargins();
    const int width = m_preview->viewport()->width() - margins.left() - margins.right();
    int content = margins.top() + margins.bottom();
    for (std::size_t i = 0; i < m_bubbles.size(); ++i) {
        const MessageBubbleView* bubble = m_bubbles[i];
        // Wrapped text needs a real width to give its height. Before the viewport has one, the
        // size hint serves as an estimate, and resizeEvent() measures again later.
        content += width > 0 ? bubble->heightForWidth(width) : bubble->sizeHint().height();
        if (i > 0) {
            content += column->spacing();
        }
    }
    // The frame takes its width at the top and at the bottom, outside the viewport, so it is added
    // twice.
    m_preview->setFixedHeight(std::min(cap, content + 2 * m_preview->frameWidth()));
}

void ForwardMessagesModal::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width wraps the bubbles differently and a new window height moves the cap, so the
    // preview is measured again.
    capPreview();
}

void ForwardMessagesModal::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The card colour is read at each paint, so a repaint after a theme change shows the new one.
    painter.fillRect(rect(), currentTheme().card);
}

void ForwardMessagesModal::closeScreen() {
    // The widget does not hold its route, so it finds it by content. If no route shows this
    // widget, nothing is closed.
    for (const RoutePtr& route : m_navigator.routes()) {
        if (route->content() == this) {
            m_navigator.removeRoute(route);
            return;
        }
    }
}

void ForwardMessagesModal::forward() {
    if (m_selection.state().conversationIdList.isEmpty()) {
        return;
    }
    // The coroutine gets the navigator, the cubit and the translated caption, but not this widget,
    // so the forward carries on after closeScreen() removes the screen. Both objects are held as
    // plain pointers and have to outlive the forward.
    runDetached(forwardInBackground(&m_navigator, &m_selection,
                                    forwardMessagesModalTranslated(
                                        QStringLiteral("label.placeholder.forwarding_placeholder_from"))),
                QStringLiteral("Forwarding the messages failed"));
    closeScreen();
}

// Picks a contact, lets the away check replace it, asks for a subject and forwards. Unlike
// forward(), it keeps the screen open until the forward has ended. A dismissed step leaves the
// contact or the subject empty, and the later steps are then skipped.
Task<> ForwardMessagesModal::newConversation() {
    const QPointer alive(this);
    const QString caption =
        forwardMessagesModalTranslated(QStringLiteral("label.placeholder.forwarding_placeholder_from"));
    // Both are declared outside the try block because the test after it decides by them whether
    // there is anything to forward.
    std::optional<ContactEntity> contact;
    std::optional<SubjectModel> subject;
    // A failing search, away check or subject question ends the attempt like a dismissal: the
    // screen still closes.
    try {
        std::optional<ContactEntity> picked = co_await m_targets.searchContact(m_navigator);
        contact = std::move(picked);
        // The widget is tested before m_targets is read, since the contact search may have ended
        // after the screen closed.
        if (alive && contact && m_targets.checkAway) {
            // The check answers with the contact to go on with, which may differ from the one
            // picked.
            const ContactEntity chosen = co_await m_targets.checkAway(m_navigator, *contact);
            contact = chosen;
        }
        if (alive && contact) {
            std::optional<SubjectModel> asked = co_await m_targets.askSubject(m_navigator, *contact);
            subject = std::move(asked);
        }
    } catch (...) {
        // An empty subject is what a dismissed question leaves, so the test below skips the
        // forward even though a contact may already be set.
        subject.reset();
        AppLog::error(QStringLiteral("Choosing the new conversation to forward to failed"),
                      LogError(std::current_exception()));
    }
    if (alive && contact && subject) {
        bool failed = false;
        try {
            co_await m_selection.forwardToNewConversation(*contact, subject->type, caption, subject->subject);
        } catch (...) {
            failed = true;
            AppLog::error(QStringLiteral("Forwarding to a new conversation failed"),
                          LogError(std::current_exception()));
        }
        if (failed) {
            co_await showFlushbarToast(m_navigator, FlushbarType::error,
                                       QStringLiteral("message.issue.server"), FlushbarOptions{});
        }
    }
    // Success, failure and dismissal all end here. If the user has closed the screen in the
    // meantime, there is nothing left to remove.
    if (alive) {
        closeScreen();
    }
}

std::function<Task<>(Navigator&, ChatRoomSelectionCubit&, std::vector<IndividualEntity>,
                     std::vector<ChatMessageEntity>)>
ForwardMessagesModal::opener(std::int64_t userId, ForwardTargets targets) {
    // The user id and the targets are bound here, so the caller supplies just what changes from
    // one forward to the next. The targets are copied into each call, which lets the returned
    // function be used again.
    return [userId, targets](Navigator& navigator, ChatRoomSelectionCubit& selection,
                             std::vector<IndividualEntity> contacts,
                             std::vector<ChatMessageEntity> messages) -> Task<> {
        co_await show(navigator, selection, userId, std::move(contacts), std::move(messages), targets);
    };
}

Task<> ForwardMessagesModal::show(Navigator& navigator, ChatRoomSelectionCubit& selection,
                                  std::int64_t userId, std::vector<IndividualEntity> contacts,
                                  std::vector<ChatMessageEntity> messages, ForwardTargets targets) {
    // The ids for the route's settings are collected first, because making the modal moves both
    // vectors away.
    Json contactIds = Json::array();
    for (const IndividualEntity& contact : contacts) {
        contactIds.push_back(contact.orvoId);
    }
    Json messageIds = Json::array();
    for (const ChatMessageEntity& message : messages) {
        messageIds.push_back(message.uuid.toStdString());
    }
    // The lambda refers to this coroutine's parameters and moves out of them, so it can make a
    // complete screen only once.
    const auto modal = [&]() -> QWidget* {
        return new ForwardMessagesModal(navigator, selection, userId, std::move(contacts),
                                        std::move(messages), std::move(targets));
    };
    RoutePtr route =
        navigator.push(kRoute.settings(Json{{"contacts", contactIds}, {"messages", messageIds}}), modal,
                       RouteKind::modalPage, [](Route& r) {
                           r.barrierDismissible = true;
                           r.barrierColor = QColor(0, 0, 0, 0x66);
                           // The modal keeps 16 pixels free at each side up to a width of 560, and
                           // 24 above and below. A window of 400 by 800 gives a width of 368 at x
                           // 16 and a height of 752; a window 1200 wide gives 560 at x 320.
                           r.contentGeometry = [](QSize window) {
                               const int width = std::min(window.width() - 32, 560);
                               return QRect((window.width() - width) / 2, 24, width, window.height() - 48);
                           };
                       });
    // Without a route there is no result to wait for. Otherwise the task ends with the route's
    // result, which does not mean that a forward started by the screen has finished.
    if (!route) {
        co_return;
    }
    (void)co_await route->result;
}

} // namespace orvo
