/*
 * Builds the form that invites one patient to a conversation and keeps it in step with an
 * OmbrixInviteCubit. Input goes into the cubit through the signal handlers, and its states come
 * back through one listener into render(), which sets the page, the boxes and the visibility of
 * the fields. The constructor connects the handlers first, then subscribes, starts the load and
 * fills in the patient's contacts; setDefaultValues() follows once the load has finished. Sending
 * and choosing a widget run as detached tasks, and the change to inviteSent takes the navigator
 * back to its first route.
 */
#include "features/ombrix/patients/ombrix_start_conversation_screen.h"

#include "features/ombrix/patients/patients_search_result.h"
#include "foundation/async/detached.h"
#include "foundation/state/retire.h"
#include "foundation/utils/localization_service.h"
#include "foundation/utils/string_utils.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/input/orvo_text_field.h"
#include "ui/navigation/navigator.h"
#include "ui/sheets/action_sheet.h"
#include "ui/sheets/bottom_sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/color_extension.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"
#include "ui/widgets/placeholders.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace orvo {
namespace {

// Copies the widget's locale and value pairs into LocalizedEntity entries and lets
// LocalizationService pick one. Before that service is initialized the first entry is taken:
// "Desk" then "Mesa" gives "Desk". A widget without names gives an empty string.
QString widgetName(const VcChatWidget& widget) {
    QList<LocalizedEntity> entries;
    for (const auto& entry : widget.name()) {
        entries.append(
            LocalizedEntity{QString::fromStdString(entry.locale()), QString::fromStdString(entry.value())});
    }
    // Has to come before first() below, which must not be called on an empty list.
    if (entries.isEmpty()) {
        return {};
    }
    return LocalizationService::isInitialized() ? LocalizationService::getString(entries)
                                                : entries.first().value;
}

// Protobuf string fields read as "" when they were not set, so an empty value becomes nullopt and
// the caller's fallback can apply; "Ana" stays "Ana".
std::optional<QString> text(const std::string& value) {
    return value.empty() ? std::nullopt : std::optional(QString::fromStdString(value));
}

} // namespace

// Dereferences context.auth at once, so it must not be null; a null navigator or inbox only
// disables the actions that need them. The cubit is built from m_context, which is declared before
// it and is therefore already initialized.
OmbrixStartConversationScreen::OmbrixStartConversationScreen(OmbrixStartContext context, VcPatient patient,
                                                             quint32 chatWidgetId, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_patient(std::move(patient))
    , m_cubit(std::make_unique<OmbrixInviteCubit>(*m_context.auth, chatWidgetId)) {
    setObjectName(kRouteName);
    const QString name = patientDisplayName(m_patient);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The order in which pages are added is their index, and render() selects by number: 0 is the
    // loading label, 1 the error placeholder, 2 the form. A page inserted in between needs the
    // same change there.
    m_pages = new QStackedWidget;
    auto* progress = new QLabel(uiText(QStringLiteral("label.loading")), m_pages);
    progress->setAlignment(Qt::AlignCenter);
    m_pages->addWidget(progress);
    m_pages->addWidget(new ErrorPlaceholder(std::nullopt, std::nullopt, {}, m_pages));
    auto* scroll = new QScrollArea(m_pages);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget(scroll);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(16, 12, 16, 12);
    auto* channels = new QHBoxLayout;
    channels->addWidget(new QLabel(uiText(QStringLiteral("ombrix.invite_by")), form));
    m_emailChannel = new QCheckBox(uiText(QStringLiteral("ombrix.invite_email")), form);
    m_smsChannel = new QCheckBox(uiText(QStringLiteral("ombrix.sms")), form);
    channels->addWidget(m_emailChannel);
    channels->addWidget(m_smsChannel);
    channels->addStretch();
    column->addLayout(channels);
    auto* box = new QFrame(form);
    box->setFrameShape(QFrame::StyledPanel);
    auto* boxColumn = new QVBoxLayout(box);
    m_email = oneLineEntry(box);
    m_email->setObjectName(QStringLiteral("inviteEmail"));
    m_email->setPlaceholderText(uiText(QStringLiteral("ombrix.enter_email")));
    boxColumn->addWidget(m_email);
    m_number = oneLineEntry(box);
    m_number->setObjectName(QStringLiteral("inviteNumber"));
    m_number->setPlaceholderText(uiText(QStringLiteral("ombrix.enter_sms")));
    boxColumn->addWidget(m_number);
    m_translateLabel = new QLabel(uiText(QStringLiteral("ombrix.translate")), box);
    m_translate = new DropdownLikeButton(m_translateLabel, false, box);
    m_translate->setObjectName(QStringLiteral("translateSelector"));
    boxColumn->addWidget(m_translate, 0, Qt::AlignLeft);
    m_message = new OrvoTextField(box);
    m_message->setObjectName(QStringLiteral("inviteMessage"));
    m_message->setPlaceholderText(uiText(QStringLiteral("ombrix.message")));
    // Six text lines plus 12 pixels for the edges: with a line spacing of 16 the field is 6 * 16 +
    // 12 = 108 pixels high.
    m_message->setFixedHeight(m_message->fontMetrics().lineSpacing() * 6 + 12);
    boxColumn->addWidget(m_message);
    m_counter = new QLabel(box);
    m_counter->setObjectName(QStringLiteral("messageCounter"));
    m_counter->setAlignment(Qt::AlignRight);
    m_counter->setStyleSheet(QStringLiteral("color: grey; font-size: 11px;"));
    boxColumn->addWidget(m_counter);
    column->addWidget(box);
    auto* note = new QLabel(uiText(QStringLiteral("ombrix.no_phi")), form);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: grey; font-size: 11px;"));
    column->addWidget(note);
    auto* explanation =
        new QLabel(uiText(QStringLiteral("ombrix.sms_explanation"), {{QStringLiteral("name"), name}}), form);
    explanation->setWordWrap(true);
    explanation->setStyleSheet(
        QStringLiteral("background: #E3F2FD; color: #0D47A1; padding: 8px; border-radius: 6px;"));
    column->addWidget(explanation);
    column->addWidget(new QLabel(uiText(QStringLiteral("ombrix.chat_widget")), form));
    // Across the form: the widget's name at the start, the arrow at the end.
    m_widgetLabel = new QLabel(form);
    // Widget names come from data, and a QLabel would otherwise guess the format and could render
    // a name that looks like markup as rich text.
    m_widgetLabel->setTextFormat(Qt::PlainText);
    DropdownLikeButton::Look look;
    look.foregroundOf = [](const AppThemeData& theme) { return theme.scheme.onSurface; };
    m_widget = new DropdownLikeButton(m_widgetLabel, true, look, form);
    m_widget->setObjectName(QStringLiteral("widgetSelector"));
    column->addWidget(m_widget);
    column->addStretch();
    scroll->setWidget(form);
    m_pages->addWidget(scroll);

    // The send button and the private box sit below the page stack, not inside the form, so they
    // stay in view while the form scrolls and also while the loading or error page is shown.
    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 8);
    bodyColumn->addWidget(m_pages, 1);
    m_send = new QPushButton(uiText(QStringLiteral("cta.start_conversation")), body);
    m_send->setObjectName(QStringLiteral("sendInvite"));
    m_send->setMinimumSize(300, 44);
    // In the primary colour, light or dark, as the theme changes.
    const auto applySendTheme = [send = m_send] {
        const auto& scheme = AppTheme::instance().current().scheme;
        send->setStyleSheet(
            QStringLiteral("QPushButton#sendInvite { background: %1; color: %2; border: none; "
                           "border-radius: 22px; font-weight: 600; }")
                .arg(scheme.primary.name(), scheme.onPrimary.name()));
    };
    applySendTheme();
    // The button is the connection's context object, so the connection ends with the button and
    // the captured pointer is not used after its deletion. The direct call above is needed because
    // this signal only reports later changes.
    connect(&AppTheme::instance(), &AppTheme::changed, m_send, applySendTheme);
    bodyColumn->addWidget(m_send, 0, Qt::AlignHCenter);
    m_private = new QCheckBox(uiText(QStringLiteral("ombrix.private_conversation")), body);
    bodyColumn->addWidget(m_private, 0, Qt::AlignHCenter);

    auto* title = new QWidget;
    auto* titleColumn = new QVBoxLayout(title);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(0);
    auto* caption = new QLabel(uiText(QStringLiteral("ombrix.start_with")), title);
    caption->setAlignment(Qt::AlignCenter);
    titleColumn->addWidget(caption);
    auto* nameLabel = new QLabel(title);
    setOutsideText(nameLabel, name);
    nameLabel->setAlignment(Qt::AlignCenter);
    QFont nameFont = nameLabel->font();
    nameFont.setBold(true);
    nameFont.setPixelSize(20);
    nameLabel->setFont(nameFont);
    titleColumn->addWidget(nameLabel);
    ScreenScaffold::Options options;
    options.titleView = title;
    // The title view stacks two lines, the caption and the name at 20 pixels, so the toolbar gets
    // a height to hold both.
    options.toolbarHeight = 72;
    options.navigator = m_context.navigator;
    options.body = body;
    layout->addWidget(new ScreenScaffold(std::move(options), this));

    // Listens to clicked rather than toggled: render() calls setChecked(), which emits toggled but
    // not clicked, so showing a state does not feed back into the cubit. Qt has already flipped
    // the box when this runs, hence the new value is taken from the cubit's state and not from the
    // box.
    connect(m_emailChannel, &QCheckBox::clicked, this, [this] {
        m_cubit->changeEmailMethod(!m_cubit->state().isEmailEnabled);
        // A refused change emits nothing: the box shows the state again at once.
        render(m_cubit->state());
    });
    connect(m_smsChannel, &QCheckBox::clicked, this, [this] {
        m_cubit->changeSMSMethod(!m_cubit->state().isSMSEnabled);
        render(m_cubit->state());
    });
    connect(m_email, &QPlainTextEdit::textChanged, this, [this] {
        // Typing takes the error border away at once; it comes back only if the field is empty at
        // the next press on send.
        markRequired(m_email, false);
        m_cubit->changeEmail(m_email->toPlainText());
    });
    connect(m_number, &QPlainTextEdit::textChanged, this, [this] {
        markRequired(m_number, false);
        m_cubit->changeNumber(m_number->toPlainText());
    });
    // Runs for typing, pasting and setPlainText() alike, so a text set by code passes through the
    // same limit and reaches the cubit the same way.
    connect(m_message, &QPlainTextEdit::textChanged, this, [this] {
        QString value = m_message->toPlainText();
        if (value.size() > kMessageLimit) {
            // A pasted text of 300 characters is cut to 250 and set again. That setPlainText()
            // calls this handler a second time, and the nested call updates the counter and the
            // cubit, so this one returns without doing either. The cursor goes to the end because
            // setting the text moves it to the start.
            value.truncate(kMessageLimit);
            m_message->setPlainText(value);
            m_message->moveCursor(QTextCursor::End);
            return;
        }
        m_counter->setText(QStringLiteral("%1/%2").arg(value.size()).arg(kMessageLimit));
        m_cubit->changeMessage(value);
    });
    connect(m_private, &QCheckBox::clicked, this, [this] {
        m_cubit->changeIsPrivateConversation(!m_cubit->state().isPrivateConversation);
        render(m_cubit->state());
    });
    connect(m_send, &QPushButton::clicked, this, [this] { handleSendInvite(); });
    m_widget->setOnPressed([this] { chooseWidget(); });
    m_translate->setOnPressed([this] { handleTranslationPressed(); });

    // The counter's handler has not run yet, so the empty field's "0/250" is written by hand.
    m_counter->setText(QStringLiteral("0/%1").arg(kMessageLimit));
    // Taken before subscribing, so the first emission is compared with the state the screen
    // started from.
    m_previous = m_cubit->state();
    m_subscription = m_cubit->listen([this](const OmbrixInviteState& state) {
        // The old state is copied and m_previous replaced before anything else happens. Setting
        // the message below runs the text handler, which calls the cubit again; an emission nested
        // in that call then finds the new preferences in m_previous and does not fill the field a
        // second time.
        const OmbrixInviteState previous = m_previous;
        m_previous = state;
        // A message that came with new preferences fills the message field.
        if (!sameRecord(previous.agentPreferences, state.agentPreferences) &&
            previous.message != state.message && m_message->toPlainText() != state.message) {
            m_message->setPlainText(state.message);
        }
        render(state);
        // Acts on the change from not sent to sent, so later states that still carry the flag do
        // not pop the routes again.
        if (!previous.inviteSent && state.inviteSent && m_context.navigator) {
            m_context.navigator->popUntilIsFirst();
        }
    });
    // The lambda captures nothing and gets the screen as a parameter: parameters are copied into
    // the coroutine frame, while captures would die with the temporary lambda at the first
    // suspension. The QPointer turns null if the screen is deleted during the load, and the
    // defaults are then skipped.
    runDetached(
        [](QPointer<OmbrixStartConversationScreen> self) -> Task<> {
            co_await self->m_cubit->load();
            if (self) {
                self->setDefaultValues();
            }
        }(this),
        OmbrixInviteCubit::kLoadError);
    // The patient's contacts choose the channels before the preferences arrive.
    const bool hasEmail = !m_patient.email().empty();
    const bool hasMobile = !m_patient.mobile_number().empty();
    m_cubit->changeSMSMethod(hasMobile);
    m_cubit->changeEmailMethod(hasEmail);
    // The text handler is connected by now, so filling the field also hands the address to the
    // cubit. The number below takes the same way.
    if (hasEmail) {
        m_email->setPlainText(QString::fromStdString(m_patient.email()));
    }
    if (hasMobile) {
        m_number->setPlainText(QString::fromStdString(m_patient.mobile_number()));
    }
    // The listener only runs on emissions, and the calls above may have emitted nothing, so the
    // first picture is drawn explicitly.
    render(m_cubit->state());
}

// The subscription is cancelled first, so that no state reaches this half-destroyed screen while
// the cubit is being retired. The cubit is moved into retire() instead of being deleted here by
// its unique_ptr.
OmbrixStartConversationScreen::~OmbrixStartConversationScreen() {
    m_subscription.cancel();
    retire(std::move(m_cubit));
}

// Nothing can be chosen yet: the sheet only says that the languages will be listed.
void OmbrixStartConversationScreen::handleTranslationPressed() {
    if (!m_context.navigator) {
        return;
    }
    const ViewBuilder body = [] {
        auto* placeholder = new QLabel(QStringLiteral("Here will be a list of languages"));
        placeholder->setObjectName(QStringLiteral("languagesPlaceholder"));
        placeholder->setAlignment(Qt::AlignCenter);
        // Readable on the sheet's colour, which is light or dark with the theme's primary.
        const auto recolour = [placeholder] {
            QPalette palette = placeholder->palette();
            palette.setColor(QPalette::WindowText, ColorExtension::textOn(currentTheme().scheme.onSecondary));
            placeholder->setPalette(palette);
        };
        recolour();
        // The label is the context object, so the connection ends with it and the captured pointer
        // is not used after the sheet's content is deleted.
        QObject::connect(&AppTheme::instance(), &AppTheme::changed, placeholder, recolour);
        return placeholder;
    };
    const ViewBuilder header = [] {
        return new FlatHeader(uiText(QStringLiteral("ombrix.select_language")));
    };
    BottomSheetOptions options;
    options.isScrollable = true;
    runDetached(showBottomSheetModal(*m_context.navigator, body, ThemeColor([](const AppThemeData& theme) {
                    return theme.scheme.onSecondary;
                }),
                                     false, header, options),
                QStringLiteral("Showing the language sheet failed"));
}

// Runs after the cubit's load. It selects the widget with the initial id, then fills an empty
// message from the first source that has one: the subject saved in the agent's preferences, else
// the standard text with the user's name and organization.
void OmbrixStartConversationScreen::setDefaultValues() {
    if (m_context.inbox) {
        for (const VcChatWidget& widget : m_context.inbox->state().chatWidgets) {
            // The first match ends the loop. If no widget in the inbox has the id, or there is no
            // inbox, no selection is made here.
            if (widget.id() == m_cubit->initialWidgetId()) {
                runDetached(m_cubit->setChatWidget(widget),
                            QStringLiteral("Loading the widget's preferences failed"));
                break;
            }
        }
    }
    // A message typed during the load, or already filled in by the listener, is kept.
    if (!m_message->toPlainText().isEmpty()) {
        return;
    }
    if (const auto saved = savedSmsSubject(m_cubit->state().agentPreferences)) {
        m_message->setPlainText(*saved);
        return;
    }
    const auto& session = m_context.auth->state().session;
    // Without a signed-in user there is no sender to name, and the field stays empty.
    if (session && session->has_user()) {
        const auto& user = session->user();
        const QString sender = StringUtils::combineFirstAndLastName(
            text(user.first_name()), text(user.last_name()), uiText(QStringLiteral("label.unknown_name")));
        m_message->setPlainText(
            uiText(QStringLiteral("ombrix.invite_default_message"),
                   {{QStringLiteral("name"), sender},
                    {QStringLiteral("orgName"), QString::fromStdString(user.organization_name())}}));
    }
}

// Writes the state into the widgets and emits nothing to the cubit, so it can be called as often
// as needed. The email, number and message texts are not touched, since rewriting them would move
// the cursor while the user types.
void OmbrixStartConversationScreen::render(const OmbrixInviteState& state) {
    // Only request and failure have their own page; the other statuses, the initial one included,
    // show the form.
    m_pages->setCurrentIndex(state.status == StateStatus::request   ? 0
                             : state.status == StateStatus::failure ? 1
                                                                    : 2);
    m_emailChannel->setChecked(state.isEmailEnabled);
    m_smsChannel->setChecked(state.isSMSEnabled);
    // Hiding a field does not clear it: an address typed before its channel was switched off is
    // there again when the channel is switched on.
    m_email->setVisible(state.isEmailEnabled);
    m_number->setVisible(state.isSMSEnabled);
    m_widgetLabel->setText(state.selectedWidget ? isolatedText(widgetName(*state.selectedWidget))
                                                : uiText(QStringLiteral("ombrix.select_chat_widget")));
    m_private->setChecked(state.isPrivateConversation);
}

// The current error state is kept as a dynamic property on the field. An unset property reads as
// false, so a first call with false returns early, and typing does not restyle the field at each
// keystroke.
void OmbrixStartConversationScreen::markRequired(OrvoTextField* field, bool missing) {
    if (field->property("requiredMissing").toBool() == missing) {
        return;
    }
    field->setProperty("requiredMissing", missing);
    field->setStyleSheet(missing ? QStringLiteral("QPlainTextEdit { border: 1px solid #D32F2F; }")
                                 : QString());
}

// Passes the key on untranslated and does not wait for the toast to close. Without a navigator
// there is nowhere to show it, and the call does nothing.
void OmbrixStartConversationScreen::toast(const QString& key) {
    if (m_context.navigator) {
        runDetached(showFlushbarToast(*m_context.navigator, FlushbarType::error, key, FlushbarOptions{}),
                    QStringLiteral("The toast failed"));
    }
}

// Checks the input before the cubit is asked to send. Only enabled channels count: with email on
// but empty and SMS off, emailMissing is true and numberMissing false, so the email field alone
// gets the border and nothing is sent.
void OmbrixStartConversationScreen::handleSendInvite() {
    const OmbrixInviteState& state = m_cubit->state();
    const bool emailMissing = state.isEmailEnabled && m_email->toPlainText().isEmpty();
    const bool numberMissing = state.isSMSEnabled && m_number->toPlainText().isEmpty();
    // A required field that is empty shows its error state; the toast says why.
    markRequired(m_email, emailMissing);
    // Both fields are marked before the return below, so two empty fields show their borders after
    // one press. Passing false also clears a border left from an earlier press.
    markRequired(m_number, numberMissing);
    if (emailMissing || numberMissing) {
        toast(m_message->toPlainText().isEmpty() ? QStringLiteral("ombrix.message_field_empty")
                                                 : QStringLiteral("message.invalid_email_phone"));
        return;
    }
    if (!state.selectedWidget) {
        toast(QStringLiteral("ombrix.chat_widget_not_selected"));
        return;
    }
    // The task's success is not handled here: the listener sees inviteSent turn true and leaves
    // the screen.
    runDetached(m_cubit->sendInvite(m_patient.id()), OmbrixInviteCubit::kSendError);
}

// Shows the inbox's chat widgets in a dialog and passes the chosen one to the cubit. The dialog's
// buttons return only an index, which the coroutine at the end turns back into a widget.
void OmbrixStartConversationScreen::chooseWidget() {
    if (!m_context.inbox || !m_context.navigator) {
        return;
    }
    // A copy, because the inbox may change its list while the dialog is open. The buttons and the
    // lookup after the dialog use this same list, so an index keeps its meaning.
    const std::vector<VcChatWidget> widgets = m_context.inbox->state().chatWidgets;
    // A rounded dialog of the widgets' names, one under the other with dividers; a press on a
    // name closes it with that widget's index.
    auto* dialog = new QFrame;
    dialog->setObjectName(QStringLiteral("ChatWidgetSelectionModal"));
    const auto& theme = AppTheme::instance().current();
    dialog->setStyleSheet(
        QStringLiteral("QFrame#ChatWidgetSelectionModal { background: %1; border-radius: 12px; }")
            .arg(theme.scaffoldBackground.name()));
    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 8, 0, 8);
    auto* scroll = new QScrollArea(dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* names = new QWidget(scroll);
    names->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(names);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    Navigator* navigator = m_context.navigator;
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        // Dividers go between names only: three widgets get two.
        if (i > 0) {
            auto* divider = new QFrame(names);
            divider->setFrameShape(QFrame::HLine);
            divider->setFixedHeight(1);
            divider->setStyleSheet(
                QStringLiteral("background: %1;").arg(theme.divider.name(QColor::HexArgb)));
            column->addWidget(divider);
        }
        auto* name = new QPushButton(widgetName(widgets[i]), names);
        name->setObjectName(QStringLiteral("chatWidgetChoice"));
        name->setFlat(true);
        name->setMinimumHeight(48);
        // The index is captured by value and becomes the route's result, so a press on the third
        // name completes the wait below with 2.
        connect(name, &QPushButton::clicked, dialog,
                [navigator, dialog, i] { navigator->removeRouteOf(dialog, int(i)); });
        column->addWidget(name);
    }
    // Takes up the spare height, so a short list stays at the top instead of being spread out.
    column->addStretch(1);
    scroll->setWidget(names);
    outer->addWidget(scroll);
    // The screen, the dialog and the list are parameters, so the coroutine frame keeps them across
    // the wait; captures would be gone with the temporary lambda.
    runDetached(
        [](QPointer<OmbrixStartConversationScreen> self, QWidget* content,
           std::vector<VcChatWidget> list) -> Task<> {
            const QVariant chosen = co_await self->m_context.navigator->pushAndWait(
                kChatWidgetSelectionRoute.settings(), content, RouteKind::dialog, [](Route& route) {
                    route.barrierDismissible = true;
                    route.barrierColor = QColor(0, 0, 0, 90);
                    // At most 350 by 400, with 24 pixels free on both sides and no more than half
                    // the window's height, centred. A window of 320 by 640 gives a width of 320 -
                    // 48 = 272 and a height of 320, placed at x 24 and y 160.
                    route.contentGeometry = [](QSize window) {
                        const int width = std::min(350, window.width() - 48);
                        const int height = std::min(400, window.height() / 2);
                        return QRect((window.width() - width) / 2, (window.height() - height) / 2, width,
                                     height);
                    };
                });
            // The screen may have been deleted while the dialog was open, so self is tested before
            // it is used. A result that is invalid or outside the list counts as no choice, and
            // the selected widget stays as it was.
            if (self && chosen.isValid() && chosen.toInt() >= 0 &&
                std::size_t(chosen.toInt()) < list.size()) {
                co_await self->m_cubit->setChatWidget(list[std::size_t(chosen.toInt())]);
            }
        }(this, dialog, widgets),
        QStringLiteral("Loading the widget's preferences failed"));
}

} // namespace orvo
