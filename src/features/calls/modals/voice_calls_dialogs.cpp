/*
 * Builds the dialogs that lead to an assisted call: find a callee, choose a callback number, send
 * the request and show its outcome. Each has a static show coroutine that pushes it on the
 * navigator and resumes when its route closes; the dial pad and the request dialog also hand back
 * a value. VoiceCallsNewCall opens VoiceCallsAssistedCall, which opens the dial pad for a number
 * and the request dialog for the answer. That last dialog shares the assisted call's cubit and
 * only watches it. Member coroutines check a QPointer after an await, because the widget may have
 * closed meanwhile.
 */
#include "features/calls/modals/voice_calls_dialogs.h"

#include "features/calls/calls_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "foundation/state/retire.h"
#include "foundation/utils/regexp_utils.h"
#include "foundation/utils/string_utils.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/input/clipboard_service.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/navigation/navigator.h"
#include "ui/navigation/overlay_frame.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/outside_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace orvo {

namespace {

// The two limits belong together: ten digits come to 12 characters once two dashes are added, as
// in 555-123-4567. Changing one calls for a matching change to the other.
constexpr int kMaxTypedDigits = 10;
constexpr int kMaxTypedDashed = 12;
const QColor kAccent(0xFF0069A6);
const QColor kGrey(0xFF6E6E6E);
const QColor kLightBorder(0xFFE2E2EA);

// Falls back to the key itself when no Translations instance exists, so the dialogs can be built
// without one.
QString t(const QString& key) {
    return Translations::hasInstance() ? Translations::instance()->tr(key) : key;
}

// The button is the connection's context as well as its sender, so `onClear` can't run once the
// button is gone. Whatever it captures must live at least as long as the button.
QWidget* clearButton(std::function<void()> onClear) {
    auto* button = new QToolButton();
    button->setObjectName(QStringLiteral("clearNumber"));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    AppIcons::apply(button, 0xE5C9 /* cancel */, 20, kGrey);
    QObject::connect(button, &QToolButton::clicked, button, std::move(onClear));
    return button;
}

// A row that runs `onTap` when pressed and released inside it.
class TapRow : public QWidget {
public:
    TapRow(std::function<void()> onTap, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_onTap(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_StyledBackground);
    }

protected:
    // Accepting the press makes this row the receiver of the matching release; an ignored press
    // would pass on to the parent.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    // Only a left-button release still inside the row counts, so dragging off before letting go
    // cancels the tap. The tap may rebuild the list that holds this row, which works because
    // clearLayout defers the deletion until this handler has returned.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) {
            m_onTap();
        }
    }

private:
    std::function<void()> m_onTap;
};

// Marks the text the dialog sets itself on the field while it sets it.
constexpr const char* kProgramText = "orvoProgramText";

// The dial rule on a person's edits only: a picked contact's number, or a used one, that
// the dialog sets itself is kept whole, however long.
void applyDialRule(RegularTextInput* field) {
    // `shown` holds the last accepted text, which formatDialNumber falls back on when an edit goes
    // over the limit. It is shared with the stored formatter and so outlives this function. Text
    // set by the dialog passes through unchanged but still updates `shown`, so the next typed edit
    // is compared with what the field really holds.
    OrvoTextField* edit = field->field();
    auto shown = std::make_shared<QString>(edit->toPlainText());
    edit->setInputFormatter([shown, edit](const QString& text) {
        *shown = edit->property(kProgramText).toBool() ? text : formatDialNumber(*shown, text);
        return *shown;
    });
}

// Two flags surround the change: `guard` keeps the dialog's onChanged from treating it as typing,
// and the property keeps the formatter from shortening it. Both must be set before setPlainText
// and cleared afterwards, or later keystrokes would go unnoticed and unformatted.
void setCallerText(RegularTextInput* field, bool& guard, const QString& text) {
    guard = true;
    field->field()->setProperty(kProgramText, true);
    field->field()->setPlainText(text);
    field->field()->setProperty(kProgramText, false);
    // Setting plain text puts the cursor at the start; further typing belongs at the end.
    QTextCursor cursor = field->field()->textCursor();
    cursor.movePosition(QTextCursor::End);
    field->field()->setTextCursor(cursor);
    guard = false;
}

QString dashed(const QString& number) {
    return StringUtils::convertDigitOnlyNumberToSlashNumber(number);
}

// A scrolled column for a list of rows; the rows go into the returned layout.
QVBoxLayout* scrolledList(QVBoxLayout* into, QWidget* owner) {
    auto* area = new QScrollArea(owner);
    area->setObjectName(QStringLiteral("listScroll"));
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(area);
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // The stretch stays the last item and pushes the rows to the top. Callers insert at count() -
    // 1 to stay above it: with two rows and the stretch, count is 3 and the next row goes to index
    // 2.
    rows->addStretch(1);
    area->setWidget(body);
    into->addWidget(area, 1);
    return rows;
}

// Closes the route that shows `content`, wherever it is in the stack (a toast may be on top).
void closeRouteOf(Navigator& navigator, const QWidget* content, const QVariant& result = {}) {
    // Matches the topmost route whose content is the widget itself or one of its ancestors, as the
    // dialog may sit inside a frame. The loop must end at the removal, since the iterators may not
    // survive a change to the stack. Without a match nothing is closed and no result is delivered.
    const auto& routes = navigator.routes();
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        QWidget* shown = (*it)->content();
        if (shown != nullptr && (shown == content || shown->isAncestorOf(content))) {
            navigator.removeRoute(*it, result);
            return;
        }
    }
}

// Takes out only the listed rows, so the trailing stretch from scrolledList stays. Deletion is
// deferred because a tap can lead here while the tapped row's own handler is still running, as
// pickContact does through renderResults.
void clearLayout(QVBoxLayout* layout, QList<QWidget*>& rows) {
    for (QWidget* row : rows) {
        layout->removeWidget(row);
        row->deleteLater();
    }
    rows.clear();
}

} // namespace

// Ten digits or fewer are simply reformatted. Beyond that, a previous text that was already full
// is returned unchanged: an eleventh digit typed into 555-123-4567 is refused, wherever it was
// typed. A shorter previous text, as when a long number is pasted into an empty field, lets the
// first ten digits through.
QString formatDialNumber(const QString& previous, const QString& edited) {
    QString digits = StringUtils::convertToDigitsNumber(edited);
    if (digits.size() > kMaxTypedDigits) {
        if (previous.size() >= kMaxTypedDashed) {
            return previous;
        }
        digits.truncate(kMaxTypedDigits);
    }
    return formatPhoneNumber(digits, true);
}

// The dial pad.

VoiceCallsAddDialNumber::VoiceCallsAddDialNumber(Navigator& navigator, QString number, QWidget* parent)
    : QWidget(parent)
    , m_navigator(navigator) {
    setObjectName(QStringLiteral("VoiceCallsAddDialNumber"));
    auto* column = new QVBoxLayout(this);
    m_field = new RegularTextInput(this);
    m_field->setObjectName(QStringLiteral("callbackNumber"));
    m_field->setLabel(t(QStringLiteral("cta.callback_number")));
    // The rule is installed before the starting number is set, so that number becomes the
    // formatter's last accepted text. onChanged is assigned only afterwards, so opening the dialog
    // with a number doesn't count as an edit.
    applyDialRule(m_field);
    // Clearing goes through setCallerText and so isn't an edit either: used numbers already listed
    // stay on screen.
    m_field->setTrailingButton(clearButton([this] { setCallerText(m_field, m_settingText, QString()); }));
    setCallerText(m_field, m_settingText, number);
    m_field->onChanged = [this](const QString& text) {
        if (!m_settingText) {
            onEdited(text);
        }
    };
    column->addWidget(m_field);
    m_list = scrolledList(column, this);
    m_next = new PrimaryButton(t(QStringLiteral("cta.next")), PrimaryButton::Style::primary, this);
    m_next->setObjectName(QStringLiteral("next"));
    m_next->setOnPressed([this] { accept(); });
    column->addWidget(m_next, 0, Qt::AlignRight);
}

VoiceCallsAddDialNumber::~VoiceCallsAddDialNumber() {
    // The cubit is handed over rather than destroyed here, because a task started on it, such as
    // the one accept() starts to store the number, can still be running when the dialog goes.
    retire(std::move(m_numbers));
}

void VoiceCallsAddDialNumber::onEdited(const QString& text) {
    // The length counts characters, dashes included. A full 555-123-4567 has 12 and starts no
    // load, while each shorter, non-empty edit loads the list again.
    if (!text.isEmpty() && text.size() <= 11) {
        runDetached(loadUsedNumbers(), QStringLiteral("Loading the used numbers failed"));
    }
}

Task<> VoiceCallsAddDialNumber::loadUsedNumbers() {
    // The pointer must be tested before m_numbers is touched, as the dialog can close during the
    // load. When no list is stored, the rows already shown are left alone.
    const QPointer alive(this);
    co_await m_numbers->loadUsedNumbers();
    if (alive && m_numbers->state().usedNumbers) {
        showUsedNumbers(*m_numbers->state().usedNumbers);
    }
}

void VoiceCallsAddDialNumber::showUsedNumbers(const QStringList& numbers) {
    clearLayout(m_list, m_rows);
    for (const QString& number : numbers) {
        // The row keeps its own copy of the number, because `numbers` refers to the cubit's state,
        // which a later load replaces. A tap only fills the field; the dialog stays open until
        // Next is pressed.
        auto* row =
            new TapRow([this, number] { setCallerText(m_field, m_settingText, dashed(number)); }, this);
        row->setObjectName(QStringLiteral("usedNumber"));
        auto* line = new QHBoxLayout(row);
        auto* clock = new QLabel(row);
        AppIcons::apply(clock, 0xE8B5 /* schedule */, 18);
        line->addWidget(clock);
        auto* text = new QLabel(dashed(number), row);
        text->setObjectName(QStringLiteral("usedNumberText"));
        line->addWidget(text, 1);
        // With the labels transparent to the mouse, presses and releases land on the TapRow
        // itself.
        for (QWidget* child : row->findChildren<QWidget*>()) {
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        m_list->insertWidget(m_list->count() - 1, row);
        m_rows.append(row);
    }
}

void VoiceCallsAddDialNumber::accept() {
    // The check runs on the digits alone, but the text as shown, dashes included, is what gets
    // stored and returned. A failed check shows a toast and keeps the dialog open for correction.
    const QString text = m_field->text();
    if (!phoneRegExp().hasMatch(StringUtils::convertToDigitsNumber(text))) {
        runDetached(showFlushbarToast(m_navigator, FlushbarType::error,
                                      QStringLiteral("cta.invalid_phone_number"), FlushbarOptions{}),
                    QStringLiteral("Showing the invalid-number toast failed"));
        return;
    }
    // Closing doesn't wait for the store. The coroutine takes the number by value, so it doesn't
    // depend on this widget.
    runDetached(m_numbers->rememberUsedNumber(text), QStringLiteral("Storing the used number failed"));
    closeRouteOf(m_navigator, this, text);
}

Task<std::optional<QString>> VoiceCallsAddDialNumber::show(Navigator& navigator, QString number) {
    // Capturing by reference works because these locals live in the coroutine frame, which lasts
    // until the awaited dialog has closed.
    const ViewBuilder content = [&] { return new VoiceCallsAddDialNumber(navigator, number); };
    ModalDialog::Options options;
    options.barrierDismissible = false;
    options.subtitle = t(QStringLiteral("message.calls.callback_number.message"));
    options.settings = VoiceCallsAddDialNumber::kRoute.settings(Json{{"number", number.toStdString()}});
    const QVariant result = co_await ModalDialog::show(
        navigator, content, t(QStringLiteral("message.calls.callback_number.title")), options);
    // Only accept() closes the route with a string. Closing it another way yields no number, which
    // callers must tell apart from an empty one.
    if (result.typeId() == QMetaType::QString) {
        co_return result.toString();
    }
    co_return std::nullopt;
}

// The request dialog.

RequestAssistedCallDialog::RequestAssistedCallDialog(QuickAssistedCallCubit& cubit, QWidget* parent)
    : QWidget(parent)
    , m_cubit(cubit) {
    setObjectName(QStringLiteral("RequestAssistedCallDialog"));
    // A QWidget subclass needs this attribute to paint the background its style sheet sets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("#RequestAssistedCallDialog { background: palette(base); border-radius: 12px; }"));
    setMinimumWidth(360);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("title"));
    QFont bold = m_title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    m_title->setFont(bold);
    column->addWidget(m_title);
    auto* busy = new QProgressBar(this);
    // Equal ends put the bar in its busy mode, which shows activity without a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(48, 48);
    m_progress = busy;
    column->addWidget(m_progress, 0, Qt::AlignHCenter);
    m_content = new QLabel(this);
    m_content->setObjectName(QStringLiteral("content"));
    // A failure shows the server's reply body: never read as rich text.
    m_content->setTextFormat(Qt::PlainText);
    m_content->setWordWrap(true);
    column->addWidget(m_content);
    m_ok = new PrimaryButton(t(QStringLiteral("cta.ok")), PrimaryButton::Style::primary, this);
    m_ok->setObjectName(QStringLiteral("ok"));
    m_ok->setOnPressed([this] {
        if (Navigator* navigator = Navigator::of(this)) {
            // The route's result is true only after a success, so pressing OK on a failure returns
            // false and the caller stays where it was.
            closeRouteOf(*navigator, this, m_cubit.state().status == StateStatus::success);
        }
    });
    column->addWidget(m_ok, 0, Qt::AlignRight);
    // The request is already started when requestCall opens this dialog, so the current state is
    // drawn at once and the subscription covers the changes that follow.
    render(cubit.state());
    m_subscription = cubit.listen([this](const QuickAssistedCallState& state) { render(state); });
}

// While waiting, the text and the OK button are hidden and the old text is left untouched
// underneath. A failure shows the state's error, or a general message if it carries none.
void RequestAssistedCallDialog::render(const QuickAssistedCallState& state) {
    const bool waiting = state.status == StateStatus::request;
    m_title->setText(waiting ? t(QStringLiteral("label.please_wait"))
                             : t(QStringLiteral("cta.orvo_assisted_call")));
    m_progress->setVisible(waiting);
    if (state.status == StateStatus::failure) {
        m_content->setText(state.error.value_or(t(QStringLiteral("message.issue.local"))));
    } else if (!waiting) {
        m_content->setText(t(QStringLiteral("label.assisted_call_request_confirmed")));
    }
    m_content->setVisible(!waiting);
    // OK appears only with an answer. Together with the barrier that can't be dismissed, this
    // leaves no button to close the dialog while the request runs.
    m_ok->setVisible(state.status == StateStatus::success || state.status == StateStatus::failure);
    // The box follows its content from the wait to the answer.
    if (auto* frame = qobject_cast<OverlayFrame*>(parentWidget())) {
        // The layout has to take in the new text and visibility first, or the frame would be sized
        // from the old content.
        layout()->activate();
        frame->relayout();
    }
}

Task<bool> RequestAssistedCallDialog::show(Navigator& navigator, QuickAssistedCallCubit& cubit) {
    const QVariant result = co_await navigator.pushAndWait(
        kRoute.settings(), [&] { return new RequestAssistedCallDialog(cubit); }, RouteKind::dialog,
        [](Route& route) {
            route.barrierDismissible = false;
            // An alert's box, not the whole window.
            route.contentGeometry = centredBox(route.content(), 400);
        });
    // An empty result converts to false, so a dialog closed without OK counts as not confirmed.
    co_return result.toBool();
}

// The assisted-call dialog.

namespace {

// Builds an icon beside a heading and a second line, and hands that second label back through
// `subtitle` so the caller can fill or update it. `name` also serves as the style sheet selector
// in styleTile, so it must differ from tile to tile.
QWidget* optionTile(QWidget* parent, const QString& name, char16_t glyph, const QString& title,
                    QLabel*& subtitle) {
    auto* tile = new QWidget(parent);
    tile->setObjectName(name);
    tile->setAttribute(Qt::WA_StyledBackground);
    tile->setCursor(Qt::PointingHandCursor);
    tile->setMinimumSize(180, 72);
    tile->setMaximumHeight(84);
    auto* row = new QHBoxLayout(tile);
    auto* icon = new QLabel(tile);
    icon->setObjectName(QStringLiteral("icon"));
    AppIcons::apply(icon, AppIcons::materialFor(glyph).value_or(0xE0B0), 40);
    row->addWidget(icon);
    auto* texts = new QVBoxLayout();
    auto* heading = new QLabel(title, tile);
    heading->setObjectName(QStringLiteral("tileTitle"));
    texts->addWidget(heading);
    subtitle = new QLabel(tile);
    subtitle->setObjectName(QStringLiteral("tileSubtitle"));
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    return tile;
}

// The selectors carry the tile's object name, which keeps the border off its child labels. A
// selected dialTile gets border, icon and heading in #0069a6; an unselected one has a light border
// and grey icon and heading. The second line keeps the window's text colour either way.
void styleTile(QWidget* tile, bool selected) {
    const QString colour = (selected ? kAccent : kGrey).name();
    tile->setStyleSheet(QStringLiteral("#%1 { border: 1px solid %2; border-radius: 12px; }"
                                       " #%1 QLabel#icon, #%1 QLabel#tileTitle { color: %3; }"
                                       " #%1 QLabel#tileSubtitle { color: palette(window-text); }")
                            .arg(tile->objectName(), (selected ? kAccent : kLightBorder).name(), colour));
}

} // namespace

VoiceCallsAssistedCall::VoiceCallsAssistedCall(AssistedCallContext context, QString phoneNumber,
                                               bool popToFirstScreen, std::optional<IndividualEntity> contact,
                                               QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_popToFirstScreen(popToFirstScreen)
    , m_cubit(std::make_unique<QuickAssistedCallCubit>(phoneNumber)) {
    setObjectName(QStringLiteral("VoiceCallsAssistedCall"));
    // Read once, at construction. Without a callback in the context, or when it returns an empty
    // number, no work tile is built and m_workTile stays null, which render() allows for.
    m_workNumber = m_context.workNumber ? m_context.workNumber() : QString();
    auto* column = new QVBoxLayout(this);

    auto* header = new QHBoxLayout();
    auto* avatarBox = new QVBoxLayout();
    auto* avatar = new AppLabeledAvatar(40, this);
    avatar->setObjectName(QStringLiteral("calleeAvatar"));
    avatarBox->addWidget(avatar, 0, Qt::AlignHCenter);
    m_badge = new QLabel(this);
    m_badge->setObjectName(QStringLiteral("calleeBadge"));
    avatarBox->addWidget(m_badge, 0, Qt::AlignHCenter);
    header->addLayout(avatarBox);
    auto* names = new QVBoxLayout();
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("calleeName"));
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    names->addWidget(m_name);
    m_number = new QLabel(phoneNumber, this);
    m_number->setObjectName(QStringLiteral("calleeNumber"));
    names->addWidget(m_number);
    names->addStretch(1);
    avatarBox->addStretch(1);
    header->addLayout(names, 1);
    column->addLayout(header);
    column->addSpacing(16);

    auto* tiles = new QHBoxLayout();
    tiles->addStretch(1);
    if (!m_workNumber.isEmpty()) {
        QLabel* workSubtitle = nullptr;
        m_workTile =
            optionTile(this, QStringLiteral("workTile"), 59503, t(QStringLiteral("cta.work")), workSubtitle);
        workSubtitle->setText(dashed(m_workNumber));
        // The tile is a plain widget without a click signal; eventFilter turns its presses and
        // releases into taps.
        m_workTile->installEventFilter(this);
        tiles->addWidget(m_workTile);
    }
    m_dialTile =
        optionTile(this, QStringLiteral("dialTile"), 59504, t(QStringLiteral("cta.dial")), m_dialSubtitle);
    m_dialTile->installEventFilter(this);
    tiles->addWidget(m_dialTile);
    tiles->addStretch(1);
    column->addLayout(tiles);
    column->addStretch(1);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    m_request = new PrimaryButton(t(QStringLiteral("cta.request_assisted_call")),
                                  PrimaryButton::Style::primary, this);
    m_request->setObjectName(QStringLiteral("requestAssistedCall"));
    m_request->setOnPressed(
        [this] { runDetached(requestCall(), QStringLiteral("Requesting the assisted call failed")); });
    column->addWidget(m_request, 0, Qt::AlignRight);

    // The listener captures `this` and the avatar, so it must not outlive the widget; the
    // destructor cancels it first. Without a callee the name is the unknown-number label and the
    // picture is cleared, so nothing of an earlier callee remains.
    m_subscription = m_cubit->listen([this, avatar](const QuickAssistedCallState& state) {
        const auto& callee = state.calleeContact;
        const QString name =
            callee ? (m_context.formatName ? m_context.formatName(*callee) : callee->formattedName())
                   : t(QStringLiteral("label.unknown_number"));
        setOutsideText(m_name, name);
        avatar->setName(name);
        avatar->setImageAddress(callee ? avatarPictureAddress(callee->avatar) : std::nullopt);
        m_badge->setText(callee && callee->type == QLatin1String("contact")
                             ? t(QStringLiteral("label.orvo_label"))
                             : t(QStringLiteral("label.phone")));
    });
    // These placeholders stand until the cubit emits its first state.
    m_name->setText(t(QStringLiteral("label.unknown_number")));
    avatar->setName(m_name->text());
    m_badge->setText(t(QStringLiteral("label.phone")));
    render();
    // Started last, when the labels exist and the listener is in place, so the resolved callee
    // reaches the screen even if it arrives at once.
    runDetached(m_cubit->init(std::move(contact)), QStringLiteral("Resolving the callee failed"));
}

VoiceCallsAssistedCall::~VoiceCallsAssistedCall() {
    // Cancel before retiring: the cubit may live on after this widget and emit again, and the
    // listener would then reach destroyed labels.
    m_subscription.cancel();
    retire(std::move(m_cubit));
}

void VoiceCallsAssistedCall::render() {
    if (m_workTile != nullptr) {
        styleTile(m_workTile, m_selected == 0);
    }
    styleTile(m_dialTile, m_selected == 1);
    m_dialSubtitle->setText(m_dialled.isEmpty() ? t(QStringLiteral("cta.a_number")) : dashed(m_dialled));
    // Without a selected tile there is no callback number, so the request button stays disabled.
    m_request->setEnabled(m_selected.has_value());
}

bool VoiceCallsAssistedCall::eventFilter(QObject* watched, QEvent* event) {
    // Option 0 is the work tile and 1 the dial tile, the same numbers m_selected, shortTap and
    // longTap use. Events from other objects give -1 and go on to the base class.
    const int option = watched == m_workTile ? 0 : watched == m_dialTile ? 1 : -1;
    if (option >= 0 && event->type() == QEvent::MouseButtonPress) {
        if (option == 1) {
            // A press held half a second is the long tap that always opens the dial pad.
            auto* timer = new QTimer(m_dialTile);
            timer->setObjectName(QStringLiteral("longTapTimer"));
            timer->setSingleShot(true);
            connect(timer, &QTimer::timeout, this, [this, timer] {
                // The mark tells the coming release that the long tap has already acted, so it
                // doesn't also count as a short one.
                timer->setProperty("fired", true);
                runDetached(longTap(1), QStringLiteral("Opening the dial pad failed"));
            });
            timer->start(500);
        }
        return true;
    }
    // A release before 500 ms stops the timer and counts as a short tap: let go after 200 ms,
    // `fired` is unset and shortTap(1) runs; after 700 ms the dial pad is already opening and
    // nothing more happens. The work tile starts no timer, so its release is a short tap however
    // long the press.
    if (option >= 0 && event->type() == QEvent::MouseButtonRelease) {
        bool longPressed = false;
        if (auto* timer = m_dialTile->findChild<QTimer*>(QStringLiteral("longTapTimer"));
            timer && option == 1) {
            longPressed = timer->property("fired").toBool();
            timer->stop();
            timer->deleteLater();
        }
        if (!longPressed) {
            shortTap(option);
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// A tile without a number has nothing to select, so the tap opens the dial pad, and longTap
// selects the tile once a number comes back. Otherwise the tap toggles: with none selected,
// tapping 1 selects it, and tapping 1 again clears the selection and disables the request button.
void VoiceCallsAssistedCall::shortTap(int option) {
    const QString& number = option == 0 ? m_workNumber : m_dialled;
    if (number.isEmpty()) {
        runDetached(longTap(option), QStringLiteral("Opening the dial pad failed"));
        return;
    }
    m_selected = m_selected == option ? std::nullopt : std::optional<int>(option);
    render();
}

// The dial pad starts from the option's current number. If it closes without one, both the number
// and the selection stay as they were; a returned number replaces the old one and selects its
// tile, even if the other was selected before.
Task<> VoiceCallsAssistedCall::longTap(int option) {
    const QPointer alive(this);
    const QString start = option == 0 ? m_workNumber : m_dialled;
    const std::optional<QString> number = co_await VoiceCallsAddDialNumber::show(m_context.navigator, start);
    if (!alive || !number) {
        co_return;
    }
    if (option == 0) {
        m_workNumber = *number;
    } else {
        m_dialled = *number;
    }
    m_selected = option;
    render();
}

Task<> VoiceCallsAssistedCall::requestCall() {
    if (!m_selected) {
        co_return;
    }
    const QPointer alive(this);
    // The callback number must be set before the request starts. The request then runs detached
    // while the dialog below follows its progress through the same cubit, so this widget, which
    // owns the cubit, has to stay open beneath it.
    m_cubit->setCallbackNumber(*m_selected == 1 ? m_dialled : m_workNumber);
    runDetached(m_cubit->requestOrvoAssistedCall(), QStringLiteral("RequestOrvoAssistedCall error."));
    Navigator& navigator = m_context.navigator;
    CallsCubit* calls = m_context.calls;
    const bool popToFirst = m_popToFirstScreen;
    // Resumes when the dialog closes. A failed request gives false and leaves this dialog open
    // with its selection, so the user can try again or choose another number.
    const bool confirmed = co_await RequestAssistedCallDialog::show(navigator, *m_cubit);
    if (!confirmed || !alive) {
        co_return;
    }
    if (calls != nullptr) {
        runDetached(calls->load(), QStringLiteral("Reloading calls failed"));
    }
    // popUntilIsFirst also takes away the new-call dialog underneath; the other branch closes this
    // dialog alone. Either may end this widget, so only locals copied before the await are used.
    if (popToFirst) {
        navigator.popUntilIsFirst();
    } else {
        closeRouteOf(navigator, this);
    }
}

Task<> VoiceCallsAssistedCall::show(AssistedCallContext context, QString phoneNumber, bool popToFirstScreen,
                                    std::optional<IndividualEntity> contact) {
    // Taken out before the builder moves `context` into the widget, since it is still needed for
    // the show call. The route arguments likewise read `contact` before it is moved, and record
    // only its id, or null without one.
    Navigator& navigator = context.navigator;
    Json arguments{{"phoneNumber", phoneNumber.toStdString()},
                   {"contactEntity", contact ? Json(contact->orvoId) : Json()},
                   {"popToFirstScreen", popToFirstScreen}};
    // The builder moves its captures away, so it can build the dialog only once.
    const ViewBuilder content = [&] {
        return new VoiceCallsAssistedCall(std::move(context), phoneNumber, popToFirstScreen,
                                          std::move(contact));
    };
    ModalDialog::Options options;
    options.barrierDismissible = false;
    options.subtitle = t(QStringLiteral("message.calls.assisted_call_callback.message"));
    options.settings = kRoute.settings(arguments);
    (void)co_await ModalDialog::show(
        navigator, content, t(QStringLiteral("message.calls.assisted_call_callback.title")), options);
}

// The new-call dialog.

VoiceCallsNewCall::VoiceCallsNewCall(AssistedCallContext context, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context)) {
    setObjectName(QStringLiteral("VoiceCallsNewCall"));
    auto* column = new QVBoxLayout(this);
    m_field = new RegularTextInput(this);
    m_field->setObjectName(QStringLiteral("calleeNumber"));
    m_field->setLabel(t(QStringLiteral("cta.callee_number")));
    m_field->setHint(t(QStringLiteral("label.placeholder.enter_callee_number")));
    applyDialRule(m_field);
    const TextStyle& input = currentTheme().textTheme.input;
    QFont large = input.font();
    large.setBold(true);
    m_field->setTextFont(large, input.size * 1.4);
    // Unlike the dial pad's button, this one calls clear(), which also drops the results, the
    // picked contact and any running search.
    m_field->setTrailingButton(clearButton([this] { clear(); }));
    m_field->onChanged = [this](const QString& text) {
        if (!m_settingText) {
            onEdited(text);
        }
    };
    column->addWidget(m_field);

    m_list = scrolledList(column, this);
    m_noResults = new QWidget(this);
    m_noResults->setObjectName(QStringLiteral("noResults"));
    auto* block = new QVBoxLayout(m_noResults);
    auto* unknown = new QLabel(m_noResults);
    AppIcons::apply(unknown, AppIcons::materialFor(59492).value_or(0xE7FD), 32);
    unknown->setStyleSheet(QStringLiteral("color: %1;").arg(kGrey.name()));
    block->addWidget(unknown, 0, Qt::AlignHCenter);
    block->addWidget(new QLabel(t(QStringLiteral("label.no_results_found")), m_noResults), 0,
                     Qt::AlignHCenter);
    auto* add = new PrimaryButton(t(QStringLiteral("cta.contacts_list_add")), PrimaryButton::Style::outline,
                                  m_noResults);
    add->setObjectName(QStringLiteral("addContact"));
    add->setOnPressed([this] { runDetached(addContact(), QStringLiteral("Inviting the contact failed")); });
    block->addWidget(add, 0, Qt::AlignHCenter);
    column->addWidget(m_noResults);
    m_next = new PrimaryButton(t(QStringLiteral("cta.next")), PrimaryButton::Style::primary, this);
    m_next->setObjectName(QStringLiteral("next"));
    // No contact is passed here, so the assisted call's cubit starts without one. The `true` makes
    // a confirmed request return to the first route, closing this dialog as well.
    m_next->setOnPressed([this] {
        runDetached(VoiceCallsAssistedCall::show(m_context, m_field->text(), true),
                    QStringLiteral("Opening the assisted call failed"));
    });
    column->addWidget(m_next, 0, Qt::AlignRight);
    renderResults();
}

VoiceCallsNewCall::~VoiceCallsNewCall() {
    retire(std::move(m_numbers));
}

void VoiceCallsNewCall::onEdited(const QString& text) {
    const QString digits = StringUtils::convertToDigitsNumber(text);
    m_nextEnabled = digits.size() >= 10;
    // A picked contact stays selected only while the field's digits equal its stored number;
    // changing one digit drops it.
    if (m_selected && m_selected->mobileNumber.value_or(QString()) != digits) {
        m_selected.reset();
    }
    // Each edit takes a new number, which makes every search still running out of date, even if
    // this edit starts none.
    const quint64 generation = ++m_searchGeneration;
    // Fewer than two digits or more than eleven start no search and drop the old result: "5" shows
    // nothing, "55" searches. In between, the previous result stays until the new one arrives.
    if (digits.size() < 2 || digits.size() > 11) {
        m_result.reset();
    } else {
        runDetached(search(digits, generation), QStringLiteral("Searching contacts by number failed"));
    }
    renderResults();
}

Task<> VoiceCallsNewCall::search(QString digits, quint64 generation) {
    const QPointer alive(this);
    std::vector<IndividualEntity> found = co_await m_numbers->searchContacts(digits);
    // Answers can arrive out of order. If the search for 55 is generation 1 and the one for 555
    // generation 2, a late answer to the first finds the counter at 2 and is dropped instead of
    // replacing the newer one.
    if (!alive || generation != m_searchGeneration) {
        co_return;
    }
    m_result = std::move(found);
    renderResults();
}

void VoiceCallsNewCall::renderResults() {
    clearLayout(m_list, m_rows);
    // An absent m_result means no search has answered for this input, unlike an empty one, which
    // means nothing was found. Rows need a non-empty result and an enabled Next button.
    const bool list = m_result && !m_result->empty() && m_nextEnabled;
    m_noResults->setVisible(m_result && !list);
    m_next->setVisible(m_nextEnabled);
    if (!list) {
        return;
    }
    const QString typed = m_field->text();
    for (const IndividualEntity& contact : *m_result) {
        // The row holds its own copy of the contact, so replacing m_result while a tap is being
        // handled doesn't pull it away.
        auto* row = new TapRow([this, contact] { pickContact(contact); }, this);
        row->setObjectName(QStringLiteral("newCallContact"));
        auto* line = new QHBoxLayout(row);
        auto* avatarBox = new QVBoxLayout();
        auto* avatar = new AppLabeledAvatar(40, row);
        const QString name = m_context.formatName ? m_context.formatName(contact) : contact.formattedName();
        avatar->setName(name);
        avatar->setImageAddress(avatarPictureAddress(contact.avatar));
        avatarBox->addWidget(avatar);
        avatarBox->addWidget(new QLabel(contact.type == QLatin1String("contact")
                                            ? t(QStringLiteral("label.orvo_label"))
                                            : t(QStringLiteral("label.phone")),
                                        row),
                             0, Qt::AlignHCenter);
        line->addLayout(avatarBox);
        auto* texts = new QVBoxLayout();
        auto* nameLabel = new QLabel(row);
        setOutsideText(nameLabel, name);
        nameLabel->setObjectName(QStringLiteral("contactName"));
        texts->addWidget(nameLabel);
        if (contact.type == QLatin1String("contact") && contact.profession &&
            !contact.profession->isEmpty()) {
            auto* profession = new QLabel(row);
            setOutsideText(profession, *contact.profession);
            texts->addWidget(profession);
        }
        const QString number = dashed(contact.mobileNumber.value_or(QString()));
        QString shown = number.toHtmlEscaped();
        // Both texts carry dashes, so the match works on the number as displayed. An empty text is
        // excluded because indexOf would find it at 0. If number and typed text are both
        // 555-123-4567, `at` is 0, the parts before and after are empty and all twelve characters
        // are marked.
        const qsizetype at = typed.isEmpty() ? -1 : number.indexOf(typed);
        if (at >= 0) {
            // The label reads rich text, so each piece is escaped by itself. Escaping the whole
            // number before the search could shift the positions.
            shown = number.left(at).toHtmlEscaped() +
                    QStringLiteral("<span style=\"color:white; background:#FF5722\">") +
                    number.mid(at, typed.size()).toHtmlEscaped() + QStringLiteral("</span>") +
                    number.mid(at + typed.size()).toHtmlEscaped();
        }
        auto* numberLabel = new QLabel(shown, row);
        numberLabel->setTextFormat(Qt::RichText);
        texts->addWidget(numberLabel);
        line->addLayout(texts, 1);
        for (QWidget* child : row->findChildren<QWidget*>()) {
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        m_list->insertWidget(m_list->count() - 1, row);
        m_rows.append(row);
    }
}

// The order matters. The contact is stored first so that onEdited can compare it with the field;
// onEdited is called by hand because setCallerText silences onChanged; and Next is enabled
// afterwards, since onEdited would turn it off for a contact whose number has fewer than ten
// digits.
void VoiceCallsNewCall::pickContact(const IndividualEntity& contact) {
    m_field->field()->clearFocus();
    m_selected = contact;
    const QString text = dashed(contact.mobileNumber.value_or(QString()));
    setCallerText(m_field, m_settingText, text);
    onEdited(m_field->text());
    m_nextEnabled = true;
    renderResults();
    // Passes m_selected rather than `contact`: onEdited has dropped it if the stored number
    // differs from the field's digits, and the assisted call then starts without a contact.
    runDetached(VoiceCallsAssistedCall::show(m_context, m_field->text(), true, m_selected),
                QStringLiteral("Opening the assisted call failed"));
}

void VoiceCallsNewCall::clear() {
    setCallerText(m_field, m_settingText, QString());
    // Without this step a search still running would pass its generation check and bring results
    // back into the emptied dialog.
    ++m_searchGeneration;
    m_result.reset();
    m_selected.reset();
    m_nextEnabled = false;
    renderResults();
}

Task<> VoiceCallsNewCall::addContact() {
    // The invite callback is optional; without it the button does nothing.
    if (!m_context.invite) {
        co_return;
    }
    const QPointer alive(this);
    const bool invited = co_await m_context.invite(StringUtils::convertToDigitsNumber(m_field->text()));
    // The assisted call opens only after a successful invitation and only if this dialog is still
    // there, since the field and the context are read again after the wait.
    if (alive && invited) {
        co_await VoiceCallsAssistedCall::show(m_context, m_field->text(), true);
    }
}

Task<> VoiceCallsNewCall::show(AssistedCallContext context) {
    Navigator& navigator = context.navigator;
    const ViewBuilder content = [&] { return new VoiceCallsNewCall(std::move(context)); };
    ModalDialog::Options options;
    // This is the one dialog here that a press outside may close; the other three turn that off.
    options.barrierDismissible = true;
    options.subtitle = t(QStringLiteral("message.calls.assisted_call_new.message"));
    options.settings = kRoute.settings();
    (void)co_await ModalDialog::show(navigator, content,
                                     t(QStringLiteral("message.calls.assisted_call_new.title")), options);
}

} // namespace orvo
