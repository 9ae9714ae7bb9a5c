/*
 * Shows the questions and notices around saving files, sending, choosing a chat type and calling,
 * as coroutines that resume once the dialog has closed. The plain questions build an AlertDialog
 * in a local lambda, hand it to showAlertDialog and turn the returned QVariant into a typed
 * result, where an invalid value means no answer. The subject dialog builds its own page: its
 * button and field start submitSubject, which may first ask for the chat type, stores the model in
 * a shared holder and closes the route, and then show() reads the holder. That flow keeps route,
 * navigator and field in weak or guarded pointers.
 */
#include "ui/dialogs/conversation_dialogs.h"

#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/date_time_util.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/input/orvo_text_field.h"
#include "ui/layout/adaptive_box.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/centred_label.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

// The icon font's green check mark, 15 across, in its 50-wide circle.
class SuccessMark : public QWidget {
public:
    explicit SuccessMark(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("successMark"));
        // The numbers in paintEvent are worked out for this 50 by 50 size, so they have to change
        // together with it.
        setFixedSize(50, 50);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor green = QColor::fromRgba(0xFF29B100);
        painter.setPen(QPen(green, 1));
        // A 1-wide pen straddles the outline by half a pixel on either side, so the half-pixel
        // inset puts the stroke between 0 and 1 at one edge and between 49 and 50 at the other,
        // with nothing clipped.
        painter.drawEllipse(QRectF(0.5, 0.5, 49, 49));
        // (50 - 15) / 2 = 17.5 centres the mark in the circle. The pixmap is asked for at the
        // widget's pixel ratio so that it stays sharp on a scaled screen.
        painter.drawPixmap(QPointF(17.5, 17.5),
                           AppIcons::pixmap(MaterialIcon::check, 15, green, devicePixelRatioF()));
    }
};

// Takes everything by value: the dialog may close while the type question is open.
Task<> submitSubject(std::weak_ptr<Route> weak, QPointer<Navigator> nav, QPointer<OrvoTextField> field,
                     bool isBroadcast, bool checkType, std::function<void(const SubjectModel&)> finish,
                     std::shared_ptr<std::optional<SubjectModel>> holder) {
    if (!field || !nav) {
        co_return;
    }
    // With neither isBroadcast nor checkType set, the model goes on without a type, and the
    // receiver has to cope with that.
    SubjectModel model{field->toPlainText(), std::nullopt};
    // A broadcast already fixes the type, so the question is skipped even when checkType is set.
    if (isBroadcast) {
        model.type = ConversationType::sentBroadcast;
    } else if (checkType) {
        // The coroutine is suspended here while the user chooses. Route and field are looked up
        // again afterwards, because the subject dialog may have been closed in the meantime.
        const std::optional<ConversationType> type = co_await showChatTypeDialog(*nav);
        RoutePtr r = weak.lock();
        if (!type || !r || !r->isActive() || !field) {
            co_return; // the subject dialog stays open with its text
        }
        // The text is read again after the question, so the model carries what the field holds now
        // and not what it held when the submit began.
        model = SubjectModel{field->toPlainText(), type};
    }
    *holder = model;
    // The holder is filled before this call because finish closes the route, which lets show()
    // resume and read the holder.
    finish(model);
}

} // namespace

// The expression is compiled once, on the first call, and the same object is returned from then
// on. Anchors at both ends make one forbidden character anywhere reject the whole name, so "a/b"
// fails, and the "+" rejects an empty one.
const QRegularExpression& saveFileNamePattern() {
    static const QRegularExpression pattern(QStringLiteral("^[^\\\\/:*?'\"\u2018\u2019\u201C\u201D<>|]+\\z"));
    return pattern;
}

// Cuts at the last dot, so "archive.tar.gz" gives ".gz". A name without a dot makes lastIndexOf
// return -1, which the same test as for a leading dot turns into an empty result.
QString lastExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A leading dot names the file (".env"); it does not start an extension.
    return dot <= 0 ? QString() : fileName.mid(dot);
}

QString proposedFileName(const QString& currentName, bool isRename,
                         const std::optional<QString>& customFileType, std::optional<MediaFileType> fileType,
                         const QDateTime& now) {
    // "report.pdf" has 10 characters and its extension 4, so the left 6 remain: "report". A name
    // without an extension loses nothing. The type arguments and the time play no part in a
    // rename.
    if (isRename) {
        return currentName.left(currentName.size() - lastExtension(currentName).size());
    }
    // A custom type wins over the media type. With neither, the kind is empty and the proposal
    // starts with the "-".
    const QString kind = customFileType ? *customFileType : (fileType ? toName(*fileType) : QString());
    return kind + QLatin1Char('-') + DateTimeUtil::formatTextTimeStamp(now);
}

// Edits the name without its extension and puts the extension back after the answer, so the user
// cannot change the file's type here. Renaming "report.pdf" to " notes " gives "notes.pdf". The
// text and the switch value are locals of the coroutine, which keeps them alive while the dialog
// writes to them.
Task<SaveFileResult> showSaveFileDialog(Navigator& navigator, QString currentName, QString title,
                                        SaveFileDialogOptions options) {
    // Taken from the current name even when a fresh name is proposed, so a new "kind-time" name
    // still ends in the original extension.
    const QString extension = lastExtension(currentName);
    QString text = proposedFileName(currentName, options.isRename, options.customFileType, options.fileType,
                                    QDateTime::currentDateTime());
    auto* upload =
        new LabeledSwitcher(options.autoUploadToPellary, uiText(QStringLiteral("cta.upload_to_pellary")));
    upload->switchButton()->setLook({QSize(40, 20), QColor(0x9E, 0x9E, 0x9E)});
    QPointer<LabeledSwitcher> uploadGuard(upload);
    // Starts at the switch's initial position, since the callback below runs on a change and an
    // untouched switch would otherwise leave no value.
    bool uploadValue = options.autoUploadToPellary;
    // Mirrors the switch into a local, so the result can be built after the wait without touching
    // a widget of the closed dialog.
    upload->setOnChanged([&uploadValue](bool value) { uploadValue = value; });
    // The dialog reads its starting text from &text and leaves the edited text there; the awaited
    // bool tells saving from cancelling.
    const bool saved =
        co_await ConfirmationInputDialog::show(navigator, upload, &text, title, saveFileNamePattern());
    SaveFileResult result;
    result.action = saved ? SaveFileAction::save : SaveFileAction::cancel;
    result.fileName = text.trimmed() + extension;
    result.uploadToPellary = uploadValue;
    co_return result;
}

// Pushes its own route instead of using showAlertDialog, because it sets the barrier's colour and
// the content's geometry itself. The build lambda leaves the new dialog in a local that the later
// steps share.
Task<> showSuccessAlertDialog(Navigator& navigator, QString message, QString title,
                              SuccessAlertOptions options) {
    AlertDialog* dialog = nullptr;
    const auto build = [&]() -> QWidget* {
        // Title and message are left out of the constructor and added by hand below, because the
        // mark has to stand above the title.
        dialog = new AlertDialog(
            std::nullopt, std::nullopt,
            {DialogAction{options.actionText.value_or(uiText(QStringLiteral("cta.ok"))), true, true, false}});
        auto* mark = new SuccessMark(dialog);
        auto* titleLabel = centredPlainLabel(title, 17, 600, std::nullopt, dialog);
        followThemedText(titleLabel,
                         [](const AppThemeData& theme) { return theme.textTheme.headline.color; });
        auto* messageLabel = centredPlainLabel(message, 14, 400, std::nullopt, dialog);
        QVBoxLayout* content = dialog->contentLayout();
        content->addWidget(mark, 0, Qt::AlignHCenter);
        content->addSpacing(5);
        content->addWidget(titleLabel);
        content->addSpacing(5);
        content->addWidget(messageLabel);
        return dialog;
    };
    RouteSettings settings{QStringLiteral("SuccessAlertDialog"),
                           Json{{"title", title.toStdString()}, {"message", message.toStdString()}}};
    // The dialog is captured by reference because the pointer is still null when this lambda is
    // created; build sets it. Capturing by value would freeze the null.
    RoutePtr route = navigator.push(settings, build, RouteKind::dialog, [&dialog](Route& r) {
        r.barrierDismissible = false;
        // An alpha of 204 out of 255 makes the barrier 80 percent opaque.
        r.barrierColor = QColor(0x32, 0x32, 0x32, 204);
        r.contentGeometry = centredBox(dialog, 400);
    });
    // Without a route there is nothing to wait for, and the lines below would dereference null.
    if (!route) {
        co_return;
    }
    // The dialog is bound only when the route really shows the widget built here. The test also
    // fails if build did not run and the pointer is still null.
    if (route->content() == dialog) {
        dialog->bindRoute(route);
    }
    // The value the route closes with is dropped; callers learn just that the notice is gone.
    co_await route->result;
}

// The member count goes into the message through its "value" placeholder. The lambda may capture
// by reference, since the coroutine's frame, with the parameters and the lambda itself, lasts
// until the answer is in.
Task<bool> showSendLargeGroupWarningDialog(Navigator& navigator, int members) {
    const auto buildDialog = [&]() -> AlertDialog* {
        auto* dialog =
            new AlertDialog(uiText(QStringLiteral("message.conversation.large_group_warning.title")),
                            uiText(QStringLiteral("message.conversation.large_group_warning.message"),
                                   {{QStringLiteral("value"), QString::number(members)}}),
                            {DialogAction{uiText(QStringLiteral("cta.no")), false, true, false},
                             DialogAction{uiText(QStringLiteral("cta.yes")), true, false, false}});
        return dialog;
    };
    const QVariant value = co_await showAlertDialog(navigator, RouteSettings{}, buildDialog, false);
    co_return value.isValid() && value.toBool();
}

// Three outcomes travel in one QVariant: true, false, and an invalid value for cancel. Creating a
// new conversation is a valid false, so validity has to be tested before toBool(), which would
// turn a cancel into false as well.
Task<std::optional<bool>> showMpcEditOptionsDialog(Navigator& navigator, bool createFromSpc) {
    const auto buildDialog = [&]() -> AlertDialog* {
        auto* dialog =
            new AlertDialog(uiText(createFromSpc ? QStringLiteral("message.mpc_from_spc_options_alert")
                                                 : QStringLiteral("message.editing_mpc_options_alert")),
                            std::nullopt,
                            {DialogAction{uiText(QStringLiteral("cta.modify_existing")), true, false, false},
                             DialogAction{uiText(QStringLiteral("cta.create_new")), false, false, false},
                             DialogAction{uiText(QStringLiteral("cta.cancel")), QVariant(), false, true}});
        return dialog;
    };
    const QVariant value = co_await showAlertDialog(navigator, RouteSettings{}, buildDialog, false);
    co_return value.isValid() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

// The type crosses the dialog as an int inside the QVariant and is cast back at the end. Cancel
// carries an invalid value instead of a number, so it cannot be confused with an enumerator, even
// one whose value is 0.
Task<std::optional<ConversationType>> showChatTypeDialog(Navigator& navigator) {
    const auto buildDialog = [&]() -> AlertDialog* {
        auto* dialog =
            new AlertDialog(uiText(QStringLiteral("message.conversation.choose_conversation_type.title")),
                            uiText(QStringLiteral("message.conversation.choose_conversation_type.message")),
                            {DialogAction{uiText(QStringLiteral("cta.broadcast")),
                                          static_cast<int>(ConversationType::sentBroadcast), false, false},
                             DialogAction{uiText(QStringLiteral("cta.group_chat")),
                                          static_cast<int>(ConversationType::chat), true, false},
                             DialogAction{uiText(QStringLiteral("cta.cancel")), QVariant(), true, false}});
        return dialog;
    };
    const QVariant value = co_await showAlertDialog(navigator, RouteSettings{}, buildDialog, false);
    co_return value.isValid() ? std::optional<ConversationType>(static_cast<ConversationType>(value.toInt()))
                              : std::nullopt;
}

// Offers an assisted or a direct call. The AlertDialog gets an empty action list and two hand-made
// buttons, since a press does not have to end the dialog: a failed check leaves it open for the
// other choice.
Task<> showOrvoAssistedCallDialog(Navigator& navigator, QString phoneNumber, AssistedCallHooks hooks) {
    const auto buildDialog = [&]() -> AlertDialog* {
        auto* dialog =
            new AlertDialog(uiText(QStringLiteral("cta.call_to"), {{QStringLiteral("number"), phoneNumber}}),
                            std::nullopt, {});
        auto* body =
            centredPlainLabel(uiText(QStringLiteral("cta.call_to_body")), 13, 400, std::nullopt, dialog);
        // Uses the scheme's tertiary colour, or the secondary one in a theme that defines no
        // tertiary.
        followThemedText(body, [](const AppThemeData& theme) {
            return theme.scheme.tertiary.isValid() ? theme.scheme.tertiary : theme.scheme.secondary;
        });
        dialog->contentLayout()->addSpacing(5);
        dialog->contentLayout()->addWidget(body);
        auto* assisted = new QPushButton(uiText(QStringLiteral("cta.orvo_assisted_call")), dialog);
        auto* direct = new QPushButton(uiText(QStringLiteral("cta.direct_call")), dialog);
        // The dialog's own text buttons, as its alert siblings draw theirs; each decides itself
        // whether the dialog closes.
        for (QPushButton* button : {assisted, direct}) {
            button->setFlat(true);
            button->setFont(currentTheme().textTheme.dialogBody.font());
            followTextButtonColors(button);
        }
        dialog->contentLayout()->addWidget(assisted);
        dialog->contentLayout()->addWidget(direct);
        // The click handlers hold navigator and dialog through guarded pointers, which turn null
        // when the object is destroyed, and they copy the hooks and the number so as not to depend
        // on this coroutine's locals.
        QPointer<Navigator> nav(&navigator);
        QPointer<AlertDialog> guard(dialog);
        QObject::connect(assisted, &QPushButton::clicked, dialog, [guard, nav, hooks, phoneNumber] {
            // An assisted call goes ahead only when the hook exists and returns true; a missing
            // hook counts as false and leads to the notice.
            if (!hooks.blockCallerId || !hooks.blockCallerId()) {
                if (nav) {
                    AlertModal::Options options;
                    options.message = QStringLiteral("message.block_call.message");
                    options.actionText = QStringLiteral("cta.ok");
                    options.useTranslate = true;
                    // A click handler cannot await, so the notice runs as a detached task, with
                    // the text to log if it fails. It is given translation keys, not finished
                    // text, hence useTranslate.
                    runDetached(AlertModal::show(*nav, QStringLiteral("message.block_call.title"), options),
                                QStringLiteral("Showing the caller-id alert failed"));
                }
                return; // the dialog stays
            }
            // Closes the dialog before the call starts, so whatever the hook opens does not come
            // up beneath it.
            if (guard) {
                guard->answer(true);
            }
            if (hooks.startAssistedCall) {
                hooks.startAssistedCall(phoneNumber);
            }
        });
        QObject::connect(direct, &QPushButton::clicked, dialog, [guard, hooks, phoneNumber] {
            // Scheme and path are set separately, so a "#" in the number stays part of the path.
            // In a parsed string it would start a fragment and cut the number short.
            QUrl url;
            url.setScheme(QStringLiteral("tel"));
            url.setPath(phoneNumber);
            // With no hook to ask, or a system that cannot open the address, the dialog stays and
            // the assisted call can still be chosen.
            if (!hooks.canOpen || !hooks.canOpen(url)) {
                AppLog::info(QStringLiteral("Could not launch tel:") + phoneNumber);
                return;
            }
            if (QWidget* focused = QApplication::focusWidget()) {
                focused->clearFocus();
            }
            if (hooks.open) {
                hooks.open(url);
            }
            if (guard) {
                guard->answer(true);
            }
        });
        return dialog;
    };
    co_await showAlertDialog(navigator, RouteSettings{}, buildDialog, true);
}

// Builds the page, pushes it as a route and waits for the close. The model returns through a
// shared holder, because the route's own value carries the subject but not the type.
Task<std::optional<SubjectModel>> CreateConversationSubjectDialog::show(Navigator& navigator,
                                                                        SubjectDialogContact contact,
                                                                        bool isBroadcast, Options options) {
    const QColor navy = QColor::fromRgba(0xFF143D67);
    auto* page = new QWidget();
    // Without this the page would not paint the palette's Window colour, and the navy would be
    // missing behind the card.
    page->setAutoFillBackground(true);
    QPalette pagePalette = page->palette();
    pagePalette.setColor(QPalette::Window, navy);
    page->setPalette(pagePalette);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    auto* column = new QWidget(page);
    column->setMaximumWidth(AdaptiveBox::kLarge);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(34, 0, 34, 0);
    auto* card = new QFrame(column);
    card->setObjectName(QStringLiteral("subjectCard"));
    // The id selector limits the style to the card, so the widgets inside do not inherit its
    // background and rounded corners. HexArgb keeps the colour's alpha.
    followThemedStyleSheet(card, [](const AppThemeData& theme) {
        return QStringLiteral("#subjectCard { background: %1; border-radius: 20px; }")
            .arg(theme.card.name(QColor::HexArgb));
    });
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(24, 24, 24, 24);
    auto* avatar = new AppLabeledAvatar(40, card);
    avatar->setName(contact.name);
    avatar->setObjectName(QStringLiteral("subjectAvatar"));
    avatar->setContactKind(contact.type, contact.presence, true);
    avatar->setImageAddress(contact.avatarAddress);
    cardLayout->addWidget(avatar, 0, Qt::AlignHCenter);
    cardLayout->addSpacing(8);
    cardLayout->addWidget(centredPlainLabel(contact.name, 16, 600, std::nullopt, card));
    auto* field = new OrvoTextField(card);
    field->setSingleLine(true);
    field->setPlaceholderText(uiText(QStringLiteral("cta.add_subject")));
    field->setObjectName(QStringLiteral("subjectField"));
    // A borderless field: the card around it is the frame.
    field->setFrameShape(QFrame::NoFrame);
    // The text sits 20 inside the field on every side; the field grows to keep one line.
    field->document()->setDocumentMargin(20);
    // One line of text plus the document margin above and below: a 17-high font gives 17 + 40 =
    // 57. The two 20s have to stay equal, or the line is clipped or off centre.
    field->setFixedHeight(field->fontMetrics().height() + 2 * 20);
    cardLayout->addWidget(field);
    cardLayout->addSpacing(60);
    auto* start = new PrimaryColoredButton(
        uiText(isBroadcast ? QStringLiteral("cta.start_broadcast") : QStringLiteral("cta.start_chat")),
        std::nullopt, card);
    cardLayout->addWidget(start);
    columnLayout->addWidget(card);
    auto* cancel = new QPushButton(uiText(QStringLiteral("cta.cancel")), column);
    cancel->setFlat(true);
    cancel->setObjectName(QStringLiteral("subjectCancel"));
    // It sits on the navy page in either theme, where the theme's button text is dark.
    QPalette cancelPalette = cancel->palette();
    cancelPalette.setColor(QPalette::ButtonText, Qt::white);
    cancel->setPalette(cancelPalette);
    columnLayout->addWidget(cancel, 0, Qt::AlignHCenter);
    // The column is 630 wide, or the whole width of a narrower window: centred by the
    // stretches beside it, since an aligned widget would only get its size hint.
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    // The factor 1000 against 1 and 1 gives the column nearly all the width until its maximum
    // stops it. In a window 1000 wide it takes 630 and the stretches share the other 370, 185 on
    // either side.
    row->addWidget(column, 1000);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    Json arguments{{"contact", contact.id},
                   {"continueCreationFlow", options.continueCreationFlow},
                   {"checkType", options.checkType},
                   {"isBroadcast", isBroadcast},
                   {"mediaFileToSend", options.mediaFileToSendId ? Json(*options.mediaFileToSendId) : Json()},
                   {"popPreviousRoutes", true}};
    // The barrier has the page's navy, so the two read as one surface.
    RoutePtr route = navigator.push(kRoute.settings(arguments), page, RouteKind::dialog, [navy](Route& r) {
        r.barrierDismissible = true;
        r.barrierColor = navy;
    });
    // The handlers hold the route weakly, so a button of the page does not keep the route that
    // shows it alive.
    std::weak_ptr<Route> weak = route;
    QPointer<Navigator> nav(&navigator);
    // Shared end of a submit: closes the route with the subject and reports the model. Once the
    // route is inactive it does nothing, so a late second submit neither navigates nor reports
    // again.
    std::function<void(const SubjectModel&)> finish = [weak, nav, options](const SubjectModel& model) {
        RoutePtr r = weak.lock();
        if (!r || !r->isActive() || !nav) {
            return;
        }
        if (options.continueCreationFlow && options.continueWith) {
            options.continueWith(*nav, model);
            // continueWith usually closes this dialog through its own navigation; the route is
            // removed here just when it is still active, to avoid removing it twice.
            if (r->isActive()) {
                nav->removeRoute(r, QVariant::fromValue(model.subject));
            }
        } else {
            nav->removeRoute(r, QVariant::fromValue(model.subject));
        }
        // Runs on both branches, after the dialog has been dealt with.
        if (options.onResult) {
            options.onResult(*nav, model);
        }
    };
    auto holder = std::make_shared<std::optional<SubjectModel>>();
    QPointer<OrvoTextField> fieldGuard(field);
    // One handler serves the start button and the field's submit, so both go through the same type
    // question and the same checks.
    auto submit = [weak, nav, fieldGuard, isBroadcast, checkType = options.checkType, finish, holder] {
        runDetached(submitSubject(weak, nav, fieldGuard, isBroadcast, checkType, finish, holder),
                    QStringLiteral("Setting the conversation's subject failed"));
    };
    start->setOnPressed(submit);
    field->onSubmitted = submit;
    // Removing the route without a value leaves the result invalid, which show() reports as none.
    QObject::connect(cancel, &QPushButton::clicked, page, [weak, nav] {
        if (RoutePtr r = weak.lock(); r && r->isActive() && nav) {
            nav->removeRoute(r);
        }
    });
    const QVariant closed = co_await route->result;
    // Both are needed: the valid value says the route was closed by a submit, and the holder has
    // the full model. A close without a value gives none even when the holder is filled.
    if (!closed.isValid() || !holder->has_value()) {
        co_return std::nullopt;
    }
    co_return **holder;
}

} // namespace orvo
