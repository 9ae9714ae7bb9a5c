// Voice and audio recording in the running client (real start-up, composition root and
// window, the real AuthBloc signed in against the stand-in), the microphone replaced by a
// replayed clip through the holders: the conversation's record button records and sends a
// voice message that reaches Bob's engine; an audio file from Bob opens in the Files
// page's player from its row; the Files page's add button records an audio file and saves it.
#include "app/app_scope.h"
#include "app/app_steps.h"
#include "app/app_window.h"
#include "app/security_holders.h"
#include "app/window_input.h"
#include "auth/auth_bloc.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/repositories/media_files_repository.h"
#include "database/service/database_service.h"
#include "domain/device/device_info_service.h"
#include "engine/media/media_file_manager.h"
#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "features/audio/audio_test_files.h"
#include "features/audio/pcm_replay_capture.h"
#include "features/audio/widgets/playback_controls.h"
#include "features/conversation/conversation_attachment_preview.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/chat_message_options_modal.h"
#include "features/conversation/widgets/chat_message_voices.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/composer_text_bar.h"
#include "features/conversation/widgets/conversation_content.h"
#include "features/conversation/widgets/conversation_list_view.h"
#include "features/conversation/widgets/conversation_message_model.h"
#include "features/conversation/widgets/conversation_voice_message_bar.h"
#include "features/conversation/widgets/message_bubble.h"
#include "features/conversation/widgets/message_bubble_view.h"
#include "features/files/file_preview_pdf.h"
#include "features/files/files_audio_player.h"
#include "features/files/files_audio_record.h"
#include "features/files/files_image_preview.h"
#include "features/files/files_list.h"
#include "features/files/files_preview.h"
#include "features/files/files_text_document_editor.h"
#include "features/files/media_file_preview_provider.h"
#include "features/files/media_files_cubit.h"
#include "features/files/upload_to_cloud.h"
#include "features/security/in_app_lockout_dialog.h"
#include "features/security/lock_password_screen.h"
#include "features/shell/app_home.h"
#include "features/shell/home.h"
#include "features/shell/shell_widgets.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/log/app_log.h"
#include "support/app_window_fixture.h"
#include "support/database_test_support.h"
#include "support/engine_peer_process.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/interaction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// The account id of the cloud-store group that the last test seeds, and the id expected on the
// stored upload afterwards. The seeded sip_uri spells the same number as text, so the two have to
// change together.
constexpr std::int64_t kVoiceRecordingEndToEndCloudStore = 1090;

class VoiceRecordingEndToEndTest : public test::AppWindowTest {
protected:
    // The base set-up runs first. The log is recorded from the start because some of the long
    // waits below print filtered lines of it when they run out, often the only hint at which step
    // stalled.
    void SetUp() override {
        AppWindowTest::SetUp();
        recordLog();
    }

    // Hides the base class's signIn, hence the qualified call below. The holders are built inside
    // the callback so that the microphone is replaced before the window starts. It returns a
    // reference, so a failed sign-in is an EXPECT and the test goes on to its next wait.
    AppWindow& signIn(const test::LocalService& service) {
        startWindow(
            [&service] {
                // As the client starts: the signed-in user's chat engine registers over SIP.
                AppScope::Holders holders = AppScope::clientHolders(service.host());
                // A factory, not one shared capture: each call makes a new replay from its
                // beginning, so a second recording does not carry on where an earlier one stopped.
                holders.audioCapture = [] {
                    return std::make_unique<test::PcmReplayCapture>(test::tonePcm(1.0));
                };
                return holders;
            },
            QSize(1200, 760));
        const test::EngineAccount alice = test::alice();
        EXPECT_TRUE(AppWindowTest::signIn(alice));
        return *m_window;
    }

    // The stand-in knows Bob as the stored row has him: opening the conversation refreshes its
    // contact from the service, and a contact the service does not know comes back deleted.
    static ConversationEntity storeConversationWithBob(test::LocalService& service) {
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/individual"),
                        Json{{"orvo_id", test::bob().id}, {"first_name", "Bob"}, {"last_name", "Tester"}});
        IndividualEntity bob;
        bob.orvoId = test::bob().id;
        bob.contactType = OrvoContactType::user;
        bob.firstName = QStringLiteral("Bob");
        bob.lastName = QStringLiteral("Tester");
        bob.origin = QStringLiteral("organization");
        bob.user_status = QStringLiteral("active");
        bob.lastUpdatedAt = QDateTime::currentDateTimeUtc();
        // Waits for the contact to be stored before the conversation that refers to it by
        // contactOrvoId is inserted.
        test::await(ContactsRepository::upsertIndividual(bob));
        ConversationEntity conversation = ConversationEntity::initial();
        // A fixed uuid, so call this helper at most once in a test: a second call would insert the
        // same conversation again.
        conversation.uuid = QStringLiteral("5b0e1f3a6c2d4e8f9a7b000000000077");
        conversation.subject = QStringLiteral("Ward round");
        conversation.contactOrvoId = bob.orvoId;
        conversation.contactType = OrvoContactType::user;
        // Answers what the repository gives back for the insert rather than the local entity, so
        // callers compare against the stored conversation.
        return test::await(ChatRepository::insertConversation(conversation));
    }

    // Pushes the conversation's route and answers its screen once the composer shows.
    ConversationScreen* openConversation(const ConversationEntity& conversation) {
        NavigatorUtils::push(m_window->navigator(), routes::kConversationScreen,
                             NavigatorUtils::conversationArguments(conversation, {}));
        ConversationScreen* screen = nullptr;
        // The screen is looked up again at each poll because it may not exist right after the
        // push. When the wait runs out the test is marked failed but this still returns, possibly
        // with null, which is why callers check the pointer before they use it.
        EXPECT_TRUE(test::waitUntil(
            [&] {
                screen = m_window->findChild<ConversationScreen*>();
                return screen != nullptr && screen->bottomBar()->isVisible() &&
                       screen->bottomBar()->textBar()->recordButton()->isVisible();
            },
            std::chrono::seconds(20)));
        return screen;
    }

    // Records 1.5 s from the composer's record button and presses send, where both are drawn.
    static void recordAndSend(ConversationScreen& screen) {
        // The ASSERT below can only leave this helper, not the test that called it. Callers wrap
        // the call in ASSERT_NO_FATAL_FAILURE so that they stop as well instead of waiting for a
        // message that was never recorded.
        test::clickAt(screen.bottomBar()->textBar()->recordButton());
        // The voice bar is null until recording begins, so it is tested before its recorder is
        // read. The 1.5 s asked for here is the basis of the duration check on Bob's side, which
        // accepts anything over 1.3 s and so leaves 0.2 s for what stopping and converting may
        // trim.
        ASSERT_TRUE(test::waitUntil([&] {
            return screen.voiceBar() != nullptr &&
                   screen.voiceBar()->viewState().recorder().state().recorded >= 1500ms;
        }));
        test::clickAt(screen.voiceBar()->sendButton());
    }

    // Reads the messages of all conversations, whatever their status, so callers filter by
    // conversation, sender or media file themselves. It is a fresh query on each call and is meant
    // to be called from inside a wait.
    static std::vector<ChatMessageEntity> storedMessages() {
        QList<ChatMessageStatus> all;
        // Builds the list by counting from 0 up to notAContact. This covers every status only
        // while the enum has no gaps and notAContact stays its last value; a status added behind
        // it would be missed here without any error.
        for (int i = 0; i <= static_cast<int>(ChatMessageStatus::notAContact); ++i) {
            all.append(static_cast<ChatMessageStatus>(i));
        }
        return test::await(ChatRepository::getAllMessagesByStatuses(all));
    }

    // Opens the Files page's recorder from its add button and waits until it has recorded
    // over a second.
    FilesAudioRecord* openFilesRecorder(AppWindow& window);
    // Returns void because the ASSERT macros need it. A fatal failure ends only this helper, so
    // tests call it through ASSERT_NO_FATAL_FAILURE.
    void recordAndSave(AppWindow& window, bool upload);
    // The button of the top route's content labelled with `key`'s text.
    QAbstractButton* topButton(const QString& key) const {
        // Answers null when there is no top route, when it has no content, or when no visible
        // button carries the text. Callers can therefore poll it while a menu is still opening.
        const Route* top = m_window->navigator().top();
        if (top == nullptr || top->content() == nullptr) {
            return nullptr;
        }
        for (QAbstractButton* button : top->content()->findChildren<QAbstractButton*>()) {
            // Compares with the translated text of the key, so the lookup follows the language in
            // use. Hidden buttons are passed over, and the first visible match wins.
            if (button->text() == uiText(key) && button->isVisible()) {
                return button;
            }
        }
        return nullptr;
    }
};

// The record button reaches the voice bar with the holders' microphone; sending is the
// conversation tests' part (the chat engine over the stand-in).
TEST_F(VoiceRecordingEndToEndTest, TheRecordButtonRecordsFromTheHoldersMicrophoneAndCancelGoesBack) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppWindow& window = signIn(service);
    const ConversationEntity conversation = storeConversationWithBob(service);
    NavigatorUtils::push(window.navigator(), routes::kConversationScreen,
                         NavigatorUtils::conversationArguments(conversation, {}));
    ConversationScreen* screen = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            screen = window.findChild<ConversationScreen*>();
            return screen != nullptr && screen->bottomBar()->isVisible() &&
                   screen->bottomBar()->textBar()->recordButton()->isVisible();
        },
        std::chrono::seconds(20)));
    test::clickAt(screen->bottomBar()->textBar()->recordButton());
    // The state of the controls is part of the wait, so the test goes on only when the bar shows
    // itself as recording and not merely when the recorder has begun to count.
    ASSERT_TRUE(test::waitUntil([&] {
        return screen->voiceBar() != nullptr &&
               screen->voiceBar()->viewState().recorder().state().recorded >= 300ms &&
               screen->voiceBar()->viewState().controls() == PlaybackControlsState::recording;
    }));
    // Shows that samples from the replayed clip arrived and not just that time passed. At the 300
    // ms mark, more than 10 points means roughly one point every 30 ms or faster.
    EXPECT_GT(screen->voiceBar()->viewState().recorder().state().waveform.size(), 10);
    test::clickAt(screen->voiceBar()->cancelButton());
    // Cancelling has two visible effects, the voice bar gone and the composer back, and both must
    // hold in the same poll before the database is read.
    ASSERT_TRUE(
        test::waitUntil([&] { return screen->voiceBar() == nullptr && screen->bottomBar()->isVisible(); }));
    EXPECT_TRUE(test::await(ChatRepository::getAllMessagesByConversationUuid(conversation.uuid)).empty());
}

// The options menu repeats a voice message as the list shows it: its length, not the
// placeholder of a file never loaded.
TEST_F(VoiceRecordingEndToEndTest, TheOptionsMenuOfASentVoiceMessageShowsItsLength) {
    // The tests that carry a message through the chat engine set caSigned; those that stay within
    // the client or only use the file upload keep the default settings.
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppWindow& window = signIn(service);
    const ConversationEntity conversation = storeConversationWithBob(service);
    ConversationScreen* screen = openConversation(conversation);
    ASSERT_NE(screen, nullptr);
    ASSERT_NO_FATAL_FAILURE(recordAndSend(*screen));
    ConversationContent* content = screen->content();
    ConversationListView* list = content->listView();
    QString uuid;
    ChatMessageVoice* listed = nullptr;
    // Two things are awaited in turn: first a stored message of this conversation that has a media
    // file and was sent, then the voice player the list made for it. Until the first is found uuid
    // stays empty and the player is not looked up.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            for (const ChatMessageEntity& m : storedMessages()) {
                // A message that failed to send offers no options.
                if (m.conversationUuid == conversation.uuid && m.mediaFileId &&
                    m.status == ChatMessageStatus::sent) {
                    uuid = m.uuid;
                }
            }
            // Makes the list lay out its rows now. The voice is looked up right after, and a row
            // that has not been laid out yet may have none.
            list->layoutNow();
            listed = uuid.isEmpty() ? nullptr : list->voices()->find(uuid);
            return listed != nullptr && listed->player().state().status == AudioPlayerStatus::stopped;
        },
        std::chrono::seconds(30)));
    // Kept as the reference for the menu. The check below rules out the placeholder first;
    // otherwise list and menu could both show the placeholder and the final comparison would still
    // pass.
    const QString length = listed->look().timeText();
    ASSERT_NE(length, uiText(QStringLiteral("label.conversation.voice_message.initial_time")));

    const int row = content->model()->rowOf(uuid);
    const std::shared_ptr<const MessageBubbleLayout> layout = list->bubbleDelegate()->layoutAt(row);
    ASSERT_TRUE(layout);
    // The layout's rectangles are relative to the row, so the row's top-left corner in the
    // viewport is added. The point lies 20 px left of and 4 px above the voice area's lower right
    // corner. With a row at (0, 300) and that corner at (400, 60), the press lands at (380, 356).
    const QPoint at = list->visualRect(content->model()->index(row)).topLeft() +
                      layout->voiceRect().bottomRight().toPoint() - QPoint(20, 4);
    // The press goes to the native window, so the viewport point is first mapped to window
    // coordinates. It then takes the same way through the window as a real right click.
    QTest::mouseClick(window.windowHandle(), Qt::RightButton, {}, list->viewport()->mapTo(&window, at));
    ChatMessageOptionsModal* options = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        // The modal may not be there yet, or another route may cover the window. Both cases leave
        // options null and the poll continues.
        const RoutePtr shown = window.navigator().coveringTop();
        options = shown ? qobject_cast<ChatMessageOptionsModal*>(shown->content()) : nullptr;
        return options != nullptr;
    }));
    // Lets pending layout and paint events run, so that the menu's copy of the bubble is complete
    // before its voice look is read.
    test::drainEvents();
    const std::optional<ChatMessageVoiceLook> shown = options->messageView()->voiceLook();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->timeText(), length);
    // Takes one picture in each theme for people to look at; nothing is asserted on the images.
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(b);
        test::drainEvents();
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        window.grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                                         .filePath(b == Brightness::light
                                                       ? QStringLiteral("message_options_voice_light.png")
                                                       : QStringLiteral("message_options_voice_dark.png")));
    }
    // The theme is one instance shared by the whole process, so it is put back to light for the
    // tests that run after this one.
    AppTheme::instance().setBrightness(Brightness::light);
}

// Follows one recording from the button to the other side: recorded and sent by Alice's window,
// found in her database as accepted, then found as a decrypted file with Bob, who runs as a
// process of his own.
TEST_F(VoiceRecordingEndToEndTest, ARecordedVoiceIsSentAndReachesBobsEngine) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    test::EnginePeerProcess bob(service, QStringLiteral("bob"));
    // Bob is up before Alice sends anything, so a slow start of his process shows here and not as
    // a message that seems lost.
    ASSERT_TRUE(bob.ready());
    signIn(service);
    const ConversationEntity conversation = storeConversationWithBob(service);
    ConversationScreen* screen = openConversation(conversation);
    ASSERT_NE(screen, nullptr);
    ASSERT_NO_FATAL_FAILURE(recordAndSend(*screen));
    ASSERT_TRUE(
        test::waitUntil([&] { return screen->voiceBar() == nullptr && screen->bottomBar()->isVisible(); },
                        std::chrono::seconds(30)));
    // Alice's message carries the converted file and the server took it.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            for (const ChatMessageEntity& m : storedMessages()) {
                // Bob is running, so the status can move on from sent to delivered or read between
                // two polls. Accepting sent alone could miss the moment and then wait until the
                // timeout.
                if (m.conversationUuid == conversation.uuid && m.mediaFileId &&
                    (m.status == ChatMessageStatus::sent || m.status == ChatMessageStatus::delivered ||
                     m.status == ChatMessageStatus::read)) {
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(60)));
    // Bob's engine has the voice, downloaded and decrypted: an AAC clip of the recorded time.
    Json media;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Asks Bob's process again at each poll. The size is tested before files[0] is read,
            // and the entry counts only once it has a decrypted file, so a download still under
            // way keeps the wait going.
            media = bob.media();
            const Json files = media.value("files", Json::array());
            return files.size() == 1 && files[0].contains("decrypted");
        },
        std::chrono::seconds(90)))
        << media.dump();
    const QString decrypted = QString::fromStdString(media["files"][0].value("decrypted", ""));
    EXPECT_EQ(test::probe(decrypted, QStringLiteral("stream=codec_name")), QStringLiteral("aac"));
    // Output that is not a number turns into 0 here, so a file the probe cannot read fails this
    // check as well as one that is too short.
    EXPECT_GT(test::probe(decrypted, QStringLiteral("format=duration")).toDouble(), 1.3) << media.dump();
    const Json dump = bob.dump();
    // Exactly one message: a voice that was delivered twice would fail here even if its file is
    // right.
    ASSERT_EQ(dump.value("messages", Json::array()).size(), 1u) << dump.dump();
    EXPECT_EQ(dump["messages"][0].value("sender", qint64{0}), test::alice().id);
}

TEST_F(VoiceRecordingEndToEndTest, AnAudioFileFromBobOpensInTheFilesPlayerFromItsRow) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    QTemporaryDir sources;
    ASSERT_TRUE(sources.isValid());
    // The file's name is part of the test: it travels with the message and is expected again as
    // the player's title.
    const QString tone = sources.filePath(QStringLiteral("handover.m4a"));
    ASSERT_TRUE(test::makeTone(tone, 3.0));
    AppWindow& window = signIn(service);
    test::EnginePeerProcess bob(service, QStringLiteral("bob"));
    ASSERT_TRUE(bob.ready());
    // The peer's command is called send-picture but takes the path of any file; here it sends the
    // audio clip to Alice by her id.
    bob.send(QStringLiteral("send-picture %1 %2").arg(test::alice().id).arg(tone));
    const Json sent = bob.waitFor("sent", 0, std::chrono::seconds(90));
    ASSERT_EQ(sent.value("event", ""), "sent") << sent.dump();
    std::optional<ChatMessageEntity> received;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The conversation is not known beforehand, since it arrives together with Bob's
            // message. The message is therefore picked by sender and media file, and its
            // conversationUuid leads to the conversation to open.
            for (const ChatMessageEntity& m : storedMessages()) {
                if (m.senderOrvoId == test::bob().id && m.mediaFileId) {
                    received = m;
                }
            }
            return received.has_value();
        },
        std::chrono::seconds(60)))
        << m_log.filter(QRegularExpression(QStringLiteral("essage|rror|SIP|egist")))
               .join(QLatin1Char('\n'))
               .right(4000)
               .toStdString();
    const std::optional<ConversationEntity> conversation =
        test::await(ChatRepository::getConversationByUuid(received->conversationUuid));
    ASSERT_TRUE(conversation);
    ConversationScreen* screen = openConversation(*conversation);
    ASSERT_NE(screen, nullptr);
    ConversationContent* content = screen->content();
    ConversationListView* list = content->listView();
    std::shared_ptr<const MessageBubbleLayout> layout;
    // A row number below 0 means that the model has not loaded the message yet. A layout alone is
    // not enough either: the wait ends only when the layout has an attachment whose rectangle can
    // be pressed.
    ASSERT_TRUE(test::waitUntil([&] {
        const int row = content->model()->rowOf(received->uuid);
        list->layoutNow();
        layout = row >= 0 ? list->bubbleDelegate()->layoutAt(row) : nullptr;
        return layout && layout->attachment();
    }));
    const QRect rect = list->visualRect(content->model()->index(content->model()->rowOf(received->uuid)));
    // Row position plus the centre of the attachment inside the row gives a viewport point. With a
    // row at (0, 200) and the attachment's centre at (150, 40), the press lands at (150, 240).
    const QPoint at = rect.topLeft() + layout->attachmentRect().center().toPoint();
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, list->viewport()->mapTo(&window, at));
    // The preview fetches and decrypts the file, then shows the Files page's player, playing.
    FilesAudioPlayer* player = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const Route* top = window.navigator().top();
            auto* preview = top ? qobject_cast<ConversationAttachmentPreview*>(top->content()) : nullptr;
            // The preview can be on top before it has a viewer, so each step is tested for null
            // before the next. The player is taken only from inside that viewer, so one elsewhere
            // in the window cannot satisfy the wait.
            player =
                preview && preview->viewer() ? preview->viewer()->findChild<FilesAudioPlayer*>() : nullptr;
            return player != nullptr && player->isVisible() &&
                   player->player().state().status == AudioPlayerStatus::playing;
        },
        std::chrono::seconds(60)))
        << m_log.filter(QRegularExpression(QStringLiteral("ttachment|rror|udio")))
               .join(QLatin1Char('\n'))
               .toStdString();
    EXPECT_EQ(window.navigator().top()->settings.name, routes::kChatAttachmentOpened.name());
    EXPECT_EQ(player->frame()->titleLabel()->text(), QStringLiteral("handover.m4a"));
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(b);
        test::drainEvents();
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        window.grab().toImage().save(
            QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                .filePath(b == Brightness::light ? QStringLiteral("attachment_preview_audio_light.png")
                                                 : QStringLiteral("attachment_preview_audio_dark.png")));
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

// The Files page's audio route is a modal page over the page: it plays on opening, and its
// frame's close button (no tap beside it closes it) ends it and its playback.
TEST_F(VoiceRecordingEndToEndTest, TheFilesAudioRouteIsAModalPageThatPlaysAndClosesByItsButton) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppWindow& window = signIn(service);
    MediaFilesCubit& files = scopeOf(window)->mediaFiles();
    // The file manager is not there straight after sign-in, and createFile below is called through
    // it.
    ASSERT_TRUE(test::waitUntil([&] { return files.media() != nullptr; }));
    QTemporaryDir sources;
    ASSERT_TRUE(sources.isValid());
    const QString tone = sources.filePath(QStringLiteral("rounds.m4a"));
    ASSERT_TRUE(test::makeTone(tone, 3.0));
    const MediaFileEntity stored = test::await(files.media()->createFile(
        tone, QStringLiteral("rounds.m4a"), MediaFileType::audio, MediaFileStatus::normal, std::nullopt,
        std::nullopt, std::nullopt, false, false, false));
    ASSERT_TRUE(stored.id);
    Navigator& navigator = window.navigator();
    // The depth before the push is the mark for the end of the test: closing has to lead back to
    // exactly this depth.
    const int below = navigator.depth();
    // The route is given the stored file's id and not a path, which is why the file was put into
    // the store first and its id checked.
    NavigatorUtils::push(navigator, routes::kFilesAudioPlayer, {.mediaFile = *stored.id, .cloudFile = false});
    FilesAudioPlayer* player = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const Route* top = navigator.top();
            player = top && top->content() ? top->content()->findChild<FilesAudioPlayer*>() : nullptr;
            return player != nullptr && player->isVisible() &&
                   player->player().state().status == AudioPlayerStatus::playing;
        },
        std::chrono::seconds(30)));
    const Route* top = navigator.top();
    EXPECT_EQ(top->settings.name, QStringLiteral("FilesAudioPlayer"));
    EXPECT_EQ(top->kind, RouteKind::modalPage);
    EXPECT_FALSE(top->barrierDismissible);
    // A press on the dimmed area beside the page leaves it open.
    const QRect page(top->content()->mapTo(&window, QPoint(0, 0)), top->content()->size());
    // Only a page narrower than the window has something beside it. With its left edge at 200, the
    // press goes to x = 100 at the page's middle height. With a margin of 4 px or less the step is
    // skipped, as the press could hit the page or the window's edge.
    if (page.left() > 4) {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                          QPoint(page.left() / 2, page.center().y()));
        test::drainEvents();
        EXPECT_EQ(navigator.top(), top) << "no tap beside it closes it";
    }
    QWidget* close = player->frame()->routeCloseButton();
    ASSERT_NE(close, nullptr) << "the frame offers the way out";
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    window.grab().toImage().save(
        QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(QStringLiteral("files_audio_player_modal.png")));
    // This pointer turns null when the player is destroyed. The wait below can thus tell a player
    // that is really gone, and its playback with it, from one that is only hidden.
    QPointer<FilesAudioPlayer> shown(player);
    test::clickAt(close);
    EXPECT_TRUE(test::waitUntil([&] { return navigator.depth() == below && shown.isNull(); }));
}

// Files from Bob open from their rows in the Files page's view of their kind: a picture,
// a text file, a PDF; a document without a viewer and a file of no known kind show that
// page's placeholder, which opens them in another application, not a dead end.
TEST_F(VoiceRecordingEndToEndTest, FilesFromBobOpenInTheFilesPagesViewOfTheirKind) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    QTemporaryDir sources;
    ASSERT_TRUE(sources.isValid());
    const QString picture = sources.filePath(QStringLiteral("wound.png"));
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(picture));
    // Answers the full path. The file is closed when the lambda returns, so its content is on disk
    // before Bob's process is told to read it.
    const auto write = [&](const QString& name, const QByteArray& content) {
        QFile file(sources.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    };
    const QString pdf = sources.filePath(QStringLiteral("round.pdf"));
    {
        // The inner block ends the painter first and the writer after it, in reverse order of
        // declaration. The PDF is finished only then, so it must not be sent from inside the
        // block.
        QPdfWriter writer(pdf);
        QPainter painter(&writer);
        painter.drawText(100, 100, QStringLiteral("Ward round"));
    }
    // What each file opens in: the view, found inside the preview's viewer.
    using Finder = std::function<QWidget*(QWidget * viewer)>;
    // Pairs each path with a function that looks for the expected view and answers null while it
    // is missing. The received files are matched to these entries by file name, so two entries
    // must not share one.
    const std::vector<std::pair<QString, Finder>> files{
        {picture, [](QWidget* v) -> QWidget* { return v->findChild<FilesImagePreview*>(); }},
        {write(QStringLiteral("notes.txt"), "Bed 4: dressing changed\n"),
         [](QWidget* v) -> QWidget* { return v->findChild<FilesTextDocumentEditor*>(); }},
        {pdf,
         [](QWidget* v) -> QWidget* {
             auto* preview = v->findChild<FilesPreview*>();
             return preview ? preview->findChild<FilePreviewPdf*>() : nullptr;
         }},
        {write(QStringLiteral("referral.docx"), "PK\x03\x04 not really a document"),
         [](QWidget* v) -> QWidget* {
             // This placeholder and the next share an object name but sit in different views: the
             // document in FilesPreview, the unknown kind in FilesUnsupportedPreview. Searching
             // inside the right view keeps the two cases apart.
             auto* preview = v->findChild<FilesPreview*>();
             return preview ? preview->findChild<QWidget*>(QStringLiteral("openInOtherApp")) : nullptr;
         }},
        {write(QStringLiteral("monitor.qqq"), "\x01\x02 trace"),
         [](QWidget* v) -> QWidget* {
             auto* preview = v->findChild<FilesUnsupportedPreview*>();
             return preview ? preview->findChild<QWidget*>(QStringLiteral("openInOtherApp")) : nullptr;
         }},
    };
    AppWindow& window = signIn(service);
    test::EnginePeerProcess bob(service, QStringLiteral("bob"));
    ASSERT_TRUE(bob.ready());
    // The files go out one after another, each confirmed as sent before the next, so a failure
    // stops at the file that caused it.
    for (const auto& [path, finder] : files) {
        bob.send(QStringLiteral("send-picture %1 %2").arg(test::alice().id).arg(path));
        const Json sent = bob.waitFor("sent", 0, std::chrono::seconds(90));
        ASSERT_EQ(sent.value("event", ""), "sent") << sent.dump();
    }
    std::vector<ChatMessageEntity> received;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The query answers all messages each time, so the list is emptied first. Without
            // that, a second poll would count the first one's messages again and the size could
            // reach the expected number too early.
            received.clear();
            for (const ChatMessageEntity& m : storedMessages()) {
                if (m.senderOrvoId == test::bob().id && m.mediaFileId) {
                    received.push_back(m);
                }
            }
            return received.size() == files.size();
        },
        std::chrono::seconds(60)));
    // Works for any order of arrival, because what to expect is looked up from the file's name and
    // not from the position in the list.
    for (const ChatMessageEntity& message : received) {
        // Each file came in a conversation of its own.
        const std::optional<ConversationEntity> conversation =
            test::await(ChatRepository::getConversationByUuid(message.conversationUuid));
        ASSERT_TRUE(conversation);
        NavigatorUtils::push(window.navigator(), routes::kConversationScreen,
                             NavigatorUtils::conversationArguments(*conversation, {}));
        // The screen that lists this file's message.
        ConversationScreen* screen = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            screen = nullptr;
            // Screens of earlier rounds stay on the stack, so the first one found could belong to
            // another conversation. The right one is both visible and has this message in its
            // model.
            for (ConversationScreen* shown : window.findChildren<ConversationScreen*>()) {
                if (shown->isVisible() && shown->content()->model()->rowOf(message.uuid) >= 0) {
                    screen = shown;
                }
            }
            return screen != nullptr;
        }));
        ConversationContent* content = screen->content();
        ConversationListView* list = content->listView();
        const std::optional<MediaFileEntity> file =
            test::await(MediaFilesRepository::findById(*message.mediaFileId));
        ASSERT_TRUE(file);
        // Compares bare file names, since the stored row has no knowledge of the temporary folder
        // the file came from.
        const auto expected = std::find_if(files.begin(), files.end(), [&](const auto& entry) {
            return QFileInfo(entry.first).fileName() == file->fileName;
        });
        ASSERT_NE(expected, files.end()) << file->fileName.toStdString();
        std::shared_ptr<const MessageBubbleLayout> layout;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                const int row = content->model()->rowOf(message.uuid);
                list->layoutNow();
                layout = row >= 0 ? list->bubbleDelegate()->layoutAt(row) : nullptr;
                return layout && layout->attachment();
            },
            std::chrono::seconds(20)))
            << file->fileName.toStdString() << " row " << content->model()->rowOf(message.uuid) << " of "
            << content->model()->rowCount() << " layout " << (layout != nullptr);
        // Scrolling comes before visualRect is read, because that rectangle is relative to the
        // viewport and moves with the scroll position. A rectangle taken earlier would send the
        // press to the wrong place.
        list->scrollTo(content->model()->index(content->model()->rowOf(message.uuid)));
        list->layoutNow();
        const QRect rect = list->visualRect(content->model()->index(content->model()->rowOf(message.uuid)));
        const QPoint at = rect.topLeft() + layout->attachmentRect().center().toPoint();
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, list->viewport()->mapTo(&window, at));
        ConversationAttachmentPreview* preview = nullptr;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                const Route* top = window.navigator().top();
                preview = top ? qobject_cast<ConversationAttachmentPreview*>(top->content()) : nullptr;
                // The finder runs only once a viewer exists. A view that is built but not shown
                // yet does not count, so the picture below is taken of something visible.
                QWidget* view = preview && preview->viewer() ? expected->second(preview->viewer()) : nullptr;
                return view != nullptr && view->isVisible();
            },
            std::chrono::seconds(60)))
            << file->fileName.toStdString();
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        window.grab().toImage().save(
            QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                .filePath(
                    QStringLiteral("attachment_preview_%1.png").arg(QFileInfo(file->fileName).suffix())));
        // The file's name once, in the viewer's own header, with the preview's close beside it.
        int names = 0;
        for (const QLabel* label : preview->findChildren<QLabel*>()) {
            QString text = label->text();
            // Removes the Unicode isolate marks (U+2068 and U+2069) that can surround a name to
            // keep its text direction apart. With them left in, a label showing the right name
            // would not compare equal.
            text.remove(QChar(0x2068)).remove(QChar(0x2069));
            // Adds 1 for a visible label with exactly this name and 0 otherwise. The total must be
            // 1: 0 means that no header names the file, 2 that the preview and its viewer both do.
            names += label->isVisible() && text == file->fileName;
        }
        EXPECT_EQ(names, 1) << file->fileName.toStdString();
        QWidget* close = preview->viewerCloseButton();
        ASSERT_NE(close, nullptr) << file->fileName.toStdString();
        ASSERT_TRUE(close->isVisible()) << file->fileName.toStdString();
        EXPECT_TRUE(preview->viewer()->isAncestorOf(close)) << file->fileName.toStdString();
        test::clickAt(close);
        // The next round pushes onto whatever is on top, so the preview must be gone first. The
        // conversation stays beneath and is covered by the next one.
        ASSERT_TRUE(test::waitUntil(
            [&] { return window.navigator().top()->settings.name != routes::kChatAttachmentOpened.name(); }));
    }
}

// Records from the Files page's add button, pauses, saves under the name "Handover" with
// the save dialog's cloud switch pressed when `upload` asks for it, and waits for the file.
FilesAudioRecord* VoiceRecordingEndToEndTest::openFilesRecorder(AppWindow& window) {
    // Returns a pointer, so the ASSERT macros cannot be used here. A step that runs out of time
    // answers null instead, and the callers turn that into a fatal failure.
    MediaFilesCubit& files = scopeOf(window)->mediaFiles();
    EXPECT_TRUE(test::waitUntil([&] { return files.media() != nullptr; }));
    Home* home = scopeOf(window)->home();
    test::clickAt(home->rail()->button(AppMenuPrimary::files));
    FilesList* page = nullptr;
    if (!test::waitUntil([&] {
            page = home->findChild<FilesList*>();
            return page != nullptr && page->isVisible() && page->addButton()->isVisible();
        })) {
        return nullptr;
    }
    test::clickAt(page->addButton());
    QAbstractButton* audio = nullptr;
    if (!test::waitUntil([&] {
            // Assigns and tests in one go: the menu's buttons are searched again at each poll
            // until the audio option is visible, and the one found is kept for the press.
            return (audio = topButton(QStringLiteral("label.files.new_file.option.audio"))) != nullptr;
        })) {
        return nullptr;
    }
    test::clickAt(audio);
    FilesAudioRecord* recorder = nullptr;
    if (!test::waitUntil([&] {
            const Route* top = window.navigator().top();
            recorder = top ? qobject_cast<FilesAudioRecord*>(top->content()) : nullptr;
            return recorder != nullptr && recorder->viewState().recorder().state().recorded >= 1200ms;
        })) {
        return nullptr;
    }
    EXPECT_EQ(window.navigator().top()->settings.name, QStringLiteral("FilesAudioRecord"));
    return recorder;
}

void VoiceRecordingEndToEndTest::recordAndSave(AppWindow& window, bool upload) {
    MediaFilesCubit& files = scopeOf(window)->mediaFiles();
    FilesAudioRecord* recorder = openFilesRecorder(window);
    ASSERT_NE(recorder, nullptr);
    // Save is offered once the recording is paused; saving stops it.
    PlaybackButton* pause = nullptr;
    // The button is looked up by its label at each poll, since the controls change with the
    // recorder's state and pause may not be offered at once.
    ASSERT_TRUE(test::waitUntil([&] {
        pause = recorder->controls()->button(QStringLiteral("label.player_action_pause"));
        return pause != nullptr && pause->isVisible();
    }));
    test::clickAt(pause);
    ASSERT_TRUE(test::waitUntil([&] { return recorder->saveButton()->isEnabled(); }));
    test::clickAt(recorder->saveButton());
    AlertDialog* dialog = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const Route* top = window.navigator().top();
            dialog = top ? qobject_cast<AlertDialog*>(top->content()) : nullptr;
            // Any alert dialog could be on top; the text field marks the one that asks for a name.
            return dialog != nullptr && dialog->findChild<OrvoTextField*>() != nullptr;
        },
        std::chrono::seconds(30)))
        << m_log.filter(QRegularExpression(QStringLiteral("Record|record|ending|rror|Route|route|Save|save")))
               .join(QLatin1Char('\n'))
               .toStdString();
    auto* field = dialog->findChild<OrvoTextField*>();
    test::clickAt(field);
    // Selects what the field already holds, so that typing replaces it. Otherwise a suggested name
    // would stay in front of or behind "Handover" and the search below would not find the file.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("Handover"));
    auto* cloud = dialog->findChild<LabeledSwitcher*>();
    ASSERT_NE(cloud, nullptr);
    // The switch has to start in the off position, because the press below toggles it: one press
    // on a switch already on would turn the upload off.
    ASSERT_FALSE(cloud->value()) << "the automatic upload setting is off";
    if (upload) {
        test::clickAt(cloud->switchButton());
        ASSERT_TRUE(cloud->value());
    }
    // Takes the last button as the one that saves, so the order of the dialog's buttons matters to
    // this helper.
    test::clickAt(dialog->buttons().last());
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Looks in the state the Files page is fed from. The typed name gets the converted
            // file's extension, so "Handover" is found as "Handover.m4a", and it must be listed as
            // audio.
            for (const MediaFileEntity& file : files.state().mediaFiles) {
                if (file.fileName == QStringLiteral("Handover.m4a")) {
                    return file.mediaType == MediaFileType::audio;
                }
            }
            return false;
        },
        std::chrono::seconds(30)));
    // Depth 1 is the home page alone, so the dialog and the recorder's screen have both closed
    // after saving.
    EXPECT_TRUE(test::waitUntil([&] { return window.navigator().depth() == 1; }));
}

TEST_F(VoiceRecordingEndToEndTest, TheFilesPageRecordsAndSavesAnAudioFile) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppWindow& window = signIn(service);
    ASSERT_NO_FATAL_FAILURE(recordAndSave(window, false));
    EXPECT_TRUE(service.control(QStringLiteral("GET"), QStringLiteral("/__test/uploads"))["calls"].empty());
}

// The inactivity lock after Stop: unlocking closes the recorder's screen with its converted
// recording unsaved, and the recording leaves no file in the user's decrypted folder.
TEST_F(VoiceRecordingEndToEndTest, ARecordingTheLockClosesUnsavedLeavesNoFileBehind) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppWindow& window = signIn(service);
    SecurityHolders* security = scopeOf(window)->security();
    // Waits until the lockout is running after sign-in, so that the lock forced later meets it in
    // its normal working state.
    ASSERT_TRUE(test::waitUntil(
        [&] { return security->inAppLockout.state().status == InAppLockoutStatus::running; }));
    // A guarded pointer, because the lock is going to destroy this screen: it turns null then,
    // which is what the test waits for after the password.
    QPointer<FilesAudioRecord> recorder = openFilesRecorder(window);
    ASSERT_NE(recorder, nullptr);
    const QDir folder(scopeOf(window)->mediaFiles().media()->userDecryptedFilesPath());
    // Lists the folder anew at each call, so the same lambda serves for the check before the lock
    // and for the wait after it.
    const auto recordings = [&] {
        return folder.entryList({QStringLiteral("audio_record_*")}, QDir::Files | QDir::Hidden);
    };
    PlaybackButton* stop = recorder->controls()->button(QStringLiteral("label.player_action_stop_record"));
    ASSERT_NE(stop, nullptr);
    test::clickAt(stop);
    // Stop is followed by the conversion, which takes time. The controls reach this state when the
    // recording can be played back, and the file is looked for only then.
    ASSERT_TRUE(test::waitUntil(
        [&] { return recorder->viewState().controls() == PlaybackControlsState::playingStopped; },
        std::chrono::seconds(30)));
    // Proves that there is something to clean up. Without this check the test would also pass if
    // no file had ever been written to the folder.
    ASSERT_EQ(recordings().size(), 1) << "the converted recording waits to be saved";
    ASSERT_TRUE(recordings().first().endsWith(QStringLiteral(".m4a")));

    // Locks at once instead of letting the inactivity time run out.
    security->inAppLockout.forceLock();
    const auto topContent = [&]() -> QWidget* {
        const Route* top = window.navigator().top();
        return top ? top->content() : nullptr;
    };
    ASSERT_TRUE(test::waitUntil([&] { return qobject_cast<InAppLockoutDialog*>(topContent()) != nullptr; }));
    test::clickAt(qobject_cast<InAppLockoutDialog*>(topContent())->unlockButton());
    LockPassword* page = nullptr;
    ASSERT_TRUE(
        test::waitUntil([&] { return (page = qobject_cast<LockPassword*>(topContent())) != nullptr; }));
    // The press gives the field the keyboard focus. The keys below go to the window and not to the
    // field, so without it they would end up elsewhere.
    test::clickAt(page->passwordInput()->field());
    for (const QChar c : test::alice().password) {
        // Sends one key per character and goes through Latin-1, so the test account's password has
        // to stay within that range.
        QTest::keyClick(window.windowHandle(), c.toLatin1());
    }
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return recorder.isNull() && window.navigator().depth() == 1; }));
    // The file may be removed a little after the screen has gone, so the empty folder is awaited
    // and not read just once. The names still there are printed on failure.
    EXPECT_TRUE(test::waitUntil([&] { return recordings().isEmpty(); }))
        << recordings().join(QLatin1Char(' ')).toStdString();
}

// The save dialog's cloud switch sends the saved recording to the one cloud-store
// destination, and the stand-in takes it.
TEST_F(VoiceRecordingEndToEndTest, ARecordingSavedWithTheCloudSwitchOnReachesTheCloudStore) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/group"),
                    Json{{"orvo_id", 900001},
                         {"kind", "group"},
                         {"name", "Ward archive"},
                         {"pellary_account",
                          {{"orvo_id", kVoiceRecordingEndToEndCloudStore},
                           {"sip_uri", "sip:1090@orvo.test"},
                           {"email", "archive@orvo.test"},
                           {"manager", false}}}});
    AppWindow& window = signIn(service);
    const test::EngineAccount alice = test::alice();
    // The organisation's groups name the cloud-store account once the client has them.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
                    Json{{"user_id", alice.id},
                         {"notifications",
                          Json::array({Json{{"subject", "user"},
                                            {"data", {{"orvo_id", alice.id}, {"operation", "update"}}}}})}});
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The query can fail while the client is still loading. Such a failure counts as not
            // ready yet and the poll goes on; let out of the lambda, it would end the test.
            try {
                return test::await(activePellaryTargets()).size() == 1;
            } catch (...) {
                return false;
            }
        },
        30s));
    ASSERT_NO_FATAL_FAILURE(recordAndSave(window, true));

    const Json call = service.firstUploadCall();
    ASSERT_FALSE(call.is_null()) << "the stand-in took no upload";
    EXPECT_EQ(call.value("path", ""), "/files/pellary_upload");
    EXPECT_GT(call.value("file_bytes", 0), 0);
    const QString uploadUuid = QString::fromStdString(call.value("upload_uuid", ""));
    std::optional<MediaFileUploadEntity> stored;
    ASSERT_TRUE(test::waitUntil([&] {
        stored = test::await(MediaFilesRepository::findMediaFileUploadByUuid(uploadUuid));
        return stored && stored->status == MediaFileUploadStatus::uploadedToCloud;
    }));
    // The recipient must be the account seeded at the start, 1090, and not the group that owns it,
    // 900001.
    EXPECT_EQ(stored->pellaryOrvoId, kVoiceRecordingEndToEndCloudStore);
}

} // namespace
} // namespace orvo
