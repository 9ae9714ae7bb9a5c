#pragma once

#include "features/app_services/navigator_utils.h"
#include "features/settings/profile_edit_cubit.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "foundation/lifecycle/app_lifecycle_state_mixin.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QScrollArea;
class QStackedWidget;

namespace orvo {

class AppLabeledAvatar;
class AuthBloc;
class Navigator;
class RegularTextInput;

// The one image file the user picked for the avatar; none when cancelled.
using ProfileImagePicker = std::function<Task<std::optional<QString>>(Navigator&)>;

// The signed-in user's own profile: read-only until the pencil, then Save sends it.
class ProfileEdit : public QWidget, private AppLifecycleStateMixin {
    Q_OBJECT
public:
    static inline const QString kRouteName = QStringLiteral("ProfileEdit");

    struct Actions {
        // The saved user becomes the session user.
        std::function<void(const AppUserEntity&)> onSaved;
        std::function<void()> close;
        ProfileImagePicker pickImageFile;
    };

    ProfileEdit(std::unique_ptr<ProfileEditCubit> cubit, Actions actions, Navigator& navigator,
                QWidget* parent = nullptr);
    ~ProfileEdit() override;

    // The modal page over the session user of `bloc`, which must be present; the holder
    // is made and loaded at once and closed with the page.
    static NamedRoute route(Navigator& navigator, AuthBloc& bloc, ProfileImagePicker pickImageFile);

    ProfileEditCubit& cubit() { return *m_cubit; }
    AppLabeledAvatar* avatar() const { return m_avatar; }
    QAbstractButton* editButton() const { return m_edit; }
    QAbstractButton* saveButton() const { return m_save; }
    QWidget* progress() const { return m_progress; }
    QScrollArea* form() const { return m_form; }
    bool isFormBlocked() const { return m_blocked; }
    RegularTextInput* mobileInput() const { return m_mobile; }
    RegularTextInput* displayNameInput() const { return m_displayName; }
    RegularTextInput* firstNameInput() const { return m_firstName; }
    RegularTextInput* lastNameInput() const { return m_lastName; }
    RegularTextInput* titleInput() const { return m_title; }
    RegularTextInput* organizationInput() const { return m_organization; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void onResumed() override;

private:
    void render(const ProfileEditState& state, bool force);
    void renderInputs();
    void setBlocked(bool blocked);
    Task<> savePressed();
    Task<> avatarPressed();

    std::unique_ptr<ProfileEditCubit> m_cubit;
    Actions m_actions;
    Navigator& m_navigator;
    AppLabeledAvatar* m_avatar = nullptr;
    QStackedWidget* m_action = nullptr;
    QAbstractButton* m_edit = nullptr;
    QAbstractButton* m_save = nullptr;
    QWidget* m_progress = nullptr;
    QScrollArea* m_form = nullptr;
    RegularTextInput* m_mobile = nullptr;
    RegularTextInput* m_displayName = nullptr;
    RegularTextInput* m_firstName = nullptr;
    RegularTextInput* m_lastName = nullptr;
    RegularTextInput* m_title = nullptr;
    RegularTextInput* m_organization = nullptr;
    std::optional<ProfileEditState> m_shown;
    bool m_blocked = false;
    bool m_filling = false;
    Subscription m_state;
};

} // namespace orvo
