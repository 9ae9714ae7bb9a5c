// Attaching files to the composer through the conversation screen in a real window: the
// attachment menu pressed at its controls' positions, the size limit, files that cannot
// be read, and a stored file picked through the files list's route. The file-open dialog
// is the platform edge: a picker that answers a prepared path.
#include "app/window_input.h"
#include "auth/in_app_lockout_cubit.h"
#include "auth/security_settings_cubit.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/media_files_repository.h"
#include "engine/chat_manager.h"
#include "engine/media/media_file_manager.h"
#include "features/app_services/app_routes.h"
#include "features/app_services/in_app_modal_provider.h"
#include "features/app_services/navigator_utils.h"
#include "features/chat_list/chats_provider.h"
#include "features/conversation/chat_room_input_cubit.h"
#include "features/conversation/conversation_attachment_state_mixin.h"
#include "features/conversation/conversation_fixture.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/conversation_stores.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/composer_text_bar.h"
#include "features/conversation/widgets/conversation_selection_bar.h"
#include "features/conversation/widgets/conversation_share_media_file.h"
#include "foundation/env/app_env.h"
#include "foundation/i18n/translations.h"
#include "foundation/platform/window_focus_service.h"
#include "support/engine_peer_process.h"
#include "support/silent_failures.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/input/orvo_text_field.h"
#include "ui/navigation/navigator.h"
#include "ui/sheets/action_sheet.h"
#include "ui/sheets/choice_sheets.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/color_extension.h"
#include "ui/widgets/interaction.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;
using test::waitUntil;

// Built through the service's Manual constructor with a fixed true. No test in this suite changes
// it afterwards, so the focus state given to the screen does not follow the real window.
class StillFocus : public WindowFocusService {
public:
    StillFocus()
        : WindowFocusService(Manual{}, true) {}
};

// Holds one window with its navigator and the stores the conversation screen is built from. A test
// first prepares what the screen must find when it loads (messages, stored files, a replaced
// `media`), then calls open(). `picked` can be set later, because the picker reads it on each
// call.
class AttachmentComposerTest : public test::ConversationTest {
protected:
    // The base fixture comes first, since the engine and Bob's conversation are made on top of it.
    // The window and navigator follow, but no screen exists until open(), so input() and bar()
    // must not be used before that.
    void SetUp() override {
        test::ConversationTest::SetUp();
        // A function-local static is initialised once per process, so the fonts are loaded for the
        // first test only and stay loaded for the rest.
        static const bool fontsLoaded = [] {
            AppTheme::loadFonts();
            return true;
        }();
        (void)fontsLoaded;
        lockout.activate();
        startEngine();
        conversation = bobConversation();
        window = std::make_unique<QWidget>();
        // The window is the parent and deletes the stack, so `pages` is only borrowed. The
        // navigator works on both, which is why TearDown resets it before the window.
        pages = new QStackedWidget(window.get());
        window->resize(900, 700);
        pages->resize(900, 700);
        navigator = std::make_unique<Navigator>(window.get(), pages);
        // Registers this test's navigator outside the fixture. TearDown must take it back while
        // the object is still alive, or a later test could reach a destroyed navigator.
        InAppModalProvider::remember(*navigator);
    }

    // Takes things down in dependency order: registrations that point at this fixture, the
    // navigator, the window, then the base fixture. The unbind runs for every test, though just
    // one of them binds the files list.
    void TearDown() override {
        NavigatorUtils::unbind(routes::kFilesList, this);
        InAppModalProvider::forget(*navigator);
        navigator.reset();
        window.reset();
        // The provider lived in a page of the navigator and window that are now gone, so the
        // borrowed pointer is cleared and never deleted here.
        provider = nullptr;
        // Awaited before the base teardown, so that work of the chats provider can finish while
        // the base fixture's services are still up.
        await(chats.settle());
        test::ConversationTest::TearDown();
    }

    // Pushes a conversation screen for Bob's conversation and returns it once the window is active
    // and the room has settled. The returned reference is valid only as long as the screen's route
    // stays in the navigator.
    ConversationScreen& open() {
        ConversationDependencies deps{chats, sounds, userSettings, focus, lockout, *navigator};
        // The store is handed over here, so a test that replaces `media` has to do so before
        // calling open().
        connectConversationStores(deps, media);
        // Captures the fixture and not a value: each call counts itself and answers whatever
        // `picked` holds at that moment. One test can therefore attach two different files in a
        // row, and an empty `picked` answers that no file was chosen.
        deps.pickLocalFile = [this](Navigator&) -> QCoro::Task<std::optional<QString>> {
            ++picks;
            co_return picked;
        };
        // Passed to the navigator as the route's page, and kept here as a borrowed pointer for the
        // helpers. A test that removes the route has to clear it.
        provider = new ConversationProvider(OpenedConversation{conversation, {}, {}, false}, user, deps);
        navigator->push(RouteSettings{QStringLiteral("ConversationScreen"), std::nullopt}, provider);
        window->show();
        window->activateWindow();
        // The tests below send keys and check hasFocus(), which is only true for a widget in the
        // active window.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        EXPECT_TRUE(waitUntil([&] { return settled(provider->room()); }));
        test::drainEvents();
        return *provider->screen();
    }

    // Like bar(), this dereferences `provider`, so it is valid only after open() and not after a
    // test has cleared the pointer.
    ChatRoomInputCubit& input() const { return provider->input(); }
    ConversationBottomBar& bar() const { return *provider->screen()->bottomBar(); }

    // Looks at the top route only. A null answer means that no sheet is on top, which the tests
    // use as the sign that the menu has closed.
    ActionSheet* sheet() const {
        const Route* top = navigator->top();
        return top ? qobject_cast<ActionSheet*>(top->content()) : nullptr;
    }
    // Searches the whole route list and not just its top, so an alert that lies under another
    // route is found as well. With several alerts, the first in the list is returned.
    AlertDialog* alert() const {
        for (const RoutePtr& route : navigator->routes()) {
            if (auto* dialog = qobject_cast<AlertDialog*>(route->content())) {
                return dialog;
            }
        }
        return nullptr;
    }

    // Presses the attach button and, in the menu, the row of `key`.
    void chooseFromMenu(const char* key) {
        // The assertions in this helper end only the helper, not the calling test. After a failure
        // here the test runs on to its own wait for the result of the choice.
        test::clickAt(bar().textBar()->attachButton());
        ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr; }));
        test::drainEvents();
        for (QPushButton* row : sheet()->rows()) {
            // Rows are recognised by their translated accessible name, so the lookup depends
            // neither on their order nor on the language.
            if (row->accessibleName() == uiText(QString::fromLatin1(key))) {
                test::clickAt(row);
                // Leaves the loop at once, since the press can close the sheet that owns the
                // remaining rows.
                return;
            }
        }
        FAIL() << "no row " << key;
    }

    // Creates a file of exactly `size` bytes among the sources. Nine header bytes are written,
    // then resize() pads or cuts: 10 leaves one padding byte, and 31457280 needs no buffer of that
    // size. A size below 9 would cut the header.
    QString fileOfSize(const QString& name, qint64 size) {
        const QString path = sources.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
        EXPECT_TRUE(file.resize(size));
        return path;
    }

    ConversationEntity conversation;
    ChatsProvider chats;
    SecuritySettingsCubit security;
    // Takes `security` in its initialiser, so it has to be declared after it.
    InAppLockoutCubit lockout{security};
    StillFocus focus;
    QTemporaryDir folder;
    QTemporaryDir sources;
    // The initialiser reads folder.path(), so `folder` must stay declared above this member. Being
    // a shared pointer, it can be replaced by a test before open().
    std::shared_ptr<MediaFileManager> media = std::make_shared<MediaFileManager>(folder.path());
    std::unique_ptr<QWidget> window;
    QStackedWidget* pages = nullptr;
    std::unique_ptr<Navigator> navigator;
    ConversationProvider* provider = nullptr;
    std::optional<QString> picked;
    // Counts the picker's calls, so a test can show that the file dialog was not asked for at all.
    int picks = 0;
};

TEST_F(AttachmentComposerTest, TheMenuListsTheCameraTheStoredFilesAndTheFileBrowserInThatOrder) {
    open();
    test::clickAt(bar().textBar()->attachButton());
    ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr; }));
    // Checks that the sheet on top is the attachment sheet, as sheet() accepts any action sheet.
    EXPECT_EQ(navigator->top()->nameOrEmpty(), AddAttachmentSheet::kRoute.name());
    QStringList names;
    for (QPushButton* row : sheet()->rows()) {
        names << row->accessibleName();
    }
    EXPECT_EQ(names,
              (QStringList{uiText(QStringLiteral("cta.camera")), uiText(QStringLiteral("cta.orvo_files")),
                           uiText(QStringLiteral("cta.files"))}));
    for (QPushButton* row : sheet()->rows()) {
        const auto* title = row->findChild<QLabel*>(QStringLiteral("sheetRowTitle"));
        const auto* subtitle = row->findChild<QLabel*>(QStringLiteral("sheetRowSubtitle"));
        ASSERT_TRUE(title != nullptr && subtitle != nullptr);
        // Fonts keep letter spacing in 64ths of a pixel.
        EXPECT_NEAR(title->font().letterSpacing(), -0.48, 1.0 / 64) << "the title's tighter spacing";
        // -0.31 is -19.84 sixty-fourths. Kept as -20/64 it reads -0.3125, as -19/64 it reads
        // -0.2969, and both lie within the tolerance of 1/64, about 0.0156.
        EXPECT_NEAR(subtitle->font().letterSpacing(), -0.31, 1.0 / 64) << "and the subtitle's";
        // The subtitle is drawn in the theme's small-title colour (black here), not a grey.
        const QImage drawn = const_cast<QLabel*>(subtitle)->grab().toImage();
        // Starts at white and keeps the darkest opaque pixel. Pixels that are not fully opaque are
        // skipped, because a transparent one can read as black and would pass the check without
        // any text being drawn. If no pixel is opaque, the value stays 255 and the check fails.
        int darkest = 255;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb pixel = drawn.pixel(x, y);
                if (qAlpha(pixel) == 255) {
                    darkest = std::min(darkest, qGray(pixel));
                }
            }
        }
        EXPECT_EQ(currentTheme().toolkitText.titleSmall.color, QColor(Qt::black));
        // The limit is 48 of 255: the core of a black stroke falls below it even with smoothed
        // edges, while text in a middle grey does not.
        EXPECT_LT(darkest, 0x30) << subtitle->text().toStdString();
    }
    // Cancelling has to leave everything untouched: the picker was not called and no file is
    // attached.
    test::clickAt(sheet()->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return sheet() == nullptr; }));
    EXPECT_EQ(picks, 0);
    EXPECT_FALSE(input().state().shareMediaFile);
}

TEST_F(AttachmentComposerTest, APictureSentFromTheComposerReachesBobsOwnEngineWithItsThumbnailNameAndSize) {
    test::LogCapture log;
    // Bob runs as a process of his own against the same service and must be ready before anything
    // is sent. What is read from him later is therefore what his engine received, and not Alice's
    // state seen twice.
    test::EnginePeerProcess bob(*service, QStringLiteral("bob"));
    ASSERT_TRUE(bob.ready());
    // The composer's store is the signed-in user's, as in the client: the engine sends from it.
    media = std::make_shared<MediaFileManager>(AppEnv::supportDir() + QStringLiteral("/1001"));
    // Comes after the replacement of `media`, since open() passes the store on to the screen.
    open();
    QImage picture(800, 600, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // Gives a picture with changing colours instead of one flat area. The pixel at (300,
            // 10), for example, becomes red 44, green 10 and blue 54, as the values wrap at 256.
            picture.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
        }
    }
    // The space in the name is deliberate test data: the name has to reach Bob unchanged.
    const QString path = sources.filePath(QStringLiteral("ward round.jpg"));
    ASSERT_TRUE(picture.save(path, "JPEG", 90));
    picked = path;
    chooseFromMenu("cta.files");
    ASSERT_TRUE(
        waitUntil([&] { return input().state().shareMediaFile.has_value(); }, std::chrono::seconds(20)));
    // The bar follows the state on a later turn, so an attached file does not yet mean that the
    // send button can be pressed.
    ASSERT_TRUE(waitUntil([&] { return bar().textBar()->sendButton()->isVisible(); }));
    test::clickAt(bar().textBar()->sendButton());
    // Alice's copy goes out and comes back delivered.
    const auto ownStatus = [&]() -> std::optional<ChatMessageStatus> {
        // Reads the database anew on each call and gives the status of the first message that has
        // a file. While no such message is stored the answer is empty, which compares unequal to
        // `delivered` and keeps the wait going.
        for (const ChatMessageEntity& m :
             await(ChatRepository::getAllMessagesByConversationUuid(conversation.uuid))) {
            if (m.mediaFileId) {
                return m.status;
            }
        }
        return std::nullopt;
    };
    // The long limit covers the whole way through the engine, the service and Bob's process. On a
    // timeout the last status and the final 3000 characters of the log are printed, to show where
    // it stopped.
    ASSERT_TRUE(
        waitUntil([&] { return ownStatus() == ChatMessageStatus::delivered; }, std::chrono::seconds(90)))
        << (ownStatus() ? toName(*ownStatus()).toStdString() : std::string("not stored")) << "\n"
        << log.records().join(QLatin1Char('\n')).right(3000).toStdString();

    const Json received = bob.waitFor("message", 0, std::chrono::seconds(30));
    // value() with a default turns an absent key into a mismatch instead of an exception. The
    // assertion stops the test here, because the lines below rely on this being a real message.
    ASSERT_EQ(received.value("event", ""), "message") << received.dump();
    EXPECT_GT(received.value("media", 0), 0) << "the message carries its file";
    // Alice's own copy was stored as an attachment with the high thumbnail.
    const std::optional<ChatMessageEntity> sent =
        await(ChatRepository::getMessageByUuid(QString::fromStdString(received.value("uuid", ""))));
    // The lookup used the uuid that Bob reported, so finding a row in Alice's store also shows
    // that both sides know the message by the same uuid.
    ASSERT_TRUE(sent && sent->mediaFileId);
    const std::optional<MediaFileEntity> own = await(MediaFilesRepository::findById(*sent->mediaFileId));
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->isAttachment);
    EXPECT_TRUE(own->thumbnailHigh && !own->thumbnailHigh->isEmpty());
    EXPECT_FALSE(input().state().shareMediaFile) << "the composer let go of the file";

    // Bob's engine opens it: the picture's name, its bytes and its thumbnails.
    const Json files = bob.media()["files"];
    // Must stop the test on any other count, since front() on an empty array is undefined.
    ASSERT_EQ(files.size(), 1u) << files.dump();
    const Json& file = files.front();
    ASSERT_FALSE(file.contains("error")) << file.dump();
    EXPECT_EQ(file.value("name", ""), "ward round.jpg");
    // Compared with the JPEG on disk, so the picture has to arrive at the size of its source file.
    EXPECT_EQ(file.value("plain_size", 0), QFileInfo(path).size());
    EXPECT_EQ(file.value("mime", ""), "image/jpeg");
    EXPECT_GT(file.value("thumbnail", 0), 0);
    EXPECT_GT(file.value("thumbnail_high", 0), 0);
}

struct SizeCase {
    // Becomes the last part of the test's name, so it may hold only characters that GoogleTest
    // accepts there and must differ between the cases.
    const char* name;
    qint64 size;
    // Selects which half of the test runs: the attached file or the size alert.
    bool attached;
};

class AttachmentSizeTest : public AttachmentComposerTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(AttachmentSizeTest, FilesBelowTwentyMebibytesAttachAndLargerOnesShowTheSizeAlert) {
    open();
    // Set after open(), which works because the picker reads `picked` only when the menu row is
    // pressed.
    picked = fileOfSize(QStringLiteral("scan.pdf"), GetParam().size);
    chooseFromMenu("cta.files");
    if (GetParam().attached) {
        ASSERT_TRUE(
            waitUntil([&] { return input().state().shareMediaFile.has_value(); }, std::chrono::seconds(20)));
        const MediaFileEntity& file = *input().state().shareMediaFile;
        EXPECT_EQ(file.size, GetParam().size);
        EXPECT_FALSE(file.id) << "a temporary attachment is not stored";
        // The canonical form resolves symbolic links, so the comparison also holds when the
        // temporary folder is reached through one.
        EXPECT_TRUE(file.decryptedFilePath->startsWith(
            QFileInfo(media->userDecryptedFilesPath()).canonicalFilePath()));
        // The bar shows the holder's state on a later turn.
        EXPECT_TRUE(waitUntil([&] {
            const QWidget* strip = bar().shareFileStrip();
            return strip != nullptr && strip->isVisible();
        }));
        EXPECT_EQ(alert(), nullptr);
        // The text field gets the focus once the file is attached.
        EXPECT_TRUE(waitUntil([&] { return bar().textBar()->field()->hasFocus(); }));
    } else {
        // The alert has to name the size of the refused file and not the limit. For 31457280 bytes
        // an English locale formats this as 30.00 MiB.
        ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
        EXPECT_TRUE(alert()->messageLabel()->text().contains(QLocale().formattedDataSize(GetParam().size)))
            << alert()->messageLabel()->text().toStdString();
        EXPECT_EQ(alert()->titleLabel()->text(),
                  uiText(QStringLiteral("message.file.size_is_too_big.title")));
        // A refused file must leave nothing behind: no attachment, no busy flag that would block
        // the composer, and no copy in the folder of decrypted files.
        EXPECT_FALSE(input().state().shareMediaFile);
        EXPECT_FALSE(input().state().inputProcessing);
        EXPECT_EQ(QDir(media->userDecryptedFilesPath()).entryList(QDir::Files), QStringList());
        // Once the alert is closed, the text field has the focus.
        test::drainEvents();
        EXPECT_FALSE(bar().textBar()->field()->hasFocus()) << "the alert has it while it shows";
        ASSERT_FALSE(alert()->buttons().isEmpty());
        test::clickAt(alert()->buttons().front());
        ASSERT_TRUE(waitUntil([&] { return alert() == nullptr; }));
        // Waited for and not read at once, since the focus may return to the field only after the
        // alert's route has gone.
        EXPECT_TRUE(waitUntil([&] { return bar().textBar()->field()->hasFocus(); }));
    }
}

// The limit is 20 * 1024 * 1024 = 20971520 bytes and is itself refused: 20971519 is the largest
// size that attaches. The third case, 30 MiB, lies well above it.
INSTANTIATE_TEST_SUITE_P(Sizes, AttachmentSizeTest,
                         ::testing::Values(SizeCase{"OneByteBelow", 20971519, true},
                                           SizeCase{"ExactlyTheLimit", 20971520, false},
                                           SizeCase{"Larger", 31457280, false}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                             return std::string(info.param.name);
                         });

// The parameter is a name inside the `sources` folder, and the test joins it to the full path.
class AttachmentUnreadableTest : public AttachmentComposerTest,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(AttachmentUnreadableTest,
       APathThatIsNoReadableFileClearsTheBusyFlagShowsAnErrorAndKeepsTheAttachment) {
    open();
    // Prepares two of the three cases: a directory named "folder", and "broken", a link whose
    // target gone.txt is never created. For "missing.pdf" nothing is made, so that path does not
    // exist at all.
    QDir(sources.path()).mkdir(QStringLiteral("folder"));
    QFile::link(sources.filePath(QStringLiteral("gone.txt")), sources.filePath(QStringLiteral("broken")));
    // An earlier attachment stays.
    picked = fileOfSize(QStringLiteral("first.txt"), 10);
    chooseFromMenu("cta.files");
    ASSERT_TRUE(waitUntil([&] { return input().state().shareMediaFile.has_value(); }));
    // A copy and not a reference, so that the comparison at the end is made with the state from
    // before the failed attempt.
    const MediaFileEntity first = *input().state().shareMediaFile;

    picked = sources.filePath(QString::fromLatin1(GetParam()));
    chooseFromMenu("cta.files");
    const QString toast = uiText(QStringLiteral("message.file.unable_to_attach"));
    ASSERT_TRUE(waitUntil([&] {
        // The error is looked for as a visible label with exactly this text anywhere in the
        // window, so the test does not depend on which widget shows it.
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text() == toast) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_FALSE(input().state().inputProcessing);
    // Compares the whole entity, so an attachment that was dropped, replaced or altered by the
    // failed attempt would be noticed.
    EXPECT_EQ(input().state().shareMediaFile, first);
}

INSTANTIATE_TEST_SUITE_P(Paths, AttachmentUnreadableTest,
                         ::testing::Values("folder", "broken", "missing.pdf"));

// The size limit fails the send after the temporary attachment was stored; the next send
// uses that row instead of storing the file a second time.
TEST_F(AttachmentComposerTest, ASecondSendAfterTheSizeLimitFailureStoresTheFileOnce) {
    open();
    // 40000 bytes are far below the file size limit, so the failure that follows can only come
    // from the length of the text.
    picked = fileOfSize(QStringLiteral("scan.pdf"), 40000);
    chooseFromMenu("cta.files");
    ASSERT_TRUE(waitUntil([&] { return input().state().shareMediaFile.has_value(); }));
    OrvoTextField* field = bar().textBar()->field();
    test::clickAt(field);
    // One character over the limit is the smallest text that fails. It is pasted, so a single key
    // press brings it in.
    QGuiApplication::clipboard()->setText(QString(ChatManager::kMessageSizeLimit + 1, QLatin1Char('x')));
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return input().text().size() > ChatManager::kMessageSizeLimit; }));
    ASSERT_TRUE(waitUntil([&] { return bar().textBar()->sendButton()->isVisible(); }));
    test::clickAt(bar().textBar()->sendButton());
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->titleLabel()->text(),
              uiText(QStringLiteral("message.conversation.message_size_limit.title")));
    // A picked file has no id while it is only a temporary attachment. An id after the failed send
    // therefore means that the file has been stored in the meantime.
    ASSERT_TRUE(input().state().shareMediaFile && input().state().shareMediaFile->id)
        << "the failed send stored the attachment and kept it";
    const std::int64_t storedId = *input().state().shareMediaFile->id;
    // Remembers the names of the encrypted files, exactly one here. The list is compared again at
    // the end, so a second copy under another name would show.
    const QStringList encrypted = QDir(media->userEncryptedFilesPath()).entryList(QDir::Files);
    ASSERT_EQ(encrypted.size(), 1);
    test::clickAt(alert()->buttons().last());
    ASSERT_TRUE(waitUntil([&] { return alert() == nullptr; }));

    test::clickAt(field);
    // Selects the overlong text, so that typing replaces it instead of adding to it.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, QStringLiteral("The scan"));
    ASSERT_TRUE(waitUntil([&] { return input().text() == QStringLiteral("The scan"); }));
    test::clickAt(bar().textBar()->sendButton());
    std::optional<ChatMessageEntity> sent;
    ASSERT_TRUE(waitUntil([&] {
        for (const ChatMessageEntity& m :
             await(ChatRepository::getAllMessagesByConversationUuid(conversation.uuid))) {
            // Only a message with a file counts as the sent one. The checks below then confirm its
            // text and the id of its file.
            if (m.mediaFileId) {
                sent = m;
            }
        }
        return sent.has_value();
    }));
    EXPECT_EQ(sent->mediaFileId, storedId);
    EXPECT_EQ(sent->text, QStringLiteral("The scan"));
    // A second insert would have taken the next id, so this row must not exist.
    EXPECT_FALSE(await(MediaFilesRepository::findById(storedId + 1))) << "no second row";
    EXPECT_EQ(QDir(media->userEncryptedFilesPath()).entryList(QDir::Files), encrypted) << "no second copy";
}

TEST_F(AttachmentComposerTest, APathWithBackslashesIsUsedAsGiven) {
    open();
    // The escaped literal stands for the seven characters a\b.txt. Here the backslash belongs to
    // the file's name and does not separate folders.
    picked = fileOfSize(QStringLiteral("a\\b.txt"), 10);
    chooseFromMenu("cta.files");
    ASSERT_TRUE(waitUntil([&] { return input().state().shareMediaFile.has_value(); }));
    // If the backslash were turned into a slash, the name would come out as b.txt or the file
    // would not be found.
    EXPECT_EQ(input().state().shareMediaFile->fileName, QStringLiteral("a\\b.txt"));
}

// An image pasted into the composer's field is attached as a JPEG.
TEST_F(AttachmentComposerTest, AnImagePastedIntoTheFieldIsAttached) {
    open();
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(image);
    OrvoTextField* field = bar().textBar()->field();
    // The press gives the field the focus, so that the paste key is handled by it.
    test::clickAt(field);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return input().state().shareMediaFile.has_value(); }));
    EXPECT_TRUE(input().state().shareMediaFile->fileName.endsWith(QStringLiteral(".jpg")))
        << input().state().shareMediaFile->fileName.toStdString();
    // The clipboard is shared by the whole process, so it is emptied to keep the image out of the
    // tests that follow.
    QGuiApplication::clipboard()->clear();
}

// The field's context menu pastes as the key does: the clipboard's image becomes the
// attachment and its text goes into the field.
TEST_F(AttachmentComposerTest, TheContextMenusPasteAttachesTheClipboardsImageAndPastesItsText) {
    open();
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    // The clipboard takes ownership in setMimeData(), so this object is not deleted here.
    auto* copied = new QMimeData;
    copied->setImageData(image);
    copied->setText(QStringLiteral("see the wound"));
    QGuiApplication::clipboard()->setMimeData(copied);
    OrvoTextField* field = bar().textBar()->field();
    // The menu may run an event loop of its own, in which case the right click returns only after
    // the menu has closed. The timer still fires inside that loop and can press the item from
    // there.
    QTimer poll;
    bool pasted = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // Until the menu is visible, filled and its window has the focus, a tick does nothing and
        // the next one, 5 ms later, tries again. A press before that could be lost.
        if (menu == nullptr || !menu->isVisible() || menu->actions().isEmpty() ||
            QGuiApplication::focusWindow() != menu->windowHandle()) {
            return;
        }
        for (QAction* action : menu->actions()) {
            if (action->text() == QStringLiteral("Paste")) {
                // Stopped before the click, because the click can process events and a further
                // tick would then press the item a second time.
                poll.stop();
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                pasted = true;
                return;
            }
        }
    });
    ASSERT_TRUE(test::waitPressable(field));
    poll.start(5);
    // Sent to the native window and not to the field, with the position mapped into window
    // coordinates: Qt derives the context menu event from a press that arrives at the window.
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {},
                      field->mapTo(window.get(), field->rect().center()));
    // Both conditions are needed: `pasted` shows that the menu item was really pressed, and the
    // image is attached only on a later turn.
    ASSERT_TRUE(waitUntil([&] { return pasted && input().state().shareMediaFile.has_value(); }));
    EXPECT_TRUE(input().state().shareMediaFile->fileName.endsWith(QStringLiteral(".jpg")))
        << input().state().shareMediaFile->fileName.toStdString();
    EXPECT_EQ(input().text(), QStringLiteral("see the wound"));

    // The key still pastes the text once and attaches the image.
    input().resetShareMediaFile();
    // An open popup takes the mouse input, so the click on the field has to wait until the menu
    // has gone.
    ASSERT_TRUE(waitUntil([&] { return QApplication::activePopupWidget() == nullptr; }));
    test::clickAt(field);
    // The click put the caret somewhere inside the text. With the caret at the end, a single paste
    // gives the same 13 characters twice, and a double paste would show as a third copy.
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    // Read without waiting, so the text has to be in the field as soon as the key was handled.
    // Only the image may come later.
    EXPECT_EQ(input().text(), QStringLiteral("see the woundsee the wound"));
    ASSERT_TRUE(waitUntil([&] { return input().state().shareMediaFile.has_value(); }));
    QGuiApplication::clipboard()->clear();
}

// An image file copied in a file manager (the clipboard holds its address, no image) is
// attached by the paste key too, as a JPEG of the picture.
TEST_F(AttachmentComposerTest, AnImageFileCopiedElsewhereIsAttachedByThePasteKey) {
    open();
    QTemporaryDir files;
    const QString png = files.filePath(QStringLiteral("wound.png"));
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(png));
    auto* copied = new QMimeData;
    // Only the address is set, with no image data, so the picture has to be read from the file.
    // That is why `files` must live until the attachment is there.
    copied->setUrls({QUrl::fromLocalFile(png)});
    QGuiApplication::clipboard()->setMimeData(copied);
    OrvoTextField* field = bar().textBar()->field();
    test::clickAt(field);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return input().state().shareMediaFile.has_value(); }));
    EXPECT_TRUE(input().state().shareMediaFile->fileName.endsWith(QStringLiteral(".jpg")))
        << input().state().shareMediaFile->fileName.toStdString();
    QGuiApplication::clipboard()->clear();
}

// The reload's processing dialog goes when the reload ends, also when the conversation's screen
// went while it ran: it would otherwise stay over the app.
TEST_F(AttachmentComposerTest, TheReloadsProcessingDialogGoesAlsoWhenTheScreenWentMeanwhile) {
    ChatMessageEntity failed =
        test::chatMessage(QStringLiteral("m-failed"), conversation.uuid, 1002, test::recent(0));
    failed.status = ChatMessageStatus::failedToDecrypt;
    // Stored before open(), so that the room finds the unreadable message when it loads and shows
    // the bar with the reload button.
    await(ChatRepository::insertChatMessage(failed));
    ConversationScreen& screen = open();
    ASSERT_TRUE(waitUntil([&] { return screen.failedMessages()->isVisible(); }));
    test::clickAt(screen.failedMessages()->reloadButton());
    // Checked directly after the press without a wait: the dialog has to be up before the reload
    // gives control back.
    ASSERT_TRUE(navigator->routeNames().contains(QStringLiteral("ProcessingDialog")));
    // Becomes null when the screen is deleted, which makes the deletion testable without touching
    // the dead object.
    const QPointer<ConversationScreen> gone(&screen);
    for (const RoutePtr& route : navigator->routes()) {
        if (route->nameOrEmpty() == QStringLiteral("ConversationScreen")) {
            navigator->removeRoute(route);
            // Ends the loop right after the removal, because the route list has just been changed.
            break;
        }
    }
    // The provider goes with its route, so input() and bar() must not be used from here on.
    provider = nullptr;
    // The page is deleted at once, while the reload still waits for the service.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(gone.isNull());
    // Proves that the reload was still running when the screen was deleted. Without this the final
    // wait could pass because the dialog had closed earlier, in the ordinary way.
    ASSERT_TRUE(navigator->routeNames().contains(QStringLiteral("ProcessingDialog")));
    EXPECT_TRUE(waitUntil([&] {
        return !navigator->routeNames().contains(QStringLiteral("ProcessingDialog"));
    })) << navigator->routeNames().join(QLatin1Char(' ')).toStdString();
}

// Messages that still cannot be read after the reload: the processing dialog goes, and a
// single OK dialog says none was reloaded and how many are left.
TEST_F(AttachmentComposerTest, AReloadThatReloadsNoneSaysHowManyAreLeftBehindOneOk) {
    // Two messages, so that the number of failures in the dialog's text is told apart from a fixed
    // 1.
    for (const char* uuid : {"m-failed-1", "m-failed-2"}) {
        ChatMessageEntity failed =
            test::chatMessage(QString::fromLatin1(uuid), conversation.uuid, 1002, test::recent(0));
        failed.status = ChatMessageStatus::failedToDecrypt;
        await(ChatRepository::insertChatMessage(failed));
    }
    ConversationScreen& screen = open();
    ASSERT_TRUE(waitUntil([&] { return screen.failedMessages()->isVisible(); }));
    test::clickAt(screen.failedMessages()->reloadButton());
    const Translations& texts = *Translations::instance();
    const QString title = texts.tr(QStringLiteral("label.messages_reload.failed_title"));
    // The processing dialog is an alert too: the answer is the one with the title.
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr && alert()->titleLabel()->text() == title; }));
    AlertDialog* dialog = alert();
    // With nothing reloaded and both messages left, the placeholders are filled with 0 and 2.
    EXPECT_EQ(dialog->messageLabel()->text(), texts.tr(QStringLiteral("label.messages_reload.failed_message"),
                                                       {{QStringLiteral("reloaded"), QStringLiteral("0")},
                                                        {QStringLiteral("failed"), QStringLiteral("2")}}));
    ASSERT_EQ(dialog->buttons().size(), 1);
    EXPECT_EQ(dialog->buttons().front()->text(), texts.tr(QStringLiteral("cta.ok")));
    // The processing dialog must be gone by the time the answer shows, or it would remain after OK
    // is pressed.
    EXPECT_FALSE(navigator->routeNames().contains(QStringLiteral("ProcessingDialog")));
    test::clickAt(dialog->buttons().front());
    EXPECT_TRUE(waitUntil([&] { return alert() == nullptr; }));
    EXPECT_EQ(navigator->topRoute()->nameOrEmpty(), QStringLiteral("ConversationScreen"));
}

TEST_F(AttachmentComposerTest, AStoredFilePickedFromTheFilesListReplacesTheEarlierAttachmentUncopied) {
    // Put into the store directly and before open(), so the entity already has the id that the
    // files list answers with later.
    MediaFileEntity stored =
        await(media->create(fileOfSize(QStringLiteral("stored.pdf"), 40000), QStringLiteral("stored.pdf"),
                            std::nullopt, std::nullopt, false));
    // The files list's screen belongs to the files pages; here a stand-in page answers the id.
    NavigatorUtils::bindSettings(
        routes::kFilesList,
        [](const RouteSettings&) {
            NamedRoute route;
            route.content = new QWidget();
            route.content->setObjectName(QStringLiteral("filesListStandIn"));
            return route;
        },
        this);
    open();
    // Attaches a temporary file first, so that there is something for the stored file to replace.
    picked = fileOfSize(QStringLiteral("first.txt"), 10);
    chooseFromMenu("cta.files");
    ASSERT_TRUE(waitUntil([&] { return input().state().shareMediaFile.has_value(); }));

    chooseFromMenu("cta.orvo_files");
    ASSERT_TRUE(waitUntil([&] { return navigator->top()->nameOrEmpty() == QStringLiteral("FilesList"); }));
    // Plays the user's choice: the route is popped with the file's id as its result. The value is
    // wrapped explicitly as qint64, so that the variant carries that exact type.
    navigator->maybePop(QVariant::fromValue<qint64>(*stored.id));
    // Waiting for an attachment alone would pass at once, since first.txt is still there. That one
    // has no id, so asking for the id waits for the stored file.
    ASSERT_TRUE(
        waitUntil([&] { return input().state().shareMediaFile && input().state().shareMediaFile->id; }));
    // Equality of the whole entity, id included, shows that the existing row is used and that no
    // copy was made.
    EXPECT_EQ(*input().state().shareMediaFile, stored);
    test::drainEvents();
    QWidget* strip = bar().shareFileStrip();
    bool named = false;
    for (QLabel* label : strip->findChildren<QLabel*>()) {
        named = named || label->text().contains(QStringLiteral("stored.pdf"));
    }
    EXPECT_TRUE(named);
    // One type tile, the picked file's.
    const QList<QLabel*> tiles = strip->findChildren<QLabel*>(QStringLiteral("shareFileTile"));
    // Exactly one tile also means that the one for first.txt has been removed.
    ASSERT_EQ(tiles.size(), 1);
    const QImage tile = tiles.front()->pixmap().toImage();
    ASSERT_FALSE(tile.isNull());
    // Samples the middle column in the third pixel row from the top and expects the palette's
    // colour for pdf there. A tile kept from the txt file would be of the wrong type.
    EXPECT_EQ(tile.pixelColor(tile.width() / 2, 2).name(),
              Palette::fromExtension(QStringLiteral("pdf")).name());
    EXPECT_TRUE(tiles.front()->isVisible());
}

TEST_F(AttachmentComposerTest, TheCameraWithoutItsScreenEndsWithoutAFile) {
    // The camera's screen is registered by the files tab, which this test leaves out.
    test::allowMissingTextsAndRoutes();
    open();
    // With no route registered for the camera, the choice has to end like a cancelled one: the
    // sheet closes, nothing is attached and the text field gets the focus back.
    chooseFromMenu("cta.camera");
    ASSERT_TRUE(waitUntil([&] { return sheet() == nullptr; }));
    test::drainEvents();
    EXPECT_FALSE(input().state().shareMediaFile);
    EXPECT_TRUE(waitUntil([&] { return bar().textBar()->field()->hasFocus(); }));
}

} // namespace
} // namespace orvo
