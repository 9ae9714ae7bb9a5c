/*
 * Shows the agent's voice call in three steps, all driven by the cubit's state.
 * VirtualVoiceCallBottomSheet waits for the caller IDs, lets the agent choose one and edit the
 * number, then starts callPatient and opens OutgoingVoiceCall. That screen follows callStatus: it
 * gives way to OngoingVoiceCall once the call is answered, or just closes when the status returns
 * to initial. OngoingVoiceCall stays until its own end button is pressed. Each widget holds a
 * stream subscription and leaves the navigator by removing its own route.
 */
#include "features/ombrix/calls/ombrix_voice_call_screens.h"

#include "features/ombrix/calls/ombrix_call_controls.h"
#include "features/ombrix/calls/ombrix_video_call_screen.h"
#include "features/ombrix/calls/ombrix_voice_call_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/utils/regexp_utils.h"
#include "ui/input/orvo_text_field.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

constexpr char16_t kMic = 0xE029;
constexpr char16_t kMicOff = 0xE02B;
constexpr char16_t kEdit = 0xE3C9;
constexpr char16_t kArrowDown = 0xE5C5;
constexpr char16_t kCloudDone = 0xE2BF;
constexpr char16_t kMinimise = 0xE8AA;

QLabel* label(const QString& text, int pixels, bool bold, const QString& color, QWidget* parent) {
    return ombrixCallLabel(text, pixels, bold, color, parent);
}

// The labelled avatar: the name's initials in a grey circle.
QLabel* avatar(const QString& name, int size, QWidget* parent) {
    // A name such as "Doe, Jane" becomes "Doe Jane" before its initials are taken, so the comma
    // does not reach ombrixInitials. The text is a third of the circle: 30 pixels for size 92, 13
    // for size 40.
    auto* a = label(ombrixInitials(name.split(QStringLiteral(", ")).join(QLatin1Char(' '))), size / 3, true,
                    QStringLiteral("white"), parent);
    a->setFixedSize(size, size);
    a->setAlignment(Qt::AlignCenter);
    // A radius of half the size turns the square label into a circle, 46 for size 92.
    // setStyleSheet replaces any sheet the label already had, so the white text colour is given
    // again.
    a->setStyleSheet(QStringLiteral("color: white; background: #8A8A8A; border-radius: %1px;").arg(size / 2));
    return a;
}

CallingButton* newMicrophoneButton(QWidget* parent) {
    CallingButton* button = ombrixCallToggle(kMic, kMicOff, QStringLiteral("ombrixVoiceMicrophone"), parent);
    button->setOn(true);
    return button;
}

CallingButton* newEndButton(QWidget* parent) {
    return ombrixEndCallButton(QStringLiteral("ombrixVoiceEndCall"), parent);
}

// Removes the route that holds this widget, not simply the top one. OutgoingVoiceCall depends on
// this, because OngoingVoiceCall already lies above it when it leaves. Content that is in no
// navigator is left alone.
void removeRouteOf(QWidget* content) {
    if (Navigator* navigator = Navigator::of(content)) {
        navigator->removeRouteOf(content);
    }
}

// Gives an empty title when the state has no participant, which is how OngoingVoiceCall looks
// after the state was reset.
QString patientTitle(const OmbrixVoiceCallState& state) {
    if (!state.participant) {
        return {};
    }
    return QString::fromStdString(state.participant->first_name()) + QLatin1Char(' ') +
           QString::fromStdString(state.participant->last_name());
}

} // namespace

// ---- VirtualVoiceCallBottomSheet

void VirtualVoiceCallBottomSheet::show(OmbrixVoiceCallContext context, pbvc::chat::Participant patient) {
    Navigator& navigator = *context.navigator;
    // The sheet is built before the push, so it has already subscribed and rendered the current
    // state when its route opens.
    auto* sheet = new VirtualVoiceCallBottomSheet(context, std::move(patient));
    RouteSettings settings;
    settings.name = QStringLiteral("VirtualVoiceCallBottomSheet");
    navigator.push(settings, sheet, RouteKind::modalPage, [](Route& route) {
        route.barrierDismissible = true;
        route.barrierColor = QColor(0, 0, 0, 90);
        // A panel at the bottom centre, at most 560 wide and nine tenths of the window high. A
        // window of 1280 by 800 gives 560 by 720 at (360, 80); one only 400 wide gives the full
        // width at x 0.
        route.contentGeometry = [](QSize window) {
            const int height = int(window.height() * 0.9);
            const int width = std::min(560, window.width());
            return QRect((window.width() - width) / 2, window.height() - height, width, height);
        };
    });
}

VirtualVoiceCallBottomSheet::VirtualVoiceCallBottomSheet(OmbrixVoiceCallContext context,
                                                         pbvc::chat::Participant patient, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_patient(std::move(patient)) {
    setObjectName(QStringLiteral("VirtualVoiceCallBottomSheet"));
    // A QWidget subclass does not paint its style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral(
        "QWidget#VirtualVoiceCallBottomSheet { background: white; }"
        "QLabel { color: #202020; } QPlainTextEdit { border: none; color: #202020; background: "
        "transparent; }"
        "QPushButton#ombrixCallerIdSelector { border: 1px solid #C8C8C8; border-radius: 8px; text-align: "
        "left;"
        " padding: 0 12px; color: #202020; background: white; }"
        "QPushButton#ombrixStartVoiceCall { background: #1E63D6; color: white; border-radius: 6px; "
        "font-weight: bold; }"
        "QPushButton#ombrixStartVoiceCall:disabled { background: #9DB7E6; }"
        "QPushButton#ombrixVoiceCancel, QPushButton#ombrixVoiceDone { background: transparent; border: none;"
        " color: #1E63D6; }"
        "QPushButton[callerIdRow=\"true\"] { border: none; text-align: left; padding: 10px 12px; color: "
        "#202020;"
        " background: white; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 12, 20, 20);
    auto* header = new QHBoxLayout;
    m_cancel = new QPushButton(uiText(QStringLiteral("cta.cancel")), this);
    m_cancel->setObjectName(QStringLiteral("ombrixVoiceCancel"));
    m_cancel->setFixedWidth(80);
    auto* title =
        label(uiText(QStringLiteral("ombrix.start_a_voice_call")), 17, true, QStringLiteral("#202020"), this);
    title->setAlignment(Qt::AlignCenter);
    m_done = new QPushButton(uiText(QStringLiteral("ombrix.done")), this);
    m_done->setObjectName(QStringLiteral("ombrixVoiceDone"));
    m_done->setFixedWidth(80);
    m_done->setVisible(false);
    header->addWidget(m_cancel);
    header->addWidget(title, 1);
    header->addWidget(m_done);
    layout->addLayout(header);
    layout->addSpacing(12);
    // The progress label and m_body take turns: render shows the one and hides the other. The
    // start button lies outside both, so it stays in view, disabled, during the load.
    m_progress = label(QStringLiteral("…"), 20, false, QStringLiteral("#202020"), this);
    m_progress->setObjectName(QStringLiteral("ombrixVoiceProgress"));
    layout->addWidget(m_progress);

    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    auto* patientRow = new QHBoxLayout;
    const QString name = ombrixFormattedName(m_patient);
    patientRow->addWidget(avatar(name, 40, m_body));
    auto* column = new QVBoxLayout;
    column->addWidget(label(name, 15, true, QStringLiteral("#202020"), m_body));
    m_number = new OrvoTextField(m_body);
    m_number->setSingleLine(true);
    m_number->setTextFont(m_number->font(), 15);
    m_number->setInitialText(QString::fromStdString(m_patient.mobile_number()));
    m_number->setObjectName(QStringLiteral("ombrixVoiceNumber"));
    m_number->setInputMethodHints(Qt::ImhDialableCharactersOnly | Qt::ImhNoPredictiveText);
    // The number starts locked on the patient's mobile number; the edit button unlocks it.
    m_number->setEnabled(false);
    column->addWidget(m_number);
    patientRow->addLayout(column, 1);
    m_edit = new QToolButton(m_body);
    m_edit->setObjectName(QStringLiteral("ombrixVoiceEdit"));
    m_edit->setAutoRaise(true);
    AppIcons::apply(m_edit, kEdit, 22, QColor(0x60, 0x60, 0x60));
    patientRow->addWidget(m_edit);
    body->addLayout(patientRow);
    auto* divider = new QWidget(m_body);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: #DDDDDD;"));
    body->addWidget(divider);
    body->addWidget(label(uiText(QStringLiteral("ombrix.select_provider_caller_id")), 14, false,
                          QStringLiteral("#606060"), m_body));
    m_selector = new QPushButton(m_body);
    m_selector->setObjectName(QStringLiteral("ombrixCallerIdSelector"));
    m_selector->setFixedHeight(56);
    m_selector->setIcon(AppIcons::icon(kArrowDown, 22, QColor(0x60, 0x60, 0x60)));
    // Mirrors the button so that the arrow stands at its right end, after the text.
    m_selector->setLayoutDirection(Qt::RightToLeft);
    body->addWidget(m_selector);
    m_list = new QWidget(m_body);
    m_list->setObjectName(QStringLiteral("ombrixCallerIdList"));
    new QVBoxLayout(m_list);
    m_list->layout()->setContentsMargins(0, 0, 0, 0);
    m_list->layout()->setSpacing(0);
    m_list->hide();
    body->addWidget(m_list);
    body->addStretch(1);
    layout->addWidget(m_body, 1);
    m_start = new QPushButton(uiText(QStringLiteral("ombrix.start_voice_call")).toUpper(), this);
    m_start->setObjectName(QStringLiteral("ombrixStartVoiceCall"));
    m_start->setFixedHeight(44);
    // Stays disabled until updateStart finds both a caller ID and a valid number; the first check
    // comes with the first selection or edit.
    m_start->setEnabled(false);
    layout->addWidget(m_start);

    connect(m_cancel, &QPushButton::clicked, this, [this] { removeRouteOf(this); });
    // The edit and done buttons share this switch. Done is visible only during editing, so it can
    // only end it, while the edit button works both ways. The field is enabled before setFocus
    // because a disabled widget cannot take the focus.
    const auto toggleEditing = [this] {
        m_editing = !m_editing;
        m_number->setEnabled(m_editing);
        m_done->setVisible(m_editing);
        if (m_editing) {
            m_number->setFocus();
        }
    };
    connect(m_edit, &QToolButton::clicked, this, toggleEditing);
    connect(m_done, &QPushButton::clicked, this, toggleEditing);
    connect(m_selector, &QPushButton::clicked, this, [this] { m_list->setVisible(!m_list->isVisible()); });
    // Checks the number again on each change, so an edit that makes it invalid disables the start
    // button at once.
    connect(m_number, &QPlainTextEdit::textChanged, this, [this] { updateStart(); });
    connect(m_start, &QPushButton::clicked, this, [this] { start(); });
    // The guard turns a state that arrives after the sheet is gone into a no-op.
    QPointer<VirtualVoiceCallBottomSheet> self(this);
    m_subscription = m_context.cubit->stream().listen([self](const OmbrixVoiceCallState& state) {
        if (self) {
            self->render(state);
        }
    });
    // Draws the state as it is now, so a load that finished before the sheet subscribed is shown
    // without waiting for another change.
    render(m_context.cubit->state());
}

void VirtualVoiceCallBottomSheet::render(const OmbrixVoiceCallState& state) {
    const bool loading = state.status == StateStatus::request;
    m_progress->setVisible(loading);
    m_body->setVisible(!loading);
    if (loading) {
        return;
    }
    // The rows are rebuilt only when the numbers differ, so other state changes leave an open list
    // as it is.
    if (state.providerNumbers != m_shownNumbers) {
        m_shownNumbers = state.providerNumbers;
        QLayoutItem* item = nullptr;
        // takeAt hands over the layout item but not its widget, which is still a child of m_list.
        // Both have to be deleted, or the old rows would stay on screen behind the new ones.
        while ((item = m_list->layout()->takeAt(0)) != nullptr) {
            delete item->widget();
            delete item;
        }
        for (int i = 0; i < m_shownNumbers.size(); ++i) {
            // Each row's handler keeps its own copy of the number, so it does not depend on
            // m_shownNumbers, which a later render may replace.
            const QString number = m_shownNumbers[i];
            auto* row = new QPushButton(number, m_list);
            row->setObjectName(QStringLiteral("ombrixCallerId%1").arg(i));
            row->setProperty("callerIdRow", true);
            row->setFixedHeight(44);
            m_list->layout()->addWidget(row);
            connect(row, &QPushButton::clicked, this, [this, number] {
                select(number);
                m_list->hide();
            });
        }
    }
    if (!m_shownNumbers.isEmpty() && m_selected.isEmpty()) {
        // After the current frame, the first caller ID that is not empty.
        QPointer<VirtualVoiceCallBottomSheet> self(this);
        // Several renders can queue this before the first one runs, and the agent may pick a row
        // in between. The second look at m_selected keeps a late run from overwriting that choice.
        // With the numbers "" and 5550100 it selects 5550100; when they are all empty nothing is
        // selected and the start button stays disabled.
        QTimer::singleShot(0, this, [self] {
            if (!self || !self->m_selected.isEmpty()) {
                return;
            }
            for (const QString& number : self->m_shownNumbers) {
                if (!number.isEmpty()) {
                    self->select(number);
                    return;
                }
            }
        });
    }
}

// The rows and the automatic choice both come through here, which keeps m_selected, the selector's
// text and the start button in step.
void VirtualVoiceCallBottomSheet::select(const QString& callerId) {
    m_selected = callerId;
    m_selector->setText(callerId);
    updateStart();
}

void VirtualVoiceCallBottomSheet::updateStart() {
    m_start->setEnabled(!m_selected.isEmpty() && phoneRegExp().hasMatch(m_number->toPlainText()));
}

void VirtualVoiceCallBottomSheet::start() {
    // Removing the route may destroy the sheet, so the context is copied first and nothing of the
    // sheet is used after removeRouteOf. The caller ID and the number are passed to callPatient
    // before that, by value.
    OmbrixVoiceCallContext context = m_context;
    runDetached(context.cubit->callPatient(m_selected, m_number->toPlainText()),
                QStringLiteral("Uncaught error: placing the voice call failed"));
    removeRouteOf(this);
    OutgoingVoiceCall::route(context);
}

// ---- OutgoingVoiceCall

void OutgoingVoiceCall::route(OmbrixVoiceCallContext context) {
    context.navigator->push(
        RouteSettings{QString::fromLatin1(kRouteName), std::nullopt},
        [&] { return new OutgoingVoiceCall(context); }, RouteKind::page);
}

// m_last starts with the status at construction, so the first render does not count as a change.
// Otherwise a screen built while the status is still initial would close itself at once.
OutgoingVoiceCall::OutgoingVoiceCall(OmbrixVoiceCallContext context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_last(context.cubit->state().callStatus) {
    setObjectName(QStringLiteral("OutgoingVoiceCall"));
    const OmbrixVoiceCallState& state = m_context.cubit->state();
    const QString name = state.participant ? ombrixFormattedName(*state.participant) : QString();
    auto* layout = new QVBoxLayout(this);
    // The stretches of 2 and 3 put the content a little above the middle: of 500 spare pixels, 200
    // go above it and 300 below.
    layout->addStretch(2);
    layout->addWidget(avatar(name, 92, this), 0, Qt::AlignHCenter);
    m_name = label(name, 18, true, QStringLiteral("white"), this);
    m_name->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_name);
    auto* calling = label(uiText(QStringLiteral("cta.calling")), 15, false, QStringLiteral("white"), this);
    calling->setAlignment(Qt::AlignCenter);
    layout->addWidget(calling);
    m_toNumber = label(QString(), 16, true, QStringLiteral("white"), this);
    m_toNumber->setObjectName(QStringLiteral("ombrixVoiceToNumber"));
    m_toNumber->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_toNumber);
    layout->addStretch(3);
    auto* bar = new QHBoxLayout;
    auto* grey = new QToolButton(this);
    grey->setObjectName(QStringLiteral("ombrixVoiceIdle"));
    grey->setAutoRaise(true);
    AppIcons::apply(grey, kMinimise, 26, QColor(0xB0, 0xB0, 0xB0));
    m_end = newEndButton(this);
    m_microphone = newMicrophoneButton(this);
    bar->addStretch(1);
    // A stretch before, between and after the three controls spaces them evenly across the width.
    for (QWidget* control : std::initializer_list<QWidget*>{grey, m_end, m_microphone}) {
        bar->addWidget(control);
        bar->addStretch(1);
    }
    layout->addLayout(bar);
    layout->addSpacing(32);
    // Only ends the call. The screen closes through render when endCall emits the initial state,
    // so a hang-up from either side takes the same way out.
    m_end->setOnPressed(
        [this] { runDetached(m_context.cubit->endCall(), QStringLiteral("Ending the voice call failed")); });
    // The button shows whether the microphone is on while the cubit takes whether it is muted,
    // hence the negation. The cubit keeps no mute state, so the flag lives in the screen.
    m_microphone->setOnPressed([this] {
        m_microphoneOn = !m_microphoneOn;
        m_microphone->setOn(m_microphoneOn);
        m_context.cubit->setMuted(!m_microphoneOn);
    });
    QPointer<OutgoingVoiceCall> self(this);
    m_subscription = m_context.cubit->stream().listen([self](const OmbrixVoiceCallState& next) {
        if (self) {
            self->render(next);
        }
    });
    render(state);
}

// Called for each state, but it changes screens only when callStatus differs from m_last. The
// number is set before that test because callPatient emits toNumber while the status stays
// outgoingCall.
void OutgoingVoiceCall::render(const OmbrixVoiceCallState& state) {
    m_toNumber->setText(state.toNumber);
    if (state.callStatus == m_last) {
        return;
    }
    m_last = state.callStatus;
    if (state.callStatus == OmbrixCallStatus::initial) {
        // Dropping the subscription makes this the last state the screen handles, so it cannot
        // leave twice. The removal waits for the event loop because render runs inside the
        // stream's callback, and the widget should not be destroyed under it.
        m_subscription = {};
        QTimer::singleShot(0, this, [this] { removeRouteOf(this); });
    } else if (state.callStatus == OmbrixCallStatus::ongoingCall) {
        m_subscription = {};
        // The ongoing screen is pushed before this one is removed, so the screen below does not
        // show in between. m_context is still valid here, as the removal is put off until the
        // event loop runs again.
        OngoingVoiceCall::route(m_context);
        QTimer::singleShot(0, this, [this] { removeRouteOf(this); });
    }
}

void OutgoingVoiceCall::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x1E, 0x63, 0xD6));
}

// ---- OngoingVoiceCall

void OngoingVoiceCall::route(OmbrixVoiceCallContext context) {
    // The system's back action does not leave a running call.
    context.navigator->push(
        RouteSettings{QString::fromLatin1(kRouteName), std::nullopt},
        [&] { return new OngoingVoiceCall(context); }, RouteKind::page,
        [](Route& route) { route.onPopAttempt = [] {}; });
}

OngoingVoiceCall::OngoingVoiceCall(OmbrixVoiceCallContext context, QWidget* parent)
    : QWidget(parent)
    , m_context(context) {
    setObjectName(QStringLiteral("OngoingVoiceCall"));
    // The labels are filled from this state during construction, so unlike the other two widgets
    // this one does not call render at the end.
    const OmbrixVoiceCallState& state = m_context.cubit->state();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QWidget(this);
    bar->setFixedHeight(56);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(12, 0, 12, 0);
    auto* cloud = new QLabel(bar);
    cloud->setPixmap(AppIcons::pixmap(kCloudDone, 24, kOmbrixCallGreen));
    barLayout->addWidget(cloud);
    auto* titles = new QVBoxLayout;
    m_title = label(patientTitle(state), 17, true, QStringLiteral("white"), bar);
    m_title->setObjectName(QStringLiteral("ombrixVoiceTitle"));
    m_subtitle = label(state.toNumber, 13, false, QStringLiteral("white"), bar);
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    barLayout->addLayout(titles, 1);
    auto* minimise = new QToolButton(bar);
    minimise->setAutoRaise(true);
    AppIcons::apply(minimise, kMinimise, 24, Qt::white);
    barLayout->addWidget(minimise);
    layout->addWidget(bar);
    layout->addStretch(1);
    const QString name = state.participant ? ombrixFormattedName(*state.participant) : QString();
    layout->addWidget(avatar(name, 92, this), 0, Qt::AlignHCenter);
    layout->addStretch(1);
    auto* bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("ombrixVoiceControls"));
    bottom->setAttribute(Qt::WA_StyledBackground);
    bottom->setStyleSheet(QStringLiteral("QWidget#ombrixVoiceControls { background: black; }"));
    bottom->setFixedHeight(117);
    auto* controls = new QHBoxLayout(bottom);
    m_microphone = newMicrophoneButton(bottom);
    m_end = newEndButton(bottom);
    controls->addStretch(1);
    controls->addWidget(m_microphone);
    controls->addSpacing(32);
    controls->addWidget(m_end);
    controls->addStretch(1);
    layout->addWidget(bottom);
    // This button has to close the screen itself, since render does not react to callStatus. The
    // subscription is dropped first, so the reset state from endCall does not blank the titles
    // just before the screen goes. The removal is put off so that the button is not destroyed
    // inside its own press handler.
    m_end->setOnPressed([this] {
        m_subscription = {};
        runDetached(m_context.cubit->endCall(), QStringLiteral("Ending the voice call failed"));
        QTimer::singleShot(0, this, [this] { removeRouteOf(this); });
    });
    // Works as on the outgoing screen, but with this screen's own flag.
    m_microphone->setOnPressed([this] {
        m_microphoneOn = !m_microphoneOn;
        m_microphone->setOn(m_microphoneOn);
        m_context.cubit->setMuted(!m_microphoneOn);
    });
    QPointer<OngoingVoiceCall> self(this);
    m_subscription = m_context.cubit->stream().listen([self](const OmbrixVoiceCallState& next) {
        if (self) {
            self->render(next);
        }
    });
}

// Refreshes the two text lines and does not look at callStatus, so no state change closes this
// screen.
void OngoingVoiceCall::render(const OmbrixVoiceCallState& state) {
    // A hang-up from the other side leaves the screen, emptied, until the agent ends it.
    m_title->setText(patientTitle(state));
    m_subtitle->setText(state.toNumber);
}

// Fills the whole widget by hand, as OutgoingVoiceCall does; the black control bar is a child and
// is painted over it.
void OngoingVoiceCall::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x30, 0x30, 0x30));
}

} // namespace orvo
