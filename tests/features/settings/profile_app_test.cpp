#include "features/settings/settings_app_fixture.h"

#include "database/repositories/app_users_repository.h"
#include "features/app_services/app_routes.h"
#include "features/contacts/contacts_list_model.h"
#include "features/contacts/contacts_search_modal.h"
#include "features/contacts/details/selected_members.h"
#include "features/settings/profile_away.h"
#include "features/settings/profile_edit.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// The profile editor of the running client, signed in as Alice, against the stand-in
// over TLS; the camera screen is the test's own (it answers a picture's path).
class ProfileAppTest : public test::SettingsAppTest {
protected:
    // The base set-up runs first, then the camera route is bound with this fixture as its owner,
    // the same key TearDown uses to unbind it.
    void SetUp() override {
        test::SettingsAppTest::SetUp();
        NavigatorUtils::bindSettings(
            routes::kCameraPhotoScreen,
            [this](const RouteSettings& settings) {
                // Kept so that a test can check what the editor asked of the camera. It stays
                // empty until the route is first built, and a later opening overwrites it.
                m_cameraArguments = settings.arguments;
                NamedRoute route;
                // A plain label is enough, because a test ends the camera by removing its route:
                // with a path as the result for a taken picture, with no result for a cancel.
                route.content = new QLabel(QStringLiteral("camera"));
                return route;
            },
            this);
    }
    // The bound lambda captures this fixture, so it is unbound before the base tear-down and
    // cannot be called once the fixture is gone.
    void TearDown() override {
        NavigatorUtils::unbind(routes::kCameraPhotoScreen, this);
        test::SettingsAppTest::TearDown();
    }

    // Takes the user's way in: the rail's more button, the drawer, then the drawer's profile
    // entry. If the editor does not appear, it records a failure and returns null, so callers
    // assert on the pointer before using it. EXPECT is used because a fatal ASSERT only compiles
    // in a function returning void.
    ProfileEdit* openProfile() {
        Home* home = scopeOf(*m_window)->home();
        test::clickAt(home->rail()->button(AppMenuPrimary::more));
        EXPECT_TRUE(home->isDrawerOpen());
        test::clickAt(home->drawer()->findChild<QWidget*>(QStringLiteral("editProfile")));
        ProfileEdit* profile = nullptr;
        EXPECT_TRUE(test::waitUntil([&] {
            const Route* top = topRoute();
            // Assigned afresh on each poll, so the pointer is null unless the route now on top
            // carries the editor's name and its content really is a ProfileEdit.
            profile = top != nullptr && top->nameOrEmpty() == ProfileEdit::kRouteName
                          ? qobject_cast<ProfileEdit*>(top->content())
                          : nullptr;
            return profile != nullptr && profile->isVisible();
        }));
        test::drainEvents();
        return profile;
    }
    // Replaces the whole text of the input. Deleting is a key press of its own, so an empty text
    // still clears the field: keyClicks with no characters sends nothing.
    void typeInto(RegularTextInput* input, const QString& text) {
        test::clickAt(input->field());
        input->field()->selectAll();
        QTest::keyClick(input->field(), Qt::Key_Delete);
        // The keys go to whichever widget has the focus, so this depends on the click above having
        // moved the focus into the field.
        QTest::keyClicks(QApplication::focusWidget(), text);
        test::drainEvents();
    }
    // Looks for the row in the top route only and matches its translated text exactly. The ASSERT
    // leaves just this helper when no row turns up; the calling test goes on, and its next wait
    // then fails.
    void pressSheetRow(const QString& text) {
        QPushButton* row = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            const Route* top = topRoute();
            if (top == nullptr) {
                return false;
            }
            for (QPushButton* button : top->content()->findChildren<QPushButton*>()) {
                if (button->text() == text && button->isVisible()) {
                    // The search runs on after a match, so the last visible button with this text
                    // is the one pressed.
                    row = button;
                }
            }
            return row != nullptr;
        })) << text.toStdString();
        test::drainEvents();
        test::clickAt(row);
        test::drainEvents();
    }
    // The profile and avatar writes the stand-in received, in order ("PUT /avatar", ...).
    std::vector<std::string> profileWrites(std::vector<Json>* bodies = nullptr) {
        // Reads the service's full request record and keeps what is not a GET on the two profile
        // paths, so loading a profile or picture does not count as a write.
        std::vector<std::string> out;
        const Json answer = m_service.control(QStringLiteral("GET"), QStringLiteral("/__test/requests"));
        for (const Json& request : answer["requests"]) {
            const std::string path = request["path"].get<std::string>();
            const std::string method = request["method"].get<std::string>();
            if ((path == "/api/apps/v2/profile" || path == "/api/apps/v2/avatar") && method != "GET") {
                // Cuts the common prefix off the path: PUT on /api/apps/v2/avatar becomes "PUT
                // /avatar".
                out.push_back(method + " " + path.substr(std::string("/api/apps/v2").size()));
                if (bodies != nullptr) {
                    // A request without a body adds a null here, which keeps bodies[i] paired with
                    // the write at the same index in the returned list.
                    bodies->push_back(request.value("body", Json()));
                }
            }
        }
        return out;
    }
    void resetRequests() { m_service.control(QStringLiteral("POST"), QStringLiteral("/__test/reset")); }
    // Walks all the navigator's routes, not just the top one, and looks for a label in a toast
    // route whose text equals the translation of the key. It looks once, so callers poll it.
    bool toastShows(const QString& key) {
        for (const RoutePtr& route : m_window->navigator().routes()) {
            if (route->kind != RouteKind::toast) {
                continue;
            }
            for (QLabel* label : route->content()->findChildren<QLabel*>()) {
                if (label->text() == uiText(key)) {
                    return true;
                }
            }
        }
        return false;
    }
    bool profileOpen() { return topName() == ProfileEdit::kRouteName; }

    std::optional<Json> m_cameraArguments;
};

// Follows one edit through the whole client: refused input in view mode, the request sent on save,
// the session user, the app database and at last the drawer's header.
TEST_F(ProfileAppTest, ViewModeIsReadOnlyAndASavedEditBecomesTheSessionUser) {
    startSignedIn();
    resetRequests();
    ProfileEdit* profile = openProfile();
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->displayNameInput()->text(), QStringLiteral("Alice Archer"));
    EXPECT_EQ(profile->titleInput()->text(), QStringLiteral("Nurse"));
    EXPECT_EQ(profile->organizationInput()->text(), QStringLiteral("Orvo General"));
    shot(QStringLiteral("profile_view"));

    // Outside edit mode neither the inputs nor the avatar take input.
    test::clickAt(profile->titleInput()->field());
    // The click on the read-only field may leave the focus elsewhere, so the keys go to the
    // focused widget, and the unchanged title below shows that none of them reached it.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("xyz"));
    test::clickAt(profile->avatar());
    test::drainEvents();
    EXPECT_EQ(profile->titleInput()->text(), QStringLiteral("Nurse"));
    // A sheet would be a route above the editor, so the editor still being on top proves that none
    // was opened.
    EXPECT_TRUE(profileOpen()) << "no avatar sheet outside edit mode";

    test::clickAt(profile->editButton());
    // The save button's visibility is the sign of edit mode throughout these tests; it is awaited
    // because the screen may render the change after the click returns.
    ASSERT_TRUE(test::waitUntil([&] { return profile->saveButton()->isVisible(); }));
    EXPECT_TRUE(profile->organizationInput()->field()->isReadOnly()) << "the organisation is never edited";
    EXPECT_NE(profile->titleInput()->field()->palette().color(QPalette::Text),
              profile->organizationInput()->field()->palette().color(QPalette::Text))
        << "editable text is drawn in its own colour";
    typeInto(profile->displayNameInput(), QStringLiteral("Ali A."));
    typeInto(profile->titleInput(), QStringLiteral("Charge Nurse"));
    shot(QStringLiteral("profile_edit"));
    test::clickAt(profile->saveButton());
    // Closing depends on the service's answer, so this wait gets 20 seconds instead of the
    // default.
    ASSERT_TRUE(test::waitUntil([&] { return !profileOpen(); }, 20s)) << "a saved profile closes the screen";

    std::vector<Json> bodies;
    // Comparing the whole list shows that an untouched picture causes no avatar write. It is an
    // ASSERT because bodies[0] below needs at least one entry.
    ASSERT_EQ(profileWrites(&bodies), std::vector<std::string>{"PUT /profile"});
    EXPECT_EQ(bodies[0]["display_name"], "Ali A.");
    EXPECT_EQ(bodies[0]["title"], "Charge Nurse");
    // The number and the organisation were not edited, yet the body carries them: a save sends
    // these fields with their current values, not only the changed ones.
    EXPECT_EQ(bodies[0]["mobile_number"], "+15550001001");
    EXPECT_EQ(bodies[0]["organization"], "Orvo General");
    // The optional is tested before it is dereferenced, and the wait allows the session user to
    // change after the screen has closed.
    ASSERT_TRUE(test::waitUntil([&] {
        return m_bloc->state().sessionUser &&
               m_bloc->state().sessionUser->displayName == QStringLiteral("Ali A.");
    }));
    EXPECT_EQ(m_bloc->state().sessionUser->title, QStringLiteral("Charge Nurse"));
    const std::optional<AppUserEntity> stored = test::await(AppUsersRepository::getAppUser(test::alice().id));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->displayName, QStringLiteral("Ali A.")) << "the answer is in the app database";

    // The drawer's header names the user by the new display name, over the new title.
    Home* home = scopeOf(*m_window)->home();
    // The drawer is opened anew from the rail, so its header is read as a user would see it after
    // the save.
    test::clickAt(home->rail()->button(AppMenuPrimary::more));
    ASSERT_TRUE(home->isDrawerOpen());
    const auto* name = home->drawer()->findChild<QLabel*>(QStringLiteral("drawerUserName"));
    const auto* title = home->drawer()->findChild<QLabel*>(QStringLiteral("drawerUserTitle"));
    ASSERT_NE(name, nullptr);
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(name->text().contains(QStringLiteral("Ali A."))) << name->text().toStdString();
    EXPECT_TRUE(title->text().contains(QStringLiteral("Charge Nurse \u2022 Orvo General")))
        << title->text().toStdString();
    EXPECT_EQ(home->drawer()->avatar()->initials(), QStringLiteral("AA")) << "the avatar keeps the names";
}

// The close mark is drawn in the on-surface colour of the theme in force: opened in the dark
// theme it stayed white after a switch to the light one, where it was lost on the light bar.
TEST_F(ProfileAppTest, TheCloseMarkFollowsALiveThemeSwitch) {
    // Set before sign-in, so that the editor is opened under the dark theme and the first pass of
    // the loop is a real switch.
    AppTheme::instance().setBrightness(Brightness::dark);
    startSignedIn();
    ProfileEdit* profile = openProfile();
    ASSERT_NE(profile, nullptr);
    auto* close = profile->findChild<QAbstractButton*>(QStringLiteral("profileClose"));
    ASSERT_NE(close, nullptr);
    // Light, dark, light covers a switch in both directions on the same open screen; the editor is
    // not reopened between passes.
    for (const Brightness brightness : {Brightness::light, Brightness::dark, Brightness::light}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        // The icon is fetched again on each pass, since a picture kept from an earlier pass would
        // still show the old colour.
        const QImage mark = close->icon().pixmap(close->iconSize()).toImage();
        const QColor ink = currentTheme().scheme.onSurface;
        int inked = 0;
        for (int y = 0; y < mark.height(); ++y) {
            for (int x = 0; x < mark.width(); ++x) {
                const QColor p = mark.pixelColor(x, y);
                // A pixel counts when it is nearly opaque and its red, green and blue differences
                // from the theme's colour sum to less than 40. Ten off in each channel gives 30
                // and counts; twenty off in each gives 60 and does not. The alpha limit leaves out
                // the soft edges of the mark.
                inked += p.alpha() > 200 && std::abs(p.red() - ink.red()) +
                                                    std::abs(p.green() - ink.green()) +
                                                    std::abs(p.blue() - ink.blue()) <
                                                40;
            }
        }
        EXPECT_GT(inked, 10) << (brightness == Brightness::dark ? "dark" : "light");
    }
    // The brightness belongs to the shared theme instance, not to this fixture, so light is put
    // back for whatever runs next.
    AppTheme::instance().setBrightness(Brightness::light);
}

// Two reasons for a save to send nothing: the number is refused, which keeps edit mode and shows
// the error, or the form equals the opening user, which returns to view mode.
TEST_F(ProfileAppTest, InvalidNumbersBlockSaveAndNoChangeSendsNothing) {
    startSignedIn();
    ProfileEdit* profile = openProfile();
    ASSERT_NE(profile, nullptr);
    test::clickAt(profile->editButton());
    ASSERT_TRUE(test::waitUntil([&] { return profile->saveButton()->isVisible(); }));
    // Reset once ahead of the loop, so the empty list at the end covers the six refused saves as
    // well as the unchanged one.
    resetRequests();
    const QString invalid = uiText(QStringLiteral("message.form.invalid_number"));
    // In turn: no number, nine digits, thirteen digits without a leading zero, and ten digits
    // written with spaces, dashes or brackets.
    for (const char* number :
         {"", "555123456", "5551234567890", "555 123 4567", "555-123-4567", "(555)1234567"}) {
        typeInto(profile->mobileInput(), QString::fromLatin1(number));
        test::clickAt(profile->saveButton());
        test::drainEvents();
        EXPECT_TRUE(profile->mobileInput()->errorView()->isShowing()) << number;
        EXPECT_EQ(profile->mobileInput()->errorView()->text(), invalid) << number;
        EXPECT_TRUE(profile->saveButton()->isVisible()) << "edit mode stays: " << number;
    }
    // This is the number the account started with, so the form matches the opening user again and
    // the save that follows finds no change.
    typeInto(profile->mobileInput(), QStringLiteral("+15550001001"));
    EXPECT_FALSE(profile->mobileInput()->errorView()->isShowing()) << "a valid number clears the error";
    test::clickAt(profile->saveButton());
    ASSERT_TRUE(test::waitUntil([&] { return profile->editButton()->isVisible(); }))
        << "no change goes back to view mode";
    EXPECT_TRUE(profileOpen());
    EXPECT_TRUE(profileWrites().empty()) << "nothing is sent";
}

// A stored number the rule would refuse is checked only once it is changed or saved:
// opening the form and entering edit mode show it without an error.
TEST_F(ProfileAppTest, AStoredNumberIsCheckedOnlyWhenChangedOrSaved) {
    startSignedIn();
    // Works on a copy of the session user and hands it to the bloc as an event, which puts a
    // number into the session that the form itself would refuse because of its spaces.
    AppUserEntity user = *m_bloc->state().sessionUser;
    user.mobileNumber = QStringLiteral("+1 217 555 0101");
    m_bloc->add(AuthEventUpdateProfile{user});
    ASSERT_TRUE(
        test::waitUntil([&] { return m_bloc->state().sessionUser->mobileNumber == user.mobileNumber; }));
    // Opened only after the session holds the new number, since the editor has to start from it.
    ProfileEdit* profile = openProfile();
    ASSERT_NE(profile, nullptr);
    test::clickAt(profile->editButton());
    ASSERT_TRUE(test::waitUntil([&] { return profile->saveButton()->isVisible(); }));
    test::drainEvents();
    EXPECT_EQ(profile->mobileInput()->text(), user.mobileNumber);
    EXPECT_FALSE(profile->mobileInput()->errorView()->isShowing()) << "no error before any change";
    // Changes the form without touching the number, which would expose a check that runs on every
    // change instead of only on the number's own.
    typeInto(profile->titleInput(), QStringLiteral("Charge Nurse"));
    EXPECT_FALSE(profile->mobileInput()->errorView()->isShowing())
        << "another input's change checks no number";
    // The title makes this a real change, so the save gets as far as checking the number, and the
    // refused number keeps the form in edit mode.
    test::clickAt(profile->saveButton());
    test::drainEvents();
    EXPECT_TRUE(profile->mobileInput()->errorView()->isShowing()) << "saving checks the number";
    EXPECT_TRUE(profile->saveButton()->isVisible());
}

// Goes through a cancelled camera, a new picture and a removed one, in that order, because the
// removal needs the avatar uploaded by the step before it.
TEST_F(ProfileAppTest, APictureIsUploadedAndARemovedOneDeletedBeforeTheProfile) {
    startSignedIn();
    // The directory is deleted with its files when this object goes out of scope, so it lives for
    // the whole test: the picture must still exist when saving uploads it.
    QTemporaryDir scratch;
    const QString picture = scratch.filePath(QStringLiteral("me.png"));
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(QColor(0x2E, 0x86, 0xAB));
    ASSERT_TRUE(image.save(picture));

    ProfileEdit* profile = openProfile();
    ASSERT_NE(profile, nullptr);
    test::clickAt(profile->editButton());
    ASSERT_TRUE(test::waitUntil([&] { return profile->saveButton()->isVisible(); }));

    // A cancelled camera leaves the avatar and frees the form.
    test::clickAt(profile->avatar());
    pressSheetRow(uiText(QStringLiteral("cta.camera")));
    ASSERT_TRUE(test::waitUntil([&] { return topName() == routes::kCameraPhotoScreen.name(); }));
    // The form stays blocked while the camera is open, and both ways out of the camera have to
    // release it.
    EXPECT_TRUE(profile->isFormBlocked());
    // Removing the route without a result is how a cancelled camera looks to the editor.
    m_window->navigator().removeRoute(topRoute());
    ASSERT_TRUE(test::waitUntil([&] { return !profile->isFormBlocked(); }));
    EXPECT_FALSE(profile->cubit().state().updatedAvatar);

    test::clickAt(profile->avatar());
    pressSheetRow(uiText(QStringLiteral("cta.camera")));
    ASSERT_TRUE(test::waitUntil([&] { return topName() == routes::kCameraPhotoScreen.name(); }));
    ASSERT_TRUE(m_cameraArguments);
    EXPECT_EQ((*m_cameraArguments)["crop"], "circle");
    // The result handed over with the removal is the picture's path, as a camera that took a photo
    // would answer.
    m_window->navigator().removeRoute(topRoute(), QVariant(picture));
    ASSERT_TRUE(test::waitUntil([&] { return profile->avatar()->showsPicture(); }));
    // Reset after the picture was chosen, so the list below holds only what the save itself sent.
    resetRequests();
    test::clickAt(profile->saveButton());
    ASSERT_TRUE(test::waitUntil([&] { return !profileOpen(); }, 20s));
    // The order matters here: the avatar has to be written before the profile, and comparing the
    // vectors fails if the two are swapped.
    EXPECT_EQ(profileWrites(), (std::vector<std::string>{"PUT /avatar", "PUT /profile"}));
    ASSERT_TRUE(test::waitUntil([&] { return m_bloc->state().sessionUser->avatar.has_value(); }));

    // The earlier pointer belonged to the screen that closed with the save, so it is replaced by
    // the newly opened editor before any further use.
    profile = openProfile();
    ASSERT_NE(profile, nullptr);
    EXPECT_TRUE(profile->cubit().state().currentAvatarUrl);
    test::clickAt(profile->editButton());
    ASSERT_TRUE(test::waitUntil([&] { return profile->saveButton()->isVisible(); }));
    test::clickAt(profile->avatar());
    pressSheetRow(uiText(QStringLiteral("cta.remove_avatar")));
    ASSERT_TRUE(test::waitUntil([&] { return !profile->cubit().state().currentAvatarUrl; }));
    // Reset after the removal has shown in the form. The DELETE found afterwards therefore comes
    // from the save and not from the press on the sheet's row.
    resetRequests();
    test::clickAt(profile->saveButton());
    ASSERT_TRUE(test::waitUntil([&] { return !profileOpen(); }, 20s));
    EXPECT_EQ(profileWrites(), (std::vector<std::string>{"DELETE /avatar", "PUT /profile"}));
    ASSERT_TRUE(test::waitUntil([&] { return !m_bloc->state().sessionUser->avatar.has_value(); }));
}

// After a refused save the typed text and edit mode remain, so the user can try again, while the
// session user keeps the old title.
TEST_F(ProfileAppTest, AFailedSaveKeepsTheFormAndSaysSo) {
    startSignedIn();
    ProfileEdit* profile = openProfile();
    ASSERT_NE(profile, nullptr);
    test::clickAt(profile->editButton());
    ASSERT_TRUE(test::waitUntil([&] { return profile->saveButton()->isVisible(); }));
    typeInto(profile->titleInput(), QStringLiteral("Head Nurse"));
    // Set after sign-in and opening, just before the save, and aimed at the profile write alone,
    // so the other requests are not meant to fail.
    m_service.configure(Json{{"fail_sequence", {{"PUT /profile", Json::array({500})}}}});
    test::clickAt(profile->saveButton());
    // The toast marks the end of the failed save, so the checks below wait for it; made earlier,
    // they could pass while the request was still running.
    ASSERT_TRUE(test::waitUntil([&] { return toastShows(QStringLiteral("message.issue.unexpected")); }, 20s));
    EXPECT_TRUE(profileOpen());
    EXPECT_FALSE(profile->cubit().state().processing);
    // The screen renders the ended save in a later turn than the holder's change.
    EXPECT_TRUE(test::waitUntil([&] { return profile->saveButton()->isVisible(); })) << "edit mode stays";
    EXPECT_TRUE(profile->cubit().state().isEditMode);
    EXPECT_EQ(profile->titleInput()->text(), QStringLiteral("Head Nurse"));
    EXPECT_EQ(m_bloc->state().sessionUser->title, QStringLiteral("Nurse"));
}

// The away screen from the drawer's away action: set with a message and a colleague,
// then cleared of both; a failed request keeps the screen and the presence.
class ProfileAwayAppTest : public ProfileAppTest {
protected:
    // Works like openProfile for the away screen, and also checks that the drawer has closed
    // behind it. It too returns null after a recorded failure, so callers assert on the result.
    ProfileAway* openAway() {
        Home* home = scopeOf(*m_window)->home();
        test::clickAt(home->rail()->button(AppMenuPrimary::more));
        EXPECT_TRUE(home->isDrawerOpen());
        test::clickAt(home->drawer()->findChild<QWidget*>(QStringLiteral("away")));
        ProfileAway* away = nullptr;
        EXPECT_TRUE(test::waitUntil([&] {
            const Route* top = topRoute();
            away = top != nullptr && top->nameOrEmpty() == ProfileAway::kRouteName
                       ? qobject_cast<ProfileAway*>(top->content())
                       : nullptr;
            return away != nullptr && away->isVisible();
        }));
        EXPECT_FALSE(home->isDrawerOpen());
        test::drainEvents();
        return away;
    }
    // The last presence request's body.
    std::optional<Json> lastPresence() {
        // Each match overwrites the one before, which leaves the latest body. An empty optional
        // means no such request was made; a null value inside it means a request without a body.
        std::optional<Json> last;
        const Json answer = m_service.control(QStringLiteral("GET"), QStringLiteral("/__test/requests"));
        for (const Json& request : answer["requests"]) {
            if (request["path"] == "/api/apps/v2/set_presence_status") {
                last = request.value("body", Json());
            }
        }
        return last;
    }
};

// Sets away with a message only, then with a colleague as well, then clears both, and compares the
// request with the session user at each save.
TEST_F(ProfileAwayAppTest, SetsAwayAndClearsTheMessageAndTheColleague) {
    startSignedIn();
    ProfileAway* away = openAway();
    ASSERT_NE(away, nullptr);
    EXPECT_TRUE(away->messageInput()->text().isEmpty()) << "an online user starts empty";
    EXPECT_EQ(away->forwardingChip(), nullptr);
    // The add-person button opens the contacts search for individuals; closed without
    // a choice, nobody is chosen.
    test::clickAt(away->addPersonButton());
    ASSERT_TRUE(test::waitUntil([&] { return topName() == ContactsSearchModal::kRouteName; }));
    // value_or turns missing arguments into a null value, so the comparison fails with a message
    // instead of reading an empty optional.
    EXPECT_EQ(topRoute()->settings.arguments.value_or(Json()), (Json{{"filter", {"individuals"}}}));
    test::clickAt(topRoute()->content()->findChild<QWidget*>(QStringLiteral("contactsSearchClose")));
    ASSERT_TRUE(test::waitUntil([&] { return topName() == ProfileAway::kRouteName; }));
    EXPECT_EQ(away->forwardingChip(), nullptr);

    typeInto(away->messageInput(), QStringLiteral("In theatre until 3"));
    shot(QStringLiteral("away"));
    resetRequests();
    test::clickAt(away->saveButton());
    // Awaited before the closing, to show that the screen reports itself busy while the request is
    // under way.
    ASSERT_TRUE(test::waitUntil([&] { return away->isBusy(); }));
    ASSERT_TRUE(test::waitUntil([&] { return topName() != ProfileAway::kRouteName; }, 20s));
    std::optional<Json> set = lastPresence();
    ASSERT_TRUE(set);
    EXPECT_EQ((*set)["presence_status"], "away");
    EXPECT_EQ((*set)["message"], "In theatre until 3");
    EXPECT_TRUE((*set)["forwarding_orvo_id"].is_null()) << "nobody chosen, no forwarding";
    EXPECT_EQ(m_bloc->state().sessionUser->presenceStatus, PresenceStatus::away);
    EXPECT_EQ(m_bloc->state().sessionUser->presenceMessage, QStringLiteral("In theatre until 3"));

    // Away with a colleague (set as another device would), the screen shows both; the
    // chip's tap and an empty text clear them.
    test::await(m_bloc->setPresenceStatus(PresenceStatus::away, QStringLiteral("On call"), test::bob().id));
    ASSERT_TRUE(
        test::waitUntil([&] { return m_bloc->state().sessionUser->forwardingOrvoId == test::bob().id; }));
    away = openAway();
    ASSERT_NE(away, nullptr);
    EXPECT_EQ(away->messageInput()->text(), QStringLiteral("On call"));
    // The message is read at once but the chip is waited for, because it may appear later than the
    // text.
    ASSERT_TRUE(test::waitUntil([&] { return away->forwardingChip() != nullptr; }, 20s));
    EXPECT_EQ(away->forwardingPerson()->orvoId, test::bob().id);
    // The chip takes the place of the add button, so one colleague at most can be chosen; clearing
    // the chip below brings the button back.
    EXPECT_FALSE(away->addPersonButton()->isVisible());
    shot(QStringLiteral("away_forwarding"));
    test::clickAt(away->forwardingChip()->avatar());
    ASSERT_TRUE(test::waitUntil([&] { return away->forwardingChip() == nullptr; }));
    EXPECT_TRUE(away->addPersonButton()->isVisible());
    // The empty text makes typeInto only select and delete.
    typeInto(away->messageInput(), QString());
    resetRequests();
    test::clickAt(away->saveButton());
    ASSERT_TRUE(test::waitUntil([&] { return topName() != ProfileAway::kRouteName; }, 20s));
    // Clearing the message and the colleague does not end the absence: the status sent is still
    // away, with both other fields null.
    const std::optional<Json> cleared = lastPresence();
    ASSERT_TRUE(cleared);
    EXPECT_EQ((*cleared)["presence_status"], "away");
    EXPECT_TRUE((*cleared)["message"].is_null()) << "an empty message goes as null";
    EXPECT_TRUE((*cleared)["forwarding_orvo_id"].is_null());
    // The session holds no value at all here, rather than an empty string, matching the null that
    // was sent.
    EXPECT_FALSE(m_bloc->state().sessionUser->presenceMessage);
    EXPECT_FALSE(m_bloc->state().sessionUser->forwardingOrvoId);
}

// The colleague is chosen in the contacts search through the window: the search made
// after sign-in lists the directory's people, and a press on a row forwards to that person.
TEST_F(ProfileAwayAppTest, AColleaguePressedInTheContactsSearchIsForwardedTo) {
    // The directory is filled before sign-in, so the people are there when the client first asks
    // for them. Bob has to be among those listed, since his row is searched for below.
    m_service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                      Json{{"first_id", 1001}, {"individuals", 3}});
    startSignedIn();
    ProfileAway* away = openAway();
    ASSERT_NE(away, nullptr);
    test::clickAt(away->addPersonButton());
    ASSERT_TRUE(test::waitUntil([&] { return topName() == ContactsSearchModal::kRouteName; }));
    auto* list = topRoute()->content()->findChild<QListView*>(QStringLiteral("ContactsSearchListView"));
    ASSERT_NE(list, nullptr);
    auto* model = qobject_cast<ContactsListModel*>(list->model());
    ASSERT_NE(model, nullptr);
    int bobRow = -1;
    // The model fills over time, so the rows are scanned again on each poll until Bob's turns up.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            for (int i = 0; i < model->rowCount(); ++i) {
                // The kind is tested first because the list also has rows that are not contacts.
                if (model->row(i).kind == ContactsListModel::RowKind::contact &&
                    model->row(i).contact.orvoId == test::bob().id) {
                    bobRow = i;
                }
            }
            return bobRow >= 0 && list->isVisible();
        },
        20s))
        << "the search lists nobody: " << model->rowCount() << " rows";
    test::drainEvents();
    // visualRect is relative to the viewport, so the row is scrolled into view first; the click
    // could otherwise land outside the visible list.
    list->scrollTo(model->index(bobRow));
    test::clickAt(list->viewport(), list->visualRect(model->index(bobRow)).center());
    ASSERT_TRUE(test::waitUntil([&] { return topName() == ProfileAway::kRouteName; }));
    ASSERT_TRUE(test::waitUntil([&] { return away->forwardingChip() != nullptr; }));
    // Checked by id, since a chip alone would not show that the right row was hit.
    EXPECT_EQ(away->forwardingPerson()->orvoId, test::bob().id);
    resetRequests();
    test::clickAt(away->saveButton());
    ASSERT_TRUE(test::waitUntil([&] { return topName() != ProfileAway::kRouteName; }, 20s));
    const std::optional<Json> set = lastPresence();
    ASSERT_TRUE(set);
    EXPECT_EQ((*set)["forwarding_orvo_id"], test::bob().id);
}

// The counterpart of the failed profile save: the screen stays open with its text, stops being
// busy and leaves the session's presence as it was.
TEST_F(ProfileAwayAppTest, AFailedRequestKeepsTheScreenAndThePresence) {
    startSignedIn();
    // Taken before the request, so the last check compares with the real starting status and not
    // with an assumed one.
    const PresenceStatus before = m_bloc->state().sessionUser->presenceStatus;
    ProfileAway* away = openAway();
    ASSERT_NE(away, nullptr);
    typeInto(away->messageInput(), QStringLiteral("Back soon"));
    m_service.configure(Json{{"fail_sequence", {{"POST /set_presence_status", Json::array({500})}}}});
    test::clickAt(away->saveButton());
    ASSERT_TRUE(
        test::waitUntil([&] { return toastShows(QStringLiteral("label.placeholder.server_error")); }, 20s));
    EXPECT_EQ(topName(), ProfileAway::kRouteName);
    EXPECT_FALSE(away->isBusy());
    EXPECT_EQ(away->messageInput()->text(), QStringLiteral("Back soon"));
    EXPECT_EQ(m_bloc->state().sessionUser->presenceStatus, before);
}

} // namespace
} // namespace orvo
