#pragma once

#include "database/app/app_user_entity.h"
#include "database/entities/individual_entity.h"
#include "features/settings/settings_page.h"
#include "foundation/async/task.h"

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QHBoxLayout;
class QStackedWidget;

namespace orvo {

class Navigator;
class RegularTextInput;
class SelectedMember;

// The signed-in user's away status: a message and, optionally, the colleague the away
// messages go to.
class ProfileAway : public SettingsPage {
    Q_OBJECT
public:
    static inline const QString kRouteName = QStringLiteral("ProfileAway");

    struct Dependencies {
        // Posts the presence and, once it is stored, makes it the session user's.
        std::function<Task<>(PresenceStatus, std::optional<QString> message,
                             std::optional<qint64> forwardingOrvoId)>
            setPresence;
        // The stored colleague of an id.
        std::function<Task<std::optional<IndividualEntity>>(qint64)> findContact;
        // The contacts search limited to individuals: the chosen one, or none.
        std::function<Task<std::optional<IndividualEntity>>(Navigator&)> chooseIndividual;
        std::function<ContactsNameOrder()> nameOrder;
        std::function<void()> close;
    };

    ProfileAway(AppUserEntity sessionUser, Dependencies dependencies, Navigator& navigator,
                QWidget* parent = nullptr);
    ~ProfileAway() override;

    RegularTextInput* messageInput() const { return m_message; }
    QAbstractButton* saveButton() const { return m_save; }
    QAbstractButton* addPersonButton() const { return m_add; }
    // The chip of the chosen colleague, or null.
    SelectedMember* forwardingChip() const { return m_chip; }
    const std::optional<IndividualEntity>& forwardingPerson() const { return m_person; }
    bool isBusy() const { return m_busy; }

private:
    Task<> init(AppUserEntity user);
    void setPerson(std::optional<IndividualEntity> person);
    void setBusy(bool busy);
    Task<> savePressed();
    Task<> addPressed();

    Dependencies m_dependencies;
    Navigator& m_navigator;
    RegularTextInput* m_message = nullptr;
    QStackedWidget* m_action = nullptr;
    QAbstractButton* m_save = nullptr;
    QWidget* m_progress = nullptr;
    QAbstractButton* m_add = nullptr;
    QHBoxLayout* m_personRow = nullptr;
    SelectedMember* m_chip = nullptr;
    std::optional<IndividualEntity> m_person;
    bool m_busy = false;
};

} // namespace orvo
