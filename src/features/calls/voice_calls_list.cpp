/*
 * Shows the call history as a list with a detail pane and opens a new call. renderList rebuilds
 * the rows from the CallsCubit's state whenever it changes; a tap on a row goes to select, which
 * looks up the call's contact in the background and then has renderDetail choose the detail page.
 * m_selectedCall, m_selectedContact and the counter m_selection tie these together, and the
 * counter decides whether a finished lookup still counts. Each row also runs a lookup of its own,
 * filling its labels first from the call's member and again once the lookup ends.
 */
#include "features/calls/voice_calls_list.h"

#include "features/shell/adaptive_layout.h"
#include "foundation/async/detached.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/date_time_util.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/layout/layout_breakpoints.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/outside_text.h"
#include "ui/widgets/placeholders.h"
#include "ui/widgets/pull_to_reload_area.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

// The accent's own colour at alpha 0x26, 38 of 255 or about 15 percent; fromRgba is needed because
// QColor(QRgb) drops the alpha.
const QColor kSelectedTint = QColor::fromRgba(0x260069A6);
const QColor kVoiceCallsListAccent = QColor::fromRgba(0xFF0069A6);
const QColor kStatusGrey = QColor::fromRgba(0xFF6E6E6E);

// Without a Translations instance the key itself is shown, so the widgets can still be built.
QString voiceCallsListT(const QString& key) {
    return Translations::hasInstance() ? Translations::instance()->tr(key) : key;
}

QString tParams(const QString& key, const QMap<QString, QString>& params) {
    return Translations::hasInstance() ? Translations::instance()->tr(key, params) : key;
}

QLabel* glyphLabel(char16_t orvoGlyph, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    AppIcons::apply(label, AppIcons::materialFor(orvoGlyph).value_or(0xE0B0), size);
    return label;
}

QWidget* placeholder(char16_t glyph, const QString& title, const std::optional<QString>& message,
                     std::optional<QString> action = std::nullopt, std::function<void()> onAction = {}) {
    EmptyPlaceholder::Options options;
    options.picture = glyphLabel(glyph, 64, nullptr);
    options.title = voiceCallsListT(title);
    if (message) {
        options.message = voiceCallsListT(*message);
    }
    if (action) {
        options.actionLabel = voiceCallsListT(*action);
        options.onAction = std::move(onAction);
    }
    return new EmptyPlaceholder(options);
}

} // namespace

// For a call that is not a video call only the direction counts: a member who is the initiator
// made the call, so it reads as incoming. A video call ignores the member and goes by its status.
QString callStatusKey(const CallEntity& call, const CallMember& member) {
    if (!call.isVideoCall()) {
        return member.isInitiator ? QStringLiteral("cta.incoming") : QStringLiteral("cta.outgoing");
    }
    return callStatusTextKey(call.status);
}

// A history row.

CallListItem::CallListItem(CallsCubit& calls, CallEntity call, bool selected, std::function<void()> onTap,
                           QWidget* parent)
    : QWidget(parent)
    , m_call(std::move(call))
    , m_member(calls.getCallMember(m_call))
    , m_selected(selected)
    , m_onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("CallListItem"));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    m_avatar = new AppLabeledAvatar(40, this);
    row->addWidget(m_avatar, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("callName"));
    QFont nameFont = m_name->font();
    nameFont.setBold(true);
    m_name->setFont(nameFont);
    texts->addWidget(m_name);
    auto* statusRow = new QHBoxLayout();
    auto* icon = new QLabel(this);
    AppIcons::apply(
        icon,
        AppIcons::materialFor(static_cast<char16_t>(callStatusGetStatusIcon(m_call.callType, m_call.status)))
            .value_or(0xE0B0),
        16);
    icon->setStyleSheet(QStringLiteral("color: %1;").arg(kStatusGrey.name()));
    statusRow->addWidget(icon);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("callStatus"));
    m_status->setTextFormat(Qt::RichText);
    statusRow->addWidget(m_status, 1);
    texts->addLayout(statusRow);
    m_time = new QLabel(this);
    m_time->setObjectName(QStringLiteral("callTime"));
    QFont timeFont = m_time->font();
    timeFont.setWeight(QFont::DemiBold);
    m_time->setFont(timeFont);
    texts->addWidget(m_time);
    row->addLayout(texts, 1);
    // A press anywhere on the row is the row's: rich-text labels would take it otherwise.
    for (QWidget* child : findChildren<QWidget*>()) {
        // findChildren sees only what exists by now, so a widget added after this loop would take
        // presses itself.
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    render();
    // The lambda captures nothing and gets its values as parameters: those are copied into the
    // coroutine's frame, while captures would go with the lambda object at the end of this
    // statement.
    runDetached(
        [](QPointer<CallListItem> self, CallsCubit* cubit, CallEntity looked) -> Task<> {
            std::optional<IndividualEntity> contact;
            try {
                contact = co_await cubit->fetchCallContact(looked);
            } catch (...) {
                // The row keeps the member's own name.
                co_return;
            }
            // renderList throws its rows away at every state change, so a row can be gone before
            // its lookup ends; the QPointer is null then.
            if (self) {
                self->m_contact = std::move(contact);
                self->render();
            }
        }(this, &calls, m_call),
        QStringLiteral("Looking up a call's contact failed"));
}

CallListItem::~CallListItem() = default;

void CallListItem::render() {
    QString name;
    if (m_contact) {
        name = m_contact->formattedName();
    } else {
        name = !m_member.fullName.isEmpty() ? m_member.fullName : m_member.phone;
    }
    if (name.isEmpty()) {
        name = voiceCallsListT(QStringLiteral("label.unknown_caller"));
    }
    setOutsideText(m_name, name);
    m_name->setStyleSheet(QStringLiteral("color: %1;").arg(kVoiceCallsListAccent.name()));
    // The phone stands in for a missing name in the label but not here: a member with only a phone
    // shows the number beside an avatar named with the unknown-caller text.
    m_avatar->setName(m_contact ? m_contact->formattedName()
                                : (m_member.fullName.isEmpty()
                                       ? voiceCallsListT(QStringLiteral("label.unknown_caller"))
                                       : m_member.fullName));
    if (m_contact) {
        // The constructor's render ran without a contact and set a glyph, so it has to be taken
        // back once there is one.
        m_avatar->setGlyph(std::nullopt);
        m_avatar->setImageAddress(avatarPictureAddress(m_contact->avatar));
        m_avatar->setPresence(m_contact->presenceStatus, true);
    } else {
        m_avatar->setImageAddress(std::nullopt);
        m_avatar->setGlyph(static_cast<char16_t>(59546));
        m_avatar->setPresence(std::nullopt, false);
    }
    const QString kind = m_call.isVideoCall() ? voiceCallsListT(QStringLiteral("cta.video_call"))
                                              : voiceCallsListT(QStringLiteral("cta.orvo_assisted_call"));
    // The label is set to rich text, so both translated texts are escaped: an ampersand or angle
    // bracket in them must not be read as markup. Only the bold tags are meant as such.
    m_status->setText(voiceCallsListT(callStatusKey(m_call, m_member)).toHtmlEscaped() +
                      QStringLiteral(" <b>") + kind.toHtmlEscaped() + QStringLiteral("</b>"));
    std::optional<QString> time;
    const std::optional<QString> createdAt =
        m_call.participants.empty() ? std::nullopt : m_call.participants.front().createdAt;
    // render is called from the constructor, so an exception let through would stop renderList
    // halfway; any failure becomes the unknown-time text instead.
    try {
        time = DateTimeUtil::formatCallTime(tParams, createdAt);
    } catch (...) {
        time.reset();
    }
    m_time->setText(time.value_or(voiceCallsListT(QStringLiteral("label.unknown_time"))));
}

void CallListItem::setSelected(bool selected) {
    m_selected = selected;
    update();
}

void CallListItem::mousePressEvent(QMouseEvent* event) {
    // The release comes here still; the press goes on to the list too, so a drag that starts
    // on a row can pull the list down.
    m_pressAt = event->position().toPoint();
    event->ignore();
}

void CallListItem::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // A tap is a press and release closer together than the drag distance. With a distance of 10,
    // a press at (50, 20) released at (54, 23) moved 4 + 3 = 7 and counts; released at (50, 32) it
    // moved 12 and was a drag. Without a recorded press nothing counts.
    const bool tap = m_pressAt && (at - *m_pressAt).manhattanLength() < QApplication::startDragDistance();
    m_pressAt.reset();
    if (event->button() == Qt::LeftButton && tap && rect().contains(at) && m_onTap) {
        m_onTap();
        return;
    }
    // Anything but a tap goes on to the parent, so the end of a drag reaches the list.
    event->ignore();
}

void CallListItem::paintEvent(QPaintEvent*) {
    if (!m_selected) {
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), kSelectedTint);
    painter.fillRect(QRect(0, 0, 2, height()), kVoiceCallsListAccent);
}

// The page.

VoiceCallsList::VoiceCallsList(CallsCubit& calls, Navigator& navigator, Options options, QWidget* parent)
    : QWidget(parent)
    , m_calls(calls)
    , m_navigator(navigator)
    , m_options(std::move(options)) {
    setObjectName(QStringLiteral("VoiceCallsList"));
    auto* segments = new QWidget();
    m_segments = segments;
    m_segments->setObjectName(QStringLiteral("callsSegments"));
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    m_all = new QPushButton(voiceCallsListT(QStringLiteral("cta.all")), segments);
    m_all->setObjectName(QStringLiteral("segmentAll"));
    m_missed = new QPushButton(voiceCallsListT(QStringLiteral("cta.missed")), segments);
    m_missed->setObjectName(QStringLiteral("segmentMissed"));
    auto* group = new QButtonGroup(segments);
    for (QPushButton* button : {m_all, m_missed}) {
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumWidth(120);
        group->addButton(button);
        segmentRow->addWidget(button);
    }
    m_all->setChecked(true);
    // clicked also fires for the segment already checked, so pressing it again clears the
    // selection through setSegment.
    connect(m_all, &QPushButton::clicked, this, [this] { setSegment(CallsSegment::all); });
    connect(m_missed, &QPushButton::clicked, this, [this] { setSegment(CallsSegment::missed); });

    m_newCall = new QToolButton();
    m_newCall->setObjectName(QStringLiteral("newCall"));
    m_newCall->setAutoRaise(true);
    m_newCall->setCursor(Qt::PointingHandCursor);
    AppIcons::apply(m_newCall, AppIcons::materialFor(59673).value_or(0xE0B0), 24, kVoiceCallsListAccent);
    connect(m_newCall, &QToolButton::clicked, this, [this] { openNewCall(); });

    m_listPane = new QStackedWidget();
    m_listPane->setObjectName(QStringLiteral("callsListPane"));
    auto* progressBox = new QWidget();
    auto* progressColumn = new QVBoxLayout(progressBox);
    auto* busy = new QProgressBar(progressBox);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(48, 48);
    progressColumn->addWidget(busy, 0, Qt::AlignCenter);
    m_progress = progressBox;
    // The history follows no server notice: pulling the list or the empty view down reloads it.
    const auto reload = [this] { runDetached(m_calls.load(), QStringLiteral("Reloading calls failed")); };
    auto* emptyArea = new PullToReloadArea(reload);
    emptyArea->setWidget(placeholder(59480, QStringLiteral("cta.no_calls"),
                                     QStringLiteral("cta.create_call_title"),
                                     QStringLiteral("cta.create_call"), [this] { openNewCall(); }));
    m_empty = emptyArea;
    m_empty->setObjectName(QStringLiteral("noCalls"));
    auto* scroll = new PullToReloadArea(reload);
    auto* rowsBody = new QWidget(scroll);
    m_listRows = new QVBoxLayout(rowsBody);
    m_listRows->setContentsMargins(0, 0, 0, 0);
    m_listRows->setSpacing(0);
    // This stretch stays the last item and pushes the rows up; renderList inserts in front of it.
    m_listRows->addStretch(1);
    scroll->setWidget(rowsBody);
    m_listPage = scroll;
    for (QWidget* page : {m_progress, m_empty, m_listPage}) {
        m_listPane->addWidget(page);
    }

    m_detail = new QStackedWidget();
    m_detail->setObjectName(QStringLiteral("callsDetailPane"));
    m_noSelection = placeholder(59481, QStringLiteral("message.calls.no_call_selected"), std::nullopt);
    m_noSelection->setObjectName(QStringLiteral("noCallSelected"));
    m_unknownCaller = placeholder(59492, QStringLiteral("message.orvo_call.unknown_caller.title"),
                                  QStringLiteral("message.orvo_call.unknown_caller.message"));
    m_unknownCaller->setObjectName(QStringLiteral("unknownCaller"));
    // These two pages stay for good; renderDetail keeps at most one more beside them, the
    // contact's.
    m_detail->addWidget(m_noSelection);
    m_detail->addWidget(m_unknownCaller);

    PrimaryScaffold::Options frame;
    // The segments start at the title's left, as wide as the list pane below them.
    frame.titleView = segments;
    frame.titleAlignment = Qt::AlignLeft;
    frame.actions = {m_newCall};
    frame.body = new AdaptiveLayout(m_listPane, m_detail);
    frame.navigator = &navigator;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new PrimaryScaffold(frame, this));

    renderList();
    renderDetail();
    // Only the list follows the cubit; the detail pane changes with the user's selection. The
    // argument goes unused since renderList reads the state itself.
    m_subscription = calls.listen([this](const CallsState&) { renderList(); });
}

VoiceCallsList::~VoiceCallsList() = default;

void VoiceCallsList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QWidget* top = window();
    m_segments->setFixedWidth(
        static_cast<int>(LayoutBreakpoints{QSizeF(top != nullptr ? top->size() : size())}.tcdMainWidth()));
}

QPushButton* VoiceCallsList::segmentButton(CallsSegment segment) const {
    return segment == CallsSegment::all ? m_all : m_missed;
}

QWidget* VoiceCallsList::shownDetail() const {
    return m_detail->currentWidget();
}

void VoiceCallsList::renderList() {
    const CallsState& state = m_calls.state();
    if (state.calls.empty()) {
        // The indicator appears only while there are no calls: a reload with calls on hand leaves
        // the rows in view. The page goes by state.calls and not by the segment, so with calls but
        // no missed ones the missed segment shows the list page without rows.
        m_listPane->setCurrentWidget(state.status == StateStatus::request ? m_progress : m_empty);
    } else {
        m_listPane->setCurrentWidget(m_listPage);
    }
    for (CallListItem* row : m_rows) {
        m_listRows->removeWidget(row);
        // removeWidget only takes the row out of the layout. Deletion waits for the event loop, so
        // a row whose own event led here is not destroyed while handling it.
        row->deleteLater();
    }
    // Cleared before the early return so that select cannot reach rows already due for deletion.
    m_rows.clear();
    if (state.calls.empty()) {
        return;
    }
    const std::vector<CallEntity>& shown =
        m_segment == CallsSegment::missed ? state.missedCalls : state.calls;
    for (const CallEntity& call : shown) {
        // Compared by id because the rows are built anew each time; this is how the highlight
        // survives a reload.
        const bool selected = m_selectedCall && m_selectedCall->id == call.id;
        auto* row = new CallListItem(
            m_calls, call, selected, [this, call] { select(call); }, m_listPage);
        // count() includes the stretch: with two rows it is 3, so the next row goes to index 2,
        // right above the stretch.
        m_listRows->insertWidget(m_listRows->count() - 1, row);
        m_rows.append(row);
    }
}

void VoiceCallsList::select(const CallEntity& call) {
    m_selectedCall = call;
    for (CallListItem* row : m_rows) {
        row->setSelected(row->call().id == call.id);
    }
    // Each selection takes a new number. Choosing A gives 1 and then B gives 2; if A's lookup ends
    // last, its 1 no longer matches and the result is dropped, so the pane does not show A's
    // contact under B's row.
    const quint64 selection = ++m_selection;
    runDetached(
        [](QPointer<VoiceCallsList> self, CallEntity looked, quint64 selection) -> Task<> {
            std::optional<IndividualEntity> contact;
            try {
                contact = co_await self->m_calls.fetchCallContact(looked);
            } catch (...) {
                // A failed lookup leaves the selected contact as it was.
                co_return;
            }
            if (self && selection == self->m_selection) {
                self->m_selectedContact = std::move(contact);
                self->renderDetail();
            }
        }(this, call, selection),
        QStringLiteral("Looking up the selected call's contact failed"));
}

void VoiceCallsList::renderDetail() {
    if (!m_selectedCall) {
        m_detail->setCurrentWidget(m_noSelection);
        return;
    }
    if (!m_selectedContact || !m_options.detailsFactory) {
        m_detail->setCurrentWidget(m_unknownCaller);
        return;
    }
    // Another call with the same contact keeps the page instead of building it anew. The page also
    // outlives setSegment, so picking that contact again later brings it back.
    if (m_contactDetails &&
        m_contactDetails->property("contactId").toLongLong() == m_selectedContact->orvoId) {
        m_detail->setCurrentWidget(m_contactDetails);
        return;
    }
    if (m_contactDetails) {
        // The old page leaves the stack before a new one is made, and m_contactDetails is
        // overwritten just below, so it does not keep pointing to a widget due for deletion.
        m_detail->removeWidget(m_contactDetails);
        m_contactDetails->deleteLater();
    }
    m_contactDetails = m_options.detailsFactory(*m_selectedContact);
    if (!m_contactDetails) {
        m_detail->setCurrentWidget(m_unknownCaller);
        return;
    }
    // The id is kept on the page itself, as the property the check above reads; without it that
    // check would read 0.
    m_contactDetails->setProperty("contactId", QVariant::fromValue<qlonglong>(m_selectedContact->orvoId));
    m_detail->addWidget(m_contactDetails);
    m_detail->setCurrentWidget(m_contactDetails);
}

void VoiceCallsList::setSegment(CallsSegment segment) {
    m_segment = segment;
    // Cleared before renderList, which would otherwise mark the old call's row in the new segment.
    m_selectedCall.reset();
    m_selectedContact.reset();
    // Outdates a lookup still running, which would otherwise fill m_selectedContact after the
    // selection is cleared.
    ++m_selection;
    renderList();
    renderDetail();
}

void VoiceCallsList::openNewCall() {
    // A missing callback counts as not allowed, so without one the alert is all this does.
    if (!m_options.assistedCallsAllowed || !m_options.assistedCallsAllowed()) {
        AlertModal::Options alert;
        alert.message = QStringLiteral("message.block_call.message");
        alert.useTranslate = true;
        runDetached(AlertModal::show(m_navigator, QStringLiteral("message.block_call.title"), alert),
                    QStringLiteral("Showing the block-call alert failed"));
        return;
    }
    if (m_options.assistedCallContext) {
        runDetached(VoiceCallsNewCall::show(m_options.assistedCallContext()),
                    QStringLiteral("Opening the new call failed"));
    }
}

} // namespace orvo
