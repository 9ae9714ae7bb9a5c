// The patient search, the patient creation and the start of a conversation with its
// invitations, against the stand-in over TLS.
#include "features/ombrix/patients/create_patient_cubit.h"
#include "features/ombrix/patients/ombrix_invite_cubit.h"
#include "features/ombrix/patients/patients_search_cubit.h"
#include "foundation/time/clock.h"
#include "patients_fixture.h"

namespace orvo {
namespace {

// The search GETs and the creation POSTs share this one path, so a test tells them apart by the
// method it passes to requestsTo.
const QString kPatients = QStringLiteral("/api/apps/vc/patients");

// Ids run from 100 upwards, so the record at index i has id 100 + i and the last of 45 has id 144.
// The tests use that to tell whether the pages were joined in order.
Json manyPatients(int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back(test::patientRecord(100 + i, QStringLiteral("First%1").arg(i), QStringLiteral("Last"),
                                           QStringLiteral("p%1@example.test").arg(i)));
    }
    return list;
}

class PatientsSearchTest : public test::PatientsFixture {
protected:
    // The base fixture goes first because the cubit is built from *auth, which has to exist by
    // then.
    void SetUp() override {
        PatientsFixture::SetUp();
        cubit = std::make_unique<PatientsSearchCubit>(*auth, 1);
    }
    // Taken down in the reverse order of SetUp: the cubit finishes closing and is destroyed while
    // the base fixture is still standing.
    void TearDown() override {
        test::await(cubit->close());
        cubit.reset();
        PatientsFixture::TearDown();
    }
    std::unique_ptr<PatientsSearchCubit> cubit;
};

// The keys fall at 0, 80, 160, 240 and 320 ms, and the loop leaves the clock at 400. Another 219
// ms makes 619, which is 299 after the last key, and the final millisecond reaches the 300 at
// which the search goes out. Each key has to restart the wait: counted from the first key, the
// search would already have gone out at 300.
TEST_F(PatientsSearchTest, TypingAtEightyMillisecondsAKeySendsOneRequestThreeHundredAfterTheLast) {
    // Both last names start with "Sm", so a request sent for "sm" would find two patients, while
    // "smith" finds one.
    seedPatients(
        Json{{"patients", Json::array({test::patientRecord(1, "Jo", "Smith", "jo@example.test"),
                                       test::patientRecord(2, "Al", "Smalls", "al@example.test")})}});
    {
        // The fake clock lives only inside this block. The wait for the reply comes after it is
        // gone.
        FakeClock clock;
        for (const char* text : {"s", "sm", "smi", "smit", "smith"}) {
            cubit->debounceSearch(QString::fromLatin1(text));
            clock.advance(std::chrono::milliseconds(80));
        }
        // 299 ms after the last key nothing went out.
        clock.advance(std::chrono::milliseconds(219));
        // Pending events are handled before the check, so a search that started too early would
        // show in the status.
        test::drainEvents();
        EXPECT_EQ(cubit->state().status, StateStatus::initial);
        clock.advance(std::chrono::milliseconds(1));
    }
    // The debounced search gives the test no task to await here, so the state is polled until the
    // reply is in.
    ASSERT_TRUE(test::waitUntil([&] { return cubit->state().status == StateStatus::success; }));
    const Json sent = requestsTo(QStringLiteral("GET"), kPatients);
    // Exactly one request proves that the four earlier texts were dropped and not merely overtaken
    // by the last one.
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0]["query"]["search"], "smith");
    EXPECT_EQ(sent[0]["query"]["page"], "1");
    EXPECT_EQ(sent[0]["query"]["perPage"], "20");
    ASSERT_EQ(cubit->state().searchResult.size(), 1U);
    EXPECT_EQ(cubit->state().searchResult[0].last_name(), "Smith");
}

// With 20 patients a page, 45 make pages of 20, 20 and 5, so maxPages is 3. The search loads page
// 1 and the first two loadMore calls load pages 2 and 3.
TEST_F(PatientsSearchTest, FortyFivePatientsLoadAsThreePagesAndThenStop) {
    seedPatients(Json{{"patients", manyPatients(45)}});
    test::await(cubit->search(QString()));
    EXPECT_EQ(cubit->state().searchResult.size(), 20U);
    EXPECT_EQ(cubit->state().pagination.itemsAmount, 45);
    EXPECT_EQ(cubit->state().pagination.maxPages, 3);
    // Four calls are two more than there are pages left. The last two must send nothing, which the
    // count of three requests below confirms.
    for (int i = 0; i < 4; ++i) {
        test::await(cubit->loadMore());
    }
    const Json sent = requestsTo(QStringLiteral("GET"), kPatients);
    ASSERT_EQ(sent.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        // Query values arrive as text, hence the conversion of the page number. Pages count from
        // 1.
        EXPECT_EQ(sent[i]["query"]["page"], std::to_string(i + 1));
    }
    const auto& state = cubit->state();
    ASSERT_EQ(state.searchResult.size(), 45U);
    // Index 44 holding id 144 shows that the pages were appended in order, without a gap or a
    // repeat.
    EXPECT_EQ(state.searchResult[44].id(), 144U);
    EXPECT_EQ(state.pagination.page, 3);
    EXPECT_FALSE(state.pagination.isLoadingMore);
    EXPECT_EQ(state.status, StateStatus::success);
}

// The reply for "sm" is held back 700 ms, so it arrives after the one for "smith". The later
// search must win, whatever the order of the replies.
TEST_F(PatientsSearchTest, ASlowReplyOfAnEarlierSearchStaysOutOfTheList) {
    seedPatients(Json{{"patients", Json::array({test::patientRecord(1, "Jo", "Smith"),
                                                test::patientRecord(2, "Al", "Smalls")})},
                      {"search_delay_ms", {{"sm", 700}}}});
    // A QCoro task starts running when it is called, so this request is already under way when the
    // second search begins. The task is kept so that it can be awaited later.
    QCoro::Task<> slow = cubit->search(QStringLiteral("sm"));
    test::await(cubit->search(QStringLiteral("smith")));
    // Without this wait the checks could run before the late reply arrived, and the test would
    // pass without having tried anything.
    test::await(std::move(slow));
    // Both requests did reach the service, so the first reply was dropped on arrival and not
    // avoided by never asking.
    ASSERT_EQ(requestsTo(QStringLiteral("GET"), kPatients).size(), 2U);
    const auto& state = cubit->state();
    EXPECT_EQ(state.search, QStringLiteral("smith"));
    EXPECT_EQ(state.status, StateStatus::success);
    ASSERT_EQ(state.searchResult.size(), 1U);
    EXPECT_EQ(state.searchResult[0].id(), 1U);
    // The total must not come from the late reply either: "sm" matches two patients, "smith" one.
    EXPECT_EQ(state.pagination.itemsAmount, 1);
}

// The 25 patients make two pages, of 20 and 5. The failure hits page 2, and the retry has to ask
// for page 2 again and not move on to page 3.
TEST_F(PatientsSearchTest, AFailedFurtherPageTakesTheCursorBackAndTheNextTryLoadsIt) {
    seedPatients(Json{{"patients", manyPatients(25)}});
    test::await(cubit->search(QString()));
    // This is a copy and not a reference, because it has to keep the state as it was before the
    // failing call.
    const PatientsSearchState before = cubit->state();
    configureVc(Json{{"fail_status", {{"GET /api/apps/vc/patients", 500}}}});
    test::await(cubit->loadMore());
    // The whole state is compared, so the page number, the loading flag, the list and the status
    // must all be back where they were. The failure shows only in the log.
    EXPECT_EQ(cubit->state(), before);
    EXPECT_EQ(logs.count(PatientsSearchCubit::kSearchError, AppLogLevel::warn), 1);
    // An empty object switches the failure off again, and the next call gets a real reply.
    configureVc(Json{{"fail_status", Json::object()}});
    test::await(cubit->loadMore());
    EXPECT_EQ(cubit->state().searchResult.size(), 25U);
    EXPECT_EQ(cubit->state().pagination.page, 2);
}

// Unlike a failed further page, a failed first page does change the status. A later search needs
// no reset before it: it replaces the failure with its own result.
TEST_F(PatientsSearchTest, AFailedSearchShowsFailureAndTheNextStartsOver) {
    configureVc(Json{{"fail_status", {{"GET /api/apps/vc/patients", 503}}}});
    test::await(cubit->search(QStringLiteral("x")));
    EXPECT_EQ(cubit->state().status, StateStatus::failure);
    EXPECT_EQ(logs.count(PatientsSearchCubit::kSearchError, AppLogLevel::warn), 1);
    configureVc(Json{{"fail_status", Json::object()}});
    test::await(cubit->search(QString()));
    EXPECT_EQ(cubit->state().status, StateStatus::success);
    EXPECT_EQ(cubit->state().searchResult.size(), 3U); // the stand-in's seeded patients
}

// The argument says whether to search again and not which value the filter takes; each call flips
// the filter. It starts off: the first call turns it on silently, the second turns it off and
// searches, the third turns it on and searches.
TEST_F(PatientsSearchTest, OnlyMyPatientsIsSentAndSearchesAgainOnlyWhenAsked) {
    test::await(cubit->search(QString()));
    cubit->switchOnlyMyPatients(false);
    // Any request the switch might have started gets its chance to go out before the count is
    // checked.
    test::drainEvents();
    EXPECT_EQ(requestsTo(QStringLiteral("GET"), kPatients).size(), 1U);
    // The flag has changed although nothing was asked, so the list still shows the result of the
    // unfiltered search.
    EXPECT_TRUE(cubit->state().onlyMyPatients);
    cubit->switchOnlyMyPatients(true);
    // A request is counted when it reaches the service, which is before its reply is in the state.
    // The status therefore gets a wait of its own.
    ASSERT_TRUE(test::waitUntil([&] { return requestsTo(QStringLiteral("GET"), kPatients).size() == 2U; }));
    ASSERT_TRUE(test::waitUntil([&] { return cubit->state().status == StateStatus::success; }));
    EXPECT_EQ(requestsTo(QStringLiteral("GET"), kPatients)[1]["query"]["onlyMy"], "false");
    cubit->switchOnlyMyPatients(true);
    ASSERT_TRUE(test::waitUntil([&] { return requestsTo(QStringLiteral("GET"), kPatients).size() == 3U; }));
    EXPECT_EQ(requestsTo(QStringLiteral("GET"), kPatients)[2]["query"]["onlyMy"], "true");
    // The size is part of the condition so that a success left from the previous search cannot end
    // the wait. The filter leaves two of the three seeded patients.
    ASSERT_TRUE(test::waitUntil([&] {
        return cubit->state().status == StateStatus::success && cubit->state().searchResult.size() == 2U;
    }));
}

// ---- patient creation ----

struct NameCase {
    const char* name;
    // This is expected of the name field and of the whole form alike, since the email address used
    // with it is valid in each case.
    bool valid;
    // Both expected parts are compared only for valid names; the refused cases leave them empty.
    const char* first;
    const char* last;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in ::testing::Test a
// second time, next to the one the fixture already has.
class CreatePatientNameTest : public test::PatientsFixture, public ::testing::WithParamInterface<NameCase> {};

// The text before the first space becomes the first name and all the rest the last name, with its
// spaces kept. "Ana Maria Lopez" gives "Ana" and "Maria Lopez"; of two spaces in a row the second
// stays at the front of the last name.
TEST_P(CreatePatientNameTest, TheNameIsCheckedAndSplitAtEverySpace) {
    const NameCase& c = GetParam();
    CreatePatientCubit cubit(*auth, 1);
    cubit.setName(QString::fromUtf8(c.name));
    cubit.setEmail(QStringLiteral("ana@example.test"));
    EXPECT_EQ(cubit.state().nameField.isValid(), c.valid);
    EXPECT_EQ(cubit.state().isValid(), c.valid);
    // An invalid form makes create() give back nothing. It neither throws nor sends a request, as
    // the else branch checks.
    const auto created = test::await(cubit.create());
    ASSERT_EQ(created.has_value(), c.valid);
    if (c.valid) {
        EXPECT_EQ(created->first_name(), c.first);
        EXPECT_EQ(created->last_name(), c.last);
        const Json sent = requestsTo(QStringLiteral("POST"), kPatients);
        ASSERT_EQ(sent.size(), 1U);
        EXPECT_EQ(sent[0]["body"]["chatWidgetId"], 1);
        EXPECT_EQ(sent[0]["body"]["data"]["firstName"], c.first);
        EXPECT_EQ(sent[0]["body"]["data"]["lastName"], c.last);
        EXPECT_EQ(sent[0]["body"]["data"]["email"], "ana@example.test");
    } else {
        EXPECT_EQ(cubit.state().nameField.error, InputFieldError::notValid);
        EXPECT_TRUE(requestsTo(QStringLiteral("POST"), kPatients).empty());
    }
    test::await(cubit.close());
}

// A leading space counts as the first separator, so the first name comes out empty and the name is
// still valid. A name without a space is refused, and so is the one with accented letters. Those
// are written as UTF-8 bytes; the "u" after \x91 is no hex digit and so ends the escape.
INSTANTIATE_TEST_SUITE_P(Names, CreatePatientNameTest,
                         ::testing::Values(NameCase{"Ana Maria Lopez", true, "Ana", "Maria Lopez"},
                                           NameCase{"Ab Cd", true, "Ab", "Cd"},
                                           NameCase{"Ana  Lopez", true, "Ana", " Lopez"},
                                           NameCase{" Ana Lopez", true, "", "Ana Lopez"},
                                           NameCase{"Single", false, "", ""},
                                           NameCase{"Jos\xc3\xa9 \xc3\x91uno", false, "", ""}));

class CreatePatientTest : public test::PatientsFixture {};

// One contact is enough: with a mobile number the email may be empty, and without either both are
// marked as required. A contact that is filled in but malformed blocks the form even when the
// other is valid.
TEST_F(CreatePatientTest, ContactFieldsRequireEachOtherAndARejectedOneBlocksCreation) {
    CreatePatientCubit cubit(*auth, 1);
    // The screen's re-validation listener, as the create-patient screen runs it.
    auto previous = std::make_shared<CreatePatientState>(cubit.state());
    // The listener compares each state with the one before it. The previous state sits behind a
    // shared pointer so that it lasts from call to call, and it moves forward before the
    // re-validation, so a state emitted by that is compared with this one and not with an older
    // one.
    Subscription revalidate = cubit.listen([&cubit, previous](const CreatePatientState& next) {
        const bool fire = CreatePatientCubit::contactsNeedRevalidation(*previous, next);
        *previous = next;
        if (fire) {
            cubit.revalidateContacts();
        }
    });
    cubit.setName(QStringLiteral("Ana Lopez"));
    cubit.setMobile(QStringLiteral("+15550100999"));
    // Draining lets the listener's work finish before the fields are read; the same holds after
    // each edit below.
    test::drainEvents();
    EXPECT_TRUE(cubit.state().mobileField.isValid());
    EXPECT_FALSE(cubit.state().emailField.error.has_value());
    EXPECT_TRUE(cubit.state().isValid());
    cubit.setMobile(QString());
    test::drainEvents();
    EXPECT_EQ(cubit.state().mobileField.error, InputFieldError::required);
    // The email was not touched in this step. Its error comes from re-validating both contacts
    // when the mobile number was cleared.
    EXPECT_EQ(cubit.state().emailField.error, InputFieldError::required);
    EXPECT_FALSE(cubit.state().isValid());
    cubit.setMobile(QStringLiteral("+15550100999"));
    cubit.setEmail(QStringLiteral("not-an-address"));
    test::drainEvents();
    EXPECT_EQ(cubit.state().emailField.error, InputFieldError::notValid);
    EXPECT_FALSE(cubit.state().isValid());
    EXPECT_FALSE(test::await(cubit.create()).has_value());
    cubit.changeIsPrivate(true);
    // Changing the privacy setting must not lift the error on the email.
    EXPECT_FALSE(cubit.state().isValid());
    // An emptied email is no longer malformed, and the mobile number covers the requirement, so
    // the form becomes valid.
    cubit.setEmail(QString());
    test::drainEvents();
    EXPECT_TRUE(cubit.state().isValid());
    const auto created = test::await(cubit.create());
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->mobile_number(), "+15550100999");
    EXPECT_TRUE(created->is_private());
    const Json sent = requestsTo(QStringLiteral("POST"), kPatients);
    // One request in all also proves that the refused create() above sent nothing.
    ASSERT_EQ(sent.size(), 1U);
    // An empty contact is left out of the body and not sent as an empty text.
    EXPECT_FALSE(sent[0]["body"]["data"].contains("email"));
    // The listener refers to the local cubit, so it is detached before the cubit closes.
    revalidate.cancel();
    test::await(cubit.close());
}

// An invalid form yields an empty result, but a refusal by the service is logged once and thrown
// to the caller. The caller of create() has to handle both.
TEST_F(CreatePatientTest, AFailedCreationIsLoggedAndThrownOn) {
    configureVc(Json{{"fail_status", {{"POST /api/apps/vc/patients", 500}}}});
    CreatePatientCubit cubit(*auth, 1);
    cubit.setName(QStringLiteral("Ana Lopez"));
    cubit.setEmail(QStringLiteral("ana@example.test"));
    EXPECT_ANY_THROW(test::await(cubit.create()));
    EXPECT_EQ(logs.count(CreatePatientCubit::kCreateError, AppLogLevel::warn), 1);
    test::await(cubit.close());
}

// ---- starting a conversation ----

class InviteTest : public test::PatientsFixture {
protected:
    VcChatWidget widget(quint32 id) {
        VcChatWidget w;
        w.set_id(id);
        return w;
    }
    Json invites() { return patientsState()["invites"]; }
};

// At least one channel stays on, and email is the one to fall back to. The steps share one cubit,
// so each starts where the last ended: email alone refuses to go off, SMS joins it, email can now
// go off, and taking SMS off brings email back.
TEST_F(InviteTest, UntickingTheOnlyChannelLeavesEmail) {
    OmbrixInviteCubit cubit(*auth, 1);
    struct Step {
        // Chooses the box that is clicked, true for SMS and false for email; value is its new
        // tick.
        bool sms;
        bool value;
        bool emailAfter;
        bool smsAfter;
    };
    for (const Step step : {Step{false, false, true, false}, Step{true, true, true, true},
                            Step{false, false, false, true}, Step{true, false, true, false}}) {
        if (step.sms) {
            cubit.changeSMSMethod(step.value);
        } else {
            cubit.changeEmailMethod(step.value);
        }
        EXPECT_EQ(cubit.state().isEmailEnabled, step.emailAfter);
        EXPECT_EQ(cubit.state().isSMSEnabled, step.smsAfter);
    }
    test::await(cubit.close());
}

TEST_F(InviteTest, BothChannelsSendBothInvitesAndSaveTheMessageAsTheWidgetsText) {
    seedPatients(Json{{"preferences", {{"1", {{"chatWidgetId", 1}}}}}});
    OmbrixInviteCubit cubit(*auth, 1);
    test::await(cubit.load());
    ASSERT_EQ(cubit.state().status, StateStatus::success);
    ASSERT_TRUE(cubit.state().agentPreferences.has_value());
    test::await(cubit.setChatWidget(widget(1)));
    // Email is on from the start, so adding SMS is enough for both channels.
    cubit.changeSMSMethod(true);
    cubit.changeMessage(QStringLiteral("Please join us"));
    test::await(cubit.sendInvite(701));
    EXPECT_TRUE(cubit.state().inviteSent);
    EXPECT_EQ(cubit.state().status, StateStatus::success);
    const Json sent = invites();
    ASSERT_EQ(sent.size(), 1U);
    const Json& data = sent[0]["data"];
    // Email comes before SMS, whichever was ticked last; the array comparison depends on that
    // order.
    EXPECT_EQ(data["inviteSource"], Json::array({"INVITE_VIA_EMAIL", "INVITE_VIA_SMS"}));
    EXPECT_EQ(data["patientId"], 701);
    EXPECT_EQ(data["chatWidgetId"], 1);
    // The email subject is a fixed text. The typed message goes into the email body and also into
    // the subject field of the SMS invite.
    EXPECT_EQ(data["emailInvite"]["savedEmailSubject"]["value"], "Secure Conversation Request");
    EXPECT_EQ(data["emailInvite"]["savedEmailBody"]["value"], "Please join us");
    EXPECT_EQ(data["smsInvite"]["savedSmsSubject"]["value"], "Please join us");
    const Json puts =
        requestsTo(QStringLiteral("PUT"), QStringLiteral("/api/apps/vc/chat_widgets/preferences"));
    ASSERT_EQ(puts.size(), 1U);
    // Only the SMS text is saved, as a list with one entry for its locale. The comparison is
    // exact, so a further field in the request would fail it.
    EXPECT_EQ(puts[0]["body"]["data"],
              Json::parse(R"({"savedSmsSubject":[{"locale":"en-US","value":"Please join us"}]})"));
    EXPECT_EQ(patientsState()["preferences"]["1"]["savedSmsSubject"][0]["value"], "Please join us");
    test::await(cubit.close());
}

// The invitation goes out first and the text is saved after it. A failure of the second step is
// logged but must not show as a failed send, or the user would send again and start a second
// conversation.
TEST_F(InviteTest, AFailedPreferenceSaveStillCountsAsSentWithOneConversation) {
    configureVc(Json{{"fail_status", {{"PUT /api/apps/vc/chat_widgets/preferences", 500}}}});
    OmbrixInviteCubit cubit(*auth, 1);
    test::await(cubit.load());
    // No saved preferences: the empty reply counts as loaded.
    EXPECT_EQ(cubit.state().status, StateStatus::success);
    EXPECT_FALSE(cubit.state().agentPreferences.has_value());
    test::await(cubit.setChatWidget(widget(1)));
    cubit.changeMessage(QStringLiteral("Hello"));
    test::await(cubit.sendInvite(702));
    EXPECT_TRUE(cubit.state().inviteSent);
    EXPECT_EQ(cubit.state().status, StateStatus::success);
    EXPECT_EQ(logs.count(OmbrixInviteCubit::kPreferencesError, AppLogLevel::warn), 1);
    EXPECT_EQ(invites().size(), 1U);
    // The conversations are counted at the service itself, and only those with the status INVITED,
    // so others it may hold do not matter.
    int invited = 0;
    const Json vcState = service.control(QStringLiteral("GET"), QStringLiteral("/__test/vc/state"));
    for (const Json& entry : vcState["conversations"]) {
        invited += entry["status"] == "INVITED" ? 1 : 0;
    }
    EXPECT_EQ(invited, 1);
    test::await(cubit.close());
}

// Creating the conversation comes before saving the text, so a failure there must leave the
// preferences alone: no PUT is sent.
TEST_F(InviteTest, AFailedCreationShowsFailureAndSavesNothing) {
    configureVc(Json{{"fail_status", {{"POST /api/apps/vc/conversations", 500}}}});
    OmbrixInviteCubit cubit(*auth, 1);
    test::await(cubit.setChatWidget(widget(1)));
    test::await(cubit.sendInvite(701));
    EXPECT_EQ(cubit.state().status, StateStatus::failure);
    EXPECT_FALSE(cubit.state().inviteSent);
    EXPECT_EQ(logs.count(OmbrixInviteCubit::kSendError, AppLogLevel::warn), 1);
    EXPECT_TRUE(
        requestsTo(QStringLiteral("PUT"), QStringLiteral("/api/apps/vc/chat_widgets/preferences")).empty());
    test::await(cubit.close());
}

// A message counts as unedited while it equals the saved text of the current preferences. Only
// then does choosing another widget bring in that widget's text.
TEST_F(InviteTest, AnUneditedSavedMessageFollowsTheChosenWidgetAndAnEditedOneStays) {
    const auto subject = [](const char* text) {
        return Json::array({Json{{"locale", "en-US"}, {"value", text}}});
    };
    seedPatients(Json{{"preferences",
                       {{"1", {{"chatWidgetId", 1}, {"savedSmsSubject", subject("From one")}}},
                        {"2", {{"chatWidgetId", 2}, {"savedSmsSubject", subject("From two")}}}}}});
    OmbrixInviteCubit cubit(*auth, 1);
    test::await(cubit.load());
    // Typing exactly the saved text still counts as unedited, so widget 2 replaces it with "From
    // two".
    cubit.changeMessage(QStringLiteral("From one"));
    test::await(cubit.setChatWidget(widget(2)));
    EXPECT_EQ(cubit.state().message, QStringLiteral("From two"));
    EXPECT_EQ(cubit.state().agentPreferences->chat_widget_id(), 2U);
    cubit.changeMessage(QStringLiteral("Edited"));
    test::await(cubit.setChatWidget(widget(1)));
    EXPECT_EQ(cubit.state().message, QStringLiteral("Edited"));
    // With an edited message the preferences stay those of widget 2 although widget 1 is now
    // selected. The selected widget and the loaded preferences can therefore differ.
    EXPECT_EQ(cubit.state().agentPreferences->chat_widget_id(), 2U);
    EXPECT_EQ(cubit.state().selectedWidget->id(), 1U);
    test::await(cubit.close());
}

} // namespace
} // namespace orvo
