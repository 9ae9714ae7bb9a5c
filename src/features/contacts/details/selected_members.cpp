/*
 * Shows the chosen members of a conversation as a sideways strip of chips and offers similar
 * existing conversations through a button and a modal. The strip follows the members cubit: a
 * state change rebuilds the chips if the selection differs and slides the strip open or shut.
 * Removing a chip is only reported through a callback; the strip redraws when the cubit's
 * selection changes. The button keeps the list it was last given and hands a copy to a modal it
 * pushes on the navigator. A tapped row takes that modal off the route stack and then reports the
 * conversation.
 */
#include "features/contacts/details/selected_members.h"

#include "features/chat_list/widgets/chat_list_item.h"
#include "features/contacts/details/conversation_members_edit_cubit.h"
#include "ui/frames/screen_frames.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace orvo {

namespace {

// The least height of the open strip; render() goes higher when the chips and the scroll bar need
// it.
constexpr int kStripHeight = 144;
const QColor kRemoveRed(0xE5, 0x39, 0x35);

// One conversation row of the similar-conversations list, painted as the chat list does.
class SimilarConversationRow : public QWidget {
public:
    SimilarConversationRow(ConversationView view, ContactsNameOrder order, bool divider,
                           std::function<void()> onTap, QWidget* parent)
        : QWidget(parent)
        , m_view(std::move(view))
        , m_order(order)
        , m_divider(divider)
        , m_onTap(std::move(onTap)) {
        // The painter draws at its own row height, so the widget must have exactly that height.
        setFixedHeight(ChatListItemPainter::kRowHeight);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The content is built anew at each paint, so the current time and the light or dark theme are
    // taken into account without any stored state to refresh.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const ChatListItemContent content = ChatListItemContent::build(
            m_view, false, m_order, QDateTime::currentDateTime(), std::nullopt, currentTheme().isDark());
        ChatListItemPainter::paint(painter, rect(), content, false, false, m_divider, false);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Counts as a tap only if the left button is released inside the row, so dragging off it
        // before letting go cancels. The callback comes last because it can take away the modal
        // this row belongs to.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) {
            m_onTap();
        }
    }

private:
    ConversationView m_view;
    ContactsNameOrder m_order;
    bool m_divider;
    std::function<void()> m_onTap;
};

} // namespace

// Without onRemove the chip is for display only: no remove button, no hand cursor, and clicks on
// the avatar are not intercepted.
SelectedMember::SelectedMember(const QString& name, const QString& caption, std::optional<QString> picture,
                               std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent)
    , m_onRemove(std::move(onRemove)) {
    setObjectName(QStringLiteral("selectedMember"));
    setFixedWidth(72);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_avatar = new AppLabeledAvatar(64, this);
    m_avatar->setName(name);
    m_avatar->setImageAddress(picture);
    m_avatar->installEventFilter(this);
    column->addWidget(m_avatar, 0, Qt::AlignHCenter);
    m_caption = new QLabel(caption, this);
    m_caption->setObjectName(QStringLiteral("selectedMemberCaption"));
    m_caption->setTextFormat(Qt::PlainText);
    m_caption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_caption->setWordWrap(true);
    // Room for two lines, which the id and the deleted note of a deleted contact need. With a line
    // spacing of 16 the caption is at most 32 high.
    m_caption->setMaximumHeight(m_caption->fontMetrics().lineSpacing() * 2);
    column->addWidget(m_caption);
    column->addStretch(1);
    if (m_onRemove) {
        // The button is in no layout and is created after the avatar, so it lies on top of it.
        m_remove = new QToolButton(this);
        m_remove->setObjectName(QStringLiteral("selectedMemberRemove"));
        m_remove->setAutoRaise(true);
        m_remove->setStyleSheet(QStringLiteral("background: white; border-radius: 9px;"));
        AppIcons::apply(m_remove, MaterialIcon::cancel, 18, kRemoveRed);
        m_remove->setFixedSize(18, 18);
        // The width is already 72 here, so the button covers x = 50 to 68. The avatar, 64 wide and
        // centred in 72, also ends at 68, so their right edges meet.
        m_remove->move(width() - 22, 0);
        connect(m_remove, &QToolButton::clicked, this, [this] { m_onRemove(); });
        m_avatar->setCursor(Qt::PointingHandCursor);
    }
}

bool SelectedMember::eventFilter(QObject* watched, QEvent* event) {
    // A click on the avatar removes the member just as the small button does, which gives a larger
    // target. The event is then used up.
    if (watched == m_avatar && event->type() == QEvent::MouseButtonRelease && m_onRemove) {
        m_onRemove();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The order of the tests matters: the signed-in user reads as "you" even if the account is marked
// deleted. A deleted contact with the id 4711 gives 4711 on the first line and the deleted note on
// the second, in place of a name.
QString selectedContactTitle(const IndividualEntity& contact, std::int64_t userOrvoId,
                             ContactsNameOrder order) {
    if (contact.orvoId == userOrvoId) {
        return uiText(QStringLiteral("cta.you"));
    }
    if (isDeletedOrFailed(contact.activityStatus)) {
        return QString::number(contact.orvoId) + QLatin1Char('\n') + uiText(QStringLiteral("label.deleted"));
    }
    return contact.formatName(order);
}

// The order callback may be empty, and render() then falls back to last name first. onRemove must
// be callable, because the chips call it unchecked. Listening starts once the row and the
// animation exist, as render() uses both.
ConversationSelectedMembersList::ConversationSelectedMembersList(
    ConversationMembersEditCubit& cubit, std::function<ContactsNameOrder()> order,
    std::function<void(const IndividualEntity&)> onRemove, QWidget* parent)
    : QScrollArea(parent)
    , m_cubit(cubit)
    , m_order(std::move(order))
    , m_onRemove(std::move(onRemove)) {
    setObjectName(QStringLiteral("selectedMembersStrip"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_row = new QWidget;
    m_chips = new QHBoxLayout(m_row);
    m_chips->setContentsMargins(16, 16, 16, 16);
    m_chips->setSpacing(16);
    // This stretch stays the last item of the row and pushes the chips to the left; render()
    // inserts them in front of it.
    m_chips->addStretch(1);
    setWidget(m_row);
    // The strip starts closed, and the first animation takes this height as its starting point.
    setMaximumHeight(0);
    m_animation = new QPropertyAnimation(this, "maximumHeight", this);
    m_animation->setDuration(300);
    // The strip holds the height it opens to: a short window shrinks the list under it,
    // never the chips.
    connect(m_animation, &QPropertyAnimation::valueChanged, this,
            [this](const QVariant& value) { setMinimumHeight(value.toInt()); });
    m_state = m_cubit.listen([this](const ConversationMembersEditState&) { render(); });
    render();
}

std::vector<SelectedMember*> ConversationSelectedMembersList::chips() const {
    std::vector<SelectedMember*> list;
    for (int i = 0; i < m_chips->count(); ++i) {
        // The trailing stretch has no widget, so the cast gives null and it is left out.
        if (auto* chip = qobject_cast<SelectedMember*>(m_chips->itemAt(i)->widget())) {
            list.push_back(chip);
        }
    }
    return list;
}

// Does two separate things: it rebuilds the chips when the selection has changed, and it moves the
// strip to its target height. A change of status alone opens or closes the strip and keeps the
// chips.
void ConversationSelectedMembersList::render() {
    const ConversationMembersEditState& state = m_cubit.state();
    if (state.selectedContacts != m_shown) {
        m_shown = state.selectedContacts;
        // Stops at one item so that the stretch survives. takeAt() hands over the layout item
        // without deleting it or its widget, so both are deleted here.
        while (m_chips->count() > 1) {
            QLayoutItem* item = m_chips->takeAt(0);
            delete item->widget();
            delete item;
        }
        const ContactsNameOrder order = m_order ? m_order() : ContactsNameOrder::lastNameFirstName;
        int at = 0;
        for (const IndividualEntity& contact : m_shown) {
            // The handler holds its own copy of the contact, because m_shown is replaced at the
            // next change of selection.
            auto* chip = new SelectedMember(
                contact.formattedName(), selectedContactTitle(contact, state.user.orvoId, order),
                avatarPictureAddress(contact.avatar), [this, contact] { m_onRemove(contact); }, m_row);
            chip->setProperty("orvoId", QVariant::fromValue<qlonglong>(contact.orvoId));
            m_chips->insertWidget(at++, chip);
        }
    }
    // Open, the strip is as high as its chips and its sideways scroll bar together, so the
    // bar never covers a chip's foot.
    const int open =
        std::max(kStripHeight, m_row->sizeHint().height() + horizontalScrollBar()->sizeHint().height());
    // The strip opens only with a successful status and at least one contact; in any other state
    // it closes.
    const int target =
        state.status == StateStatusProcess::success && !state.selectedContacts.empty() ? open : 0;
    // An unchanged target lets a running animation go on instead of starting it again at each
    // state change.
    if (target != m_target) {
        m_target = target;
        m_animation->stop();
        // Starts from the present height, so a strip told to close when it is 90 high on its way
        // to 164 runs from 90 down to 0 without a jump.
        m_animation->setStartValue(maximumHeight());
        m_animation->setEndValue(target);
        m_animation->start();
    }
}

void ConversationSelectedMembersList::wheelEvent(QWheelEvent* event) {
    // The strip only scrolls sideways: a vertical wheel step moves it along.
    QScrollBar* bar = horizontalScrollBar();
    // A wheel notch of 120 moves the strip by 120 pixels, and setValue() stops it at either end.
    bar->setValue(bar->value() + event->angleDelta().y());
    // Accepting the event keeps an enclosing scroll area from moving at the same time.
    event->accept();
}

SimilarConversationsButton::SimilarConversationsButton(Navigator& navigator,
                                                       std::function<void(const ConversationView&)> open,
                                                       std::function<ContactsNameOrder()> order,
                                                       QWidget* parent)
    : QPushButton(parent)
    , m_navigator(navigator)
    , m_open(std::move(open))
    , m_order(std::move(order)) {
    setObjectName(QStringLiteral("similarConversations"));
    setFlat(true);
    // The mirrored direction puts the chevron on the right of the text.
    setLayoutDirection(Qt::RightToLeft);
    followThemedIcon(this, MaterialIcon::chevronRight, 20, &primaryColorOf);
    followThemedStyleSheet(this, [](const AppThemeData& theme) {
        return QStringLiteral("color: %1; text-align: left; padding: 8px 16px;")
            .arg(theme.primaryColor.name());
    });
    // The name order is read at the click, so a changed setting applies to the next modal. The
    // modal gets a copy of the list, and a later setConversations() does not alter one already
    // open.
    connect(this, &QPushButton::clicked, this, [this] {
        const ContactsNameOrder order = m_order ? m_order() : ContactsNameOrder::lastNameFirstName;
        auto* modal = new SimilarConversationsModal(m_navigator, m_conversations, order, m_open);
        m_navigator.push(
            RouteSettings{QString::fromLatin1(SimilarConversationsModal::kRoute), Json::object()}, modal,
            RouteKind::modalPage, [](Route& route) { route.barrierDismissible = true; });
    });
}

void SimilarConversationsButton::setConversations(std::vector<ConversationView> conversations) {
    m_conversations = std::move(conversations);
    const auto count = static_cast<qsizetype>(m_conversations.size());
    const QString key = count < 2 ? QStringLiteral("label.similar_conversations_found.one")
                                  : QStringLiteral("label.similar_conversations_found.count");
    setText(uiText(key, {{QStringLiteral("count"), QString::number(count)}}));
}

// Builds one row per conversation, in the given order. The handlers keep a reference to the
// navigator, which must therefore outlive the modal.
SimilarConversationsModal::SimilarConversationsModal(Navigator& navigator,
                                                     std::vector<ConversationView> conversations,
                                                     ContactsNameOrder order,
                                                     std::function<void(const ConversationView&)> onChosen,
                                                     QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("SimilarConversationsModal"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(0);
    for (std::size_t i = 0; i < conversations.size(); ++i) {
        // The tap handler runs long after the constructor's list is gone, so it captures this
        // copy.
        const ConversationView view = conversations[i];
        // A divider follows each row but the last: of three rows, the first two have one.
        auto* row = new SimilarConversationRow(
            view, order, i + 1 < conversations.size(),
            [this, &navigator, onChosen, view] {
                // The choice opens elsewhere: the modal goes first.
                for (const RoutePtr& route : navigator.routes()) {
                    // Looks for the route by its content and not at the top of the stack, so the
                    // right one is removed even if another route lies above the modal.
                    if (route->content() == this) {
                        navigator.removeRoute(route);
                        break;
                    }
                }
                // Runs even if no route was found, so the choice is not lost.
                onChosen(view);
            },
            body);
        row->setProperty("uuid", view.uuid);
        m_rows.push_back(row);
        column->addWidget(row);
    }
    // Takes up the spare height, so a short list stays at the top.
    column->addStretch(1);
    auto* close = new OrvoCloseButton;
    // Closes the modal by the same search as a chosen row, but reports no choice.
    close->setOnPressed([this, &navigator] {
        for (const RoutePtr& route : navigator.routes()) {
            if (route->content() == this) {
                navigator.removeRoute(route);
                break;
            }
        }
    });
    ScreenScaffold::Options options;
    options.body = body;
    options.title = uiText(QStringLiteral("label.head.similar_conversations"));
    options.actions = {close};
    options.automaticLeading = false;
    options.navigator = &navigator;
    auto* frame = new ScreenScaffold(std::move(options), this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
}

} // namespace orvo
