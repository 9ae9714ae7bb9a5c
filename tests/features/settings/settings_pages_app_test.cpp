// The settings pages in the running client's settings dialog: general, sounds,
// escalation, security with the devices list, and support with feedback and the
// statistics, against the stand-in over TLS. Input goes through the window at the
// control's position; screenshots light and dark.
#include "features/settings/settings_app_fixture.h"

#include "database/logs/app_log_utils.h"
#include "database/repositories/app_sound_preferences_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "features/chat_list/chat_fixtures.h"
#include "features/security/sign_in_reset_password_screen.h"
#include "features/settings/settings_escalation.h"
#include "features/settings/settings_general.h"
#include "features/settings/settings_list.h"
#include "features/settings/settings_pages.h"
#include "features/settings/settings_security.h"
#include "features/settings/settings_sounds.h"
#include "features/settings/settings_support.h"
#include "features/settings/settings_support_report_error.h"
#include "features/settings/text_non_orvo_user.h"
#include "features/startup/settings_sound_cubit.h"
#include "features/startup/user_settings_cubit.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/widgets/buttons.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// A toast of the window showing this text.
bool toastShows(const QString& text) {
    // Looks at this moment only, so callers poll it. The full text must match, which keeps a toast
    // with another message from counting.
    for (QWidget* widget : QApplication::allWidgets()) {
        const auto* label = qobject_cast<QLabel*>(widget);
        if (label != nullptr && label->objectName() == QStringLiteral("ToastMessage") && label->isVisible() &&
            label->text() == text) {
            return true;
        }
    }
    return false;
}

// Adds helpers to open a page, press a sheet row and type. storedSettings and registeredAt look
// past the widgets, at the stored secret and at the service's registrations, so tests can tell a
// shown change from one that took effect.
class SettingsPagesAppTest : public test::SettingsAppTest {
protected:
    // Opens the menu, clicks the row and casts the page that is showing; a page of another type
    // gives null. A function that returns a value cannot use ASSERT, so the tests check the result
    // themselves.
    template <typename Page> Page* showPage(SettingsMenuItem item) {
        m_menu = openMenu();
        EXPECT_NE(m_menu, nullptr);
        test::clickAt(m_menu->row(item));
        test::drainEvents();
        auto* page = qobject_cast<Page*>(m_menu->currentPage());
        EXPECT_NE(page, nullptr);
        return page;
    }
    // A row of the open action sheet, pressed through the window.
    void pressSheetRow(const QString& text) {
        QPushButton* row = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            const Route* top = topRoute();
            if (top == nullptr) {
                return false;
            }
            // Searches the top route without toasts. The loop has no break, so with several
            // visible matches the last one is pressed.
            for (QPushButton* button : top->content()->findChildren<QPushButton*>()) {
                if (button->text() == text && button->isVisible()) {
                    row = button;
                }
            }
            return row != nullptr;
        })) << text.toStdString();
        // The click aims at the row's position, so pending events are handled before it is taken.
        test::drainEvents();
        test::clickAt(row);
        test::drainEvents();
    }
    void typeInto(RegularTextInput* input, const QString& text) {
        test::clickAt(input->field());
        // Clears the field before typing, so the text replaces what was there instead of being
        // added to it.
        input->field()->selectAll();
        QTest::keyClick(input->field(), Qt::Key_Delete);
        // The keys go to whichever widget has the focus, as real typing would, so the click above
        // must have moved the focus into the field.
        QTest::keyClicks(QApplication::focusWidget(), text);
        test::drainEvents();
    }
    // Reads and parses the secret anew on each call, so polling it sees a write as soon as it
    // lands. The key starts with Alice's id.
    std::optional<UserSettingsBean> storedSettings() {
        return UserSettingsBean::fromJson(
            test::readSecret(*m_secrets, QStringLiteral("%1_userSettings").arg(test::alice().id)));
    }
    qint64 registeredAt() {
        const Json all = m_service.sipRegistrations();
        // Takes the registrations either as a bare array or under the key "registrations".
        for (const Json& r : all.is_array() ? all : all["registrations"]) {
            if (r["user_id"].get<qint64>() == test::alice().id) {
                return r["registered_at_ms"].get<qint64>();
            }
        }
        // A value below zero means Alice is not registered, so callers can test for a time above
        // 0.
        return -1;
    }

    // Set by showPage and null before it; kept so that a test can go on to another page of the
    // same menu.
    SettingsList* m_menu = nullptr;
};

// Goes through three cases on one menu: a picked order is stored and shown, a cancelled sheet
// leaves the stored text unchanged, and two switches of the notifications page act independently.
TEST_F(SettingsPagesAppTest, GeneralPageStoresAPickedOrderAndACancelledSheetChangesNothing) {
    startSignedIn();
    auto* page = showPage<SettingsGeneral>(SettingsMenuItem::general);
    ASSERT_NE(page, nullptr);
    shot(QStringLiteral("general"));
    const QString displayOrder = QStringLiteral("label.contacts.display_order");
    EXPECT_EQ(page->valueOf(displayOrder),
              uiText(QStringLiteral("label.contacts.display_order_lastNameFirstName")));
    test::clickAt(page->row(displayOrder));
    // The sheet names the choices with the sort-order texts.
    pressSheetRow(uiText(QStringLiteral("label.contacts.sort_order_firstNameLastName")));
    // The store is written after the click returns, so it is polled; the first half of the
    // condition guards against a missing value.
    ASSERT_TRUE(test::waitUntil([&] {
        return storedSettings() &&
               storedSettings()->contactsDisplayOrder == ContactsNameOrder::firstNameLastName;
    }));
    EXPECT_EQ(page->valueOf(displayOrder),
              uiText(QStringLiteral("label.contacts.display_order_firstNameLastName")));

    // Takes the raw stored text, so the comparison after the cancel would notice a change in any
    // of the settings and not just in the text scale.
    const std::optional<QString> before =
        test::readSecret(*m_secrets, QStringLiteral("%1_userSettings").arg(test::alice().id));
    test::clickAt(page->row(QStringLiteral("label.conversation.text_scale.title")));
    pressSheetRow(uiText(QStringLiteral("cta.cancel")));
    test::drainEvents();
    EXPECT_EQ(test::readSecret(*m_secrets, QStringLiteral("%1_userSettings").arg(test::alice().id)), before);
    EXPECT_EQ(scopeOf(*m_window)->userSettings()->state().conversationTextScale,
              ConversationTextScale::regular);

    // Selects through the menu's own method here instead of clicking the row.
    m_menu->select(SettingsMenuItem::desktopNotifications);
    auto* notifications = qobject_cast<SettingsDesktopNotifications*>(m_menu->currentPage());
    ASSERT_NE(notifications, nullptr);
    test::drainEvents();
    EXPECT_FALSE(notifications->permissionRow()->isVisible()) << "this desktop needs no permission";
    // The first press turns the notifications off and the second, below, turns them on again, with
    // a wait for the store after each.
    test::clickAt(notifications->notificationsSwitch());
    ASSERT_TRUE(
        test::waitUntil([&] { return storedSettings() && !storedSettings()->isDesktopNotificationsShown; }));
    EXPECT_TRUE(storedSettings()->isDesktopNotificationsMessageTextShown)
        << "the two switches are independent";
    shot(QStringLiteral("desktop_notifications"));
    test::clickAt(notifications->notificationsSwitch());
    ASSERT_TRUE(
        test::waitUntil([&] { return storedSettings() && storedSettings()->isDesktopNotificationsShown; }));
}

// Checks a sound change at three levels: the details page, the stored preferences and the
// registration that the service saw. Backing out must leave the store alone; Done must change one
// field and register again.
TEST_F(SettingsPagesAppTest, SavingTheUrgentSoundChangesOnlyItAndRegistersAgain) {
    startSignedIn();
    SettingsSoundCubit* sounds = nullptr;
    auto* page = showPage<SettingsSounds>(SettingsMenuItem::sounds);
    ASSERT_NE(page, nullptr);
    // The row shows once the preferences have loaded, so clicks before this could miss it.
    ASSERT_TRUE(test::waitUntil(
        [&] { return page->row(SoundPreferenceKey::incomingMessagesUrgent)->isVisible(); }, 10s));
    // The first registration must be in before its time is noted. Otherwise it could itself pass
    // for the new one expected after the save.
    ASSERT_TRUE(test::waitUntil([&] { return registeredAt() > 0; }, 20s)) << "the engine registered";
    shot(QStringLiteral("sounds"));
    const qint64 firstRegistration = registeredAt();
    const std::optional<SoundPreferencesEntity> before =
        test::await(AppSoundPreferencesRepository::getSoundPreferences(test::alice().id));
    ASSERT_TRUE(before) << "the sign-in stored the defaults";

    // Backing out keeps nothing.
    test::clickAt(page->row(SoundPreferenceKey::incomingMessagesNormal));
    ASSERT_NE(page->details(), nullptr);
    test::clickAt(page->details()->soundRow(QStringLiteral("zing")));
    test::clickAt(page->details()->backButton());
    test::drainEvents();
    EXPECT_EQ(test::await(AppSoundPreferencesRepository::getSoundPreferences(test::alice().id)), before);

    test::clickAt(page->row(SoundPreferenceKey::incomingMessagesUrgent));
    ASSERT_NE(page->details(), nullptr);
    ASSERT_NE(page->details()->reminderRow(), nullptr);
    shot(QStringLiteral("sound_details"));
    test::clickAt(page->details()->soundRow(QStringLiteral("horn")));
    test::clickAt(page->details()->doneButton());
    // The page drops its details once the save is through, so null here means saved and closed.
    ASSERT_TRUE(test::waitUntil([&] { return page->details() == nullptr; }, 10s));
    const std::optional<SoundPreferencesEntity> after =
        test::await(AppSoundPreferencesRepository::getSoundPreferences(test::alice().id));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->incomingMessageUrgent.soundName, QStringLiteral("horn"));
    // Built from the earlier copy with one field replaced, so the equality covers the other
    // preferences too.
    SoundPreferencesEntity expected = *before;
    expected.incomingMessageUrgent.soundName = QStringLiteral("horn");
    EXPECT_EQ(*after, expected) << "only the urgent preference changed";
    // The registration time must rise above the one noted before the save.
    EXPECT_TRUE(test::waitUntil([&] { return registeredAt() > firstRegistration; }, 10s))
        << "the registrar saw a new REGISTER with the new sounds";
    (void)sounds;

    test::clickAt(page->row(SoundPreferenceKey::otherSendMessage));
    ASSERT_NE(page->details(), nullptr);
    EXPECT_EQ(page->details()->reminderRow(), nullptr) << "the send-message sound has no reminder";
}

// Makes the database refuse the save, checks that the details stay with "horn" still marked, then
// lifts the refusal and presses Done again without choosing anew.
TEST_F(SettingsPagesAppTest, AFailedSoundSaveKeepsTheDetailsOpenWithTheChoiceToTryAgain) {
    startSignedIn();
    auto* page = showPage<SettingsSounds>(SettingsMenuItem::sounds);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(test::waitUntil(
        [&] { return page->row(SoundPreferenceKey::incomingMessagesUrgent)->isVisible(); }, 10s));
    const std::optional<SoundPreferencesEntity> before =
        test::await(AppSoundPreferencesRepository::getSoundPreferences(test::alice().id));
    ASSERT_TRUE(before);
    // Runs a statement on the app database directly, past the repository.
    const auto sql = [](const QString& statement) {
        test::await(DatabaseService::appDatabase()->database()->execute(statement, {}));
    };
    // The app database refuses every write of the sound settings.
    for (const char* when : {"INSERT", "UPDATE"}) {
        // QString::arg fills both places of %1, so "INSERT" gives a trigger refuse_sound_INSERT
        // that runs BEFORE INSERT. RAISE(ABORT) makes the writing statement fail and undoes its
        // changes. Both kinds are refused because the save may use either.
        sql(QStringLiteral("CREATE TRIGGER refuse_sound_%1 BEFORE %1 ON sound_settings BEGIN SELECT "
                           "RAISE(ABORT, 'refused'); END")
                .arg(QLatin1String(when)));
    }

    test::clickAt(page->row(SoundPreferenceKey::incomingMessagesUrgent));
    ASSERT_NE(page->details(), nullptr);
    test::clickAt(page->details()->soundRow(QStringLiteral("horn")));
    test::clickAt(page->details()->doneButton());
    ASSERT_TRUE(
        test::waitUntil([&] { return toastShows(uiText(QStringLiteral("message.issue.unexpected"))); }));
    test::drainEvents();
    // Checked after the toast and another round of events, so a close that came late would still
    // be noticed.
    ASSERT_NE(page->details(), nullptr) << "the failed save keeps the page";
    EXPECT_TRUE(page->details()->isVisible());
    // The chosen row is told by a child label named soundChosen.
    EXPECT_NE(
        page->details()->soundRow(QStringLiteral("horn"))->findChild<QLabel*>(QStringLiteral("soundChosen")),
        nullptr)
        << "with the choice still made";
    EXPECT_EQ(test::await(AppSoundPreferencesRepository::getSoundPreferences(test::alice().id)), before);

    // The names must match those created above, or the second save would be refused as well.
    for (const char* when : {"INSERT", "UPDATE"}) {
        sql(QStringLiteral("DROP TRIGGER refuse_sound_%1").arg(QLatin1String(when)));
    }
    // No sound is picked this time, so storing "horn" proves that the page kept the first choice.
    test::clickAt(page->details()->doneButton());
    ASSERT_TRUE(test::waitUntil([&] { return page->details() == nullptr; }, 10s));
    EXPECT_EQ(test::await(AppSoundPreferencesRepository::getSoundPreferences(test::alice().id))
                  ->incomingMessageUrgent.soundName,
              QStringLiteral("horn"));
    EXPECT_TRUE(page->row(SoundPreferenceKey::incomingMessagesUrgent)->isVisible());
}

// One row of the table: a length in minutes and the translation that it must give.
struct IntervalCase {
    int minutes;
    const char* key;
    int count; // -1: not a plural
};

class ReminderIntervalTextTest : public ::testing::TestWithParam<IntervalCase> {
protected:
};

TEST_P(ReminderIntervalTextTest, ReadsInWholeHoursFromAnHourOn) {
    const IntervalCase c = GetParam();
    // A negative count picks the plain text; otherwise the plural form for that count is used.
    const QString expected =
        c.count < 0 ? uiText(QString::fromLatin1(c.key)) : uiPlural(QString::fromLatin1(c.key), c.count);
    EXPECT_EQ(reminderIntervalText(c.minutes), expected);
}

// The unit changes at 60 minutes and the rest is dropped: 45 reads as 45 minutes, 60 and 90 both
// as 1 hour, 120 as 2 hours. Zero has a text of its own.
INSTANTIATE_TEST_SUITE_P(
    Intervals, ReminderIntervalTextTest,
    ::testing::Values(IntervalCase{0, "cta.do_not_remind", -1}, IntervalCase{1, "cta.x_min.times", 1},
                      IntervalCase{45, "cta.x_min.times", 45}, IntervalCase{60, "cta.x_hour.times", 1},
                      IntervalCase{90, "cta.x_hour.times", 1}, IntervalCase{120, "cta.x_hour.times", 2}));

// The valid flag is the answer expected for the text.
struct SettingsPagesAppNumberCase {
    const char* text;
    bool valid;
};

class EscalationNumberTest : public ::testing::TestWithParam<SettingsPagesAppNumberCase> {};

// The text is added to the message on failure, since the cases have no names.
TEST_P(EscalationNumberTest, AcceptsTenToTwelveDigitsOnly) {
    EXPECT_EQ(isValidEscalationNumber(QString::fromUtf8(GetParam().text)), GetParam().valid)
        << GetParam().text;
}

// An empty text counts as valid, so a number can be cleared. A leading "+" is accepted, blanks and
// dashes are not. "0912345678901" passes with 13 digits while "1234567890123", just as long, does
// not. The case ending in a newline matters because a pattern closed with $ would accept it, and
// the last case holds text outside ASCII.
INSTANTIATE_TEST_SUITE_P(
    Numbers, EscalationNumberTest,
    ::testing::Values(
        SettingsPagesAppNumberCase{"", true}, SettingsPagesAppNumberCase{"12345678901", true},
        SettingsPagesAppNumberCase{"+12345678901", true}, SettingsPagesAppNumberCase{"0912345678901", true},
        SettingsPagesAppNumberCase{"12345", false}, SettingsPagesAppNumberCase{"123 456 78901", false},
        SettingsPagesAppNumberCase{"123-456-78901", false},
        SettingsPagesAppNumberCase{"1234567890123", false},
        SettingsPagesAppNumberCase{"12345678901\n", false},
        SettingsPagesAppNumberCase{
            "\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6\xd9\xa7\xd9\xa8\xd9\xa9\xd9\xa0", false}));

// Follows the page from load to save: invalid numbers and a switch send nothing, a valid save
// sends the full set, and a refused save changes neither the typed text nor the stored copy.
TEST_F(SettingsPagesAppTest, EscalationSendsAllFourValuesOnlyForAValidNumber) {
    startSignedIn();
    auto* page = showPage<SettingsEscalation>(SettingsMenuItem::escalation);
    ASSERT_NE(page, nullptr);
    // The save sends the four values together, so the loaded ones must be there first.
    ASSERT_TRUE(test::waitUntil([&] { return page->cubit().state().status == StateStatus::success; }, 10s));
    ASSERT_TRUE(page->saveButton()->isEnabled());
    // Copied before the edits, since the expected body below is worked out from these values.
    const EscalatedCallNotify loaded = page->cubit().state().escalatedCallNotify;
    // Loading the page calls the same path, so only PUT requests are counted as saves.
    const auto puts = [&] {
        int count = 0;
        for (const Json& r : m_service.requestsTo(QStringLiteral("/escalation_call_notify"))) {
            count += r["method"] == "PUT" ? 1 : 0;
        }
        return count;
    };
    // Save is pressed for each bad number while the button is enabled, so the count of 0 shows
    // that the check of the number held the request back.
    for (const char* bad : {"12345", "123 456 78901", "123-456-78901"}) {
        typeInto(page->numberInput(), QString::fromLatin1(bad));
        test::clickAt(page->saveButton());
        test::drainEvents();
        EXPECT_EQ(puts(), 0) << bad;
    }
    typeInto(page->numberInput(), QStringLiteral("12345678901"));
    test::clickAt(page->weekendsSwitch());
    EXPECT_EQ(puts(), 0) << "a switch sends nothing";
    shot(QStringLiteral("escalation"));
    test::clickAt(page->saveButton());
    ASSERT_TRUE(test::waitUntil([&] { return puts() == 1; }, 10s));
    // Ends up with the body of the last PUT; at this point there is exactly one.
    Json body;
    for (const Json& r : m_service.requestsTo(QStringLiteral("/escalation_call_notify"))) {
        if (r["method"] == "PUT") {
            body = r["body"];
        }
    }
    // The weekends value is the loaded one turned round by the single press of the switch, and the
    // other two go out as they were loaded. A body with just the changed fields would fail here.
    EXPECT_EQ(body, (Json{{"escalation_number", "12345678901"},
                          {"escalate_weekends", !loaded.escalateWeekends},
                          {"escalate_weeknights", loaded.escalateWeeknights},
                          {"escalate_weekdays", loaded.escalateWeekdays}}))
        << body.dump();
    // The copy as the successful save left it, compared again after the refused one.
    const std::optional<QString> stored =
        test::await(UserStoreManager::getValue(UserStoreManagerKey::escalated_call_notify));
    ASSERT_TRUE(stored);

    // A refused save runs with the button disabled beside its spinner, says the service's
    // reason, keeps what was typed and leaves the stored copy as the last save left it.
    const QString reason = QStringLiteral("The number is not a mobile number");
    // The 422 brings the refusal with its text, and the delay of 1.5 seconds leaves time to see
    // the saving indicator before the answer.
    m_service.configure(Json{{"fail_status", {{"/escalation_call_notify", 422}}},
                             {"fail_message", {{"/escalation_call_notify", reason.toStdString()}}},
                             {"delay_ms", {{"/escalation_call_notify", 1500}}}});
    typeInto(page->numberInput(), QStringLiteral("+10987654321"));
    test::clickAt(page->saveButton());
    ASSERT_TRUE(test::waitUntil([&] { return page->savingIndicator()->isVisible(); }, 5s));
    EXPECT_FALSE(page->saveButton()->isEnabled());
    // A refused request is recorded too, so the count goes from 1 to 2.
    ASSERT_TRUE(test::waitUntil([&] { return puts() == 2; }, 10s));
    EXPECT_TRUE(test::waitUntil([&] { return toastShows(reason); }, 10s)) << "the refusal names its reason";
    // The button coming back marks the end of the save; the indicator and the text are checked
    // after that.
    ASSERT_TRUE(test::waitUntil([&] { return page->saveButton()->isEnabled(); }, 10s));
    EXPECT_FALSE(page->savingIndicator()->isVisible());
    EXPECT_EQ(page->numberInput()->text(), QStringLiteral("+10987654321"));
    EXPECT_EQ(test::await(UserStoreManager::getValue(UserStoreManagerKey::escalated_call_notify)), stored);
    m_service.configure(Json{{"fail_status", Json::object()}, {"delay_ms", Json::object()}});
}

TEST_F(SettingsPagesAppTest, EscalationKeepsSaveDisabledWhenTheLoadFails) {
    startSignedIn();
    // Set after the sign-in and before the page opens, so it is the page's own load that fails.
    m_service.configure(Json{{"fail_status", {{"/escalation_call_notify", 500}}}});
    auto* page = showPage<SettingsEscalation>(SettingsMenuItem::escalation);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return page->cubit().state().status == StateStatus::failure; }, 10s));
    // With nothing loaded, a save would send switch values that did not come from the server.
    EXPECT_FALSE(page->saveButton()->isEnabled());
    EXPECT_TRUE(page->numberInput()->text().isEmpty());
}

// Sets a policy on the service, reads it back as the page words it, then locks a device from the
// devices list and checks the button and the request.
TEST_F(SettingsPagesAppTest, SecurityShowsThePolicyAndLocksADevice) {
    // The policy comes from the server: the client loads it again whenever the signed-in
    // user changes, so every load answers the same.
    m_service.configure(Json{{"security_settings",
                              {{"block_screenshots", true},
                               {"desktop_max_inactivity_time", 0},
                               {"desktop_lock_out_time", 1},
                               {"message_retention", 1}}}});
    startSignedIn();
    auto* page = showPage<SettingsSecurity>(SettingsMenuItem::security);
    ASSERT_NE(page, nullptr);
    // Taken from the app's scope, so the test waits on the state the whole client uses.
    SecuritySettingsCubit& policy = scopeOf(*m_window)->security()->securitySettings;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Success by itself would not show that the configured policy arrived, so one of its
            // values is tested with it.
            return policy.state().status == StateStatus::success &&
                   policy.state().securitySettings.blockScreenshots;
        },
        10s));
    test::drainEvents();
    // The wording is turned round: blocking screenshots as true reads as screen capture disabled.
    EXPECT_EQ(page->policyValue(QStringLiteral("cta.security_settings.screen_capture")),
              uiText(QStringLiteral("label.disabled")));
    EXPECT_EQ(page->policyValue(QStringLiteral("cta.security_settings.inactivity_time")),
              uiText(QStringLiteral("label.off")))
        << "an inactivity time of 0 shows the lock off";
    // Compared with plain English words, so this depends on the client running in English.
    EXPECT_EQ(page->policyValue(QStringLiteral("cta.security_settings.failed_login_lockout_time")),
              QStringLiteral("1 minute"))
        << "one minute in the singular";
    EXPECT_EQ(page->policyValue(QStringLiteral("cta.security_settings.message_retention")),
              QStringLiteral("1 day"))
        << "one day in the singular";
    shot(QStringLiteral("security"));

    test::clickAt(page->row(QStringLiteral("cta.security_settings.devices")));
    DevicesList* devices = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const Route* top = topRoute();
            // Here the route's content must be the devices list itself; a list deeper inside would
            // not be found.
            devices = top != nullptr ? qobject_cast<DevicesList*>(top->content()) : nullptr;
            return devices != nullptr && devices->cubit().state().status == StateStatus::success;
        },
        10s));
    test::drainEvents();
    ASSERT_FALSE(devices->cubit().state().otherDevices.isEmpty()) << "the server lists this sign-in's device";
    // Copied, because the cubit's state may be replaced once the lock is sent.
    const Device device = devices->cubit().state().otherDevices.front();
    // The id is optional and is dereferenced from here on.
    ASSERT_TRUE(device.id);
    shot(QStringLiteral("devices"));
    // Looked up after the shots: a theme switch may build the rows again.
    QAbstractButton* lock = devices->lockButton(*device.id);
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(lock->isEnabled());
    test::clickAt(lock);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Fetched again on each poll, since the row and its button may have been rebuilt by
            // the lock.
            QAbstractButton* b = devices->lockButton(*device.id);
            return b != nullptr &&
                   b->text() == uiText(QStringLiteral("cta.security_settings_devices.locked"));
        },
        10s));
    // The greyed button still shows on the page: some of its pixels are dark ink.
    test::drainEvents();
    // Fetched once more after the events, as the pointer from the poll may be out of date.
    QAbstractButton* locked = devices->lockButton(*device.id);
    ASSERT_NE(locked, nullptr);
    EXPECT_FALSE(locked->isEnabled());
    // Draws the button alone and counts the pixels that are more than half opaque and darker than
    // grey 200. An opaque pixel of grey 150 counts and one of grey 240 does not; more than 20 must
    // count, so a label as pale as its background fails.
    const QImage drawn = locked->grab().toImage();
    int ink = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor pixel = drawn.pixelColor(x, y);
            ink += pixel.alpha() > 128 && qGray(pixel.rgb()) < 200 ? 1 : 0;
        }
    }
    EXPECT_GT(ink, 20) << "the locked button is drawn in a colour the page does not have";
    // One press must give exactly one lock request, sent to the path of this device.
    EXPECT_EQ(m_service.requestsTo(QStringLiteral("/profile/devices/") + *device.id + QStringLiteral("/lock"))
                  .size(),
              1u);
}

// Devices run from the newest sign-in to the oldest: 300, 200, 100 gives d, e, b. Those without a
// time follow in the order they came in, a before c, so the sort must keep the order of equals.
TEST(DevicesOrderTest, DevicesWithoutALastSignInComeLast) {
    const auto device = [](const char* id, std::optional<qint64> at) {
        Device d;
        d.id = QString::fromLatin1(id);
        d.lastLoginTs = at;
        return d;
    };
    const QList<Device> sorted =
        DevicesCubit::sorted({device("a", std::nullopt), device("b", 100), device("c", std::nullopt),
                              device("d", 300), device("e", 200)});
    QStringList ids;
    for (const Device& d : sorted) {
        // The helper above sets an id on each device, so the optional can be dereferenced.
        ids << *d.id;
    }
    EXPECT_EQ(ids, (QStringList{"d", "e", "b", "a", "c"}));
}

// Covers the support page in one session: the connection, the head of the list, the message counts
// that follow the database, and the feedback form with one failed and one successful send.
TEST_F(SettingsPagesAppTest, SupportDisconnectsAndConnectsAndSendsFeedback) {
    startSignedIn();
    auto* page = showPage<SettingsSupport>(SettingsMenuItem::support);
    ASSERT_NE(page, nullptr);
    // Builds the translation key from the state's name, so "connected" is compared with the text
    // of label.sip.connection_state.connected.
    const auto status = [&](const char* name) {
        return page->serverStatusText() ==
               uiText(QStringLiteral("label.sip.connection_state.") + QLatin1String(name));
    };
    ASSERT_TRUE(test::waitUntil([&] { return status("connected"); }, 20s))
        << page->serverStatusText().toStdString();
    // The count is empty until it has been read, and the screenshot should show it filled.
    ASSERT_TRUE(test::waitUntil(
        [&] { return !page->countOf(QStringLiteral("cta.support_settings_contacts")).isEmpty(); }));
    shot(QStringLiteral("support"));
    // The list opens with the product's logo, 150 wide, above the version line.
    auto* logo = page->findChild<QWidget*>(QStringLiteral("supportLogo"));
    ASSERT_NE(logo, nullptr);
    EXPECT_TRUE(logo->isVisible());
    EXPECT_EQ(logo->width(), 150);
    EXPECT_EQ(logo->accessibleName(), uiText(QStringLiteral("label.appName")));
    const QString version = uiText(QStringLiteral("label.version"),
                                   {{QStringLiteral("version"), DeviceInfoService::deviceInfo().appVersion}});
    const QList<QLabel*> labels = page->findChildren<QLabel*>();
    const auto versionLine =
        std::find_if(labels.begin(), labels.end(), [&](QLabel* label) { return label->text() == version; });
    // Guards the dereference below when no label carries the version text.
    ASSERT_NE(versionLine, labels.end());
    // Both positions are mapped to the page's coordinates, since the two widgets may have
    // different parents.
    EXPECT_LT(logo->mapTo(page, QPoint(0, 0)).y(), (*versionLine)->mapTo(page, QPoint(0, 0)).y());
    // The connection row sits below the fold: scrolled to, as a person would.
    for (QWidget* up = page->connectionButton(); up != nullptr; up = up->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
            // Stops at the nearest scroll area above the button. Clicks go to a position in the
            // window, so a button outside the visible part would not be hit.
            scroll->ensureWidgetVisible(page->connectionButton());
            break;
        }
    }
    test::drainEvents();
    // One button does both jobs: its text turns to "connect" after the first press and back to
    // "disconnect" after the second.
    test::clickAt(page->connectionButton());
    ASSERT_TRUE(test::waitUntil([&] { return status("disconnected"); }, 10s));
    EXPECT_EQ(page->connectionButton()->text(), uiText(QStringLiteral("cta.connect")));
    EXPECT_FALSE(page->serverStatusDescriptor()->isVisible());
    test::clickAt(page->connectionButton());
    ASSERT_TRUE(test::waitUntil([&] { return status("connected"); }, 20s));
    EXPECT_EQ(page->connectionButton()->text(), uiText(QStringLiteral("cta.disconnect")));

    // Opened through the page's method instead of a row click; showList further down leads back.
    page->openStatistics();
    auto* statistics = qobject_cast<SettingsSupportMessages*>(page->currentScreen());
    ASSERT_NE(statistics, nullptr);
    EXPECT_EQ(statistics->rowTitles().size(), 9);
    // The values arrive separately, so the test waits until none is empty before it adds messages.
    ASSERT_TRUE(test::waitUntil([&] {
        for (const QString& key : statistics->rowTitles()) {
            if (statistics->valueOf(key).isEmpty()) {
                return false;
            }
        }
        return true;
    }));
    shot(QStringLiteral("statistics"));

    // Open, the counts follow new messages, each as its SELECT COUNT reads it.
    const std::int64_t me = m_bloc->state().sessionUser->orvoId;
    test::storeConversation(QStringLiteral("c-statistics"), 7001, test::recent(1));
    // Sent under the session user's own id, so it belongs to the sent messages and not to the
    // received ones.
    test::await(ChatRepository::insertChatMessage(
        test::chatMessage(QStringLiteral("c-statistics-m1"), QStringLiteral("c-statistics"), me,
                          test::recent(2), ChatMessageStatus::delivered)));
    // Counts straight from the user database, with the WHERE clause choosing which messages. The
    // result is turned into text because the rows show text.
    const auto selectCount = [](const char* where, SqlArgs args) {
        const SqlRows rows = test::await(DatabaseService::userDatabase()->database()->rawQuery(
            QStringLiteral("SELECT COUNT(*) AS n FROM chat_messages ") + QString::fromLatin1(where),
            std::move(args)));
        return QString::number(rows.front().integer(QStringLiteral("n")));
    };
    // The expected counts are read after the inserts and stay fixed while the loop below waits for
    // the page to catch up.
    const struct {
        const char* row;
        QString expected;
    } counts[] = {
        {"label.messages_details.total_messages", selectCount("", {})},
        {"label.messages_details.messages_sent",
         selectCount("WHERE sender_orvo_id = ?1", {static_cast<long long>(me)})},
        {"label.messages_details.messages_received",
         selectCount("WHERE sender_orvo_id != ?1", {static_cast<long long>(me)})},
    };
    // A count of 0 could match a row that had not changed, so sent and received must each have at
    // least one message.
    EXPECT_NE(counts[1].expected, QStringLiteral("0"));
    EXPECT_NE(counts[2].expected, QStringLiteral("0"));
    for (const auto& count : counts) {
        const QString key = QString::fromLatin1(count.row);
        EXPECT_TRUE(test::waitUntil([&] { return statistics->valueOf(key) == count.expected; }))
            << count.row << ": " << statistics->valueOf(key).toStdString() << " for "
            << count.expected.toStdString();
    }
    page->showList();

    page->openFeedback();
    auto* feedback = qobject_cast<SettingsSupportSendFeedback*>(page->currentScreen());
    ASSERT_NE(feedback, nullptr);
    // Blanks do not enable the button here, unlike on the error report, where they count as text.
    typeInto(feedback->feedbackInput(), QStringLiteral("   "));
    EXPECT_FALSE(feedback->sendButton()->isEnabled()) << "blanks only cannot be sent";
    typeInto(feedback->subjectInput(), QStringLiteral("  "));
    typeInto(feedback->feedbackInput(), QStringLiteral(" Works well "));
    ASSERT_TRUE(feedback->sendButton()->isEnabled());
    // The first send is made to fail, to show that the form and its text survive.
    m_service.configure(Json{{"fail_status", {{"/send_feedback", 500}}}});
    test::clickAt(feedback->sendButton());
    ASSERT_TRUE(
        test::waitUntil([&] { return m_service.requestsTo(QStringLiteral("/send_feedback")).size() == 1; }));
    test::drainEvents();
    EXPECT_EQ(page->currentScreen(), feedback) << "a failed feedback keeps the form";
    // The field keeps the surrounding blanks; the trimming shows only in the body that is sent.
    EXPECT_EQ(feedback->feedbackInput()->text(), QStringLiteral(" Works well "));
    m_service.configure(Json{{"fail_status", Json::object()}});
    // The button must be enabled again before the second press, or the click would do nothing.
    ASSERT_TRUE(test::waitUntil([&] { return feedback->sendButton()->isEnabled(); }));
    test::clickAt(feedback->sendButton());
    ASSERT_TRUE(test::waitUntil(
        [&] { return page->currentScreen()->objectName() == kSendFeedbackThanksRoute.name(); }, 10s));
    // The last request is the successful one. Its values are trimmed: " Works well " went out as
    // "Works well" and the two blanks of the subject as an empty text.
    const Json sent = m_service.requestsTo(QStringLiteral("/send_feedback")).back()["body"];
    EXPECT_EQ(sent, (Json{{"subject", ""}, {"message", "Works well"}})) << sent.dump();
}

// The drawer's feedback form, sent: the thanks replace it, and leaving them shows the home.
TEST_F(SettingsPagesAppTest, FeedbackFromTheDrawerEndsOnTheThanksAndLeavesToTheHome) {
    startSignedIn();
    Home* home = scopeOf(*m_window)->home();
    // Opens the drawer from the rail, so the form is a route of its own here and not a screen
    // inside the support page.
    test::clickAt(home->rail()->button(AppMenuPrimary::more));
    ASSERT_TRUE(test::waitUntil([&] { return home->isDrawerOpen(); }));
    test::clickAt(home->drawer()->findChild<QWidget*>(QStringLiteral("feedback")));
    SettingsSupportSendFeedback* form = nullptr;
    // The form may sit deeper inside the route's content, so it is searched for among the
    // descendants.
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* top = topRoute();
        form = top != nullptr ? top->content()->findChild<SettingsSupportSendFeedback*>() : nullptr;
        return form != nullptr && form->isVisible();
    }));
    ASSERT_NE(form->greetingAvatar(), nullptr);
    EXPECT_TRUE(form->greetingAvatar()->isVisible()) << "the greeting shows the user's picture";
    // Counted while the form is open, as the base for both later checks. The count takes in toasts
    // as well.
    const std::size_t routesBefore = m_window->navigator().routes().size();
    typeInto(form->feedbackInput(), QStringLiteral("The new list is quicker"));
    test::clickAt(form->sendButton());
    ASSERT_TRUE(test::waitUntil([&] { return topName() == kSendFeedbackThanksRoute.name(); }, 10s));
    EXPECT_EQ(m_service.requestsTo(QStringLiteral("/send_feedback")).size(), 1u);
    // The same count means that the thanks took the form's place; pushed on top of it they would
    // have given one more.
    EXPECT_EQ(m_window->navigator().routes().size(), routesBefore) << "the thanks replaced the form";
    QWidget* thanks = topRoute()->content();
    // Only visible labels count, so a hidden label with the same text does not pass.
    const auto shows = [&](const QString& text) {
        for (const QLabel* label : thanks->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text() == text) {
                return true;
            }
        }
        return false;
    };
    test::drainEvents();
    EXPECT_TRUE(shows(uiText(QStringLiteral("label.head.feedback_thanks"))));
    auto* back = thanks->findChild<QToolButton*>(QStringLiteral("supportBack"));
    ASSERT_NE(back, nullptr);
    test::clickAt(back);
    // Waits until the thanks have gone and no feedback form lies under the new top route.
    ASSERT_TRUE(test::waitUntil([&] {
        const QString name = topName();
        return name != kSendFeedbackThanksRoute.name() &&
               topRoute()->content()->findChild<SettingsSupportSendFeedback*>() == nullptr;
    }));
    // One route fewer than with the form open, so leaving the thanks takes away the place that
    // both had used.
    EXPECT_EQ(m_window->navigator().routes().size(), routesBefore - 1)
        << "back on the thanks leaves to the home";
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

// A text as typed and the kind that it must be taken for.
struct RecipientCase {
    const char* typed;
    NonMemberRecipient kind;
};

class NonMemberRecipientTest : public ::testing::TestWithParam<RecipientCase> {};

// The kind decides whether the message goes out by e-mail or by mobile, or is refused.
TEST_P(NonMemberRecipientTest, AnAddressOrAPhoneLikeNumberIsAccepted) {
    EXPECT_EQ(classifyRecipient(QString::fromUtf8(GetParam().typed)), GetParam().kind) << GetParam().typed;
}

// Blanks around an address are ignored, and brackets, dots and dashes are allowed in a number.
// "(555) 123-4567" has ten digits and is taken as mobile, while the seven of "555-1234" are too
// few. "nurse@clinic" is refused, having no dot after the @.
INSTANTIATE_TEST_SUITE_P(Recipients, NonMemberRecipientTest,
                         ::testing::Values(RecipientCase{"nurse@clinic.example", NonMemberRecipient::email},
                                           RecipientCase{"  nurse@clinic.example ",
                                                         NonMemberRecipient::email},
                                           RecipientCase{"(555) 123-4567", NonMemberRecipient::mobile},
                                           RecipientCase{"555.123.4567", NonMemberRecipient::mobile},
                                           RecipientCase{"555-1234", NonMemberRecipient::invalid},
                                           RecipientCase{"nurse@clinic", NonMemberRecipient::invalid},
                                           RecipientCase{"", NonMemberRecipient::invalid},
                                           RecipientCase{"call me", NonMemberRecipient::invalid}));

// Checks both what is drawn and what is on the route stack, since a screen may be the top route
// and still lie hidden behind another window.
TEST_F(SettingsPagesAppTest, ResetPasswordOpensItsScreenInSightAboveTheSettings) {
    startSignedIn();
    auto* page = showPage<SettingsSecurity>(SettingsMenuItem::security);
    ASSERT_NE(page, nullptr);
    // The row is looked up by its key and gives null until the page has built it.
    ASSERT_TRUE(test::waitUntil(
        [&] { return page->row(QStringLiteral("cta.security_settings.reset_password")) != nullptr; }));
    test::clickAt(page->row(QStringLiteral("cta.security_settings.reset_password")));
    ASSERT_TRUE(test::waitUntil([&] { return topName() == SignInResetPassword::routeName(); }));
    test::drainEvents();
    QWidget* reset = topRoute()->content();
    QWidget* window = m_window->navigator().window();
    // The screen the user now meets is the reset screen, not the settings window over it.
    QWidget* atCentre = window->childAt(window->rect().center());
    ASSERT_NE(atCentre, nullptr);
    EXPECT_TRUE(atCentre == reset || reset->isAncestorOf(atCentre))
        << atCentre->metaObject()->className() << " is drawn at the window's centre";
    // The settings route must have left the stack, not merely be covered.
    EXPECT_FALSE(m_window->navigator().routeNames().contains(SettingsList::kRoute.name()));
}

// Derives from the common fixture and not from the pages' one, which is why its test brings a
// typing helper of its own.
class TextNonOrvoUserAppTest : public test::SettingsAppTest {};

// Takes one message through four steps: a refused recipient, a refusal by the service, a slow
// answer and the closing of the screen. The typed text must survive the first two.
TEST_F(TextNonOrvoUserAppTest, ASevenDigitNumberIsRefusedAndABracketedOneGoesOutInMobile) {
    // Set before the sign-in, so the policy that lets the entry into the drawer is there when the
    // client first loads it.
    m_service.configure(Json{{"security_settings", {{"personal_contacts", true}}}});
    startSignedIn();
    Home* home = scopeOf(*m_window)->home();
    test::clickAt(home->rail()->button(AppMenuPrimary::more));
    QWidget* entry = home->drawer()->findChild<QWidget*>(QStringLiteral("textNonOrvoUsers"));
    ASSERT_NE(entry, nullptr) << "the policy allows personal contacts";
    test::clickAt(entry);
    TextNonOrvoUser* screen = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* top = topRoute();
        // Both the route's name and the type of its content must fit; otherwise the pointer is set
        // back to null and the polling goes on.
        screen = top != nullptr && top->nameOrEmpty() == QStringLiteral("TextNonOrvoUsers")
                     ? qobject_cast<TextNonOrvoUser*>(top->content())
                     : nullptr;
        return screen != nullptr && screen->isVisible();
    }));
    test::drainEvents();
    // Clears the field and types into whatever has the focus. It does not drain events afterwards.
    const auto typeInto = [&](RegularTextInput* input, const QString& text) {
        test::clickAt(input->field());
        input->field()->selectAll();
        QTest::keyClick(input->field(), Qt::Key_Delete);
        QTest::keyClicks(QApplication::focusWidget(), text);
    };
    // Seven digits are too few, so Return in the message later on must be stopped by the check of
    // the recipient.
    typeInto(screen->recipientInput(), QStringLiteral("555-1234"));
    // Return goes from the recipient to the subject and on to the message.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(screen->subjectInput()->field()->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(screen->messageInput()->field()->hasFocus());
    // Moving through the fields with Return has sent nothing so far.
    EXPECT_TRUE(m_service.requestsTo(QStringLiteral("/send_message_to_non_orvo_user")).empty());
    typeInto(screen->messageInput(), QStringLiteral("Results are ready"));
    // In the message Shift+Return starts a new line and Return sends, as the Send action does.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Thanks"));
    // The new line must be part of the text, which shows that Shift+Return neither sent the
    // message nor was dropped.
    EXPECT_EQ(screen->messageInput()->text(), QStringLiteral("Results are ready\nThanks"));
    EXPECT_TRUE(m_service.requestsTo(QStringLiteral("/send_message_to_non_orvo_user")).empty());
    // A plain Return tries to send, but the seven-digit recipient stops it before a request is
    // made.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    test::drainEvents();
    EXPECT_TRUE(m_service.requestsTo(QStringLiteral("/send_message_to_non_orvo_user")).empty());
    EXPECT_TRUE(screen->recipientInput()->field()->hasFocus()) << "the focus goes back to the recipient";
    shot(QStringLiteral("text_non_orvo_user"));

    typeInto(screen->recipientInput(), QStringLiteral("(555) 123-4567"));
    // A refusal shows the service's reason and keeps the screen with what was typed.
    const QString reason = QStringLiteral("This number cannot receive texts");
    m_service.configure(Json{{"fail_status", {{"/send_message_to_non_orvo_user", 422}}},
                             {"fail_message", {{"/send_message_to_non_orvo_user", reason.toStdString()}}}});
    // Turns null if the screen is destroyed, so the test can tell a kept screen from a dangling
    // pointer.
    const QPointer<TextNonOrvoUser> kept = screen;
    test::clickAt(screen->sendButton());
    ASSERT_TRUE(test::waitUntil(
        [&] { return m_service.requestsTo(QStringLiteral("/send_message_to_non_orvo_user")).size() == 1; },
        10s));
    EXPECT_TRUE(test::waitUntil([&] { return toastShows(reason); }, 10s)) << "the refusal names its reason";
    ASSERT_TRUE(kept) << "a refused message keeps the screen";
    EXPECT_EQ(screen->recipientInput()->text(), QStringLiteral("(555) 123-4567"));
    EXPECT_EQ(screen->messageInput()->text(), QStringLiteral("Results are ready\nThanks"));
    m_service.configure(Json{{"fail_status", Json::object()}});
    // The bar over the top of the window goes before the send button can be pressed again.
    ASSERT_TRUE(test::waitUntil([&] { return !screen->showsProgress() && !toastShows(reason); }, 10s));
    // A slow answer: the action shows the progress in place of Send until it comes.
    m_service.configure(Json{{"delay_ms", {{"/send_message_to_non_orvo_user", 1500}}}});
    test::clickAt(screen->sendButton());
    // The guard comes first, since the screen closes by itself after a successful send and must
    // not be touched then.
    ASSERT_TRUE(test::waitUntil([&] { return kept && screen->showsProgress(); }, 10s));
    EXPECT_FALSE(screen->sendButton()->isVisible());
    // The refused request was recorded as the first, so this send makes two.
    ASSERT_TRUE(test::waitUntil(
        [&] { return m_service.requestsTo(QStringLiteral("/send_message_to_non_orvo_user")).size() == 2; },
        10s));
    const Json body = m_service.requestsTo(QStringLiteral("/send_message_to_non_orvo_user")).back()["body"];
    // The number goes out as typed, brackets included, with the e-mail field present but null.
    EXPECT_EQ(body["mobile"], "(555) 123-4567") << body.dump();
    EXPECT_TRUE(body["email"].is_null());
    EXPECT_EQ(body["body"], "Results are ready\nThanks");
    ASSERT_TRUE(test::waitUntil([&] { return topName() != QStringLiteral("TextNonOrvoUsers"); }, 10s))
        << "a sent message closes the screen";
}

// What a program printed, or nothing when it failed.
std::optional<QByteArray> runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // Waits up to 20 seconds. waitForFinished also returns false when the program could not be
    // started, so a missing tool gives nothing, as a failing one does.
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

// The entries of a zip, by `zipinfo -1`.
QStringList zipEntries(const QString& zip) {
    // A listing that failed and an archive without entries both come back as an empty list.
    const std::optional<QByteArray> listed = runTool(QStringLiteral("zipinfo"), {QStringLiteral("-1"), zip});
    return listed ? QString::fromUtf8(*listed).split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
}

// Lists the report folders in the temporary directory. Comparing the list before and after a send
// shows whether an attempt left one behind.
QStringList reportFolders() {
    return QDir(QDir::tempPath())
        .entryList({QStringLiteral("orvo-report-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

// Sends one report with the database and opens the archive that arrived, then makes a second
// upload fail and checks that the form stays and no folder is left over.
TEST_F(SettingsPagesAppTest, TheErrorReportSendsTheLogsWithADatabaseCopyAndAFailedSendKeepsTheForm) {
    // A temporary folder of this test's own: other tests build reports at the same time.
    QTemporaryDir ownTemp;
    const QByteArray previousTemp = qgetenv("TMPDIR");
    // On Unix Qt takes its temporary path from TMPDIR, so both the client and reportFolders work
    // in this folder.
    qputenv("TMPDIR", ownTemp.path().toUtf8());
    // Puts the variable back even when an ASSERT leaves the test early. It is declared after
    // ownTemp and so runs first, before the folder it names is removed.
    const auto restoreTemp = qScopeGuard([&] { qputenv("TMPDIR", previousTemp); });
    startSignedIn();
    auto* page = showPage<SettingsSupport>(SettingsMenuItem::support);
    ASSERT_NE(page, nullptr);
    // Used for both attempts, since the first screen closes after its send and the second needs a
    // new one.
    const auto openReport = [&] {
        test::clickAt(page->findChild<QWidget*>(QStringLiteral("supportReportError")));
        test::drainEvents();
        return qobject_cast<SettingsSupportReportError*>(page->currentScreen());
    };
    const QStringList foldersBefore = reportFolders();
    SettingsSupportReportError* report = openReport();
    ASSERT_NE(report, nullptr);
    // Null inputs mean that the fields are not built at all, not merely hidden.
    EXPECT_EQ(report->emailInput(), nullptr) << "the session's account needs no identity fields";
    EXPECT_EQ(report->passwordInput(), nullptr);
    EXPECT_FALSE(report->sendButton()->isEnabled()) << "Send needs a subject and a description";
    typeInto(report->subjectInput(), QStringLiteral("Ward 4 "));
    typeInto(report->descriptionInput(), QStringLiteral("  "));
    // Two blanks in the description are enough to enable Send, and the trailing blank of the
    // subject must reach the service.
    EXPECT_TRUE(report->sendButton()->isEnabled()) << "blanks are text";
    typeInto(report->descriptionInput(), QStringLiteral("The list froze"));
    test::clickAt(report->includeDatabaseBox());
    ASSERT_TRUE(report->cubit().state().includeDatabase);
    shot(QStringLiteral("report_error_in_session"));
    test::clickAt(report->sendButton());
    // Allows 30 seconds, as the archive is built and uploaded first. The old pointer is compared
    // here and not dereferenced, since its screen may have gone.
    ASSERT_TRUE(test::waitUntil([&] { return page->currentScreen() != report; }, 30s))
        << "a sent report closes the screen";

    const Json reports =
        m_service.control(QStringLiteral("GET"), QStringLiteral("/__test/reports"))["reports"];
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["subject"], "Ward 4 ") << "sent as typed";
    EXPECT_EQ(reports[0]["body"], "The list froze");
    EXPECT_EQ(reports[0]["content_type"], "archive/zip");
    QTemporaryDir scratch;
    const QString zip = scratch.filePath(QStringLiteral("report.zip"));
    {
        // The inner block closes the file, so its contents are written out before another program
        // reads it.
        QFile file(zip);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The attachment arrives as base64 text and is turned back into the bytes of the zip.
        file.write(
            QByteArray::fromBase64(QByteArray::fromStdString(reports[0]["attachment"].get<std::string>())));
    }
    const QStringList entries = zipEntries(zip);
    EXPECT_TRUE(entries.contains(QStringLiteral("open_user.db"))) << entries.join(' ').toStdString();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [](const QString& e) { return e.startsWith(QStringLiteral("app_log_")); }));
    // Takes just the database out of the archive into the scratch folder; an exit code other than
    // 0 gives nothing and fails the check.
    ASSERT_TRUE(runTool(QStringLiteral("unzip"), {QStringLiteral("-q"), zip, QStringLiteral("open_user.db"),
                                                  QStringLiteral("-d"), scratch.path()}));
    // The plain sqlite3 tool is given no key, so the query succeeds only if the copy is an
    // ordinary, unencrypted database with this table.
    const std::optional<QByteArray> tables =
        runTool(QStringLiteral("sqlite3"), {scratch.filePath(QStringLiteral("open_user.db")),
                                            QStringLiteral("SELECT COUNT(*) FROM chat_messages")});
    ASSERT_TRUE(tables) << "the copy opens without a key";
    EXPECT_EQ(reportFolders(), foldersBefore) << "the archive is gone after the send";

    // A failed upload says so, keeps the form and leaves no file of the attempt.
    m_service.configure(Json{{"fail_status", {{"/report_error", 503}}}});
    report = openReport();
    ASSERT_NE(report, nullptr);
    typeInto(report->subjectInput(), QStringLiteral("Again"));
    typeInto(report->descriptionInput(), QStringLiteral("Still frozen"));
    test::clickAt(report->sendButton());
    // Waits for the start and then for the end. The second condition alone would already be true
    // before the processing had begun.
    ASSERT_TRUE(test::waitUntil([&] { return report->isProcessing(); }, 5s));
    ASSERT_TRUE(test::waitUntil([&] { return !report->isProcessing(); }, 30s));
    ASSERT_TRUE(test::waitUntil([&] {
        for (const RoutePtr& route : m_window->navigator().routes()) {
            // A toast of whatever text will do here; the test checks that the failure is
            // announced, not its wording.
            if (route->kind == RouteKind::toast) {
                return true;
            }
        }
        return false;
    })) << "the failure shows a toast";
    EXPECT_EQ(page->currentScreen(), report);
    EXPECT_EQ(report->subjectInput()->text(), QStringLiteral("Again"));
    EXPECT_EQ(report->descriptionInput()->text(), QStringLiteral("Still frozen"));
    EXPECT_EQ(reportFolders(), foldersBefore);
    // The failed upload is not among the reports, so the one from the first send is still alone.
    EXPECT_EQ(m_service.control(QStringLiteral("GET"), QStringLiteral("/__test/reports"))["reports"].size(),
              1u);
}

// Calls the cubit directly, without a screen, with the database ticked for both archives. What
// differs is the last argument of prepareReportArchive.
TEST_F(SettingsPagesAppTest, AReportForAPickedAccountSavesTheLogsOnlyWhileItsSendMayCarryTheDatabase) {
    startSignedIn();
    // Copied out of the state, so it does not depend on later changes of the session.
    const AppUserEntity alice = *m_bloc->state().sessionUser;
    ReportErrorCubit cubit(alice, true, ReportErrorServices::standard(*m_bloc));
    EXPECT_EQ(cubit.form(), ReportErrorForm::chosenAccount);
    // The box starts unticked, so one toggle turns the database on.
    cubit.toggleIncludeDatabase();
    // With true as the last argument the archive is for saving, and the database stays out
    // although it is ticked. The call below passes false there and gets it in.
    std::optional<ErrorReportArchive> saved = test::await(cubit.prepareReportArchive(false, true));
    ASSERT_TRUE(saved);
    EXPECT_FALSE(zipEntries(saved->path()).contains(QStringLiteral("open_user.db")))
        << "Save logs holds the logs";
    std::optional<ErrorReportArchive> sent = test::await(cubit.prepareReportArchive(false, false));
    ASSERT_TRUE(sent);
    EXPECT_TRUE(zipEntries(sent->path()).contains(QStringLiteral("open_user.db")));
    // Closing is awaited before the cubit goes out of scope.
    test::await(cubit.close());
}

// Save logs asks for a path with the form's buttons back, copies the archive there and
// closes; a cancelled dialog keeps the form.
TEST_F(SettingsPagesAppTest, SaveLogsCopiesTheArchiveToTheChosenPathAndACancelKeepsTheForm) {
    startSignedIn();
    const AppUserEntity alice = *m_bloc->state().sessionUser;
    QTemporaryDir target;
    // These locals are captured by reference in the actions below and are declared before the
    // screen, so they outlive it.
    std::optional<QString> answer;
    QString proposed;
    bool processingWhileAsked = true;
    std::optional<bool> closed;
    SettingsSupportReportError::Actions actions;
    actions.close = [&](bool done) { closed = done; };
    QPointer<SettingsSupportReportError> screen;
    // Stands in for the file dialog. It notes the proposed name and whether the screen is still
    // processing, then answers with the path set for this round, or with nothing for a cancel.
    actions.chooseSavePath = [&](Navigator&, QString, QString name) -> QCoro::Task<std::optional<QString>> {
        proposed = name;
        processingWhileAsked = screen->isProcessing();
        const std::optional<QString> chosen = answer;
        co_return chosen;
    };
    // The screen is shown as a window of its own and is not pushed on the navigator, so close has
    // to be a callback that the test records.
    auto owned = std::make_unique<SettingsSupportReportError>(
        std::make_unique<ReportErrorCubit>(alice, true, ReportErrorServices::standard(*m_bloc)), actions,
        m_window->navigator());
    // Set before the first click, because the chooser above reads the screen through it.
    screen = owned.get();
    screen->resize(600, 800);
    screen->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen));
    // The cancel comes first, since a successful save closes the form.
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "saved");
        // Emptied for each round, so that the wait below sees the new proposal and not the last
        // one.
        proposed.clear();
        answer = cancel ? std::nullopt : std::optional<QString>(target.filePath(QStringLiteral("logs.zip")));
        test::clickAt(screen->saveButton());
        ASSERT_TRUE(test::waitUntil([&] { return !proposed.isEmpty() && !screen->isProcessing(); }, 30s));
        EXPECT_FALSE(processingWhileAsked);
        EXPECT_TRUE(proposed.endsWith(QStringLiteral(".zip"))) << proposed.toStdString();
        if (cancel) {
            test::drainEvents();
            // The optional still has no value, so close was not called, not even with false.
            EXPECT_FALSE(closed);
            EXPECT_FALSE(QFile::exists(target.filePath(QStringLiteral("logs.zip"))));
        } else {
            // The copying goes on after the path was chosen, so the close is waited for before the
            // file is opened.
            ASSERT_TRUE(test::waitUntil([&] { return closed.has_value(); }, 30s));
            EXPECT_TRUE(*closed);
            // An archive that cannot be listed gives an empty list, so this also shows that the
            // file is readable; the next check relies on that.
            EXPECT_FALSE(zipEntries(*answer).isEmpty()) << "the archive is copied whole";
            EXPECT_FALSE(zipEntries(*answer).contains(QStringLiteral("open_user.db")));
        }
    }
}

// The checks of the three forms, in their order; services that must not be reached.
struct ReportFormCase {
    // Becomes the last part of the test's name, so it has to be unique and made of letters and
    // digits.
    const char* name;
    // Whether the cubit is given a user. Without one the form asks for an e-mail address too.
    bool account;
    bool outsideSession;
    const char* email;
    const char* password;
    const char* subject;
    const char* description;
    // No value means that the form is valid.
    std::optional<ReportErrorType> failure;
    // The field that must carry the mark, as "email", "password", "subject" or "description";
    // empty when none may.
    const char* marked;
};

class ReportFormTest : public ::testing::TestWithParam<ReportFormCase> {
protected:
};

// Fills one form, validates it, compares the four error marks with the expected field, then
// changes that field and expects the mark to go.
TEST_P(ReportFormTest, TheFirstFailingCheckMarksItsFieldAndBlanksCountAsText) {
    const ReportFormCase c = GetParam();
    ReportErrorServices unreachable;
    unreachable.createReport = [](bool, std::optional<std::int64_t>) -> QCoro::Task<ErrorReportArchive> {
        throw StateError(QStringLiteral("not reached"));
        // Not reached because of the throw, but its co_return makes the lambda a coroutine, as its
        // return type needs.
        co_return co_await AppLogUtils::createErrorReport(false);
    };
    // The remaining services do nothing or return null clients, since validation alone is tested.
    unreachable.upload = [](QString, QString, QString, std::shared_ptr<Networking>) -> QCoro::Task<> {
        co_return;
    };
    unreachable.sessionClient = [] { return std::shared_ptr<Networking>(); };
    unreachable.authorize = [](QString, std::int64_t, QString) -> QCoro::Task<std::shared_ptr<Networking>> {
        co_return std::shared_ptr<Networking>();
    };
    AppUserEntity user;
    user.orvoId = 1001;
    // The user and the outside-session flag together choose which identity fields are checked.
    ReportErrorCubit cubit(c.account ? std::optional<AppUserEntity>(user) : std::nullopt, c.outsideSession,
                           unreachable);
    cubit.setEmail(QString::fromUtf8(c.email));
    cubit.setPassword(QString::fromUtf8(c.password));
    cubit.setSubject(QString::fromUtf8(c.subject));
    cubit.setDescription(QString::fromUtf8(c.description));
    // Compares whether validation passed. Which check stopped it shows in the marks that follow.
    EXPECT_EQ(cubit.validate(), !c.failure);
    const ReportErrorState& s = cubit.state();
    const QString marked = QString::fromLatin1(c.marked);
    // With an empty name the four comparisons all expect false, so a valid form must have no mark.
    EXPECT_EQ(s.showEmailError, marked == QLatin1String("email"));
    EXPECT_EQ(s.showPasswordError, marked == QLatin1String("password"));
    EXPECT_EQ(s.showSubjectError, marked == QLatin1String("subject"));
    EXPECT_EQ(s.showDescriptionError, marked == QLatin1String("description"));
    if (!marked.isEmpty()) {
        // The next change of the field takes the mark away.
        if (marked == QLatin1String("email")) {
            // A single "x" is enough although it would not be a valid address: the change itself
            // takes the mark away, with no new check.
            cubit.setEmail(QStringLiteral("x"));
        } else if (marked == QLatin1String("password")) {
            cubit.setPassword(QStringLiteral("x"));
        } else if (marked == QLatin1String("subject")) {
            cubit.setSubject(QStringLiteral("x"));
        } else {
            cubit.setDescription(QStringLiteral("x"));
        }
        const ReportErrorState& after = cubit.state();
        EXPECT_FALSE(after.showEmailError || after.showPasswordError || after.showSubjectError ||
                     after.showDescriptionError);
    }
    test::await(cubit.close());
}

// Without an account the e-mail address is checked before the password; with an account outside
// the session the password alone is asked for; inside the session neither is. The limit shows in
// "12345", which is refused with five characters, and "123456", which passes with six. The last
// case takes blanks as a subject and a description. The lambda names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Forms, ReportFormTest,
    ::testing::Values(
        ReportFormCase{"accountlessEmptyEmail", false, false, "", "secret1", "s", "d",
                       ReportErrorType::emptyEmail, "email"},
        ReportFormCase{"accountlessBadEmail", false, false, "alice@", "secret1", "s", "d",
                       ReportErrorType::invalidEmail, "email"},
        ReportFormCase{"accountlessShortPassword", false, false, "alice@orvo.test", "12345", "s", "d",
                       ReportErrorType::passwordShort, "password"},
        ReportFormCase{"chosenEmptyPassword", true, true, "", "", "s", "d", ReportErrorType::emptyPassword,
                       "password"},
        ReportFormCase{"chosenSixCharacters", true, true, "", "123456", "s", "d", std::nullopt, ""},
        ReportFormCase{"inSessionNoPasswordAsked", true, false, "", "", "s", "d", std::nullopt, ""},
        ReportFormCase{"emptySubject", true, false, "", "", "", "d", ReportErrorType::emptySubject,
                       "subject"},
        ReportFormCase{"emptyDescription", true, false, "", "", "s", "", ReportErrorType::emptyDescription,
                       "description"},
        ReportFormCase{"blanksAreText", true, false, "", "", " ", "  ", std::nullopt, ""}),
    [](const ::testing::TestParamInfo<ReportFormCase>& info) { return std::string(info.param.name); });

// Builds the expected text from the same translation with the field's name and 6, then looks for
// the digit itself, so a translation that dropped the value would also fail.
TEST(ReportErrorMessages, TheShortPasswordToastNamesTheFieldAndTheLengthSix) {
    const QString text = ReportErrorCubit::errorMessage(ReportErrorType::passwordShort);
    EXPECT_EQ(text, uiText(QStringLiteral("message.form.cannot_be_shorter"),
                           {{QStringLiteral("field"), uiText(QStringLiteral("label.placeholder.password"))},
                            {QStringLiteral("value"), QStringLiteral("6")}}));
    EXPECT_TRUE(text.contains(QLatin1Char('6'))) << text.toStdString();
}

} // namespace
} // namespace orvo
