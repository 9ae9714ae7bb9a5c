/*
 * Asks the user a question in an alert-style dialog and turns the answer into a bool or an enum.
 * Each function lists its buttons with the values they answer, wraps the dialog's construction in
 * a lambda and awaits showAlertDialog, which runs that lambda through the navigator. The lambdas
 * capture by reference, which holds because the awaiting coroutine keeps its frame until the
 * dialog closes. A dialog closed without a value counts as a refusal or a cancel.
 */
#include "ui/dialogs/confirmation_dialogs.h"

#include "ui/dialogs/alert_dialog.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {
namespace {

// An invalid value stands for both a route closed without an answer and a button whose value is an
// empty QVariant, and either one means no.
bool isTrue(const QVariant& value) {
    return value.isValid() && value.toBool();
}

// Treats an empty text like an absent one, so the delete dialog falls back in both cases.
bool given(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

} // namespace

// The caller's texts are shown as they come; only the fallbacks for the buttons are looked up as
// keys.
Task<bool> showConfirmationDialog(Navigator& navigator, QString title, ConfirmationOptions options) {
    QList<DialogAction> actions;
    if (options.showNegativeAction) {
        // Takes the default mark exactly when the positive button does not, so one of the two is
        // bold whenever both are shown. Without the negative button, nothing is bold unless
        // positiveIsDefault is set.
        actions << DialogAction{options.negativeActionText.value_or(uiText(QStringLiteral("cta.no"))), false,
                                !options.positiveIsDefault, false};
    }
    actions << DialogAction{options.positiveActionText.value_or(uiText(QStringLiteral("cta.yes"))), true,
                            options.positiveIsDefault, options.positiveIsDestructive};
    const auto buildDialog = [&]() -> AlertDialog* {
        auto* dialog = new AlertDialog(title, options.message, actions);
        dialog->setMessageRichText(options.richMessage);
        return dialog;
    };
    const QVariant value = co_await showAlertDialog(navigator, RouteSettings{}, buildDialog, false);
    co_return isTrue(value);
}

// Takes text keys instead of finished texts. The translation parameters go into the title and the
// message but not into the button labels. The negative button is the default one.
Task<bool> ConfirmationI18nDialog::show(Navigator& navigator, QString messageKey, QString titleKey,
                                        Options options) {
    const QList<DialogAction> actions{
        DialogAction{uiText(options.negativeActionKey.value_or(QStringLiteral("cta.no"))), QVariant(), true,
                     false},
        DialogAction{uiText(options.positiveActionKey.value_or(QStringLiteral("cta.yes"))), true, false,
                     options.isDestructive}};
    const auto buildDialog = [&]() -> AlertDialog* {
        auto* dialog = new AlertDialog(uiText(titleKey, options.translationParams),
                                       uiText(messageKey, options.translationParams), actions);
        return dialog;
    };
    const QVariant value = co_await showAlertDialog(navigator, RouteSettings{}, buildDialog, false);
    co_return isTrue(value);
}

// Texts are taken literally or as keys depending on useTranslate, and tParams matter only in the
// second case. Both the cancel button and a tap outside end without a value and so give false.
Task<bool> DeleteConfirmationDialog::show(Navigator& navigator, Options options) {
    auto shown = [&](const std::optional<QString>& text, bool rich) -> std::optional<QString> {
        if (!given(text)) {
            return std::nullopt;
        }
        if (!options.useTranslate) {
            return *text;
        }
        // Works on a copy, because the escaping below must not reach the title, which is plain
        // text and would show the entities literally.
        QMap<QString, QString> params = options.tParams;
        // Only the parameters are escaped, so markup in the translation itself still works, while
        // a name such as A&B can't add any.
        if (rich) {
            for (QString& value : params) {
                value = value.toHtmlEscaped();
            }
        }
        return uiText(*text, params);
    };
    // With useTranslate off, a confirmText of Remove is shown unchanged; with it on, Remove is
    // looked up as a key. A missing or empty text uses the fallback key in both modes.
    auto label = [&](const std::optional<QString>& text, const QString& fallbackKey) {
        if (options.useTranslate || !given(text)) {
            return uiText(given(text) ? *text : fallbackKey);
        }
        return *text;
    };
    const QList<DialogAction> actions{
        DialogAction{label(options.cancelText, QStringLiteral("cta.cancel")), QVariant(), false, false},
        DialogAction{label(options.confirmText, QStringLiteral("cta.yes")), true, true, true}};
    RouteSettings settings;
    // A caller's settings replace the defaults entirely, name and arguments included. The default
    // arguments hold the title and message as passed in, before translation, or a JSON null for an
    // absent one.
    if (options.routeSettings) {
        settings = *options.routeSettings;
    } else {
        settings.name = QStringLiteral("DeleteConfirmationDialog");
        settings.arguments =
            Json{{"title", options.title ? Json(options.title->toStdString()) : Json()},
                 {"message", options.message ? Json(options.message->toStdString()) : Json()}};
    }
    const auto buildDialog = [&]() -> AlertDialog* {
        auto* dialog = new AlertDialog(shown(options.title, false),
                                       shown(options.message, options.richMessage), actions);
        dialog->setMessageRichText(options.richMessage);
        // Gives the same value as the confirm button. A repeated key press does no harm, since
        // answer does nothing once the route is closed.
        new ActionKeyboardListener(dialog, [dialog] { dialog->answer(true); });
        return dialog;
    };
    const QVariant value = co_await showAlertDialog(navigator, settings, buildDialog, true);
    co_return isTrue(value);
}

// The text is trimmed first, so spaces around a name don't count against it. The pattern may match
// anywhere in the text: [a-z]+ accepts 1a2, so a pattern for the whole name has to carry its own
// anchors.
bool ConfirmationInputDialog::isValidName(const QString& text, const QRegularExpression& pattern) {
    const QString trimmed = text.trimmed();
    return !trimmed.isEmpty() && pattern.match(trimmed).hasMatch();
}

// The text pointer is both input and output: it must not be null and must stay valid until the
// dialog closes. It follows every edit, so after a cancel it holds what was typed and the caller
// has to go by the returned bool. The stored text is not trimmed. A switchView may be null;
// otherwise the layout makes it a child within the dialog, which then owns it.
Task<bool> ConfirmationInputDialog::show(Navigator& navigator, QWidget* switchView, QString* text,
                                         QString title, QRegularExpression pattern) {
    const QList<DialogAction> actions{
        DialogAction{uiText(QStringLiteral("cta.cancel")), QVariant(), false, false},
        DialogAction{uiText(QStringLiteral("cta.save")), true, true, false}};
    const auto buildDialog = [&]() -> AlertDialog* {
        auto* dialog = new AlertDialog(title, std::nullopt, actions);
        auto* input = new RegularTextInput(dialog);
        input->setMultiLine(false);
        input->setMinimumFieldHeight(48);
        // Filled with the page's colour, also after a light or dark switch while open.
        input->setFillColor(currentTheme().scaffoldBackground);
        // The input is the connection's context, so the connection ends with it and the lambda
        // never sees a deleted field.
        QObject::connect(&AppTheme::instance(), &AppTheme::changed, input,
                         [input] { input->setFillColor(currentTheme().scaffoldBackground); });
        OrvoTextField* field = input->field();
        // Filled before textChanged is connected, so the handler does not run for the initial
        // text; that is why the save button's first state is set separately below.
        field->setPlainText(*text);
        // 16 under the title, the dialog's own gap between its parts included.
        dialog->contentLayout()->addSpacing(std::max(0, 16 - dialog->layout()->spacing()));
        dialog->contentLayout()->addWidget(input);
        if (switchView) {
            dialog->contentLayout()->addWidget(switchView);
        }
        // Relies on save being the last entry in the action list.
        QPushButton* save = dialog->buttons().last();
        save->setEnabled(isValidName(*text, pattern));
        QObject::connect(field, &QPlainTextEdit::textChanged, save, [field, save, text, pattern] {
            *text = field->toPlainText();
            save->setEnabled(isValidName(*text, pattern));
        });
        // Submitting from the field does not go through the save button, so its disabled state
        // would not stop an invalid name and the check is repeated here.
        input->onSubmitted = [dialog, field, pattern] {
            if (isValidName(field->toPlainText(), pattern)) {
                dialog->answer(true);
            }
        };
        return dialog;
    };
    const QVariant value = co_await showAlertDialog(navigator, RouteSettings{}, buildDialog, false);
    co_return isTrue(value);
}

// Only the yes button gives true. A tap outside does not close this dialog, unlike the quit dialog
// below.
Task<bool> LogoutDialog::show(Navigator& navigator) {
    const QList<DialogAction> actions{
        DialogAction{uiText(QStringLiteral("cta.no")), QVariant(), false, false},
        DialogAction{uiText(QStringLiteral("cta.yes")), true, true, false}};
    const auto buildDialog = [&]() -> AlertDialog* {
        auto* dialog = new AlertDialog(uiText(QStringLiteral("message.logout_warning.title")),
                                       uiText(QStringLiteral("message.logout_warning.message")), actions);
        return dialog;
    };
    const QVariant value = co_await showAlertDialog(navigator, RouteSettings{}, buildDialog, false);
    co_return isTrue(value);
}

// The returned words are also the last part of the text keys that QuitAppDialog::show builds, so
// changing one changes which text is looked up.
QString toName(QuitAppDialogResult result) {
    switch (result) {
    case QuitAppDialogResult::keep:
        return QStringLiteral("keep");
    case QuitAppDialogResult::quit:
        return QStringLiteral("quit");
    case QuitAppDialogResult::cancel:
        break;
    }
    return QStringLiteral("cancel");
}

Task<QuitAppDialogResult> QuitAppDialog::show(Navigator& navigator) {
    QList<DialogAction> actions;
    // This list sets the order of the buttons. Cancel is the bold one and quit the red one, and
    // each answers its enumerator as an int.
    for (QuitAppDialogResult r :
         {QuitAppDialogResult::keep, QuitAppDialogResult::quit, QuitAppDialogResult::cancel}) {
        // Text keys: message.quit_app.action.{keep,quit,cancel}
        actions << DialogAction{uiText(QStringLiteral("message.quit_app.action.") + toName(r)),
                                static_cast<int>(r), r == QuitAppDialogResult::cancel,
                                r == QuitAppDialogResult::quit};
    }
    RouteSettings settings;
    settings.name = QStringLiteral("QuitAppDialog");
    const auto buildDialog = [&]() -> AlertDialog* {
        auto* dialog = new AlertDialog(uiText(QStringLiteral("message.quit_app.title")),
                                       uiText(QStringLiteral("message.quit_app.message")), actions);
        return dialog;
    };
    const QVariant value = co_await showAlertDialog(navigator, settings, buildDialog, true);
    // The validity test matters because an invalid QVariant converts to 0, which is keep and not
    // cancel.
    co_return value.isValid() ? static_cast<QuitAppDialogResult>(value.toInt()) : QuitAppDialogResult::cancel;
}

} // namespace orvo
