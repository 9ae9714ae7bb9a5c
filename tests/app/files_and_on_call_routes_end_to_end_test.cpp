// The ways from the Files and Contacts tabs into other owners' screens, in the running client
// (real start-up, composition root and window against the stand-in over TLS), pressed where a
// person presses: a stored file's attach-and-send picks the conversation that opens with the
// file; an on-call group's start of a conversation on the Contacts tab opens the group's on-call
// details, whose own start asks for the subject; a download from the Files tab that is not the
// file its message describes says so.
#include "api/apis/files_api.h"
#include "app/app_scope.h"
#include "app/app_window.h"
#include "app/contact_tabs.h"
#include "app/on_call_route.h"
#include "app/window_input.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/repositories/media_files_repository.h"
#include "engine/media/media_file_manager.h"
#include "features/chat_list/chats_cubit.h"
#include "features/chat_list/chats_provider.h"
#include "features/chat_list/widgets/choose_conversation_section.h"
#include "features/contacts/contacts_list_model.h"
#include "features/contacts/contacts_list_screen.h"
#include "features/contacts/contacts_search_list.h"
#include "features/contacts/details/group_details.h"
#include "features/contacts/individual_details.h"
#include "features/contacts/on_call_details.h"
#include "features/contacts/on_call_screens.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/modals/details_search_modal.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/conversation_share_media_file.h"
#include "features/files/file_options_menu.h"
#include "features/files/files_list.h"
#include "features/files/media_files_cubit.h"
#include "features/shell/home.h"
#include "features/shell/lazy_indexed_stack.h"
#include "features/shell/shell_widgets.h"
#include "features/startup/app_config_cubit.h"
#include "foundation/async/detached.h"
#include "support/app_window_fixture.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "support/texts.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/dialogs/send_media_file_conversation_dialog.h"
#include "ui/navigation/navigator.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/interaction.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Shared ground for the tests below: each builds its own service, calls `signIn`, then presses
// real widgets in `m_window` and reads the outcome from the navigator's top route or from widgets
// found under the window. Clients of the fixture poll with `waitUntil` after a press, since
// screens, database rows and server answers arrive later through the event loop.
class FilesAndOnCallRoutesTest : public test::AppWindowTest {
protected:
    // Null means "no T on top right now": there is no route, or the top one holds other content.
    // So tests can poll it both for a screen to appear and, compared with nullptr, for one to
    // leave the top. It says nothing about whether the widget still exists further down the stack.
    template <typename T> T* top() const {
        const Route* route = m_window->navigator().top();
        return route ? dynamic_cast<T*>(route->content()) : nullptr;
    }
    // Gives an empty string when there is no route at all, so it can be streamed into a failure
    // message to show where the navigation really ended.
    QString topName() const {
        const Route* route = m_window->navigator().top();
        return route ? route->nameOrEmpty() : QString();
    }
    // Alice signed in over the seeded directory and whatever `seeded` adds to it.
    void signIn(test::LocalService& service, const std::function<void()>& seeded = {}) {
        // The service's certificate is made known before the window starts, because the client
        // speaks TLS to it from its first request.
        test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
        // The tests rely on 1002 being among the three individuals seeded from 1001; the wait
        // further down and the contact tests look that id up.
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                        Json{{"first_id", 1001}, {"individuals", 3}});
        // Extra data goes in after the common seed and before the window exists, so the client's
        // first load of the directory already finds it.
        if (seeded) {
            seeded();
        }
        startWindow(service, Holders::client, QSize(1200, 760));
        // The qualifier is needed: this fixture's own `signIn` hides the inherited one, and an
        // unqualified call would look up the overload that takes a service.
        ASSERT_TRUE(AppWindowTest::signIn(test::alice()));
        // Signing in can finish before the directory has reached the local database. Waiting for
        // 1002 there lets the tests read contacts without a wait of their own.
        ASSERT_TRUE(test::waitUntil(
            [&] { return test::await(ContactsRepository::getIndividual(1002)).has_value(); }, 30s));
        // Tests dereference `media()` straight after this call, so the file manager has to be
        // present before it returns.
        ASSERT_TRUE(test::waitUntil([&] { return scopeOf(*m_window)->mediaFiles().media() != nullptr; }));
    }
    // `listed` is the exact number of files the tab must show, not a minimum, so a row index taken
    // afterwards refers to a complete list. The result can be null if the page never appeared;
    // callers check it before use.
    FilesList* openFilesTab(std::size_t listed = 1) {
        Home* home = scopeOf(*m_window)->home();
        test::clickAt(home->rail()->button(AppMenuPrimary::files));
        FilesList* page = nullptr;
        // An EXPECT and not an ASSERT, because the fatal macros return without a value and can't
        // be used in a function that returns a pointer.
        EXPECT_TRUE(test::waitUntil(
            [&] {
                // Looked up again at each poll, as the page may not exist yet when the rail button
                // is pressed.
                page = home->findChild<FilesList*>();
                return page != nullptr && page->isVisible() && page->shownFiles().size() == listed;
            },
            20s));
        return page;
    }
    // Creates the directory first, since saving an image doesn't create missing folders. A picture
    // that can't be saved marks the test as failed but lets it run on.
    void shot(const QString& name) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        // Pending layout and paint events are handled before the grab, so the picture shows the
        // settled window.
        test::drainEvents();
        EXPECT_TRUE(m_window->grab().toImage().save(
            QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(name + QStringLiteral(".png"))));
    }
    // Writes `content` under the test's own support directory and returns the path, for calls that
    // take a file on disk rather than bytes.
    QString source(const QString& name, const QByteArray& content) {
        const QString path = m_support.file(name);
        test::writeFile(path, content);
        return path;
    }
};

TEST_F(FilesAndOnCallRoutesTest, AttachAndSendOnAStoredFileOpensThePickedConversationWithTheFile) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    signIn(service);
    // Conversation and message are written directly into the local database. The order matters:
    // the message needs the conversation's uuid, and the conversation can only be pointed at the
    // message once the insert has given that message an id.
    ConversationEntity stored = ConversationEntity::initial();
    stored.uuid = QStringLiteral("c-send-bob");
    stored.contactOrvoId = 1002;
    stored.contactType = OrvoContactType::user;
    stored.subject = QStringLiteral("Ward round");
    const ConversationEntity conversation = test::await(ChatRepository::insertConversation(stored));
    ChatMessageEntity message;
    message.uuid = QStringLiteral("m-send-1");
    message.conversationUuid = conversation.uuid;
    message.createdAt = QDateTime::currentDateTimeUtc().addSecs(-60);
    message.deviceReceivedAt = message.createdAt;
    message.serverReceivedAt = message.createdAt;
    // The user's own last message: its row reads "You: " first.
    message.senderOrvoId = test::alice().id;
    message.senderName = QStringLiteral("Alice");
    message.text = QStringLiteral("Bed 4 is ready");
    message.type = ChatMessageType::regular;
    message.status = ChatMessageStatus::received;
    const std::int64_t last = *test::await(ChatRepository::insertChatMessage(message)).id;
    // Names the message as the one the conversation displays last; the picker's row is later
    // expected to end with its text.
    test::await(ChatRepository::updateConversation(conversation.uuid, [last](const ConversationEntity& c) {
        return c.copyWith({.lastMessageToDisplayId = last});
    }));
    ChatsCubit* chats = scopeOf(*m_window)->chats();
    ASSERT_NE(chats, nullptr);
    // The chat list has to know the conversation before the picker is opened; exactly one is
    // expected, which is why row 0 can be pressed later without searching.
    ASSERT_TRUE(test::waitUntil([&] { return chats->state().conversationViews.size() == 1; }, 20s));

    MediaFilesCubit& files = scopeOf(*m_window)->mediaFiles();
    // The id of this file is what the composer is compared with at the end, so a different file
    // with the same name would not pass.
    const MediaFileEntity file = test::await(files.media()->createFile(
        source(QStringLiteral("wound.pdf"), QByteArray(4096, 'w')), QStringLiteral("wound.pdf"),
        MediaFileType::document, MediaFileStatus::normal, std::nullopt, std::nullopt, std::nullopt, false,
        false, false));
    // The file's attach-and-send on the Files tab, and the conversation's row in the picker.
    const auto attachAndSend = [&](bool firstTime) {
        FilesList* page = openFilesTab();
        ASSERT_NE(page, nullptr);
        // The options spot is an area inside the row, not a widget of its own, so it is pressed
        // through the list's viewport at the centre of its rectangle.
        test::clickAt(page->list()->viewport(), page->optionsRect(0).center());
        FileOptionsMenu* menu = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (menu = top<FileOptionsMenu>()) != nullptr; }));
        ASSERT_NE(menu->row(MediaFilePreviewOption::attachAndSend), nullptr);
        test::clickAt(menu->row(MediaFilePreviewOption::attachAndSend));

        SendMediaFileConversationDialog* dialog = nullptr;
        ChooseConversationSection* section = nullptr;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                // The dialog can be on top before its section is filled. The cast gives null for a
                // section of another kind, and the checks run left to right, so nothing is read
                // from a missing section.
                dialog = top<SendMediaFileConversationDialog>();
                section =
                    dialog != nullptr ? dynamic_cast<ChooseConversationSection*>(dialog->section()) : nullptr;
                return section != nullptr && section->listed().size() == 1 && section->list()->isVisible();
            },
            20s))
            << topName().toStdString();
        EXPECT_EQ(topName(), SendMediaFileConversationDialog::kRoute.name());
        EXPECT_EQ(section->listed().front().uuid, conversation.uuid);
        // The row's wording and the picture are checked in the first round only; the second round
        // is about the file being handed over again.
        if (firstTime) {
            const QModelIndex row = section->list()->model()->index(0, 0);
            EXPECT_TRUE(row.data().toString().contains(QStringLiteral("Ward round")))
                << row.data().toString().toStdString();
            const QString own =
                test::text(QStringLiteral("cta.you_double_colon")) + QStringLiteral("Bed 4 is ready");
            // Polled, because the row can be listed before its last message is known. The
            // non-breaking spaces (U+00A0) in the row are turned into plain ones first; otherwise
            // "Bed 4 is ready" typed with ordinary spaces would never match.
            EXPECT_TRUE(test::waitUntil([&] {
                // The line keeps its words together, as the conversation row's does.
                return section->list()
                    ->model()
                    ->index(0, 0)
                    .data()
                    .toString()
                    .replace(QChar(0x00A0), u' ')
                    .endsWith(own);
            })) << section->list()->model()->index(0, 0).data().toString().toStdString();
            shot(QStringLiteral("files_attach_and_send_picker"));
        }
        // The rows are made again when the last messages arrive: the index is taken anew.
        test::clickAt(section->list()->viewport(),
                      section->list()->visualRect(section->list()->model()->index(0, 0)).center());
    };
    // The pickers close and the conversation opens beside the chat list with the file in its
    // composer; the opened conversation then lets go of the file, handed over once.
    ChatsProvider* provider = scopeOf(*m_window)->chatsProvider();
    ConversationProvider* opened = nullptr;
    const auto composerHoldsTheFile = [&] {
        ASSERT_TRUE(test::waitUntil(
            [&] {
                // All four conditions must hold in the same poll: a conversation is open, it is
                // the picked one, its composer has a file, and the picker is no longer on top.
                // `opened` is refreshed each time and is used by the test after the lambda.
                opened = m_window->findChild<ConversationProvider*>();
                return opened != nullptr && opened->uuid() == conversation.uuid &&
                       opened->input().state().shareMediaFile &&
                       top<SendMediaFileConversationDialog>() == nullptr;
            },
            20s))
            << topName().toStdString();
        EXPECT_EQ(opened->input().state().shareMediaFile->id, file.id);
        // The composer keeps its file while the provider drops its own reference. Waiting for that
        // release shows the hand-over is complete before the same file is sent a second time.
        ASSERT_TRUE(test::waitUntil([&] {
            return provider->opened() && provider->opened()->conversation.uuid == conversation.uuid &&
                   !provider->opened()->mediaFileToPreview;
        }));
    };
    attachAndSend(true);
    // A failed ASSERT inside a lambda leaves only the lambda. This check ends the test as well;
    // without it the code below could go on with `opened` still null.
    ASSERT_FALSE(HasFatalFailure());
    composerHoldsTheFile();
    ASSERT_FALSE(HasFatalFailure());
    ConversationShareMediaFile* strip = opened->screen()->bottomBar()->shareFileStrip();
    ASSERT_TRUE(test::waitUntil([&] { return strip->removeButton()->isVisible(); }));
    test::clickAt(strip->removeButton());
    // The composer must be empty before the second round. If the first file were still there, the
    // wait for `shareMediaFile` would succeed at once and prove nothing about the second press.
    ASSERT_TRUE(test::waitUntil([&] { return !opened->input().state().shareMediaFile; }));

    // The same file sent to the same conversation again reaches its composer again.
    attachAndSend(false);
    ASSERT_FALSE(HasFatalFailure());
    composerHoldsTheFile();
}

TEST_F(FilesAndOnCallRoutesTest, AnOnCallGroupsStartOnTheContactsTabOpensItsOnCallDetailsThenTheSubject) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    // Set before signing in, so that the configuration the client loads already has on-call groups
    // switched on and the rail can offer their tab.
    service.configure(Json{{"features_info", {{"oncall_groups", true}}}});
    // The stand-in's first seeded on-call group, every seeded individual a member, which the
    // user may write to.
    constexpr qint64 kGroup = 920000;
    signIn(service, [&] {
        // Repeats the common seed with the same ids, so 1002 is still present, and asks for one
        // on-call group besides. The request after it names group 920000 and marks it as joined.
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                        Json{{"first_id", 1001}, {"individuals", 3}, {"oncall", 1}});
        service.control(
            QStringLiteral("POST"), QStringLiteral("/__test/contacts/group"),
            Json{{"orvo_id", kGroup}, {"kind", "oncall"}, {"name", "Cardiology nights"}, {"joined", true}});
    });
    Home* home = scopeOf(*m_window)->home();
    // The on-call tab asks the server for the groups' changes.
    ASSERT_TRUE(test::waitUntil([&] {
        // The button may be missing or hidden until the configuration has arrived, so both cases
        // count as "not yet".
        QWidget* button = home->rail()->button(AppMenuPrimary::onCall);
        return button != nullptr && button->isVisible();
    }));
    test::clickAt(home->rail()->button(AppMenuPrimary::onCall));
    // On a timeout the message counts the requests to both on-call endpoints, which tells a client
    // that never asked from one whose answer was not stored.
    ASSERT_TRUE(test::waitUntil(
        [&] { return test::await(ContactsRepository::findOnCallGroup(kGroup)).has_value(); }, 30s))
        << service.requestsTo(QStringLiteral("/oncall/updates")).size() << " updates, "
        << service.requestsTo(QStringLiteral("/oncall/groups")).size() << " lists";

    test::clickAt(home->rail()->button(AppMenuPrimary::contacts));
    QListView* view = nullptr;
    QModelIndex groupRow;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            ContactsList* contacts = home->findChild<ContactsList*>();
            view = contacts != nullptr && contacts->isVisible() ? contacts->list()->listView() : nullptr;
            // Cleared at every poll: the model may have changed since the last one, and an index
            // kept from before could point at another row. Header rows are skipped, so only a real
            // entry with the group's id counts.
            groupRow = QModelIndex();
            for (int row = 0; view != nullptr && row < view->model()->rowCount(); ++row) {
                const QModelIndex index = view->model()->index(row, 0);
                if (!index.data(ContactsListModel::HeaderRole).toBool() &&
                    index.data(ContactsListModel::OrvoIdRole).toLongLong() == kGroup) {
                    groupRow = index;
                }
            }
            return groupRow.isValid();
        },
        30s));
    // A row outside the visible part has a rectangle outside the viewport, and a press there would
    // miss it. So the list scrolls first, the events are drained, and only then is the rectangle
    // read.
    view->scrollTo(groupRow);
    test::drainEvents();
    test::clickAt(view->viewport(), view->visualRect(groupRow).center());
    GroupDetails* group = nullptr;
    // These details are shown inside the home screen and not as a route, so they are found as a
    // child of `home` instead of through `top`.
    ASSERT_TRUE(test::waitUntil([&] {
        group = home->findChild<GroupDetails*>();
        return group != nullptr && group->isVisible() && group->startButton()->isVisible();
    }));
    test::clickAt(group->startButton());

    OnCallRoutePage* onCall = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The page can be on top before its details or their button exist; each is checked for
            // null before the next is asked for.
            onCall = top<OnCallRoutePage>();
            return onCall != nullptr && onCall->details() != nullptr &&
                   onCall->details()->startConversationButton() != nullptr &&
                   onCall->details()->startConversationButton()->isVisible();
        },
        20s))
        << topName().toStdString();
    EXPECT_EQ(topName(), QStringLiteral("OnCallGroupDetails"));
    shot(QStringLiteral("contacts_on_call_group_details_page"));
    // Its groups icon shows the group's details over it as a dismissible modal page.
    test::clickAt(onCall->details()->groupDetailsButton());
    // Looks at the route itself and not just its content, because the page kind and whether a
    // press outside dismisses it belong to the route.
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* shown = m_window->navigator().top();
        return shown != nullptr && shown->nameOrEmpty() == QStringLiteral("GroupDetails") &&
               shown->kind == RouteKind::modalPage && shown->barrierDismissible;
    }));
    GroupDetails* modal = top<GroupDetails>();
    ASSERT_NE(modal, nullptr);
    // `group()` holds one of several kinds of group; the wait ends once it holds the on-call kind,
    // so the modal is showing the right sort of entity.
    ASSERT_TRUE(test::waitUntil([&] { return std::holds_alternative<OnCallGroupEntity>(modal->group()); }));
    test::keyInWindow(m_window.get(), Qt::Key_Escape);
    // Comparing pointers shows that the very same page is back on top, not a new one, so `onCall`
    // can still be used for the next press.
    ASSERT_TRUE(test::waitUntil([&] { return top<OnCallRoutePage>() == onCall; }));
    test::clickAt(onCall->details()->startConversationButton());
    // From the group's own details the conversation starts: the subject is asked.
    ASSERT_TRUE(
        test::waitUntil([&] { return topName() == QStringLiteral("ConversationSubjectDialog"); }, 20s))
        << topName().toStdString();
}

// An individual's search on the Contacts tab opens the search of the conversations with them.
// The drawer's "My on-call schedules" names a route: pressing it opens the user's own
// schedules, as the on-call tab's action does.
TEST_F(FilesAndOnCallRoutesTest, TheDrawersOwnOnCallSchedulesEntryOpensThem) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    service.configure(Json{{"features_info", {{"oncall_groups", true}}}});
    signIn(service);
    Home* home = scopeOf(*m_window)->home();
    test::clickAt(home->rail()->button(AppMenuPrimary::more));
    ASSERT_TRUE(test::waitUntil([&] { return home->isDrawerOpen(); }));
    QPushButton* entry = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        // Found by object name, which doesn't depend on the language of the entry's label.
        entry = home->drawer()->findChild<QPushButton*>(QStringLiteral("myOnCallSchedules"));
        return entry != nullptr && entry->isVisible();
    }));
    test::clickAt(entry);
    ASSERT_TRUE(test::waitUntil([&] { return top<OnCallMySchedules>() != nullptr; }));
    EXPECT_EQ(topName(), OnCallMySchedules::kRoute.name());
    shot(QStringLiteral("on_call_my_schedules_from_drawer"));

    // The on-call tab's own action opens the same route.
    test::keyInWindow(m_window.get(), Qt::Key_Escape);
    // The first visit must be gone from the top before the second way in is tried; otherwise the
    // last wait would be met by the screen the drawer opened.
    ASSERT_TRUE(test::waitUntil([&] { return top<OnCallMySchedules>() == nullptr; }));
    QWidget* tab = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        tab = home->rail()->button(AppMenuPrimary::onCall);
        return tab != nullptr && tab->isVisible();
    }));
    test::clickAt(tab);
    QWidget* mine = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        mine = home->findChild<QWidget*>(QStringLiteral("OnCallMySchedulesButton"));
        return mine != nullptr && mine->isVisible();
    }));
    test::clickAt(mine);
    ASSERT_TRUE(test::waitUntil([&] { return top<OnCallMySchedules>() != nullptr; }));
    EXPECT_EQ(topName(), OnCallMySchedules::kRoute.name());
}

// The organisation turns on-call groups off while the on-call tab is in front: the rail drops
// the destination and the tab no longer shows the on-call screen; turned on again, it is back.
TEST_F(FilesAndOnCallRoutesTest, TheOnCallTabShowsNoScreenWhileTheSwitchIsOff) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    service.configure(Json{{"features_info", {{"oncall_groups", true}}}});
    signIn(service);
    Home* home = scopeOf(*m_window)->home();
    AppConfigCubit* config = scopeOf(*m_window)->appConfig();
    QWidget* tab = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        tab = home->rail()->button(AppMenuPrimary::onCall);
        return tab != nullptr && tab->isVisible();
    }));
    test::clickAt(tab);
    // False both when the screen doesn't exist and when it is merely hidden, so the test doesn't
    // depend on which of the two the tab does.
    const auto onCallShown = [&] {
        const OnCallGroups* screen = home->findChild<OnCallGroups*>();
        return screen != nullptr && screen->isVisible();
    };
    ASSERT_TRUE(test::waitUntil(onCallShown));
    const auto offersOnCall = [&] {
        const auto destinations = home->rail()->destinations();
        return std::find(destinations.begin(), destinations.end(), AppMenuPrimary::onCall) !=
               destinations.end();
    };
    // Changes the server's answer first and reloads the configuration afterwards, as the reload
    // would otherwise fetch the old value. With `on` false, the wait ends when the feature is
    // unavailable and the rail no longer lists on-call; with true, when both are back.
    const auto switchTo = [&](bool on) {
        service.configure(Json{{"features_info", {{"oncall_groups", on}}}});
        // The reload runs detached and its result isn't awaited here; the polling below notices
        // when it has taken effect.
        runDetached(config->load(test::alice().id), QStringLiteral("Reloading the app configuration failed"));
        ASSERT_TRUE(test::waitUntil([&] {
            return config->isFeatureAvailable(OptionalFeatureValue::onCallScheduling) == on &&
                   offersOnCall() == on;
        }));
        // Gives the tab's content a chance to follow the change before the callers check, without
        // polling, whether the screen is shown.
        test::drainEvents();
    };
    switchTo(false);
    EXPECT_FALSE(onCallShown()) << "the on-call screen stays in front after the switch went off";
    // The selected tab stays the on-call one even though it shows no on-call screen. That is why
    // the screen can return below without another press on the rail.
    EXPECT_EQ(home->tabs()->index(), Home::tabIndex(AppMenuPrimary::onCall));
    shot(QStringLiteral("on_call_tab_switched_off"));
    switchTo(true);
    EXPECT_TRUE(onCallShown());
}

TEST_F(FilesAndOnCallRoutesTest, AnIndividualsSearchOnTheContactsTabOpensTheContactsConversationSearch) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    signIn(service);
    Home* home = scopeOf(*m_window)->home();
    test::clickAt(home->rail()->button(AppMenuPrimary::contacts));
    QListView* view = nullptr;
    QModelIndex contactRow;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            ContactsList* contacts = home->findChild<ContactsList*>();
            view = contacts != nullptr && contacts->isVisible() ? contacts->list()->listView() : nullptr;
            // Reset for each poll, so a row found in an earlier state of the list isn't carried
            // over.
            contactRow = QModelIndex();
            for (int row = 0; view != nullptr && row < view->model()->rowCount(); ++row) {
                const QModelIndex index = view->model()->index(row, 0);
                if (!index.data(ContactsListModel::HeaderRole).toBool() &&
                    index.data(ContactsListModel::OrvoIdRole).toLongLong() == 1002) {
                    contactRow = index;
                }
            }
            return contactRow.isValid();
        },
        30s));
    // The rows fit the list: no horizontal bar.
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    view->scrollTo(contactRow);
    test::drainEvents();
    test::clickAt(view->viewport(), view->visualRect(contactRow).center());
    QWidget* search = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        IndividualDetails* details = home->findChild<IndividualDetails*>();
        search = details != nullptr && details->isVisible()
                     ? details->findChild<QWidget*>(QStringLiteral("detailsChatSearch"))
                     : nullptr;
        // The pane can be visible before its contact is loaded. Requiring id 1002 and a non-empty
        // first name keeps the search from being opened for an unfilled contact, whose name could
        // not be compared later.
        return search != nullptr && search->isVisible() && details->cubit().state().contact.orvoId == 1002 &&
               !details->cubit().state().contact.firstName.isEmpty();
    }));
    test::clickAt(search);
    DetailsSearchModal* modal = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (modal = top<DetailsSearchModal>()) != nullptr; }))
        << topName().toStdString();
    EXPECT_EQ(topName(), DetailsSearchModal::kRoute.name());
    const auto* name = modal->findChild<QLabel*>(QStringLiteral("detailsSearchName"));
    ASSERT_NE(name, nullptr);
    const auto contact = test::await(ContactsRepository::getIndividual(1002));
    ASSERT_TRUE(contact.has_value());
    // In the user's name order (last name first unless the settings say otherwise).
    EXPECT_EQ(name->text(), contact->formatName(ContactsNameOrder::lastNameFirstName));
    // Guards the comparison above: if both name orders gave the same text for this contact, the
    // check of the order would pass whatever the modal did.
    EXPECT_NE(name->text(), contact->formattedName());
}

// A peer's attachment whose served copy is not the described file: a tap on it in the Files
// tab says the copy could not be verified, not that the download failed.
TEST_F(FilesAndOnCallRoutesTest, AFilesTabDownloadThatFailsVerificationSaysSo) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    signIn(service);
    std::shared_ptr<MediaFileManager> media = scopeOf(*m_window)->mediaFiles().media();
    // The 21-byte line repeated 40 times gives 840 bytes of known content.
    const QByteArray content = QByteArray("potassium 4.1 mmol/L\n").repeated(40);
    // The sender's copy, encrypted; one byte of the served copy flipped.
    const MediaFileEntity local =
        test::await(media->create(source(QStringLiteral("labs.txt"), content), QStringLiteral("labs.txt"),
                                  std::nullopt, std::nullopt, true));
    QFile encrypted(*local.encryptedFilePath);
    ASSERT_TRUE(encrypted.open(QIODevice::ReadOnly));
    QByteArray served = encrypted.readAll();
    // Flipping the lowest bit of the middle byte always changes the content but keeps the length,
    // so the size alone can't give the altered copy away.
    served[served.size() / 2] = char(served[served.size() / 2] ^ 0x01);
    // Key, checksum, type and size are those of the sender's intact file; only the url leads to
    // the altered bytes. The mismatch therefore lies between the description and what is served.
    ReceivedAttachment attachment;
    attachment.fileName = QStringLiteral("labs.txt");
    attachment.key = local.key;
    attachment.checksum = local.checksum;
    attachment.encryptionMethod = 1;
    attachment.mime = local.mime;
    attachment.size = local.size;
    attachment.url = test::await(FilesAPI::uploadFile({1002, source(QStringLiteral("served"), served)}));
    const MediaFileEntity received = test::await(media->createAttachment(attachment));
    // Confirms that the file can't be opened yet, so the tap below has to fetch it instead of
    // opening a local copy.
    ASSERT_FALSE(received.canBeOpened());

    // Two files are expected: the sender's local one and the received attachment, since both were
    // made through the same client's file manager.
    FilesList* page = openFilesTab(2);
    ASSERT_NE(page, nullptr);
    int index = -1;
    // Both files are called labs.txt, so the row is found by id. The index stays -1 if the
    // received file isn't listed, which the check after the loop catches.
    for (std::size_t i = 0; i < page->shownFiles().size(); ++i) {
        if (page->shownFiles()[i].id == received.id) {
            index = int(i);
        }
    }
    ASSERT_GE(index, 0);
    // Pressed on the file's own area; the options area of the same row opens a menu instead.
    test::clickAt(page->list()->viewport(), page->fileRect(index).center());
    AlertDialog* alert = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (alert = top<AlertDialog>()) != nullptr; }, 30s))
        << topName().toStdString();
    // The title is what tells a failed verification from a failed download; the message is checked
    // only for the name of the file concerned.
    EXPECT_EQ(alert->titleLabel()->text(), uiText(QStringLiteral("message.file.unverified.title")));
    EXPECT_TRUE(alert->messageLabel()->text().contains(QStringLiteral("labs.txt")))
        << alert->messageLabel()->text().toStdString();
}

} // namespace
} // namespace orvo
