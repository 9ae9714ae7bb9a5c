/*
 * Shows the user's profile, switches it between viewing and editing, and saves it. The state lives
 * in the cubit: inputs and buttons call its setters, and every state it emits comes back through
 * render(), which picks the action button and updates the avatar, the number error and the inputs'
 * look. Texts are the exception, being written into the inputs once, at construction, and from
 * then on flowing from the inputs to the cubit. Changing the avatar and saving are coroutines that
 * may outlive the page, so they hold a guarded pointer to it. A successful save reports the new
 * user first and closes the page after.
 */
#include "features/settings/profile_edit.h"

#include "auth/auth_bloc.h"
#include "database/entities/contact_utils.h"
#include "features/app_services/app_routes.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/state/retire.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/navigation/navigator.h"
#include "ui/sheets/choice_sheets.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/interaction.h"

#include <QEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

// Material's "edit" pencil.
constexpr char16_t kPencil = 0xE3C9;

// A missing value is shown as empty text. Equal text is left alone, so the field isn't rewritten
// for nothing.
void showText(RegularTextInput* input, const InputFieldValue<QString>& field) {
    const QString text = field.value.value_or(QString());
    if (input->text() != text) {
        input->field()->setPlainText(text);
    }
}

} // namespace

// Builds the page with its cubit and callbacks, and throws if nobody is signed in. The bloc is
// captured by reference and must outlive the page and any save still running from it.
NamedRoute ProfileEdit::route(Navigator& navigator, AuthBloc& bloc, ProfileImagePicker pickImageFile) {
    const std::optional<AppUserEntity>& user = bloc.state().sessionUser;
    if (!user) {
        throw StateError(QStringLiteral("The profile opens only for a signed-in user"));
    }
    auto cubit = std::make_unique<ProfileEditCubit>(*user);
    // Has to come before the page is constructed: the constructor's forced render is the one that
    // copies texts into the inputs, so values loaded afterwards would not appear there.
    cubit->load();
    // The close action is made before the route exists, so both share this slot; it is null until
    // the configure callback stores the route's address.
    auto route = std::make_shared<const Route*>(nullptr);
    QPointer<Navigator> nav(&navigator);
    Actions actions;
    actions.onSaved = [&bloc](const AppUserEntity& saved) { bloc.add(AuthEventUpdateProfile{saved}); };
    actions.close = [nav, route] {
        if (*route != nullptr && nav) {
            nav->removeRoute(*route);
        }
    };
    actions.pickImageFile = std::move(pickImageFile);
    NamedRoute named;
    named.content = new ProfileEdit(std::move(cubit), std::move(actions), navigator);
    named.kind = RouteKind::modalPage;
    named.configure = [route](Route& r) {
        *route = &r;
        dismissibleModalPage(r);
    };
    return named;
}

ProfileEdit::ProfileEdit(std::unique_ptr<ProfileEditCubit> cubit, Actions actions, Navigator& navigator,
                         QWidget* parent)
    : QWidget(parent)
    , m_cubit(std::move(cubit))
    , m_actions(std::move(actions))
    , m_navigator(navigator) {
    setObjectName(kRouteName);
    // Name, label, presence and heading are taken from the stored user once, here; render()
    // doesn't refresh them.
    const AppUserEntity& user = m_cubit->state().user;

    m_avatar = new AppLabeledAvatar(80);
    m_avatar->setObjectName(QStringLiteral("profileAvatar"));
    m_avatar->setName(ContactUtils::assembleContactName(user.firstName, user.orvoId,
                                                        ContactNameParts{.lastName = user.lastName}));
    m_avatar->setLabel(uiText(QStringLiteral("label.contacts.avatar_label.orvo_id"),
                              {{QStringLiteral("value"), QString::number(user.orvoId)}}),
                       QColor::fromRgba(0xFF0069A6), AppLabeledAvatarLabelPosition::below);
    m_avatar->setPresence(user.presenceStatus, true);
    m_avatar->setCursor(Qt::PointingHandCursor);
    // Clicks on the avatar are caught in eventFilter() below.
    m_avatar->installEventFilter(this);

    m_form = new QScrollArea;
    m_form->setObjectName(QStringLiteral("profileForm"));
    m_form->setWidgetResizable(true);
    m_form->setFrameShape(QFrame::NoFrame);
    m_form->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* fields = new QWidget(m_form);
    auto* column = new QVBoxLayout(fields);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(8);
    using Field = InputFieldValue<QString> ProfileEditState::*;
    // Creates one labelled input and ties it to its field in the state. The member pointer tells
    // the handler which value to compare with: if the state holds "Ann", a report of "Ann" is
    // dropped, while "Anna" goes to the setter.
    const auto input = [&](const char* name, const char* label, Field held,
                           std::function<void(const QString&)> onChange) {
        auto* field = new RegularTextInput(fields);
        field->setObjectName(QString::fromLatin1(name));
        field->setLabel(uiText(QString::fromLatin1(label)));
        field->onChanged = [this, held, onChange = std::move(onChange)](const QString& text) {
            // The field reports its texts after the event loop turns, so the fill from the
            // loaded state comes back here too: a text the state already holds is no change
            // of the user's (else a stored number would be checked before anyone edits it).
            if (m_filling || !onChange || text == (m_cubit->state().*held).value.value_or(QString())) {
                return;
            }
            onChange(text);
        };
        column->addWidget(field);
        return field;
    };
    ProfileEditCubit* c = m_cubit.get();
    m_mobile = input("profileMobileNumber", "label.mobile_number", &ProfileEditState::mobileNumber,
                     [c](const QString& text) { c->setMobileNumber(text); });
    m_mobile->field()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    m_displayName =
        input("profileDisplayName", "label.placeholder.displayName", &ProfileEditState::displayName,
              [c](const QString& text) { c->setDisplayName(text); });
    m_firstName = input("profileFirstName", "label.placeholder.firstName", &ProfileEditState::firstName,
                        [c](const QString& text) { c->setFirstName(text); });
    m_lastName = input("profileLastName", "label.placeholder.lastName", &ProfileEditState::lastName,
                       [c](const QString& text) { c->setLastName(text); });
    m_title = input("profileTitle", "cta.title", &ProfileEditState::title,
                    [c](const QString& text) { c->setTitle(text); });
    // Has no change handler, so its text never reaches the cubit; renderInputs() also keeps it
    // read-only in both modes.
    m_organization = input("profileOrganization", "cta.organization", &ProfileEditState::organization, {});
    column->addStretch(1);
    m_form->setWidget(fields);

    auto* container = new ScreenCardContainer(QString(), m_avatar, m_form, nullptr, this);
    FrameAppBar* bar = container->scaffold()->appBar();
    // The heading is the stored user's, not the inputs': the name with the e-mail under it,
    // in place of the frame's own one-line title.
    delete bar->titleLabel();
    bar->setTitle(user.displayName, user.email);
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("profileClose"));
    close->setAutoRaise(true);
    // On the bar's light or dark background whichever theme is in force, again after a switch.
    const auto paintClose = [close] {
        AppIcons::apply(close, MaterialIcon::close, 22, currentTheme().scheme.onSurface);
    };
    paintClose();
    connect(&AppTheme::instance(), &AppTheme::changed, close, paintClose);
    connect(close, &QToolButton::clicked, this, [this] {
        // Closing is refused while the cubit is processing, so this button can't take the page
        // away in the middle of a save.
        if (!m_cubit->state().processing && m_actions.close) {
            m_actions.close();
        }
    });
    bar->setLeading(close, 56);

    m_action = new QStackedWidget;
    m_action->setObjectName(QStringLiteral("profileAction"));
    auto* edit = new QToolButton(m_action);
    edit->setObjectName(QStringLiteral("profileEditButton"));
    edit->setAutoRaise(true);
    edit->setCursor(Qt::PointingHandCursor);
    followThemedIcon(edit, kPencil, 22, &primaryColorOf);
    // The button changes nothing on the page itself; the cubit's new state reaches render(), which
    // swaps the buttons and unlocks the inputs.
    connect(edit, &QToolButton::clicked, this, [this] { m_cubit->changeEditMode(); });
    m_edit = edit;
    auto* save = new QToolButton(m_action);
    save->setObjectName(QStringLiteral("profileSaveButton"));
    save->setAutoRaise(true);
    save->setCursor(Qt::PointingHandCursor);
    save->setText(uiText(QStringLiteral("cta.save")));
    connect(save, &QToolButton::clicked, this,
            [this] { runDetached(savePressed(), QStringLiteral("Failed to save profile")); });
    m_save = save;
    m_progress = new ScreenActionProgressIndicator(m_action);
    m_progress->setObjectName(QStringLiteral("profileProgress"));
    m_action->addWidget(edit);
    m_action->addWidget(save);
    m_action->addWidget(m_progress);
    // All three stacked widgets share this size, so the bar keeps its layout when they are
    // swapped.
    m_action->setFixedSize(72, 48);
    bar->addAction(m_action);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(container);

    // Subscribing and rendering wait until here because render() uses the avatar, the inputs and
    // the action stack, all of which must exist by then.
    m_state = m_cubit->listen([this](const ProfileEditState& state) { render(state, false); });
    // Colours of the inputs depend on the mode and the theme.
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] { renderInputs(); });
    render(m_cubit->state(), true);
    initState();
}

ProfileEdit::~ProfileEdit() {
    dispose();
    // The subscription is released before the cubit is handed over, so no further state is
    // delivered to a page being destroyed.
    m_state = {};
    retire(std::move(m_cubit));
}

// Brings the widgets in line with a state. While the shown state is in edit mode, every new one
// passes, which is how a changed number error gets displayed; in view mode, a state that differs
// just in, say, the title is stored and goes no further. The forced call also fills the inputs.
void ProfileEdit::render(const ProfileEditState& state, bool force) {
    // A view-mode state differing only in the inputs' texts changes nothing shown.
    const bool rebuild = force || !m_shown || m_shown->isEditMode ||
                         m_shown->isEditMode != state.isEditMode || m_shown->processing != state.processing ||
                         m_shown->updatedAvatar != state.updatedAvatar ||
                         m_shown->currentAvatarUrl != state.currentAvatarUrl;
    if (!rebuild) {
        // Kept even when nothing is redrawn, so the next comparison is made against the latest
        // state.
        m_shown = state;
        return;
    }
    // Worked out before m_shown is overwritten below; afterwards the two states would compare
    // equal and the avatar would not change.
    const bool avatarChanged = !m_shown || m_shown->updatedAvatar != state.updatedAvatar ||
                               m_shown->currentAvatarUrl != state.currentAvatarUrl;
    m_shown = state;
    if (avatarChanged) {
        // A newly picked picture wins over the stored address. Each branch clears the other source
        // first, so the two can't both be set on the avatar.
        if (state.updatedAvatar) {
            m_avatar->setImageAddress(std::nullopt);
            m_avatar->setImage(QImage(*state.updatedAvatar));
        } else {
            m_avatar->setImage(QImage());
            m_avatar->setImageAddress(state.currentAvatarUrl);
        }
    }
    // Processing takes precedence over edit mode: during a save made in edit mode the progress
    // indicator is shown, not the save button.
    m_action->setCurrentWidget(state.processing   ? m_progress
                               : state.isEditMode ? static_cast<QWidget*>(m_save)
                                                  : static_cast<QWidget*>(m_edit));
    if (force) {
        // Covers change reports made during these calls; those that arrive later are caught by the
        // comparison in the input's handler.
        m_filling = true;
        // The inputs hold what is typed from here on; a later state only echoes it, and
        // writing a queued older text back would undo the typing.
        showText(m_mobile, state.mobileNumber);
        showText(m_displayName, state.displayName);
        showText(m_firstName, state.firstName);
        showText(m_lastName, state.lastName);
        showText(m_title, state.title);
        showText(m_organization, state.organization);
        m_filling = false;
    }
    m_mobile->setErrorText(state.mobileNumber.error
                               ? std::optional<QString>(uiText(QStringLiteral("message.form.invalid_number")))
                               : std::nullopt);
    renderInputs();
}

// Sets which inputs can be edited and their text colour. It works from the kept state because a
// theme change calls it without supplying a new one.
void ProfileEdit::renderInputs() {
    if (!m_shown) {
        return;
    }
    // Inputs are locked during processing too, so the text can't drift from what is being saved.
    const bool editable = m_shown->isEditMode && !m_shown->processing;
    const AppThemeData& theme = currentTheme();
    // Editable text is drawn darker than the read-only form.
    const QColor readOnly = theme.textTheme.inputHint.color;
    for (RegularTextInput* input : {m_mobile, m_displayName, m_firstName, m_lastName, m_title}) {
        input->setReadOnly(!editable);
        input->setTextColor(editable ? std::nullopt : std::optional<QColor>(readOnly));
    }
    m_organization->setReadOnly(true);
    m_organization->setTextColor(readOnly);
}

// Stops input while an avatar is being chosen: the scroll area ignores the mouse and the fields
// are disabled. The avatar lies outside the form, so its clicks are held back by the m_blocked
// flag, which eventFilter() reads.
void ProfileEdit::setBlocked(bool blocked) {
    m_blocked = blocked;
    m_form->setAttribute(Qt::WA_TransparentForMouseEvents, blocked);
    m_form->widget()->setEnabled(!blocked);
}

// Lifts the block at once; avatarPressed() lifts it again when its own wait ends, and repeating
// that does no harm.
void ProfileEdit::onResumed() {
    setBlocked(false);
}

// A left-button release on the avatar is consumed even when it starts nothing, as in view mode,
// during processing or while blocked. Other events go on as usual.
bool ProfileEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_avatar && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (m_cubit->state().isEditMode && !m_cubit->state().processing && !m_blocked) {
            runDetached(avatarPressed(), QStringLiteral("Changing the avatar failed"));
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Asks for a picture source, then passes the result to the cubit as an unsaved change. The page
// may be destroyed at each wait, so the guard is tested before members are used again.
Task<> ProfileEdit::avatarPressed() {
    QPointer<ProfileEdit> guard(this);
    Navigator& navigator = m_navigator;
    const std::optional<AvatarSourceResult> source = co_await showAvatarOptionsSheet(navigator);
    // Dismissing the sheet ends here, before anything is blocked.
    if (!guard || !source) {
        co_return;
    }
    setBlocked(true);
    // The exception is held back so that the block is lifted on failure as well as on success; it
    // is then rethrown to whoever runs this task.
    std::exception_ptr failure;
    try {
        switch (*source) {
        case AvatarSourceResult::camera:
        // Camera and gallery open the same screen. Its result counts if it is a non-empty string;
        // anything else leaves the avatar as it was.
        case AvatarSourceResult::gallery: {
            const QVariant photo = co_await NavigatorUtils::pushAndWait(navigator, routes::kCameraPhotoScreen,
                                                                        {.cropCircle = true});
            if (guard && photo.typeId() == QMetaType::QString && !photo.toString().isEmpty()) {
                m_cubit->setAvatar(photo.toString());
            }
            break;
        }
        case AvatarSourceResult::file: {
            if (!m_actions.pickImageFile) {
                throw StateError(QStringLiteral("The profile has no image picker"));
            }
            // A local copy keeps the picker alive through the wait, even if the page and its
            // actions are destroyed.
            const ProfileImagePicker pick = m_actions.pickImageFile;
            const std::optional<QString> path = co_await pick(navigator);
            if (guard && path && !path->isEmpty()) {
                m_cubit->setAvatar(*path);
            }
            break;
        }
        case AvatarSourceResult::remove:
            // No further guard test is needed, as nothing has been awaited since the one after the
            // sheet.
            m_cubit->removeAvatar();
            break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard) {
        setBlocked(false);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

Task<> ProfileEdit::savePressed() {
    QPointer<ProfileEdit> guard(this);
    Navigator& navigator = m_navigator;
    // Copied so that the callbacks can still be called after the page is gone.
    const Actions actions = m_actions;
    std::optional<AppUserEntity> saved;
    try {
        saved = co_await m_cubit->save();
    } catch (...) {
        AppLog::error(QStringLiteral("Failed to save profile"), std::current_exception());
        // The failure is logged either way, but the toast is shown only if the page still exists.
        // The page stays open, with the typed texts in place.
        if (guard) {
            runDetached(showFlushbarToast(navigator, FlushbarType::error,
                                          QStringLiteral("message.issue.unexpected"), {}),
                        QStringLiteral("Showing the toast failed"));
        }
        co_return;
    }
    // An empty result means there is no saved user to report, so neither callback runs and the
    // page remains.
    if (!saved) {
        co_return;
    }
    // Runs even if the page has gone, because the save itself succeeded and the session user has
    // to follow it.
    if (actions.onSaved) {
        actions.onSaved(*saved);
    }
    // Closing comes last since it may destroy the page, and is skipped if that has already
    // happened.
    if (guard && actions.close) {
        actions.close();
    }
}

} // namespace orvo
