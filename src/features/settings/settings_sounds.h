#pragma once

#include "features/settings/settings_page.h"
#include "features/settings/sound_preference_cubit.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <QAbstractButton>
#include <QPointer>

#include <functional>
#include <memory>

class QStackedWidget;
class QVariantAnimation;

namespace orvo {

class AuthBloc;
class Navigator;
class SettingsListItem;
class SettingsSoundCubit;

// "cta.do_not_remind" for 0, whole hours from 60 minutes on, else minutes.
QString reminderIntervalText(int minutes);

// Four volume options on a track, the chosen one under a sliding highlight.
class SettingsVolumeLevelSelector : public QWidget {
    Q_OBJECT
public:
    SettingsVolumeLevelSelector(SoundPreferenceVolumeLevel level,
                                std::function<void(SoundPreferenceVolumeLevel)> onChanged,
                                QWidget* parent = nullptr);
    ~SettingsVolumeLevelSelector() override;
    void setLevel(SoundPreferenceVolumeLevel level);
    SoundPreferenceVolumeLevel level() const { return m_level; }
    // Where an option's slot sits, for a press on it.
    QRect optionRect(SoundPreferenceVolumeLevel level) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    SoundPreferenceVolumeLevel m_level;
    std::function<void(SoundPreferenceVolumeLevel)> m_onChanged;
    double m_offset = 0;
    QPointer<QVariantAnimation> m_animation;
};

// One preference's details: volume, reminder interval and sound; "cta.done" saves.
class SettingsSoundsDetails : public QWidget {
    Q_OBJECT
public:
    SettingsSoundsDetails(std::unique_ptr<SoundPreferenceCubit> cubit, bool isSendMessage,
                          Navigator& navigator, std::function<void()> onBack, QWidget* parent = nullptr);
    ~SettingsSoundsDetails() override;

    SoundPreferenceCubit& cubit() const { return *m_cubit; }
    SettingsListItem* reminderRow() const { return m_reminder; }
    SettingsListItem* soundRow(const QString& name) const;
    QAbstractButton* doneButton() const { return m_done; }
    QAbstractButton* backButton() const { return m_back; }
    SettingsVolumeLevelSelector* volumeSelector() const { return m_volume; }

private:
    void render();
    Task<> handleDonePressed();
    Task<> handleReminderIntervalPressed();

    std::unique_ptr<SoundPreferenceCubit> m_cubit;
    Navigator& m_navigator;
    std::function<void()> m_onBack;
    SettingsVolumeLevelSelector* m_volume = nullptr;
    SettingsListItem* m_reminder = nullptr;
    QAbstractButton* m_done = nullptr;
    QAbstractButton* m_back = nullptr;
    Subscription m_subscription;
};

// The sounds page: the incoming and other sounds; a row opens its details inside the page.
class SettingsSounds : public SettingsPage {
    Q_OBJECT
public:
    SettingsSounds(SettingsSoundCubit& sounds, AuthBloc& auth, Navigator& navigator, bool showTitleBar,
                   QWidget* parent = nullptr);

    SettingsListItem* row(SoundPreferenceKey key) const;
    // The details page shown over the list, or null.
    SettingsSoundsDetails* details() const { return m_details; }
    void openDetails(SoundPreferenceKey key);

private:
    void render();
    void closeDetails();

    SettingsSoundCubit& m_sounds;
    AuthBloc& m_auth;
    Navigator& m_navigator;
    QStackedWidget* m_stack = nullptr;
    QStackedWidget* m_listStack = nullptr;
    QPointer<SettingsSoundsDetails> m_details;
    Subscription m_subscription;
};

} // namespace orvo
