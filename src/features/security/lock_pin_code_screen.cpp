/*
 * Shows one step of entering a PIN, with the intent deciding title, buttons, length and what a
 * complete entry means. onTextChanged() starts validate() as soon as the last digit is typed; a
 * pass goes to next(), which stores or deletes the PIN, unlocks or opens the following step, and a
 * failed unlock goes to wrongUnlockPin(). A new PIN is typed on one screen and repeated on a
 * second one, which receives the first entry through its constructor. m_processing,
 * m_isPinLoginLocked and m_errorText hold what the screen may show, and refresh() applies them, so
 * it has to follow a change to them.
 */
#include "features/security/lock_pin_code_screen.h"

#include "auth/logout_view.h"
#include "features/security/lock_password_screen.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/duration_utils.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

namespace {

// The PIN entry: one cell per digit, each typed digit masked as "●"; the cell the next
// digit goes to is outlined in the primary colour while the field has the focus. It is
// still a line edit underneath (digits only, the PIN's length), so it takes keys and
// presses like any field.
class PinCellsField : public QLineEdit {
public:
    static constexpr int kCellWidth = 48;
    static constexpr int kCellHeight = 56;
    static constexpr int kGap = 12;

    // The width counts one gap fewer than cells: four cells need 4 * 48 + 3 * 12 = 228 pixels.
    PinCellsField(int cells, QWidget* parent)
        : QLineEdit(parent)
        , m_cells(std::max(cells, 1)) {
        setFixedHeight(kCellHeight);
        setMinimumWidth(m_cells * kCellWidth + (m_cells - 1) * kGap);
        setAttribute(Qt::WA_MacShowFocusRect, false);
    }

protected:
    // Paints everything itself without calling the base class, so the line edit's own text, cursor
    // and selection never appear. Only the number of typed characters is used, not the digits.
    void paintEvent(QPaintEvent*) override {
        const AppThemeData& theme = currentTheme();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const int total = m_cells * kCellWidth + (m_cells - 1) * kGap;
        // Centres the row when the field is wider than it needs: at 300 pixels, four cells start
        // at (300 - 228) / 2 = 36.
        const int left = (width() - total) / 2;
        const int typed = static_cast<int>(text().size());
        QFont dot = font();
        dot.setPixelSize(20);
        painter.setFont(dot);
        for (int i = 0; i < m_cells; ++i) {
            // The half pixel puts a one-pixel border on whole pixels, and the size less one keeps
            // it inside the cell.
            const QRectF cell(left + i * (kCellWidth + kGap) + 0.5, 0.5, kCellWidth - 1, kCellHeight - 1);
            // Clamped to the last cell: with four digits typed in four cells the index would be 4,
            // so cell 3 stays outlined.
            const bool current = hasFocus() && isEnabled() && i == std::min(typed, m_cells - 1);
            const QColor border = !isEnabled() ? theme.inputBorderDisabled
                                  : current    ? theme.inputBorder
                                               : theme.inputBorderEnabled;
            painter.setPen(QPen(border, current ? 2 : 1));
            painter.setBrush(theme.scaffoldBackground);
            painter.drawRoundedRect(cell, 8, 8);
            if (i < typed) {
                QColor digit = palette().color(QPalette::WindowText);
                if (!isEnabled()) {
                    digit.setAlphaF(0.38f);
                }
                painter.setPen(digit);
                painter.drawText(cell, Qt::AlignCenter, QStringLiteral("\u25CF"));
            }
        }
    }

private:
    // At least 1: with 0 the row's width would come out as -12.
    int m_cells;
};

// The steps where a new PIN is typed for the first time: validate() checks it against the earlier
// ones, and next() opens the matching confirmation.
bool isCreate(LockPinIntent i) {
    return i == LockPinIntent::createPin || i == LockPinIntent::updateExpired || i == LockPinIntent::firstRun;
}
// The steps that repeat a new PIN. They need the first entry in m_newPin; without it validate()
// refuses whatever is typed.
bool isConfirm(LockPinIntent i) {
    return i == LockPinIntent::confirmNewPin || i == LockPinIntent::confirmPinEnforced ||
           i == LockPinIntent::confirmUpdateExpired || i == LockPinIntent::confirmFirstRun;
}
// The default covers the confirmations and both unlocks, which all ask for a PIN that already
// exists or has just been typed.
QString titleKey(LockPinIntent i) {
    switch (i) {
    case LockPinIntent::createPin:
    case LockPinIntent::firstRun:
        return QStringLiteral("label.head.pin.create");
    case LockPinIntent::change:
        return QStringLiteral("label.head.pin.change");
    case LockPinIntent::updateExpired:
        return QStringLiteral("message.pin_lock.expired.title");
    case LockPinIntent::deletePin:
        return QStringLiteral("label.head.pin.delete");
    default:
        return QStringLiteral("label.head.pin.verify");
    }
}
// The text of the control beside the title; empty for none.
QString extraKey(LockPinIntent i, bool enforcePin) {
    // An empty key makes the constructor leave the button out. An enforced PIN takes "skip" away
    // from the renewal and from the confirmations listed here, while the first step of the first
    // run keeps it either way.
    switch (i) {
    case LockPinIntent::firstRun:
        return QStringLiteral("cta.skip");
    case LockPinIntent::confirmFirstRun:
    case LockPinIntent::updateExpired:
    case LockPinIntent::confirmUpdateExpired:
        return enforcePin ? QString() : QStringLiteral("cta.skip");
    case LockPinIntent::unlockApp:
    case LockPinIntent::unlockTimeout:
        return QStringLiteral("cta.switch_user");
    default:
        return {};
    }
}
// Whether the intent's screen has a back control: every step the user chose to take,
// and every confirmation, so a PIN typed by mistake can be chosen again. Not the first
// steps the lock or a policy imposes, nor the unlocks.
bool hasBack(LockPinIntent i) {
    switch (i) {
    case LockPinIntent::createPin:
    case LockPinIntent::confirmNewPin:
    case LockPinIntent::confirmPinEnforced:
    case LockPinIntent::change:
    case LockPinIntent::confirmUpdateExpired:
    case LockPinIntent::deletePin:
    case LockPinIntent::confirmFirstRun:
        return true;
    default:
        return false;
    }
}
// A text button: in the primary colour, so it reads as one beside the plain label.
QString textButtonSheet(const AppThemeData& theme) {
    return QStringLiteral("QPushButton { color: %1; font-weight: 600; }").arg(theme.primaryColor.name());
}

} // namespace

// Builds only the controls the intent needs, so m_extra, m_password and m_back may stay null. A
// stored lockout is not resumed here but at the first show.
LockPinCode::LockPinCode(LockScreenHolders holders, LockPinIntent intent, std::optional<QString> newPin,
                         QWidget* parent)
    : QWidget(parent)
    , m_holders(holders)
    , m_intent(intent)
    , m_newPin(std::move(newPin)) {
    setObjectName(QStringLiteral("LockPinCode"));
    const auto& auth = m_holders.auth.state();
    if (isAuthorizedOrPrepared(auth.status) && auth.sessionUser) {
        m_orvoId = auth.sessionUser->orvoId;
    }
    // Only the stored PIN's hash is known here; its length is kept beside it.
    const auto& pinSettings = m_holders.localSecurity.state().pinSettings;
    const int storedLength = pinSettings && pinSettings->pinLength > 0 ? pinSettings->pinLength : 0;
    // The length must fit the PIN that will be typed, because onTextChanged() checks an entry only
    // at exactly this length: with six cells, a stored PIN of four digits would never be checked.
    // With 6 in the policy and 4 stored, createPin asks for 6 digits and unlockTimeout and
    // updateExpired for 4. A confirmation takes the length of the PIN it repeats.
    m_pinLength = m_newPin ? static_cast<int>(m_newPin->size())
                  : isCreate(intent) && intent != LockPinIntent::updateExpired
                      ? m_holders.securitySettings.state().securitySettings.mobilePinLength
                      : storedLength;
    // No stored length is known, so the policy's stands in; the field cannot work with zero cells.
    if (m_pinLength <= 0) {
        m_pinLength = m_holders.securitySettings.state().securitySettings.mobilePinLength;
    }
    // Starts from the stored record, so a new lock screen does not begin at zero.
    m_failedAttempts = m_holders.localSecurity.state().failedPinAttempts;

    const bool showsName = intent == LockPinIntent::unlockApp || intent == LockPinIntent::unlockTimeout ||
                           intent == LockPinIntent::firstRun || intent == LockPinIntent::confirmFirstRun;
    if (showsName && auth.sessionUser) {
        m_headline = new LockUserHeadline(*auth.sessionUser);
    }
    QVBoxLayout* layout = makeLockFrame(this, m_holders, m_headline);
    auto* titleRow = new QHBoxLayout();
    titleRow->addWidget(new QLabel(lockText(titleKey(intent)), this));
    titleRow->addStretch();
    const QString extra =
        extraKey(intent, m_holders.securitySettings.state().securitySettings.mobileEnforcePin);
    if (!extra.isEmpty()) {
        m_extra = new QPushButton(lockText(extra), this);
        m_extra->setObjectName(isUnlock(intent) ? QStringLiteral("switchUser") : QStringLiteral("skip"));
        m_extra->setFlat(true);
        followThemedStyleSheet(m_extra, &textButtonSheet);
        connect(m_extra, &QPushButton::clicked, this, &LockPinCode::extraPressed);
        titleRow->addWidget(m_extra);
    }
    layout->addLayout(titleRow);
    m_field = new PinCellsField(m_pinLength, this);
    m_field->setObjectName(QStringLiteral("pin"));
    // The cells are painted as dots anyway; the echo mode also keeps the digits from being copied
    // or cut to the clipboard, which a line edit allows only in its normal mode.
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setMaxLength(m_pinLength);
    // The pattern accepts the empty text too, so deleting the last digit stays a valid edit.
    m_field->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), m_field));
    m_field->setInputMethodHints(Qt::ImhDigitsOnly);
    connect(m_field, &QLineEdit::textChanged, this, &LockPinCode::onTextChanged);
    layout->addWidget(m_field, 0, Qt::AlignLeft);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("error"));
    // Messages are shown literally: a label left to detect the format could read a text with tags
    // as markup.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setStyleSheet(QStringLiteral("color: #F44336"));
    layout->addWidget(m_error);
    // Only the unlocks offer the password and the user switch, so only they read the clock-in and
    // listen for the outcome of a sign-out.
    if (isUnlock(intent)) {
        auto* bottom = new QHBoxLayout();
        bottom->addStretch();
        if (intent == LockPinIntent::unlockApp) {
            bottom->addWidget(new QLabel(lockText(QStringLiteral("cta.login_with")), this));
        }
        m_password = new QPushButton(intent == LockPinIntent::unlockApp
                                         ? lockText(QStringLiteral("label.placeholder.password"))
                                         : lockText(QStringLiteral("cta.unlock_with_password")),
                                     this);
        m_password->setObjectName(QStringLiteral("password"));
        m_password->setFlat(true);
        followThemedStyleSheet(m_password, &textButtonSheet);
        connect(m_password, &QPushButton::clicked, this, &LockPinCode::passwordPressed);
        bottom->addWidget(m_password);
        layout->addLayout(bottom);
        // The lock stays until the sign-out is done: an ended one leads to the sign-in
        // screen, a failed one leaves the user signed in and locked, its error shown here.
        readClockIn();
        m_logout = m_holders.auth.listen([this](const AuthState& state) {
            if (const std::optional<LogoutCard> card = logoutCardFor(state.logoutProcessState);
                card && card->isError) {
                m_errorText = lockText(card->text);
                refresh();
            }
            if (state.status == AuthStateStatus::unauthorized && m_intent == LockPinIntent::unlockTimeout) {
                // Signed out: the lock over the home goes with the home.
                if (auto* nav = Navigator::of(this)) {
                    nav->popUntilIsFirst();
                }
            }
        });
    }
    if (hasBack(intent)) {
        m_back = new QPushButton(lockText(QStringLiteral("cta.back")), this);
        m_back->setObjectName(QStringLiteral("back"));
        m_back->setFlat(true);
        connect(m_back, &QPushButton::clicked, this, [this] {
            if (auto* nav = Navigator::of(this)) {
                nav->maybePop();
            }
        });
        layout->addWidget(m_back, 0, Qt::AlignLeft);
    }
    layout->addStretch();

    // Writes the label directly and leaves m_errorText alone: the countdown is not an error to
    // keep, and refresh() does not touch the label while the lockout runs.
    m_lockout.onTick = [this](std::chrono::milliseconds left) {
        m_error->setText(lockText(QStringLiteral("label.pin.locked"),
                                  {{QStringLiteral("value"), DurationUtils::toMmSsString(left)}}));
    };
    // The flag falls before refresh(), which would otherwise leave the field disabled. The stored
    // end is removed as well, so the next lock screen does not find it.
    m_lockout.onTimeout = [this] {
        m_holders.localSecurity.add(PinLoginLockedEvent{std::nullopt, m_orvoId});
        m_errorText.reset();
        m_failedAttempts = 0;
        m_isPinLoginLocked = false;
        refresh();
    };
    refresh();
}

LockPinCode::~LockPinCode() {}

QString LockPinCode::errorLine() const {
    return m_error->text();
}

// The first show resumes a stored lockout, or else puts the cursor in the field. Later shows only
// give the focus back, and not while a lockout or a check keeps the field disabled.
void LockPinCode::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_restored) {
        // Back from the next step: the cells were cleared when it opened.
        if (!m_isPinLoginLocked && !m_processing) {
            m_field->setFocus();
        }
        return;
    }
    m_restored = true;
    if (m_intent == LockPinIntent::unlockApp && m_extra != nullptr) {
        // Switching user is offered where this screen cannot go back.
        const Navigator* nav = Navigator::of(this);
        // Shown when this widget is no route's content or its navigator holds a single page: at
        // depth 1 the button appears, at depth 2 it is hidden.
        m_extra->setVisible(ownRoute() == nullptr || (nav != nullptr && nav->depth() <= 1));
    }
    const LocalSecurityState& security = m_holders.localSecurity.state();
    const auto until = heldLockoutEnd(security.pinLoginLockedUntil, security.pinLoginLockHold);
    if (until && m_lockout.start(until->toLocalTime())) {
        m_isPinLoginLocked = true;
    } else {
        m_field->setFocus();
    }
    refresh();
}

// The single place that enables the field and writes the stored error. During a lockout the label
// is left to the countdown, whose text would otherwise be overwritten until its next tick.
void LockPinCode::refresh() {
    m_field->setEnabled(!m_processing && !m_isPinLoginLocked);
    if (!m_isPinLoginLocked) {
        m_error->setText(m_errorText.value_or(QString()));
    }
}

// Emptying the field reports an empty text, which onTextChanged() ignores. The last submitted PIN
// is forgotten too, so that typing the same digits again is checked anew instead of being dropped
// as a repeat.
void LockPinCode::showError(const QString& key, const QMap<QString, QString>& params) {
    m_errorText = lockText(key, params);
    m_field->clear();
    m_lastSubmittedPin.clear();
    refresh();
}

// Finds the route by its content widget, since this page need not be the top one. Null when the
// screen is not shown through a navigator, which callers have to allow for.
RoutePtr LockPinCode::ownRoute() const {
    if (Navigator* nav = Navigator::of(this)) {
        for (const RoutePtr& route : nav->routes()) {
            if (route->content() == this) {
                return route;
            }
        }
    }
    return nullptr;
}

// One handler for two buttons: "skip" during the first run and the renewal, "switch user" on the
// unlocks. onLeftWithoutUnlock is called first for each of them, also when a running clock-in then
// refuses the switch.
void LockPinCode::extraPressed() {
    if (m_holders.onLeftWithoutUnlock) {
        m_holders.onLeftWithoutUnlock();
    }
    Navigator* nav = Navigator::of(this);
    switch (m_intent) {
    case LockPinIntent::firstRun:
    case LockPinIntent::confirmFirstRun:
        // No biometric kind is ever usable here, so skipping ends the first run.
        m_holders.lock.add(lock::UnlockEvent{});
        m_holders.localSecurity.add(SaveFirstRun{m_orvoId});
        if (nav) {
            nav->popUntilIsFirst();
        }
        break;
    case LockPinIntent::updateExpired:
    case LockPinIntent::confirmUpdateExpired:
        // Skipping the renewal removes the PIN.
        m_holders.lock.add(lock::UnlockEvent{});
        m_holders.localSecurity.add(DeletePin{m_orvoId});
        if (nav) {
            nav->popUntilIsFirst();
        }
        m_holders.inAppLockout.activate(true);
        break;
    case LockPinIntent::unlockApp:
    case LockPinIntent::unlockTimeout:
        if (m_isClockedIn) {
            // Signing out would leave the running clock-in without its user: only say so.
            showSwitchUserWhileClockedIn(nav);
            break;
        }
        // An error from an earlier failed sign-out is taken down before the next try, so that a
        // message seen afterwards belongs to the new one.
        m_errorText.reset();
        refresh();
        // Once the session is no longer signed in, another press sends no second sign-out.
        if (isAuthorizedOrPrepared(m_holders.auth.state().status)) {
            m_holders.auth.add(AuthEventSignOut{LogoutReason::userAction, std::nullopt, std::nullopt});
        }
        break;
    default:
        break;
    }
}

// Needs the reader in the holders and throws without it; the constructor calls this for the unlock
// intents, so an unlock screen cannot be built without one.
void LockPinCode::readClockIn() {
    if (!m_holders.clockedInToVisit) {
        throw StateError(QStringLiteral("The PIN lock was given no reading of the visit clock-in"));
    }
    // The coroutine gets all it needs as parameters, because a lambda's captures would be gone
    // after this statement. The screen goes in as a QPointer, which turns null if the widget is
    // deleted before the answer comes, and the answer is then dropped.
    runDetached(
        [](QPointer<LockPinCode> self, std::function<Task<bool>(qint64)> read, qint64 orvoId) -> Task<> {
            const bool clockedIn = co_await read(orvoId);
            if (self) {
                self->m_isClockedIn = clockedIn;
            }
        }(QPointer(this), m_holders.clockedInToVisit, m_orvoId),
        QStringLiteral("Reading the visit clock-in failed"));
}

// At start only an event is sent, and this method changes no pages. At the inactivity unlock the
// password page is pushed and this one removed, so the two do not pile up however often the user
// goes back and forth.
void LockPinCode::passwordPressed() {
    if (m_intent == LockPinIntent::unlockApp) {
        if (isAuthorizedOrPrepared(m_holders.auth.state().status)) {
            m_holders.lock.add(lock::LockWithPassword{});
        }
        return;
    }
    Navigator* nav = Navigator::of(this);
    const RoutePtr own = ownRoute();
    if (nav == nullptr || own == nullptr) {
        return;
    }
    // The password page takes this page's place; its back control brings the PIN back.
    const LockScreenHolders holders = m_holders;
    auto* password = new LockPassword(
        std::make_unique<LockPasswordCubit>(holders, LockPasswordIntent::unlockTimeout), [nav, holders] {
            // Read before the push: afterwards the top route would be the new PIN page, and that
            // one would be removed instead of the password page.
            const RoutePtr top = nav->topRoute();
            nav->push(
                kRoute.settings(Json{{"intent", "unlockTimeout"}}),
                [&] { return new LockPinCode(holders, LockPinIntent::unlockTimeout); }, RouteKind::page,
                [](Route& route) { route.onPopAttempt = [] {}; });
            nav->removeRoute(top);
        });
    nav->push(LockPassword::kRoute.settings(Json{{"intent", "unlockTimeout"}}), password, RouteKind::page,
              [](Route& route) { route.onPopAttempt = [] {}; });
    // The route was looked up before the push, so the right page goes although it is no longer on
    // top.
    nav->removeRoute(own);
}

// Starts a check without a submit button, once the text has the full length. With a length of 4,
// three digits do nothing and the fourth starts validate(). Changes during a running check are
// ignored, so two checks never overlap.
void LockPinCode::onTextChanged(const QString& text) {
    if (text.isEmpty() || text.size() != m_pinLength || m_processing) {
        return;
    }
    // The digits of the last check reported once more: the cells are emptied instead of checking
    // them twice, and the next entry counts as new.
    if (text == m_lastSubmittedPin) {
        m_lastSubmittedPin.clear();
        m_field->clear();
        return;
    }
    m_lastSubmittedPin = text;
    runDetached(validate(text), QStringLiteral("Checking the PIN failed"));
}

// Checks a complete entry in the way its intent asks for and calls next() only on a pass. The PIN
// is held by value because the coroutine can outlive the text it came from. The screen may be
// deleted during an await, so alive is tested after each one before a member is touched.
Task<> LockPinCode::validate(QString pin) {
    const QPointer alive(this);
    if (isCreate(m_intent)) {
        const int deny = m_holders.securitySettings.state().securitySettings.mobileDenyPreviousPinCount;
        m_processing = true;
        refresh();
        const bool passes = co_await m_holders.localSecurity.validatePin(deny, pin);
        if (!alive) {
            co_return;
        }
        // Cleared before showError(), whose refresh() would otherwise keep the field disabled
        // after a refused PIN.
        m_processing = false;
        if (!passes) {
            showError(QStringLiteral("message.pin_lock.cant_use"));
            co_return;
        }
    } else if (isConfirm(m_intent)) {
        // The repeat is compared with the first entry in memory, so nothing is awaited and the
        // field need not be disabled.
        if (!m_newPin || !secretsEqual(pin, *m_newPin)) {
            showError(QStringLiteral("cta.pin_not_confirmed"));
            co_return;
        }
    } else if (m_intent == LockPinIntent::change || m_intent == LockPinIntent::deletePin) {
        m_processing = true;
        refresh();
        // Checked against the stored PIN but, unlike the unlock below, without a maximum or a
        // lockout time; a mismatch only shows the error.
        const bool matches = co_await m_holders.localSecurity.checkPin(pin);
        if (!alive) {
            co_return;
        }
        m_processing = false;
        if (!matches) {
            showError(QStringLiteral("cta.pin_not_confirmed"));
            co_return;
        }
    } else {
        const SecuritySettingsBean& policy = m_holders.securitySettings.state().securitySettings;
        m_processing = true;
        refresh();
        // The holder counts the attempt in the stored record, so a restart keeps it.
        const PinUnlockAnswer answer = co_await m_holders.localSecurity.unlockWithPin(
            m_orvoId, pin, policy.desktopMaxLoginFailures, policyLockoutTime(policy.desktopLockOutTime));
        if (!alive) {
            co_return;
        }
        m_processing = false;
        if (!answer.unlocked) {
            wrongUnlockPin(answer);
            co_return;
        }
        // Reached only after an unlock; the count is the one shown with the next wrong PIN.
        m_failedAttempts = 0;
    }
    next(pin);
}

// Shows a refused unlock with the counts the holder returned, such as attempt 2 of 5. The lock
// flag is set before showError(), so at the maximum its refresh() already disables the field and
// does not put the attempt text on the label.
void LockPinCode::wrongUnlockPin(const PinUnlockAnswer& answer) {
    const SecuritySettingsBean& policy = m_holders.securitySettings.state().securitySettings;
    m_lastSubmittedPin.clear();
    m_failedAttempts = answer.failedAttempts;
    m_isPinLoginLocked = answer.lockedUntil.has_value();
    showError(QStringLiteral("cta.incorrect_attempt"),
              {{QStringLiteral("number"), QString::number(m_failedAttempts)},
               {QStringLiteral("maxNumber"), QString::number(policy.desktopMaxLoginFailures)}});
    if (m_isPinLoginLocked) {
        // The holder stored the lockout with the attempt.
        m_errorText.reset();
        // Started after the flag is set, so the countdown's text is not replaced by a refresh().
        // onTimeout takes the flag back when the time is up.
        m_lockout.start(answer.lockedUntil->toLocalTime());
        refresh();
        if (auto* nav = Navigator::of(this)) {
            const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(
                policyLockoutTime(policy.desktopLockOutTime));
            AlertModal::Options alert;
            alert.useTranslate = true;
            // The minutes in the language's plural form: "1 minute", "5 minutes".
            alert.tParams = QMap<QString, QString>{
                {QStringLiteral("duration"),
                 uiPlural(QStringLiteral("cta.x_min.times"), static_cast<int>(minutes.count()))}};
            // Not waited for: the countdown goes on behind the alert, and its end does not depend
            // on the alert being closed.
            runDetached(AlertModal::show(*nav, QStringLiteral("cta.pin_login_temporary_locked"), alert),
                        QStringLiteral("Showing the PIN lockout alert failed"));
        }
    }
}

// Carries out what a passed entry means for the intent. Events go out even without a navigator,
// and only the page changes are left out then, so the screen also works outside a route.
void LockPinCode::next(const QString& pin) {
    m_errorText.reset();
    Navigator* nav = Navigator::of(this);
    switch (m_intent) {
    case LockPinIntent::createPin:
    case LockPinIntent::updateExpired:
    case LockPinIntent::firstRun: {
        // Each first entry has its own confirmation, because the two differ afterwards in where
        // they lead and whether they unlock.
        const LockPinIntent confirm = m_intent == LockPinIntent::createPin ? LockPinIntent::confirmNewPin
                                      : m_intent == LockPinIntent::firstRun
                                          ? LockPinIntent::confirmFirstRun
                                          : LockPinIntent::confirmUpdateExpired;
        if (nav) {
            // The route's arguments never carry the PIN.
            nav->push(kRoute.settings(Json{{"intent", toName(confirm).toStdString()}}),
                      [&] { return new LockPinCode(m_holders, confirm, pin); });
        }
        // This page stays beneath the confirmation. Emptied now, it is ready for a new choice when
        // the user comes back, and the same PIN may be chosen again.
        m_lastSubmittedPin.clear();
        m_field->clear();
        break;
    }
    case LockPinIntent::confirmNewPin:
    case LockPinIntent::confirmFirstRun:
        m_holders.localSecurity.add(SetPin{m_orvoId, pin});
        if (m_intent == LockPinIntent::confirmFirstRun) {
            m_holders.lock.add(lock::UnlockEvent{});
        }
        if (nav) {
            // Removes the entry and its confirmation together, as both carry this screen's route
            // name: from home, settings, create, confirm the user lands on settings.
            nav->popUntil([](const Route& r) { return r.nameOrEmpty() != kRoute.name(); });
        }
        break;
    case LockPinIntent::confirmPinEnforced:
    case LockPinIntent::confirmUpdateExpired:
        // The new PIN is sent to the store before the lock is told to open, and these two intents
        // then return to the first page, since the lock had interrupted the user there.
        m_holders.localSecurity.add(SetPin{m_orvoId, pin});
        m_holders.lock.add(lock::UnlockEvent{});
        if (nav) {
            nav->popUntilIsFirst();
        }
        m_holders.inAppLockout.activate(true);
        break;
    case LockPinIntent::deletePin:
        m_holders.localSecurity.add(DeletePin{m_orvoId});
        if (nav) {
            nav->maybePop();
        }
        break;
    case LockPinIntent::change:
        if (nav) {
            // The pop comes first because it acts on the top page; after the push it would hit the
            // new one. Going back from the creation thus leads to the page below and not to the
            // old PIN's check.
            nav->maybePop();
            nav->push(kRoute.settings(Json{{"intent", toName(LockPinIntent::createPin).toStdString()}}),
                      [&] { return new LockPinCode(m_holders, LockPinIntent::createPin); });
        }
        break;
    case LockPinIntent::unlockApp:
    case LockPinIntent::unlockTimeout:
        // The stored PIN proves the user: unlock without a new sign-in request.
        m_field->clear();
        m_holders.lock.add(lock::UnlockEvent{});
        if (nav) {
            nav->popUntilIsFirst();
        }
        // Only the inactivity unlock starts the in-app lockout again from here; the unlock at
        // start just sends its event.
        if (m_intent == LockPinIntent::unlockTimeout) {
            m_holders.inAppLockout.activate();
        }
        break;
    }
    // Also ends the wait of validate(), which clears m_processing on a pass without applying it.
    // Without this call the field of a creation page left under its confirmation would still be
    // disabled when the user returns.
    refresh();
    // Called after every passed entry, so also when a creation has merely opened its confirmation.
    if (onDone) {
        onDone();
    }
}

} // namespace orvo
