/*
 * Shows the create-patient form and keeps it in step with its cubit. Edits go from the fields
 * through callbacks into the cubit, and each state it emits comes back through one listener to
 * render, which sets the error texts and the Create button. The same listener starts the
 * revalidation of the contact pair. Pressing Create runs a detached coroutine that can outlive the
 * screen, with m_busy blocking a second press until it ends. Separately, an event filter on the
 * window keeps the button's width fitted.
 */
#include "features/ombrix/patients/create_patient_screen.h"

#include "features/ombrix/patients/request_error_text.h"
#include "foundation/async/detached.h"
#include "foundation/state/retire.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/input/orvo_text_field.h"
#include "ui/layout/layout_breakpoints.h"
#include "ui/navigation/navigator.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

constexpr int kCreateButtonWidth = 300;

// Starts hidden, because an untouched form has no error to show; showError reveals it later.
QLabel* errorLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    label->setWordWrap(true);
    label->hide();
    return label;
}

void showError(QLabel* label, const std::optional<QString>& key) {
    label->setVisible(key.has_value());
    label->setText(key ? uiText(*key) : QString());
}

// Both contact fields share the text for a missing contact, since either one satisfies the form.
// Only the text for a rejected value differs, and the caller passes its key.
std::optional<QString> contactError(const InputFieldValue<QString>& field, const char* notValidKey) {
    if (!field.error) {
        return std::nullopt;
    }
    return *field.error == InputFieldError::notValid
               ? QString::fromLatin1(notValidKey)
               : QStringLiteral("ombrix.input_errors.number_or_email_required");
}

} // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The United States and Canada share "+1", so a country cannot be told from its dialling
// code alone.
const std::vector<PhoneCountry>& phoneCountries() {
    static const std::vector<PhoneCountry> countries = {
        {"United States", "+1"}, {"Canada", "+1"},  {"United Kingdom", "+44"}, {"Mexico", "+52"},
        {"Germany", "+49"},      {"France", "+33"}, {"Spain", "+34"},          {"India", "+91"}};
    return countries;
}

// context.auth must not be null, as it is dereferenced for the cubit. The widgets are created
// before the listener and the first render, which use them.
CreatePatientScreen::CreatePatientScreen(OmbrixStartContext context, quint32 chatWidgetId,
                                         std::function<void(const VcPatient&)> onCreated, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_cubit(std::make_unique<CreatePatientCubit>(*m_context.auth, chatWidgetId))
    , m_onCreated(std::move(onCreated)) {
    setObjectName(kRouteName);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 16, 24, 16);
    m_name = oneLineEntry(body);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setPlaceholderText(uiText(QStringLiteral("ombrix.first_and_last_name")));
    column->addWidget(m_name);
    m_nameError = errorLabel(body);
    column->addWidget(m_nameError);
    auto* phone = new QHBoxLayout;
    m_country = new QComboBox(body);
    for (const PhoneCountry& country : phoneCountries()) {
        // The dialling code also travels as the item's data, so reportMobile need not parse the
        // visible "+44 United Kingdom".
        m_country->addItem(QStringLiteral("%1 %2").arg(QString::fromLatin1(country.dialCode),
                                                       QString::fromLatin1(country.name)),
                           QString::fromLatin1(country.dialCode));
    }
    phone->addWidget(m_country);
    m_mobile = oneLineEntry(body);
    m_mobile->setObjectName(QStringLiteral("mobile"));
    m_mobile->setPlaceholderText(uiText(QStringLiteral("ombrix.mobile")));
    phone->addWidget(m_mobile, 1);
    column->addLayout(phone);
    m_mobileError = errorLabel(body);
    column->addWidget(m_mobileError);
    m_email = oneLineEntry(body);
    m_email->setObjectName(QStringLiteral("email"));
    m_email->setPlaceholderText(uiText(QStringLiteral("ombrix.email")));
    column->addWidget(m_email);
    m_emailError = errorLabel(body);
    column->addWidget(m_emailError);
    m_private = new LabeledSwitcher(false, uiText(QStringLiteral("ombrix.create_private_patient")), body);
    column->addWidget(m_private);
    column->addStretch();
    // The filled primary pill, greyed while the form is not valid.
    m_create = new PrimaryColoredButton(uiText(QStringLiteral("ombrix.create_new_patient")).toUpper(),
                                        QSize(kCreateButtonWidth, 44), body);
    column->addWidget(m_create, 0, Qt::AlignHCenter);
    m_processing = new QLabel(uiText(QStringLiteral("label.loading")), body);
    m_processing->setAlignment(Qt::AlignCenter);
    m_processing->hide();
    column->addWidget(m_processing);

    m_name->onTextChanged = [this](const QString& text, int) { m_cubit->setName(text); };
    m_email->onTextChanged = [this](const QString& text, int) { m_cubit->setEmail(text); };
    // The field keeps only digits; the number reported is the dialling code and the digits.
    m_mobile->setInputFormatter([](const QString& text) {
        QString digits;
        for (const QChar c : text) {
            // isDigit also accepts digits of other scripts, so the second test limits the field to
            // 0-9. A pasted "(555) 010-1234" becomes "5550101234".
            if (c.isDigit() && c.unicode() < 128) {
                digits.append(c);
            }
        }
        return digits;
    });
    m_mobile->onTextChanged = [this](const QString&, int) { reportMobile(); };
    connect(m_country, &QComboBox::currentIndexChanged, this, [this] {
        // A new country changes the reported number only if digits are present. Without this test,
        // just picking a country would report an empty number and could raise the required error.
        if (!m_mobile->toPlainText().isEmpty()) {
            reportMobile();
        }
    });
    m_private->setOnChanged([this](bool isPrivate) { m_cubit->changeIsPrivate(isPrivate); });
    connect(m_create, &QAbstractButton::clicked, this, [this] { handleCreatePressed(); });

    ScreenScaffold::Options options;
    options.title = uiText(QStringLiteral("ombrix.create_new_patient"));
    options.navigator = m_context.navigator;
    options.body = body;
    layout->addWidget(new ScreenScaffold(std::move(options), this));
    m_previous = m_cubit->state();
    m_subscription = m_cubit->listen([this](const CreatePatientState& state) {
        // The comparison needs the state before this one, and m_previous moves on before the
        // revalidation because the states that emits pass through this listener too.
        const bool revalidate = CreatePatientCubit::contactsNeedRevalidation(m_previous, state);
        m_previous = state;
        render(state);
        if (revalidate) {
            m_cubit->revalidateContacts();
        }
    });
    render(m_cubit->state());
}

// The subscription ends first, so no state reaches render while the widgets are being destroyed.
// The cubit is then handed over to retire.
CreatePatientScreen::~CreatePatientScreen() {
    m_subscription.cancel();
    retire(std::move(m_cubit));
}

void CreatePatientScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The route may have been placed in its window after construction: follow the real one.
    if (window() != m_window) {
        // m_window is a QPointer, so a window destroyed since the last show reads as null and
        // there is no filter to remove.
        if (m_window) {
            m_window->removeEventFilter(this);
        }
        m_window = window();
        m_window->installEventFilter(this);
    }
    fitCreateButton();
}

bool CreatePatientScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Resize) {
        fitCreateButton();
    }
    // The resize is only observed and still reaches the window.
    return QWidget::eventFilter(watched, event);
}

// The button follows the window's metrics: 80 % of its width on a phone-sized window, else 300.
void CreatePatientScreen::fitCreateButton() {
    // Before a window is known the screen's own size stands in. A phone-sized window 400 pixels
    // wide gives a button of 320.
    const QSizeF size(m_window ? m_window->size() : this->size());
    const LayoutBreakpoints metrics{size};
    m_create->setFixedWidth(metrics.isPhone() ? qRound(size.width() * 0.8) : kCreateButtonWidth);
}

void CreatePatientScreen::reportMobile() {
    const QString digits = m_mobile->toPlainText();
    // An empty field is reported as empty text, not as a bare "+1", so the cubit applies its rule
    // for a missing contact instead of rejecting a malformed number.
    m_cubit->setMobile(digits.isEmpty() ? QString() : m_country->currentData().toString() + digits);
}

void CreatePatientScreen::render(const CreatePatientState& state) {
    // One text covers both a missing and a rejected name.
    showError(m_nameError, state.nameField.error
                               ? std::optional(QStringLiteral("ombrix.input_errors.first_and_last_name"))
                               : std::nullopt);
    showError(m_mobileError, contactError(state.mobileField, "ombrix.input_errors.number_not_valid"));
    showError(m_emailError, contactError(state.emailField, "ombrix.input_errors.email_not_valid"));
    m_private->setValue(state.isPrivate);
    m_create->setEnabled(state.isValid());
    // While a creation runs the loading label takes the button's place.
    m_create->setVisible(!m_busy);
    m_processing->setVisible(m_busy);
}

void CreatePatientScreen::handleCreatePressed() {
    if (m_busy) {
        return;
    }
    m_busy = true;
    render(m_cubit->state());
    // The lambda captures nothing and takes the screen as a parameter: parameters are kept in the
    // coroutine's frame, whereas captures would vanish with the temporary lambda at the first
    // suspension.
    runDetached(
        [](QPointer<CreatePatientScreen> self) -> Task<> {
            std::optional<VcPatient> created;
            std::exception_ptr failure;
            // Copied before the wait, so a failure can still be reported after the screen has
            // closed.
            Navigator* navigator = self->m_context.navigator;
            try {
                created = co_await self->m_cubit->create();
            } catch (...) {
                // Holding the exception lets the code below run after a failure too, which is what
                // clears m_busy.
                failure = std::current_exception();
            }
            if (failure && navigator) {
                const RequestErrorText text = requestErrorText(failure);
                FlushbarOptions options;
                options.useTranslate = text.translate;
                runDetached(showFlushbarToast(*navigator, FlushbarType::error, text.text, options),
                            QStringLiteral("The error toast failed"));
            }
            // The screen may have been destroyed during the request, and from here on its members
            // are needed.
            if (!self) {
                co_return;
            }
            self->m_busy = false;
            self->render(self->m_cubit->state());
            if (created) {
                // Called last, since the callback may replace this screen. An empty result leaves
                // the form open for another try.
                self->m_onCreated(*created);
            }
        }(this),
        CreatePatientCubit::kCreateError);
}

} // namespace orvo
