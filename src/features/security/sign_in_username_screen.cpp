/*
 * Runs the first sign-in step, where the user picks a kept account or types an identifier, and
 * opens the password screen once the identifier's details are loaded. A tile, or typed text equal
 * to a kept account's e-mail, selects that account in the m_accounts holder, whose load then
 * reports back through onAccounts. Other text is validated and looked up by identifierStep. Both
 * paths end in openPassword. Tiles come from the auth state's signed-in users, and selection and
 * edit mode live in the holder, so code that changes the holder calls renderAccounts or
 * rebuildAccounts afterwards. Coroutines check that the screen still exists after each wait.
 */
#include "features/security/sign_in_username_screen.h"

#include "auth/auth_bloc.h"
#include "features/security/accounts_roller.h"
#include "features/security/sign_in_password_screen.h"
#include "features/security/welcome_container.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/state/retire.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/navigation/navigator.h"
#include "ui/widgets/buttons.h"

#include <QLabel>
#include <QPointer>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

namespace orvo {
namespace {

const QMap<QString, QString> kFieldParams{{QStringLiteral("field"), QStringLiteral("Email or Phone")}};

std::optional<QString> avatarUrl(const AppUserEntity& user) {
    if (!user.avatar) {
        return std::nullopt;
    }
    return user.avatar->thumbnailUrl.value_or(user.avatar->url);
}

} // namespace

SignInUsernameScreen::SignInUsernameScreen(SignInContext context, bool hideBack, bool wasWiped,
                                           QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_wasWiped(wasWiped) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    m_roller = new AccountsRoller;
    m_label = new QLabel;
    m_label->setTextFormat(Qt::PlainText);
    m_input = new RegularTextInput;
    m_input->setHint(signInText(QStringLiteral("label.placeholder.emailPhone")));
    m_input->setMultiLine(false);
    m_input->onChanged = [this](const QString&) { identifierChanged(); };
    m_input->onSubmitted = [this] { signInPressed(); };
    m_next = new PrimaryButton(signInText(QStringLiteral("cta.next")));
    m_next->setObjectName(QStringLiteral("next"));
    m_next->setOnPressed([this] { signInPressed(); });
    column->addWidget(m_roller);
    column->addWidget(m_label);
    column->addWidget(m_input);
    column->addSpacing(16);
    column->addWidget(m_next);
    column->addStretch(1);

    WelcomeContainer::Options options;
    options.title = QString();
    options.backDisabled = hideBack;
    options.headerHeight = wasWiped ? 54 : 32;
    options.onVersionGesture = m_context.onVersionGesture;
    // No brand logo here: the organisation is not known until the identifier is.
    m_container = new WelcomeContainer(body, options);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_container);

    // Two of these pointers are dereferenced to build the holder just below, so a missing one has
    // to be refused here.
    if (m_context.localSecurity == nullptr || m_context.securitySettings == nullptr ||
        !m_context.loadAppConfig) {
        throw StateError(QStringLiteral(
            "The sign-in screen needs the local security, policy and app configuration holders"));
    }
    // Each visit starts with nothing selected: the holder lives as long as the screen.
    m_accounts = std::make_unique<SignedInAccountsCubit>(
        *m_context.localSecurity, *m_context.securitySettings, m_context.loadAppConfig, m_context.appHost);
    // The baseline renderAccounts compares against; it is taken before listening so that the first
    // delivery is measured against what the screen started with.
    m_shownAccounts = m_accounts->state();
    m_accountsChanges = m_accounts->listen([this](const SignedInAccountsState& state) { onAccounts(state); });
    if (m_context.authBloc) {
        m_auth = m_context.authBloc->listen([this](const AuthState& state) {
            // The last kept account removed leaves no tile to edit: the field takes typing again.
            if (state.signedInUsers.empty() && isEditMode()) {
                // Edit mode ends before the rebuild, so the tiles and the field are drawn from the
                // updated state.
                m_accounts->setEditMode(false);
            }
            rebuildAccounts();
        });
    }
    rebuildAccounts();
    // During construction the screen may not yet be placed in its window, and window() would
    // return the screen itself. Waiting one turn of the event loop gives the caller time to insert
    // it.
    QTimer::singleShot(0, this, [this] {
        if (QWidget* top = window(); top != nullptr && top != this) {
            top->setWindowTitle(signInText(QStringLiteral("label.title.window.sign_in")));
        }
    });
    if (!hideBack) {
        QTimer::singleShot(0, m_input->field(), [field = QPointer<QWidget>(m_input->field())] {
            if (field) {
                field->setFocus();
            }
        });
    }
}

SignInUsernameScreen::~SignInUsernameScreen() {
    // Both subscriptions end before the holder is handed over: their callbacks dereference
    // m_accounts, which is null after the move.
    m_accountsChanges.cancel();
    m_auth.cancel();
    retire(std::move(m_accounts));
}

void SignInUsernameScreen::push(Navigator& navigator, SignInContext context, bool wasWiped) {
    navigator.push(RouteSettings{routeName(), Json{{"hideBack", false}, {"wasWiped", wasWiped}}},
                   [&] { return new SignInUsernameScreen(std::move(context), false, wasWiped); });
}

std::optional<qint64> SignInUsernameScreen::selectedOrvoId() const {
    const auto& selected = m_accounts->state().selectedAccount;
    return selected ? std::optional<qint64>(selected->orvoId) : std::nullopt;
}

// The holder's current state drives the tiles and the controls, at once after the
// screen's own changes and again when the holder's stream delivers them; only the
// step from request to success opens the password screen.
void SignInUsernameScreen::renderAccounts() {
    const SignedInAccountsState state = m_accounts->state();
    // Only a change of selection or edit mode needs new tiles; a status change just refreshes the
    // controls. As m_shownAccounts is updated on each pass, a change already drawn by the screen's
    // own call is not drawn again when the stream delivers it.
    const bool tilesChanged = m_shownAccounts.selectedAccount != state.selectedAccount ||
                              m_shownAccounts.isEditMode != state.isEditMode;
    m_shownAccounts = state;
    if (tilesChanged) {
        rebuildAccounts();
    } else {
        refreshControls();
    }
}

void SignInUsernameScreen::onAccounts(const SignedInAccountsState& delivered) {
    // The previous status is kept from deliveries, not read from the holder, whose current state
    // may already have moved on. Request followed by success opens the password screen once; a
    // further success delivery finds success as the earlier status and opens nothing.
    const StateStatus before = m_deliveredStatus;
    m_deliveredStatus = delivered.status;
    renderAccounts();
    if (before == StateStatus::request && delivered.status == StateStatus::success &&
        delivered.selectedAccount && delivered.identifierInfo) {
        const QString email = delivered.selectedAccount->email;
        // The composition root's host (none in the running client, a stand-in's in tests).
        openPassword(m_context.clientFor(email), email, *delivered.identifierInfo, delivered.selectedAccount);
    }
}

void SignInUsernameScreen::rebuildAccounts() {
    const auto users =
        m_context.authBloc ? m_context.authBloc->state().signedInUsers : std::vector<AppUserEntity>{};
    const auto count = static_cast<qint64>(users.size());
    if (m_container->titleLabel()) {
        m_container->titleLabel()->setText(
            m_wasWiped ? signInText(QStringLiteral("label.head.signIn_wiped_data"))
                       : signInPlural(QStringLiteral("label.head.signIn_emailPhone"), count));
    }
    m_label->setText(signInPlural(QStringLiteral("label.signIn_emailPhone"), count));
    const SignedInAccountsState& accounts = m_accounts->state();
    // The list and the state are captured by value, so the indexes stay valid for this builder
    // even if it is called after the method returns or the signed-in users change.
    m_roller->setTiles(static_cast<int>(users.size()), [this, users, accounts](int index) -> QWidget* {
        const AppUserEntity& user = users[static_cast<size_t>(index)];
        // In edit mode no tile is drawn as selected, although the holder may still have a
        // selection.
        const bool selected = !accounts.isEditMode && accounts.selectedAccount &&
                              accounts.selectedAccount->orvoId == user.orvoId;
        return new WelcomeAccountButton(
            avatarUrl(user), user.displayName, selected, accounts.isEditMode,
            [this, user] { accountPressed(user); }, [this] { secondaryAction(); });
    });
    refreshControls();
}

void SignInUsernameScreen::refreshControls() {
    const bool busy = isProcessing();
    m_input->setFieldEnabled(!isEditMode() && !busy);
    m_input->setErrorText(m_error);
    m_next->setEnabled(!busy);
    m_next->setText(busy ? QStringLiteral("…") : signInText(QStringLiteral("cta.next")));
}

void SignInUsernameScreen::setError(std::optional<QString> text) {
    // Stored as well as shown, because refreshControls writes m_error back to the field on each
    // refresh.
    m_error = std::move(text);
    m_input->setErrorText(m_error);
}

void SignInUsernameScreen::identifierChanged() {
    if (m_suppressChange) {
        return;
    }
    // m_suppressChange covers notices raised while the screen is writing to the field; m_written
    // covers one that arrives later. For example, pressing Next on two spaces writes an empty text
    // and shows the empty-field error; a late notice for that empty text is recognised as the
    // screen's own and does not clear the error. The record is used once, so the user's next edit
    // counts.
    if (m_written) {
        const bool own = m_input->text() == *m_written;
        m_written.reset();
        if (own) {
            return;
        }
    }
    const QString trimmed = m_input->text().trimmed();
    std::optional<AppUserEntity> match;
    if (m_context.authBloc) {
        for (const AppUserEntity& user : m_context.authBloc->state().signedInUsers) {
            // The comparison is exact apart from the trimmed ends: a different letter case does
            // not match.
            if (user.email == trimmed) {
                match = user;
                break; // two accounts with one e-mail: the most recent sign-in wins
            }
        }
    }
    // Without a match this passes an empty value, which drops an earlier selection, so Next
    // follows the typed text and not a tile chosen before.
    m_accounts->selectUser(match);
    setError(std::nullopt);
    renderAccounts();
}

void SignInUsernameScreen::accountPressed(const AppUserEntity& account) {
    if (m_accounts->state().status == StateStatus::request) {
        return;
    }
    if (!isEditMode()) {
        m_accounts->selectUser(account);
        renderAccounts();
        m_suppressChange = true;
        // Recorded only when the text really changes; otherwise the record could outlive this call
        // and swallow a later edit that arrives at the same text.
        if (m_input->text() != account.email) {
            m_written = account.email;
        }
        m_input->field()->setPlainText(account.email);
        m_input->field()->moveCursor(QTextCursor::End);
        m_suppressChange = false;
        setError(std::nullopt);
        m_input->field()->setFocus();
        // Choosing one's own tile says who signs in: the password step follows at once,
        // as Next would open it.
        signInPressed();
        return;
    }
    // In edit mode a tap on a tile asks to remove that account instead of signing in with it.
    runDetached(removeAccount(account), QStringLiteral("Removing the remembered account failed"));
}

// The account is taken by value because the coroutine outlives the call: the caller's reference
// belongs to a tile's callback, and a rebuild while the dialog is open may destroy that tile.
Task<> SignInUsernameScreen::removeAccount(AppUserEntity account) {
    QPointer<SignInUsernameScreen> self(this);
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        co_return;
    }
    DeleteConfirmationDialog::Options options;
    options.title = QStringLiteral("message.remove_user.title");
    options.message = QStringLiteral("message.remove_user.message");
    options.tParams = {{QStringLiteral("name"), account.displayName}};
    options.useTranslate = true;
    const bool confirmed = co_await DeleteConfirmationDialog::show(*navigator, options);
    // The screen may have been closed while the dialog was open, so self is tested before any
    // member is touched.
    if (!self || !confirmed || !m_context.authBloc) {
        co_return;
    }
    m_context.authBloc->add(AuthEventRemoveSignedUser{account.orvoId});
    // Clearing the field is not suppressed here, so identifierChanged runs for the empty text and
    // deselects the removed account. An empty selection never equals an id, so text typed for
    // someone else stays.
    if (selectedOrvoId() == account.orvoId) {
        m_input->field()->clear();
    }
}

void SignInUsernameScreen::secondaryAction() {
    if (m_accounts->state().status == StateStatus::request) {
        return;
    }
    m_accounts->setEditMode(true);
    renderAccounts();
}

void SignInUsernameScreen::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    // A press that reaches the screen itself leaves edit mode, unless a load is under way.
    if (m_accounts->state().status != StateStatus::request && isEditMode()) {
        m_accounts->setEditMode(false);
        renderAccounts();
    }
}

void SignInUsernameScreen::signInPressed() {
    if (isProcessing() || isEditMode()) {
        return;
    }
    // The typed text is not validated on this path, since the account supplies the e-mail. The
    // load's result arrives in onAccounts, which opens the password screen; renderAccounts only
    // shows at once any state the load has already set.
    if (m_accounts->state().selectedAccount) {
        // A kept account: its holder loads what the password step needs and opens it.
        runDetached(m_accounts->loadUserInfo(), QStringLiteral("Loading the kept account failed"));
        renderAccounts();
        return;
    }
    setError(std::nullopt);
    const QString identifier = m_input->text().trimmed();
    m_suppressChange = true;
    if (m_input->text() != identifier) {
        m_written = identifier;
    }
    m_input->field()->setPlainText(identifier);
    m_input->field()->moveCursor(QTextCursor::End);
    m_suppressChange = false;
    // Tested before validity so that an empty field gets its own message and not the one for
    // invalid input.
    if (identifier.isEmpty()) {
        setError(signInText(QStringLiteral("message.form.field_empty"), kFieldParams));
        m_input->field()->setFocus();
        return;
    }
    if (!isValidIdentifier(identifier)) {
        setError(signInText(QStringLiteral("cta.invalid_input"), kFieldParams));
        m_input->field()->setFocus();
        return;
    }
    runDetached(identifierStep(identifier), QStringLiteral("The sign-in identifier step failed"));
}

// Looks up a typed identifier. m_processing is raised before the wait and lowered on both the
// success and the failure path, each followed by refreshControls; if the screen has gone, neither
// path touches it. Failures are turned into a text inside the handlers and shown after them.
Task<> SignInUsernameScreen::identifierStep(QString identifier) {
    QPointer<SignInUsernameScreen> self(this);
    m_processing = true;
    refreshControls();
    std::optional<QString> failure;
    try {
        const auto client = m_context.clientFor(identifier);
        const IdentifierInfoResponse info = co_await m_accounts->lookUpIdentifier(client, identifier);
        if (!self) {
            co_return;
        }
        m_processing = false;
        refreshControls();
        openPassword(m_context.clientFor(identifier), identifier, info, std::nullopt);
        co_return;
    } catch (const HttpError& error) {
        AppLog::warn(QStringLiteral("Network error"), error);
        if (error.statusCode() == 422) {
            // A 422 without a readable message becomes an empty string, which the end of this
            // method turns into no error text at all.
            failure = serverErrorMessage(error).value_or(QString());
        } else if (error.response()) {
            failure = serverErrorMessage(error).value_or(
                signInText(QStringLiteral("label.placeholder.server_error")));
            // Matched on the server's own wording: an answer containing "invalid identifier" is
            // replaced by the translated text, while other messages are shown as received.
            if (failure->contains(QStringLiteral("invalid identifier"))) {
                failure = signInText(QStringLiteral("message.invalid_email_phone"));
            }
        } else if (error.kind() == HttpErrorKind::connectTimeout || error.kind() == HttpErrorKind::other) {
            // No connection was made (no network, an unreachable host, a refused certificate):
            // the server never saw the request.
            failure = signInText(QStringLiteral("message.issue.network"));
        } else {
            failure = signInText(QStringLiteral("message.issue.server"));
        }
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("Network error"), error);
        failure = signInText(QStringLiteral("message.issue.server"));
    }
    // Also covers a lookup that failed after the screen was destroyed; the handlers above use no
    // members, so this test comes early enough.
    if (!self) {
        co_return;
    }
    m_processing = false;
    // Comes before setFocus because Qt does not give focus to a disabled widget, and this call
    // enables the field again.
    refreshControls();
    setError(failure && !failure->isEmpty() ? failure : std::nullopt);
    m_input->field()->setFocus();
}

void SignInUsernameScreen::openPassword(std::shared_ptr<Networking> client, const QString& identifier,
                                        const IdentifierInfoResponse& info,
                                        const std::optional<AppUserEntity>& selected) {
    // Outside a navigator nothing opens. An empty selected value tells the password step that the
    // identifier was typed and matched no kept account.
    if (Navigator* navigator = Navigator::of(this)) {
        SignInPasswordScreen::push(*navigator, m_context, std::move(client), identifier, info, selected);
    }
}

} // namespace orvo
