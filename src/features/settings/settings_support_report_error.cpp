/*
 * Builds the error report form and runs its two ways out, sending the report or saving it as an
 * archive. The static route functions push the form and turn the route's result into an optional
 * bool. Edits go from the fields to the cubit, and its states come back through `render`, which
 * sets the error marks, the check box and the activity text. Send depends instead on the field
 * texts and `m_processing`. A press switches processing on, awaits the cubit, checks that the
 * widget still exists, and then shows a failure, closes with true or leaves the form open.
 */
#include "features/settings/settings_support_report_error.h"

#include "api/screen/network_state_mixin.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/state/retire.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/count_popups.h"
#include "ui/widgets/interaction.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

// A check box whose whole row takes the press, not only its box and text.
class RowCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// Trimming removes the joining space when one part is missing: "Ann" and "" give "Ann", and two
// empty names give "".
QString nameOf(const AppUserEntity& user) {
    return (user.firstName + QLatin1Char(' ') + user.lastName).trimmed();
}

QString displayNameOf(const AppUserEntity& user) {
    return user.displayName.isEmpty() ? nameOf(user) : user.displayName;
}

// Null is accepted because the email and password fields exist only in some forms, so `render` can
// pass each field without asking which form it has.
void markField(RegularTextInput* input, bool marked) {
    if (input == nullptr) {
        return;
    }
    // An empty error draws the red border without a text under the field.
    input->setErrorText(marked ? std::optional<QString>(QString()) : std::nullopt);
}

// The save path callback in `savePressed` is a plain lambda that returns a task, so it needs a
// ready-made one for "no path", the same answer as a cancelled dialog.
Task<std::optional<QString>> noSavePath() {
    co_return std::nullopt;
}

// Shared by both routes. Yields true after a send or save, false after the back button, and no
// value when the push was refused or the route ended without a result.
Task<std::optional<bool>> pushReport(Navigator& navigator, std::unique_ptr<ReportErrorCubit> cubit,
                                     ReportSavePathChooser chooseSavePath, std::function<void()> onReportSent,
                                     RouteKind kind) {
    // Copied while this function still owns the cubit, because building the screen moves the cubit
    // away.
    const std::optional<AppUserEntity> user = cubit->state().sessionUser;
    // The close action is needed before the push, but the route is known only after it. This
    // shared cell bridges the gap: it starts empty and is filled below. It holds the route weakly,
    // so the screen's own action does not keep its route alive.
    auto route = std::make_shared<std::weak_ptr<Route>>();
    QPointer<Navigator> nav(&navigator);
    SettingsSupportReportError::Actions actions;
    actions.close = [nav, route](bool done) {
        // Closing does nothing before the cell is filled, after the route is gone or after the
        // navigator is destroyed.
        if (const RoutePtr r = route->lock(); r && nav) {
            nav->removeRoute(r, QVariant(done));
        }
    };
    actions.onReportSent = std::move(onReportSent);
    actions.chooseSavePath = std::move(chooseSavePath);
    // Moves the cubit and the actions out of this function, so it can build one screen only.
    const auto screen = [&]() -> QWidget* {
        return new SettingsSupportReportError(std::move(cubit), std::move(actions), navigator);
    };
    const RoutePtr pushed = navigator.push(RouteSettings{SettingsSupportReportError::kRouteName,
                                                         SettingsSupportReportError::routeArguments(user)},
                                           screen, kind);
    if (!pushed) {
        co_return std::nullopt;
    }
    *route = pushed;
    const QVariant result = co_await pushed->result;
    // An invalid variant is a route that ended without an answer, which callers can tell apart
    // from the false of the back button.
    if (!result.isValid()) {
        co_return std::nullopt;
    }
    co_return result.toBool();
}

} // namespace

// The key is present in both cases: account id 42 gives {"sessionUser": "42"}, and no account
// gives {"sessionUser": null}.
Json SettingsSupportReportError::routeArguments(const std::optional<AppUserEntity>& user) {
    return Json{{"sessionUser", user ? Json(QString::number(user->orvoId).toStdString()) : Json()}};
}

Task<std::optional<bool>> SettingsSupportReportError::route(Navigator& navigator,
                                                            std::unique_ptr<ReportErrorCubit> cubit,
                                                            ReportSavePathChooser chooseSavePath,
                                                            std::function<void()> onReportSent) {
    co_return co_await pushReport(navigator, std::move(cubit), std::move(chooseSavePath),
                                  std::move(onReportSent), RouteKind::page);
}

// Passes an empty `onReportSent`, so a successful send here goes straight to closing.
Task<std::optional<bool>> SettingsSupportReportError::routeModal(Navigator& navigator,
                                                                 std::unique_ptr<ReportErrorCubit> cubit,
                                                                 ReportSavePathChooser chooseSavePath) {
    co_return co_await pushReport(navigator, std::move(cubit), std::move(chooseSavePath), {},
                                  RouteKind::modalPage);
}

// Decides once which widgets exist. A session user gets the greeting and the database box, and
// without one the email field appears instead. The password field depends on the form alone, so it
// can stand beside either. Absent widgets stay null, and the later methods test for that.
SettingsSupportReportError::SettingsSupportReportError(std::unique_ptr<ReportErrorCubit> cubit,
                                                       Actions actions, Navigator& navigator, QWidget* parent)
    : QWidget(parent)
    , m_cubit(std::move(cubit))
    , m_actions(std::move(actions))
    , m_navigator(navigator) {
    setObjectName(kRouteName);
    setAutoFillBackground(true);
    const ReportErrorForm form = m_cubit->form();
    const std::optional<AppUserEntity> user = m_cubit->state().sessionUser;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 8, 16, 8);
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("reportErrorBack"));
    back->setAutoRaise(true);
    AppIcons::apply(back, MaterialIcon::arrowBack, 20, currentTheme().scheme.onSurface);
    // Back is ignored during a send or save, so the screen cannot be left this way halfway through
    // one. Otherwise it closes with false.
    connect(back, &QToolButton::clicked, this, [this] {
        if (!m_processing && m_actions.close) {
            m_actions.close(false);
        }
    });
    barRow->addWidget(back);
    auto* title = new QLabel(uiText(QStringLiteral("label.title.settingsReportError")), bar);
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    barRow->addWidget(title, 1);
    column->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* fields = new QVBoxLayout(body);
    fields->setContentsMargins(16, 8, 16, 16);
    fields->setSpacing(12);
    if (user) {
        auto* greeting = new QWidget(body);
        auto* greetingRow = new QHBoxLayout(greeting);
        greetingRow->setContentsMargins(0, 0, 0, 0);
        greetingRow->addWidget(
            new AppUserAvatar(nameOf(*user), user->avatar, std::nullopt, 40, false, {}, greeting));
        auto* hello = new QLabel(
            uiText(QStringLiteral("label.hello_user"), {{QStringLiteral("user"), displayNameOf(*user)}}),
            greeting);
        hello->setObjectName(QStringLiteral("reportErrorGreeting"));
        // The text contains a user's name. Plain format shows a name such as "<b>Ann</b>" as
        // typed, where the label's default would detect markup and render it.
        hello->setTextFormat(Qt::PlainText);
        QFont big = hello->font();
        big.setPixelSize(20);
        hello->setFont(big);
        greetingRow->addWidget(hello, 1);
        fields->addWidget(greeting);
    } else {
        fields->addSpacing(16);
        m_email = new RegularTextInput(body);
        m_email->setObjectName(QStringLiteral("reportErrorEmail"));
        m_email->setHint(uiText(QStringLiteral("label.placeholder.enter_acc_email")));
        // Does not call `renderSend`, since neither email nor password decides whether Send is
        // enabled. Problems with them come back as error marks in the state.
        m_email->onChanged = [this](const QString& text) { m_cubit->setEmail(text); };
        fields->addWidget(m_email);
    }
    if (form != ReportErrorForm::inSession) {
        m_password = new RegularPasswordInput(body);
        m_password->setObjectName(QStringLiteral("reportErrorPassword"));
        m_password->setHint(uiText(QStringLiteral("label.placeholder.password")));
        m_password->onChanged = [this](const QString& text) { m_cubit->setPassword(text); };
        fields->addWidget(m_password);
    }
    m_subject = new RegularTextInput(body);
    m_subject->setObjectName(QStringLiteral("reportErrorSubject"));
    m_subject->setHint(uiText(QStringLiteral("cta.enter_the_subject")));
    m_subject->onChanged = [this](const QString& text) {
        m_cubit->setSubject(text);
        renderSend();
    };
    fields->addWidget(m_subject);
    m_description = new RegularTextInput(body);
    m_description->setObjectName(QStringLiteral("reportErrorDescription"));
    m_description->setHint(uiText(QStringLiteral("cta.describe_the_issue")));
    m_description->setMultiLine(true, 5);
    m_description->setMinimumFieldHeight(96);
    m_description->onChanged = [this](const QString& text) {
        m_cubit->setDescription(text);
        renderSend();
    };
    fields->addWidget(m_description);
    if (user) {
        m_includeDatabase = new RowCheckBox(uiText(QStringLiteral("cta.include_database")), body);
        m_includeDatabase->setObjectName(QStringLiteral("reportErrorIncludeDatabase"));
        // Uses `clicked` rather than `toggled`: the `setChecked` call in `render` emits `toggled`
        // too, which would send the cubit's own change back to it as another toggle.
        connect(m_includeDatabase, &QCheckBox::clicked, this, [this] { m_cubit->toggleIncludeDatabase(); });
        fields->addWidget(m_includeDatabase);
    }

    // The order of the pages matters: `setProcessing` selects index 0 for the buttons and index 1
    // for the progress ring with its activity text.
    m_actionArea = new QStackedWidget(body);
    auto* buttons = new QWidget(m_actionArea);
    auto* buttonColumn = new QVBoxLayout(buttons);
    buttonColumn->setContentsMargins(0, 0, 0, 0);
    m_send = new PrimaryButton(uiText(QStringLiteral("cta.send")), PrimaryButton::Style::filled, buttons);
    m_send->setObjectName(QStringLiteral("reportErrorSend"));
    buttonColumn->addWidget(m_send, 0, Qt::AlignHCenter);
    auto* save = new QPushButton(uiText(QStringLiteral("cta.save_logs")), buttons);
    save->setObjectName(QStringLiteral("reportErrorSaveLogs"));
    save->setFlat(true);
    connect(save, &QPushButton::clicked, this,
            [this] { runDetached(savePressed(), QStringLiteral("Error occurred during report sending")); });
    m_save = save;
    buttonColumn->addWidget(save, 0, Qt::AlignHCenter);
    m_actionArea->addWidget(buttons);
    auto* progress = new QWidget(m_actionArea);
    auto* progressColumn = new QVBoxLayout(progress);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->addWidget(new ProgressRing(44, progress), 0, Qt::AlignHCenter);
    m_activity = new QLabel(progress);
    m_activity->setObjectName(QStringLiteral("reportErrorActivity"));
    m_activity->setTextFormat(Qt::PlainText);
    m_activity->setAlignment(Qt::AlignCenter);
    // `render` fades the activity text through this effect's opacity property, so the effect must
    // be in place before the first render. The label owns it.
    m_activity->setGraphicsEffect(new QGraphicsOpacityEffect(m_activity));
    progressColumn->addWidget(m_activity);
    m_actionArea->addWidget(progress);
    fields->addWidget(m_actionArea);
    fields->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    // Listening starts only now because `render` uses the activity label and the fields without
    // waiting for them to be built. The two calls below then bring the new widgets in line with
    // the current state and give Send its first callback.
    m_state = m_cubit->listen([this](const ReportErrorState& state) { render(state); });
    render(m_cubit->state());
    renderSend();
}

// The subscription goes first so that no state reaches a widget being torn down. The cubit is then
// moved out to `retire`, which leaves `m_cubit` null; the send and save coroutines therefore test
// their guard before they touch it again.
SettingsSupportReportError::~SettingsSupportReportError() {
    m_state = {};
    retire(std::move(m_cubit));
}

void SettingsSupportReportError::render(const ReportErrorState& state) {
    markField(m_email, state.showEmailError);
    markField(m_password, state.showPasswordError);
    markField(m_subject, state.showSubjectError);
    markField(m_description, state.showDescriptionError);
    if (m_includeDatabase != nullptr) {
        m_includeDatabase->setChecked(state.includeDatabase);
    }
    // The message is a text key that still needs translating. A missing key and an empty one both
    // clear the label.
    const QString activity = state.activityMessage && !state.activityMessage->isEmpty()
                                 ? uiText(*state.activityMessage)
                                 : QString();
    // Only a changed text fades in. Without this test, a state emitted for another reason, such as
    // a new error mark, would restart the fade on the same words.
    if (activity != m_activity->text()) {
        m_activity->setText(activity);
        auto* fade = new QPropertyAnimation(m_activity->graphicsEffect(), "opacity", m_activity);
        fade->setDuration(300);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        // Each change creates a new animation, so it deletes itself at the end instead of piling
        // up under the label. If the label goes first, it takes the animation with it as its
        // child.
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

// The single switch between editing and working. It locks the inputs and swaps the action area,
// and the flag it stores also blocks the back button and Send.
void SettingsSupportReportError::setProcessing(bool processing) {
    m_processing = processing;
    m_actionArea->setCurrentIndex(processing ? 1 : 0);
    // The cast gives the list one element type, since the password field has its own pointer type.
    // Fields this form lacks are null and are skipped.
    for (RegularTextInput* input :
         {m_email, static_cast<RegularTextInput*>(m_password), m_subject, m_description}) {
        if (input != nullptr) {
            input->setFieldEnabled(!processing);
        }
    }
    if (m_includeDatabase != nullptr) {
        m_includeDatabase->setEnabled(!processing);
    }
    renderSend();
}

// Reads the widgets' texts, not the cubit's state. Subject "Crash" with an empty description gives
// the button an empty callback, and one typed character makes it live. A single space counts as
// text here.
void SettingsSupportReportError::renderSend() {
    const bool enabled = !m_processing && !m_subject->text().isEmpty() && !m_description->text().isEmpty();
    m_send->setOnPressed(enabled ? std::function<void()>([this] {
        runDetached(sendPressed(), QStringLiteral("Error occurred during report sending"));
    })
                                 : std::function<void()>());
}

// A failed send or save says so and keeps the form as it is.
void SettingsSupportReportError::showFailure(std::exception_ptr failure) {
    // Without an exception there is nothing to derive a text from, so the general message is used,
    // marked for translation. Otherwise the toast text brings its own translate flag.
    const ErrorToastText toast = failure ? NetworkStateMixin::errorToastText(failure)
                                         : ErrorToastText{QStringLiteral("message.issue.unexpected"), true};
    FlushbarOptions options;
    options.useTranslate = toast.translate;
    runDetached(showFlushbarToast(m_navigator, FlushbarType::error, toast.text, options),
                QStringLiteral("Showing the toast failed"));
}

// Sends the report and closes the screen with true on success. Processing ends before the result
// is examined, so after a failure the form is editable again with its contents kept.
Task<> SettingsSupportReportError::sendPressed() {
    // The screen can be destroyed while the cubit works. The guard then turns null, and the
    // coroutine must stop without touching a member.
    QPointer<SettingsSupportReportError> guard(this);
    setProcessing(true);
    const bool sent = co_await m_cubit->sendReport();
    if (!guard) {
        co_return;
    }
    setProcessing(false);
    if (!sent) {
        // A form that failed its checks has shown its own toast.
        if (m_cubit->lastFailure()) {
            showFailure(m_cubit->lastFailure());
        }
        co_return;
    }
    if (m_actions.onReportSent) {
        m_actions.onReportSent();
    }
    // The guard is tested again because `onReportSent` runs outside code that may have destroyed
    // this screen.
    if (guard && m_actions.close) {
        m_actions.close(true);
    }
}

// Saves the report to a path the user picks. The cubit calls `choose` during the save, so
// processing can already be off by the time the awaited call returns.
Task<> SettingsSupportReportError::savePressed() {
    QPointer<SettingsSupportReportError> guard(this);
    QPointer<Navigator> navigator(&m_navigator);
    ReportErrorCubit::ChooseSavePath choose;
    if (m_actions.chooseSavePath) {
        // The form's buttons come back while the dialog is open, as once the archive is built.
        choose = [guard, navigator, chooser = m_actions.chooseSavePath](QString name) {
            if (!guard || !navigator) {
                return noSavePath();
            }
            guard->setProcessing(false);
            return chooser(*navigator, uiText(QStringLiteral("label.files.save.file")), std::move(name));
        };
    }
    setProcessing(true);
    const ReportErrorCubit::SaveOutcome outcome = co_await m_cubit->saveReport(std::move(choose));
    if (!guard) {
        co_return;
    }
    // Repeats the reset done before a dialog, and is needed for a save that ended without opening
    // one.
    setProcessing(false);
    // Only a failure shows a toast and only a finished save closes the screen. With another
    // outcome the form simply stays open.
    if (outcome == ReportErrorCubit::SaveOutcome::failed) {
        showFailure(m_cubit->lastFailure());
    } else if (outcome == ReportErrorCubit::SaveOutcome::saved && m_actions.close) {
        m_actions.close(true);
    }
}

} // namespace orvo
