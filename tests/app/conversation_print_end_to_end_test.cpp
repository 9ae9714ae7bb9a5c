// Printing a conversation and sending it to the EMR in the running client (real start-up,
// composition root and window against the stand-in over TLS). The print program is a fake
// named by ORVO_PRINT_COMMAND that records its arguments and keeps a copy of the document.
#include "app/app_scope.h"
#include "app/app_steps.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "auth/auth_bloc.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/service/database_service.h"
#include "domain/device/device_info_service.h"
#include "engine/pellary/pellary_manager.h"
#include "features/chat_list/chats_provider.h"
#include "features/contacts/details/conversation_details.h"
#include "features/contacts/details/details_settings_section.h"
#include "features/conversation/chat_room_cubit.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/conversation_app_bar.h"
#include "features/conversation/widgets/conversation_content.h"
#include "features/conversation/widgets/conversation_export_overlay.h"
#include "features/conversation/widgets/conversation_list_view.h"
#include "features/files/file_options_menu.h"
#include "features/files/media_file_preview_provider.h"
#include "features/files/upload_to_cloud.h"
#include "features/visit_path/emr/emr_search_screens.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/pdf_utils.h"
#include "support/app_window_fixture.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// The same number is spelled out in the `sip_uri` that `signInWithArchive` seeds, so the two have
// to change together.
constexpr qint64 kConversationPrintEndToEndCloudStore = 1090; // the stand-in's cloud-store account

// Runs a tool to its end and returns its standard output decoded as UTF-8; callers that want just
// the text leave `exitCode` null. A tool that crashed or had to be killed reports -1, so a check
// for 0 cannot mistake it for success.
QString runTool(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
    QProcess process;
    process.start(program, arguments);
    // The wait is in milliseconds, so a tool gets 30 seconds. After a kill the second wait lets
    // QProcess collect the child: the exit status is settled before it is read, and the destructor
    // does not meet a running process.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
    }
    if (exitCode != nullptr) {
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The helpers build on each other in a fixed order. `signIn` or `signInWithArchive` starts the
// window and fills `m_conversation`, `store` then adds messages under that conversation's uuid,
// and `open` shows it. The tests press real widgets from there on and judge the result by what is
// on the navigator's stack, by the PDF, or by what the fake printer wrote into `m_printer`.
class ConversationPrintEndToEnd : public test::AppWindowTest {
protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        ASSERT_TRUE(m_printer.isValid());
        // Keeps its argument count and arguments and a copy of the document; exits 0. The count
        // comes last and whole (a rename), so once it is there the rest is written.
        const QString program = m_printer.filePath(QStringLiteral("fake lp"));
        // The file name holds a space on purpose: a client that split the command at spaces would
        // look for a program called "fake", and no `argc` file would turn up.
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // `arg` replaces just the `%1`; the shell's `%s` is no place marker to it and reaches the
        // script unchanged. The copy of the document has a fixed name and does not depend on how
        // long the client keeps its own file, which the first test expects to disappear.
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "dir='%1'\n"
                                    "printf '%s' \"$1\" > \"$dir/first\"\n"
                                    "printf '%s' \"$2\" > \"$dir/path\"\n"
                                    "cp -- \"$2\" \"$dir/printed.pdf\"\n"
                                    "printf '%s\\n' \"$#\" > \"$dir/argc.part\"\n"
                                    "mv -- \"$dir/argc.part\" \"$dir/argc\"\n"
                                    "exit 0\n")
                         .arg(m_printer.path())
                         .toUtf8());
        // Closing flushes the buffered text and gives up the write handle before the script can be
        // run; Linux refuses to execute a file that is still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Set before `signIn` starts the window, so the client finds it whether it looks at
        // start-up or at the moment of printing.
        qputenv("ORVO_PRINT_COMMAND", program.toUtf8());
    }
    // The environment and the theme singleton belong to the process and outlive the fixture.
    // Resetting them here also covers a test that a failed ASSERT ended in the middle of its dark
    // round, since gtest still runs TearDown then.
    void TearDown() override {
        qunsetenv("ORVO_PRINT_COMMAND");
        AppTheme::instance().setBrightness(Brightness::light);
        AppWindowTest::TearDown();
    }

    // Alice signed in with Bob's contact stored; the conversation with Bob not opened yet.
    void signIn(test::LocalService& service, const std::function<void()>& seeded = {}) {
        // Trust and contacts are in place before the window starts, so the first connection and
        // the first contact load already find them. The seeded ids begin at 1001, and the rest of
        // the fixture relies on 1002 being among them.
        test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                        Json{{"first_id", 1001}, {"individuals", 3}});
        // The hook runs after the contacts are seeded and before the client starts, so what it
        // adds is on the service by the time Alice signs in.
        if (seeded) {
            seeded();
        }
        startWindow(service, Holders::client, QSize(1100, 760));
        ASSERT_TRUE(AppWindowTest::signIn(test::alice()));
        // Signing in does not mean the contacts have arrived. The conversation stored next refers
        // to 1002, so the helper polls the local database until that contact is there.
        ASSERT_TRUE(test::waitUntil(
            [&] { return test::await(ContactsRepository::getIndividual(1002)).has_value(); }, 30s));
        // The uuid is fixed because the printout shows it: the first test looks for "ID:
        // c-print-bob" in the PDF's text. `m_conversation` takes what the insert returns, and
        // `store` and `open` both work from that.
        ConversationEntity stored = ConversationEntity::initial();
        stored.uuid = QStringLiteral("c-print-bob");
        stored.contactOrvoId = 1002;
        stored.contactType = OrvoContactType::user;
        m_conversation = test::await(ChatRepository::insertConversation(stored));
    }

    // As signIn, with the organisation's cloud store, which the EMR upload needs, active.
    void signInWithArchive(test::LocalService& service) {
        signIn(service, [&] {
            service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/group"),
                            Json{{"orvo_id", 900001},
                                 {"kind", "group"},
                                 {"name", "Ward archive"},
                                 {"pellary_account",
                                  {{"orvo_id", kConversationPrintEndToEndCloudStore},
                                   {"sip_uri", "sip:1090@orvo.test"},
                                   {"email", "archive@orvo.test"},
                                   {"manager", false}}}});
        });
        const test::EngineAccount alice = test::alice();
        // Sent after sign-in: a change notification that names Alice's own id with the operation
        // "update". The wait below then expects exactly one active target, the seeded archive.
        service.control(
            QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
            Json{{"user_id", alice.id},
                 {"notifications",
                  Json::array({Json{{"subject", "user"},
                                    {"data", {{"orvo_id", alice.id}, {"operation", "update"}}}}})}});
        ASSERT_TRUE(test::waitUntil(
            [&] {
                // An exception from the lookup counts as "not yet", so polling goes on until the
                // target appears or the 30 seconds run out. Let through, it would end the test at
                // the first early attempt.
                try {
                    return test::await(activePellaryTargets()).size() == 1;
                } catch (...) {
                    return false;
                }
            },
            30s));
    }

    // Writes a message from Bob straight into the local database, without a round trip through the
    // service. The three times are equal, so the order is the same whichever of them is sorted by.
    // A larger `minutesAgo` is older: 3 puts the message 180 seconds back.
    void store(const QString& uuid, const QString& text, ChatMessageStatus status, int minutesAgo) {
        ChatMessageEntity m;
        m.uuid = uuid;
        m.conversationUuid = m_conversation.uuid;
        m.createdAt = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
        m.deviceReceivedAt = m.createdAt;
        m.serverReceivedAt = m.createdAt;
        m.senderOrvoId = 1002;
        // Deliberately a name to be told apart from the directory's: the first test checks that
        // the printout does not contain it.
        m.senderName = QStringLiteral("Bob Example");
        m.text = text;
        m.type = ChatMessageType::regular;
        m.status = status;
        test::await(ChatRepository::insertChatMessage(m));
    }

    // Opens the conversation through the chat list's provider and returns the widget found in the
    // window's own tree, which the window keeps owning. The function returns a reference, so it
    // checks with EXPECT; the ASSERT macros compile only in functions returning void.
    ConversationProvider& open() {
        scopeOf(*m_window)->chatsProvider()->openConversation(m_conversation);
        ConversationProvider* provider = nullptr;
        EXPECT_TRUE(test::waitUntil(
            [&] {
                // Looked up afresh at each poll because the widget appears some time after the
                // request. Success alone is not enough: the tests go on to press the app bar, so
                // the contact must be loaded and the bar visible as well. The messages are not
                // waited for here; tests that need them wait for the count themselves.
                provider = m_window->findChild<ConversationProvider*>();
                return provider != nullptr && provider->room().state().status == StateStatus::success &&
                       provider->room().state().contact.has_value() &&
                       provider->screen()->appBar()->isVisible();
            },
            20s));
        return *provider;
    }

    // Meant for failure messages, to tell which screen was up when a wait ran out. An empty stack
    // gives an empty string.
    QString topName() const {
        const Route* top = m_window->navigator().top();
        return top != nullptr ? top->nameOrEmpty() : QString();
    }
    // Looks at the top route alone, so it is null both when the preview is closed and while
    // another route lies over it. Callers ask again after such a change instead of keeping the
    // earlier pointer.
    FilesFileScaffold* shownPreview() const {
        const Route* top = m_window->navigator().top();
        return top != nullptr && top->nameOrEmpty() == QStringLiteral("FilesPreviewModal")
                   ? top->content()->findChild<FilesFileScaffold*>()
                   : nullptr;
    }
    ConversationDetails* shownDetails() const {
        const Route* top = m_window->navigator().top();
        return top != nullptr ? qobject_cast<ConversationDetails*>(top->content()) : nullptr;
    }
    // The details' settings row at `index`, scrolled into view and pressed. A contact update
    // reaching the room rebuilds the list, and its rows with it, while the scroll settles: the
    // row is pressed only once it outlived a settling.
    void pressSettingsRow(ConversationDetails* details, std::size_t index) {
        // A QPointer turns null when its widget is deleted. If the list is rebuilt while events
        // are drained, the comparison below sees null or a different row and the next poll fetches
        // the new one, so no dangling pointer is compared or pressed.
        QPointer<QWidget> row;
        ASSERT_TRUE(test::waitUntil([&] {
            row = details->settings()->rows().at(index);
            // The settings end the list: scrolled to its end they stand clear of the start
            // button, which floats over the list's lower part.
            QScrollBar* scroll = details->list()->verticalScrollBar();
            scroll->setValue(scroll->maximum());
            // With margins of 0 the list does not move again if the row is already fully in view
            // at the scroll's end.
            details->list()->ensureWidgetVisible(row, 0, 0);
            test::drainEvents();
            return row != nullptr && row == details->settings()->rows().at(index);
        }));
        test::clickAt(row);
    }

    // An empty name gives the directory itself, which the too-long test uses to list what is in
    // it.
    QString printerFile(const QString& name) const { return m_printer.filePath(name); }

    // gtest builds a new fixture for each test, so each starts with an empty directory. It holds
    // the fake program and what that program records, and is deleted with the fixture.
    QTemporaryDir m_printer;
    ConversationEntity m_conversation;
};

// Follows one printout from the app bar through the preview and its options to the fake printer,
// examines the copy kept there, then closes the preview and expects the file to be gone. The
// second half reaches the preview again from the conversation's details and closes it by its
// button.
TEST_F(ConversationPrintEndToEnd, TheAppBarsPrintShowsThePrintoutWhoseOptionsPrintItAsOneArgument) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    signIn(service);
    // The ampersand would come out altered if the text were taken for markup on its way into the
    // PDF. The recalled message that follows carries no text, so its label in the printout has to
    // come from the status.
    store(QStringLiteral("m-1"), QStringLiteral("Blood pressure 120/80 & stable"),
          ChatMessageStatus::received, 3);
    store(QStringLiteral("m-2"), QString(), ChatMessageStatus::recalled, 2);
    store(QStringLiteral("m-3"), QStringLiteral("Discharge at noon"), ChatMessageStatus::received, 1);
    ConversationProvider& provider = open();

    test::clickAt(provider.screen()->appBar()->printButton());
    FilesFileScaffold* preview = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (preview = shownPreview()) != nullptr; }, 20s))
        << topName().toStdString();
    // Nothing is asserted in this loop; it leaves one picture of the preview per brightness.
    // Draining events lets the theme change reach the widgets before the grab.
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        m_window->grab().toImage().save(
            QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                .filePath(brightness == Brightness::dark
                              ? QStringLiteral("conversation_printout_dark.png")
                              : QStringLiteral("conversation_printout_light.png")));
    }
    AppTheme::instance().setBrightness(Brightness::light);

    // The preview's options, then print, pressed where they are drawn.
    test::clickAt(preview->optionsButton());
    FileOptionsMenu* menu = nullptr;
    // The menu is created after the press, so it is searched for at each poll. Its print row is
    // checked too, because a menu can be visible without offering that option.
    ASSERT_TRUE(test::waitUntil([&] {
        menu = m_window->findChild<FileOptionsMenu*>();
        return menu != nullptr && menu->isVisible() && menu->row(MediaFilePreviewOption::print) != nullptr;
    }));
    test::clickAt(menu->row(MediaFilePreviewOption::print));
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(printerFile(QStringLiteral("argc"))); }, 20s));
    // Two arguments, "--" and the path: a path split at spaces would raise the count. The count is
    // trimmed because the script ends it with a newline; the other two files are written without
    // one and are compared as they stand.
    EXPECT_EQ(test::readText(printerFile(QStringLiteral("argc"))).trimmed(), QStringLiteral("2"));
    EXPECT_EQ(test::readText(printerFile(QStringLiteral("first"))), QStringLiteral("--"));
    const QString printedPath = test::readText(printerFile(QStringLiteral("path")));
    EXPECT_TRUE(printedPath.endsWith(QStringLiteral(".pdf"))) << printedPath.toStdString();

    const QString pdf = printerFile(QStringLiteral("printed.pdf"));
    int exit = -1;
    // qpdf returns 0 when its check finds neither errors nor warnings. Starting `exit` at -1 keeps
    // an unset value from passing.
    runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}, &exit);
    EXPECT_EQ(exit, 0);
    const QString info = runTool(QStringLiteral("pdfinfo"), {pdf});
    // Letter paper: 8.5 by 11 inches at 72 points an inch is 612 by 792.
    EXPECT_TRUE(info.contains(QStringLiteral("612 x 792 pts"))) << info.toStdString();
    // The "-" makes pdftotext write to standard output, which is what `runTool` returns.
    const QString text = runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    const std::shared_ptr<const Translations> tr = Translations::instance();
    EXPECT_TRUE(text.contains(tr->tr(QStringLiteral("label.subject-0")))) << text.toStdString();
    EXPECT_TRUE(text.contains(tr->tr(QStringLiteral("label.message_recalled"))));
    EXPECT_TRUE(text.contains(QStringLiteral("Blood pressure 120/80 & stable")));
    // `indexOf` gives -1 for a missing text, which would count as smaller than a real position.
    // The check just above has already shown that the blood pressure line is there, and a missing
    // "Discharge" makes this comparison fail.
    EXPECT_LT(text.indexOf(QStringLiteral("Blood pressure")), text.indexOf(QStringLiteral("Discharge")))
        << "oldest first";
    EXPECT_TRUE(text.contains(QStringLiteral("ID: c-print-bob")));
    // The sender as the directory names 1002, not the name his message carried.
    const std::optional<IndividualEntity> bob = test::await(ContactsRepository::getIndividual(1002));
    ASSERT_TRUE(bob.has_value());
    // Either name order is accepted, so the check does not depend on the client's contact order
    // setting.
    EXPECT_TRUE(text.contains(bob->formatName(ContactsNameOrder::firstNameLastName)) ||
                text.contains(bob->formatName(ContactsNameOrder::lastNameFirstName)))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Bob Example")));

    // Closing the preview (a press on the document, then the back key) removes the printout.
    ASSERT_TRUE(test::waitUntil([&] { return shownPreview() != nullptr; }));
    // Printing must not remove the file: it lasts as long as the preview that shows it.
    EXPECT_TRUE(QFile::exists(printedPath));
    test::clickAt(shownPreview()->body());
    test::keyInWindow(m_window.get(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return shownPreview() == nullptr; }));
    // A wait of its own, as the file may be removed a little after the route has left the stack.
    ASSERT_TRUE(test::waitUntil([&] { return !QFile::exists(printedPath); })) << "the printout is removed";

    // The details' print choice prints the same way.
    test::clickAt(provider.screen()->appBar()->title());
    ConversationDetails* details = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (details = shownDetails()) != nullptr; }));
    // Rows are addressed by position: 4 is print and 3, used by the later tests, is the EMR
    // choice. Adding or moving a settings row shifts these numbers.
    pressSettingsRow(details, 4);
    ASSERT_TRUE(test::waitUntil([&] { return shownPreview() != nullptr; }, 20s)) << topName().toStdString();

    // The preview's own close control, pressed where it is drawn, closes it too.
    QWidget* close = shownPreview()->routeCloseButton();
    ASSERT_NE(close, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return close->isVisible(); }));
    test::clickAt(close);
    ASSERT_TRUE(test::waitUntil([&] { return shownPreview() == nullptr; }));
}

// Checks the refusal from every side the test can see: the alert is on top with its own title and
// message, no other alert dialog and no preview lie anywhere on the stack, and the printer was not
// run.
TEST_F(ConversationPrintEndToEnd, APrintoutOverTwentyPagesShowsTheTooLongAlertAndNoPreview) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    signIn(service);
    // About 150,000 characters: well over twenty Letter pages.
    const QString longText = QStringLiteral("Vitals recorded and reviewed. ").repeated(80);
    // Each text is 30 characters repeated 80 times, 2,400 in all, and 60 of them make 144,000. The
    // times run from 120 down to 61 minutes ago, so no two messages share one.
    for (int i = 0; i < 60; ++i) {
        store(QStringLiteral("m-long-%1").arg(i), longText, ChatMessageStatus::received, 120 - i);
    }
    ConversationProvider& provider = open();
    test::clickAt(provider.screen()->appBar()->printButton());
    // The alert stays once the progress modal has gone.
    const std::shared_ptr<const Translations> tr = Translations::instance();
    const QString title = tr->tr(QStringLiteral("message.conversation.print.title"));
    AlertDialog* alert = nullptr;
    // The title decides, not just the type: another alert dialog could be on top while the
    // printout is still being made.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const Route* top = m_window->navigator().top();
            alert = top != nullptr ? qobject_cast<AlertDialog*>(top->content()) : nullptr;
            return alert != nullptr && alert->titleLabel() != nullptr && alert->titleLabel()->text() == title;
        },
        30s));
    EXPECT_EQ(alert->messageLabel()->text(), tr->tr(QStringLiteral("message.conversation.print.message")));
    // The whole stack is searched, because a dialog left under the alert would come to light once
    // the alert is closed. The preview is looked for in the same way below.
    for (const RoutePtr& route : m_window->navigator().routes()) {
        if (auto* dialog = qobject_cast<AlertDialog*>(route->content()); dialog && dialog != alert) {
            ADD_FAILURE() << "another dialog is still shown";
        }
    }
    for (const RoutePtr& route : m_window->navigator().routes()) {
        EXPECT_NE(route->nameOrEmpty(), QStringLiteral("FilesPreviewModal"));
    }
    // The one file is the fake program itself. A run would have added `first`, `path`,
    // `printed.pdf` and `argc`.
    EXPECT_EQ(QDir(printerFile(QString())).entryList(QDir::Files).size(), 1) << "nothing printed";
}

TEST_F(ConversationPrintEndToEnd, TheDetailsEmrChoiceStoresTheConversationAsAPdfAndOpensThePatientSearch) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    signInWithArchive(service);
    store(QStringLiteral("m-1"), QStringLiteral("Chest X-ray clear"), ChatMessageStatus::received, 2);
    store(QStringLiteral("m-2"), QStringLiteral("Start antibiotics"), ChatMessageStatus::received, 1);
    ConversationProvider& provider = open();
    // `open` returns once the room and its contact are loaded. What is exported is the message
    // list, so both messages must be in the state, and the drain after this gives the list a
    // chance to take them up.
    ASSERT_TRUE(test::waitUntil([&] { return provider.room().state().messages.size() == 2; }));
    test::drainEvents();

    test::clickAt(provider.screen()->appBar()->title());
    ConversationDetails* details = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (details = shownDetails()) != nullptr; }));
    pressSettingsRow(details, 3);
    EmrSearchPatients* search = nullptr;
    // This wait spans the making and storing of the document as well as the opening of the search,
    // hence the longer limit.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const Route* top = m_window->navigator().top();
            search = top != nullptr ? dynamic_cast<EmrSearchPatients*>(top->content()) : nullptr;
            return search != nullptr;
        },
        30s))
        << topName().toStdString();
    const EmrPatientsState& state = search->cubit().state();
    EXPECT_FALSE(state.myPatientsOnlyFilter) << "the conversation's search offers no my-patients filter";
    EXPECT_FALSE(state.uploadTypeAndTagVisible);
    const MediaFileEntity& document = state.mediaFile;
    ASSERT_TRUE(document.id.has_value()) << "the document is stored";
    EXPECT_EQ(document.mediaType, MediaFileType::document);
    EXPECT_EQ(document.fileExt, QStringLiteral("pdf"));
    // The PDF tools need a readable file on disk, which this path names.
    ASSERT_TRUE(document.decryptedFilePath.has_value());
    int exit = -1;
    runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), *document.decryptedFilePath}, &exit);
    EXPECT_EQ(exit, 0);
    const QString info = runTool(QStringLiteral("pdfinfo"), {*document.decryptedFilePath});
    // The newline in the pattern keeps "1" from also matching 10 or 12 pages. Two short messages
    // fit on one page, and the page is A4 here, unlike the Letter page of the print route.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("(A4)"))) << info.toStdString();
}

// A conversation taller than one image (32,767 pixels) reaches the EMR document whole: as many
// pages as its rows need, the newest message drawn at the foot of the last one.
TEST_F(ConversationPrintEndToEnd, AConversationTallerThanOneImageReachesTheEmrPdfWhole) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    signInWithArchive(service);
    // To pass 32,767 pixels, 120 rows must average a little over 273 pixels, which the twelve
    // lines of each message are there to provide. Fonts differ between machines, so the height is
    // measured and asserted below.
    constexpr int kMessages = 120;
    for (int i = 0; i < kMessages; ++i) {
        store(
            QStringLiteral("m-tall-%1").arg(i),
            QStringLiteral(
                "Round %1\nPulse 72\nTemperature 37.1\nSaturation 98%\nPain 2 of 10\nNo new orders\n"
                "Fluids 1.2 l\nDiet soft\nMobility with help\nDressing dry\nFamily informed\nNext round at 4")
                .arg(i + 1),
            ChatMessageStatus::received, 2 * kMessages - i);
    }
    ConversationProvider& provider = open();
    ASSERT_TRUE(
        test::waitUntil([&] { return provider.room().state().messages.size() == std::size_t(kMessages); }));
    test::drainEvents();

    ConversationListView* list = provider.screen()->content()->listView();
    ASSERT_TRUE(test::waitUntil([&] { return list->model()->rowCount() >= kMessages; }));
    const int width = list->viewport()->width();
    QStyleOptionViewItem option;
    // The delegate gets the viewport's width, since that decides how text wraps. The height stays
    // 0 because `sizeHint` is asked for it.
    option.rect = QRect(0, 0, width, 0);
    qint64 total = 0;
    // Runs over the model's rows and not over `kMessages`, as the model may hold more rows than
    // there are messages and each adds to the height.
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        total += list->bubbleDelegate()->sizeHint(option, list->model()->index(row, 0)).height();
    }
    ASSERT_GT(total, 32767) << "the conversation must be taller than one image: " << list->model()->rowCount()
                            << " rows at " << width;
    const int slice = PdfUtils::pageSliceHeight(width);
    // Division rounded up. With a slice of 1,100, a total of 33,000 gives 30 pages and 33,001
    // gives 31.
    const qint64 pages = (total + slice - 1) / slice;

    // The rows in view are read on sight and their bubbles blend to the read colour over a
    // while: printed in the middle, the document would hold a passing shade. The print is
    // pressed once the reads have landed and the colours have settled.
    ConversationContent* content = provider.screen()->content();
    const auto settled = [&] {
        return content->readsInFlight() == 0 && !list->bubbleDelegate()->isBlending();
    };
    // Checked on both sides of the drain: events still queued at the first check can start another
    // read or blend.
    ASSERT_TRUE(test::waitUntil(settled, 20s));
    test::drainEvents();
    ASSERT_TRUE(test::waitUntil(settled, 20s));
    test::clickAt(provider.screen()->appBar()->title());
    ConversationDetails* details = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (details = shownDetails()) != nullptr; }));
    pressSettingsRow(details, 3);
    EmrSearchPatients* search = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const Route* top = m_window->navigator().top();
            search = top != nullptr ? dynamic_cast<EmrSearchPatients*>(top->content()) : nullptr;
            return search != nullptr;
        },
        60s))
        << topName().toStdString();
    const MediaFileEntity& document = search->cubit().state().mediaFile;
    ASSERT_TRUE(document.decryptedFilePath.has_value());
    const QString pdf = *document.decryptedFilePath;
    const QString info = runTool(QStringLiteral("pdfinfo"), {pdf});
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\n").arg(pages))))
        << "expected " << pages << " pages: " << info.toStdString();

    // The page pictures, read back, are the rows: the first page opens with a message, the last
    // ends with the newest as the list draws it.
    QTemporaryDir images;
    ASSERT_TRUE(images.isValid());
    int exit = -1;
    // pdfimages numbers its files with leading zeros (page-000.png, page-001.png), so sorting by
    // name gives page order. The count below then shows that there is one picture to a page.
    runTool(QStringLiteral("pdfimages"),
            {QStringLiteral("-png"), pdf, images.filePath(QStringLiteral("page"))}, &exit);
    ASSERT_EQ(exit, 0);
    const QStringList files =
        QDir(images.path()).entryList({QStringLiteral("page-*.png")}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), pages);
    const QColor card = AppTheme::instance().current().card;
    // Draws one row through the list's own delegate, at the same width and on the card colour, so
    // that anti-aliased edges blend against the same background. The final RGB32 format leaves
    // transparency out of the pixel comparison.
    const auto rowPicture = [&](int row) {
        const QModelIndex index = list->model()->index(row, 0);
        const int height = list->bubbleDelegate()->sizeHint(option, index).height();
        QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
        picture.fill(card);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        QStyleOptionViewItem at = option;
        at.rect = QRect(0, 0, width, height);
        list->bubbleDelegate()->paint(&painter, at, index);
        painter.end();
        return picture.convertToFormat(QImage::Format_RGB32);
    };
    const QImage firstPage = QImage(images.filePath(files.first())).convertToFormat(QImage::Format_RGB32);
    const QImage lastPage = QImage(images.filePath(files.last())).convertToFormat(QImage::Format_RGB32);
    // The last picture holds just the remaining rows and is not padded to a full slice. With a
    // slice of 1,100 and a total of 33,001 it would be 1 pixel high.
    ASSERT_EQ(lastPage.height(), total - (pages - 1) * slice);
    const QImage oldest = rowPicture(0);
    const QImage newest = rowPicture(list->model()->rowCount() - 1);
    // Drawn as the list draws them, give or take the odd anti-aliased pixel.
    const auto differing = [](const QImage& a, const QImage& b) {
        // Pictures of different size count as more than fully different: one above the pixel count
        // of the first, far over the one percent allowed for the newest message.
        if (a.size() != b.size()) {
            return qint64(a.width()) * a.height() + 1;
        }
        qint64 count = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                count += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
            }
        }
        return count;
    };
    const qint64 oldestArea = qint64(width) * oldest.height();
    const qint64 newestArea = qint64(width) * newest.height();
    // The first row may have carried the unread mark then: only its text is compared, by
    // how much of it differs from a blank.
    const QImage blank = [&] {
        QImage picture(width, oldest.height(), QImage::Format_RGB32);
        picture.fill(card);
        return picture;
    }();
    // One percent of the area is the limit in both checks. A row of 600 by 300 pixels has 180,000,
    // so more than 1,800 must differ from the blank here, while fewer than 1,800 may differ from
    // the drawn row below.
    EXPECT_GT(differing(firstPage.copy(0, 0, width, oldest.height()), blank), oldestArea / 100)
        << "the oldest message opens the document";
    EXPECT_LT(
        differing(lastPage.copy(0, lastPage.height() - newest.height(), width, newest.height()), newest),
        newestArea / 100)
        << "the newest message closes the document";
}

// The details' EMR choice covers the message list with the frosted export cover exactly while
// the list is captured; the cover is gone once the patient search opens.
TEST_F(ConversationPrintEndToEnd, TheEmrCaptureCoversTheListWithTheExportCoverWhileItRuns) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    signInWithArchive(service);
    store(QStringLiteral("m-1"), QStringLiteral("Chest X-ray clear"), ChatMessageStatus::received, 2);
    store(QStringLiteral("m-2"), QStringLiteral("Start antibiotics"), ChatMessageStatus::received, 1);
    ConversationProvider& provider = open();
    ASSERT_TRUE(test::waitUntil([&] { return provider.room().state().messages.size() == 2; }));
    test::drainEvents();
    ConversationListView* list = provider.screen()->content()->listView();
    const std::shared_ptr<const Translations> tr = Translations::instance();

    // Each round runs the whole export in the same window, so the second also shows that the cover
    // comes up again after an earlier capture.
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        std::vector<bool> changes;
        bool covered = false;
        QString text;
        QColor veil;
        const QString shot = QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                                 .filePath(brightness == Brightness::dark
                                               ? QStringLiteral("conversation_export_cover_dark.png")
                                               : QStringLiteral("conversation_export_cover_light.png"));
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        // The handler runs directly inside the signal, while the cover is up; by the time the
        // test's own polling notices the search, the capture is over. It therefore just notes what
        // it sees and takes the picture, and the expectations follow later.
        const QMetaObject::Connection watch =
            QObject::connect(list, &ConversationListView::capturingChanged, [&](bool capturing) {
                changes.push_back(capturing);
                if (!capturing) {
                    return;
                }
                ConversationExportOverlay* cover = list->exportOverlay();
                // The cover's geometry equals the list's own rectangle, so no strip of the list
                // shows beside it. The icon needs a loaded picture, as an empty label would also
                // count as visible.
                covered = cover->isVisible() && cover->geometry() == list->rect() &&
                          cover->icon()->isVisible() && !cover->icon()->pixmap().isNull();
                text = cover->text()->text();
                veil = cover->veilColor();
                m_window->grab().toImage().save(shot);
            });
        test::clickAt(provider.screen()->appBar()->title());
        ConversationDetails* details = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (details = shownDetails()) != nullptr; }));
        pressSettingsRow(details, 3);
        EmrSearchPatients* search = nullptr;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                const Route* top = m_window->navigator().top();
                search = top != nullptr ? dynamic_cast<EmrSearchPatients*>(top->content()) : nullptr;
                return search != nullptr;
            },
            30s))
            << topName().toStdString();
        // The handler refers to variables of this round, so it has to go before they do. Left
        // connected, it would also fire during the next round's capture.
        QObject::disconnect(watch);
        EXPECT_EQ(changes, (std::vector<bool>{true, false})) << "once, for the capture";
        EXPECT_TRUE(covered) << "the cover is over the whole list while it is captured";
        EXPECT_EQ(text, tr->tr(QStringLiteral("message.conversation.export_to_pdf")));
        // `rgb()` leaves out the alpha value, so a translucent veil is compared by its colour
        // alone. The theme is still the one this round set.
        EXPECT_EQ(veil.rgb(), AppTheme::instance().current().card.rgb());
        EXPECT_FALSE(list->isCapturing());
        EXPECT_FALSE(list->exportOverlay()->isVisible()) << "gone once the capture is taken";
        EXPECT_TRUE(QFile::exists(shot));
        // The search's cancel leads back to the conversation for the next look.
        test::clickAt(search->cancelAction());
        ASSERT_TRUE(test::waitUntil([&] {
            const Route* top = m_window->navigator().top();
            return top == nullptr || dynamic_cast<EmrSearchPatients*>(top->content()) == nullptr;
        }));
        // The next round starts by pressing the app bar's title, so the details must be gone too
        // and the conversation visible again.
        ASSERT_TRUE(
            test::waitUntil([&] { return shownDetails() == nullptr && provider.screen()->isVisible(); }));
    }
}

} // namespace
} // namespace orvo
