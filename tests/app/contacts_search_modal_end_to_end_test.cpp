// The contact picker in the running client (real start-up, composition root and window
// against the stand-in over TLS), pressed where a person presses: a stored file's attach and
// send, whose new-conversation action opens the picker with every filter; the typed name finds
// the person, and the pick starts the conversation that carries the file. The forward screen's
// new conversation opens it for every contact that can receive messages: one who cannot is
// refused and the picker stays; the next pick, a person or a group, given a subject, gets the
// forwarded message in a conversation of its own; the picker cancelled forwards nothing.
#include "app/app_scope.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "engine/media/media_file_manager.h"
#include "features/chat_list/chats_provider.h"
#include "features/chat_list/chats_screen.h"
#include "features/chat_list/widgets/choose_conversation_section.h"
#include "features/contacts/contacts_list_model.h"
#include "features/contacts/contacts_search_controller.h"
#include "features/contacts/contacts_search_cubit.h"
#include "features/contacts/contacts_search_modal.h"
#include "features/contacts/contacts_search_toolbar.h"
#include "features/conversation/chat_room_cubit.h"
#include "features/conversation/chat_room_input_cubit.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/chat_message_options_modal.h"
#include "features/conversation/widgets/conversation_content.h"
#include "features/conversation/widgets/conversation_list_view.h"
#include "features/conversation/widgets/conversation_message_model.h"
#include "features/conversation/widgets/conversation_selection_bar.h"
#include "features/conversation/widgets/forward_messages_modal.h"
#include "features/conversation/widgets/message_bubble_view.h"
#include "features/files/file_options_menu.h"
#include "features/files/files_list.h"
#include "features/files/media_files_cubit.h"
#include "features/shell/home.h"
#include "features/shell/shell_widgets.h"
#include "support/app_window_fixture.h"
#include "support/conversation_driving.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/dialogs/send_media_file_conversation_dialog.h"
#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme_data.h"

#include <QApplication>
#include <QDir>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// The stand-in's first seeded group.
constexpr std::int64_t kWard = 900000;

// Plays a person's presses on the contact picker and judges the outcome by the navigator's routes,
// the widgets' state and the local database. The forward tests begin with startForwarding, which
// signs in, waits for the contacts and fills m_source and m_message; openForwardScreen needs both
// to find the message it forwards. openForwardPicker builds on that, press and submitSubject carry
// a pick through the subject dialog, and expectForwardedInto reads the result back. The attach and
// send test does its own start-up. Helpers that assert are called inside ASSERT_NO_FATAL_FAILURE,
// since a fatal failure returns from the helper alone.
class ContactsSearchModalEndToEndTest : public test::AppWindowTest {
protected:
    // Gives null both when no route is open and when the top route's content is another type, so
    // waiting for a non-null result waits for that screen to be on top. A screen covered by
    // another counts as absent: once the picker is open, asking for the forward screen gives null.
    template <typename T> T* top() const {
        const Route* route = m_window->navigator().top();
        return route ? dynamic_cast<T*>(route->content()) : nullptr;
    }
    // An empty name stands for no route, so the failure messages can print the result without a
    // check of their own.
    QString topName() const {
        const Route* route = m_window->navigator().top();
        return route ? route->nameOrEmpty() : QString();
    }
    // The brightness is shared by the whole process through AppTheme::instance(), so it is put
    // back to light at the end. Events run several times in here, which is why a caller that goes
    // on with the screen looks its widgets up again afterwards.
    void shot(const QString& name) {
        // Saving an image does not create folders, so the folder has to exist first; mkpath also
        // succeeds when it is already there.
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(b);
            test::drainEvents();
            const QString file =
                name + (b == Brightness::light ? QStringLiteral("_light.png") : QStringLiteral("_dark.png"));
            // An expectation rather than an assertion: a picture that cannot be saved fails the
            // test but still lets the loop go on and the brightness be restored.
            EXPECT_TRUE(
                m_window->grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
        }
        AppTheme::instance().setBrightness(Brightness::light);
        test::drainEvents();
    }

    // Signed in with six people (1001..1006) and a conversation with Bob holding one received
    // message, which the forward tests forward; `configure` adds to the stand-in's contacts.
    void startForwarding(test::LocalService& service,
                         const std::function<void(test::LocalService&)>& configure) {
        // The certificate is trusted before the window starts, so the client's first connection
        // already finds it in place.
        test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                        Json{{"first_id", 1001}, {"individuals", 6}, {"groups", 1}});
        // Runs after the seed and before the window starts, so what it adds is already among the
        // contacts when the client first syncs.
        configure(service);
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/configure"),
                        Json{{"conversations", Json::array({"c-forward-bob"})}});
        startWindow(service, Holders::client, QSize(1200, 760));
        // On failure this returns from the helper, not from the test, and leaves m_source and
        // m_message unfilled; the caller has to stop there too.
        ASSERT_TRUE(signIn(test::alice()));
        // The whole directory sync has ended: a later stage would otherwise store the server's
        // rows again over what a test changes locally.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                // Two conditions are needed: not syncing could also be true before a sync has
                // begun, and a stored person 1005 could be seen while later stages still run.
                return !scopeOf(*m_window)->contacts()->state().isSyncing() &&
                       test::await(ContactsRepository::getIndividual(1005)).has_value();
            },
            30s));
        ConversationEntity stored = ConversationEntity::initial();
        stored.uuid = QStringLiteral("c-forward-bob");
        stored.contactOrvoId = 1002;
        stored.contactType = OrvoContactType::user;
        stored.subject = QStringLiteral("Ward round");
        // The entity handed back by the repository is kept, not the one built above, and the
        // message below takes its conversation from it.
        m_source = test::await(ChatRepository::insertConversation(stored));
        m_message.uuid = QStringLiteral("m-forward-1");
        m_message.conversationUuid = m_source.uuid;
        // A minute in the past, so the message is older than anything the test itself sends. The
        // same instant fills the received and read times, which makes it a message already
        // delivered and read.
        m_message.createdAt = QDateTime::currentDateTimeUtc().addSecs(-60);
        m_message.deviceReceivedAt = m_message.createdAt;
        m_message.serverReceivedAt = m_message.createdAt;
        m_message.readAt = m_message.createdAt;
        // The sender is the conversation's contact, 1002, and not the signed-in user, which agrees
        // with the received status below.
        m_message.senderOrvoId = 1002;
        m_message.text = QStringLiteral("Labs are back");
        m_message.type = ChatMessageType::regular;
        m_message.status = ChatMessageStatus::received;
        test::await(ChatRepository::upsertChatMessage(m_message));
    }

    // Opens the conversation, then the message's options, forward and the selection bar, which
    // opens the forward screen.
    void openForwardScreen() {
        // Null when the conversation did not come up; the check stops the helper before the
        // provider is dereferenced for the right click.
        ConversationProvider* provider = test::openConversationShowing(*m_window, m_source, m_message.uuid);
        ASSERT_NE(provider, nullptr);
        test::rightClickMessage(*m_window, *provider, m_message.uuid);
        ASSERT_TRUE(test::waitUntil([&] { return top<ChatMessageOptionsModal>() != nullptr; }));
        // The modal can be on top before its layout has settled. Running the pending events first
        // gives the option's button its final place, which the press depends on.
        test::drainEvents();
        test::clickAt(top<ChatMessageOptionsModal>()->optionButton(ChatMessageOption::forward));
        ConversationSelectionBar* bar = provider->screen()->selectionBar();
        ASSERT_TRUE(test::waitUntil([&] { return bar->isVisible(); }));
        // The message whose options were opened is already selected, so the bar can be pressed
        // without ticking anything more.
        test::clickAt(bar);
        // Being on top is not enough: the button is also checked for null and for visibility,
        // because the callers press it straight away.
        ASSERT_TRUE(test::waitUntil([&] {
            ForwardMessagesModal* forward = top<ForwardMessagesModal>();
            return forward != nullptr && forward->newButton() != nullptr && forward->newButton()->isVisible();
        })) << topName().toStdString();
        test::drainEvents();
    }

    // The forward screen, then its new conversation, which opens the contact picker.
    void openForwardPicker() {
        // Without this wrapper a failure inside openForwardScreen would return here, and the next
        // line would dereference a null forward screen.
        ASSERT_NO_FATAL_FAILURE(openForwardScreen());
        test::clickAt(top<ForwardMessagesModal>()->newButton());
        ASSERT_TRUE(test::waitUntil([&] { return top<ContactsSearchModal>() != nullptr; }))
            << topName().toStdString();
    }

    // Presses the picker's row of the contact.
    void press(std::int64_t id) {
        // Looked up at the time of the press, so the helper works again after a dialog has covered
        // the picker and closed.
        ContactsSearchModal* shown = top<ContactsSearchModal>();
        ASSERT_NE(shown, nullptr);
        QListView* rows = shown->list()->listView();
        // The row is found by contact id, so the order of the list does not matter. Callers first
        // wait until rowOf gives 0 or more for the contact; an absent one has no row to press.
        const QModelIndex index = shown->list()->model()->index(shown->list()->model()->rowOf(id));
        // visualRect is in viewport coordinates, so a row scrolled out of view would give a point
        // outside the viewport. Scrolling comes first, then the events, and the rectangle is read
        // last.
        rows->scrollTo(index);
        test::drainEvents();
        test::clickAt(rows->viewport(), rows->visualRect(index).center());
    }

    // The subject dialog for the contact comes next: types the subject and presses Enter.
    void submitSubject(const QString& text, qint64 contactId) {
        ASSERT_TRUE(
            test::waitUntil([&] { return topName() == QStringLiteral("ConversationSubjectDialog"); }, 20s))
            << topName().toStdString();
        // Ties the dialog to the contact that was pressed. A missing contact key reads as null,
        // which differs from a number, so it fails here too.
        EXPECT_EQ(m_window->navigator().top()->settings.arguments.value_or(Json()).value("contact", Json()),
                  Json(contactId));
        QWidget* subject =
            m_window->navigator().top()->content()->findChild<QWidget*>(QStringLiteral("subjectField"));
        ASSERT_NE(subject, nullptr);
        // The press gives the focus, and the keys then go to whichever widget took it, which need
        // not be the one named subjectField: a field may pass the focus to an inner editor.
        test::clickAt(subject);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClicks(QApplication::focusWidget(), text);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }

    void expectForwardedInto(const QString& conversationUuid) {
        // The forwarding goes on after the dialog closes, so the conversation's messages are read
        // again until one matches or 20 seconds pass.
        EXPECT_TRUE(test::waitUntil(
            [&] {
                const auto forwarded =
                    test::await(ChatRepository::getAllMessagesByConversationUuid(conversationUuid));
                return std::any_of(forwarded.begin(), forwarded.end(), [](const ChatMessageEntity& m) {
                    // Compares the end of the text, so a forwarded message with something put
                    // before the original words still matches.
                    return m.text.endsWith(QStringLiteral("Labs are back"));
                });
            },
            20s))
            << "the forwarded message reaches the new conversation";
        EXPECT_EQ(top<ForwardMessagesModal>(), nullptr) << "the forward screen closed";
    }

    // Conversation with person 1002 that holds the message to forward. Filled by startForwarding;
    // until then it is not a stored conversation.
    ConversationEntity m_source;
    // The received message to forward. Its uuid finds the bubble to right-click, and its text is
    // what expectForwardedInto looks for.
    ChatMessageEntity m_message;
};

// Follows the pick as far as the subject dialog and no further: the contact and the file's id
// arriving together in its arguments show that the file was carried through the picker.
TEST_F(ContactsSearchModalEndToEndTest, AttachAndSendsNewConversationPicksThePersonTypedInThePicker) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 6}});
    startWindow(service, Holders::client, QSize(1200, 760));
    ASSERT_TRUE(signIn(test::alice()));
    std::optional<IndividualEntity> wanted;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            wanted = test::await(ContactsRepository::getIndividual(1005));
            return wanted.has_value();
        },
        30s));
    // media() can still be null just after signing in, and createFile is called through it below.
    ASSERT_TRUE(test::waitUntil([&] { return scopeOf(*m_window)->mediaFiles().media() != nullptr; }));
    const QString path = m_support.file(QStringLiteral("discharge.pdf"));
    // The file is written before createFile is given its path.
    test::writeFile(path, QByteArray(4096, 'd'));
    // The stored entity is kept for its id, which the last part of the test compares with the
    // dialog's arguments.
    const MediaFileEntity file = test::await(scopeOf(*m_window)->mediaFiles().media()->createFile(
        path, QStringLiteral("discharge.pdf"), MediaFileType::document, MediaFileStatus::normal, std::nullopt,
        std::nullopt, std::nullopt, false, false, false));

    // Files tab, the file's options, attach and send, then the dialog's new conversation.
    Home* home = scopeOf(*m_window)->home();
    test::clickAt(home->rail()->button(AppMenuPrimary::files));
    FilesList* page = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Searched for again in every pass, because the list may not exist until the tab has
            // been opened. A count of one means row 0 is the file created above.
            page = home->findChild<FilesList*>();
            return page != nullptr && page->isVisible() && page->shownFiles().size() == 1;
        },
        20s));
    test::clickAt(page->list()->viewport(), page->optionsRect(0).center());
    FileOptionsMenu* menu = nullptr;
    // The assignment inside the condition keeps the pointer from the pass that succeeded, so the
    // press below uses the menu that was found.
    ASSERT_TRUE(test::waitUntil([&] { return (menu = top<FileOptionsMenu>()) != nullptr; }));
    test::clickAt(menu->row(MediaFilePreviewOption::attachAndSend));
    ChooseConversationSection* section = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            auto* dialog = top<SendMediaFileConversationDialog>();
            // The dialog's section is reached through a cast, which gives null for another kind of
            // section; the wait then goes on instead of pressing a wrong widget.
            section =
                dialog != nullptr ? dynamic_cast<ChooseConversationSection*>(dialog->section()) : nullptr;
            return section != nullptr && section->newButton()->isVisible();
        },
        20s))
        << topName().toStdString();
    test::clickAt(section->newButton());

    // The picker offers every filter, starts on all contacts with the field focused.
    ContactsSearchModal* picker = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        return (picker = top<ContactsSearchModal>()) != nullptr && picker->isVisible();
    })) << topName().toStdString();
    EXPECT_EQ(topName(), ContactsSearchModal::kRouteName);
    // Compares the whole object, so an extra argument would fail as well: this picker is not
    // limited to contacts with messaging enabled, unlike the forward screen's. The filters' order
    // counts too, since JSON arrays compare in order.
    EXPECT_EQ(m_window->navigator().top()->settings.arguments.value_or(Json()),
              (Json{{"filter",
                     {"all_contacts", "individuals", "messaging_groups", "organization_groups", "roles",
                      "oncall_groups"}}}));
    EXPECT_EQ(picker->controller().filter(), ContactsSearchFilter::allContacts);
    test::clickAt(picker->toolbar()->searchToolbar()->field());
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // A person without a last name would have nothing typed; the list would stay unfiltered and
    // the wait for a single person would time out.
    QTest::keyClicks(QApplication::focusWidget(), wanted->lastName.value_or(QString()));

    ContactsListModel* model = picker->list()->model();
    QListView* list = picker->list()->listView();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The picker, model and list are fetched anew in each pass, since events run in
            // between. The condition therefore never reads a pointer kept from an earlier pass.
            picker = top<ContactsSearchModal>();
            if (picker == nullptr) {
                return false;
            }
            model = picker->list()->model();
            list = picker->list()->listView();
            const ContactsSearchState& state = picker->list()->searchCubit().state();
            int people = 0;
            for (int i = 0; i < model->rowCount(); ++i) {
                // Counts contact rows alone, so rows of other kinds in the model do not disturb
                // the number.
                people += model->row(i).kind == ContactsListModel::RowKind::contact ? 1 : 0;
            }
            // The person's row may be there before the search has taken effect: with six people
            // listed, rowOf(1005) already finds one. The count of exactly one shows that the typed
            // name has narrowed the list, and isDataRequested being false that no request is still
            // pending.
            return !state.isDataRequested && people == 1 && model->rowOf(1005) >= 0 && list->isVisible();
        },
        20s))
        << "the typed name lists the one person";
    shot(QStringLiteral("contacts_search_modal_typed"));
    test::drainEvents();
    // The screenshots switched the theme and ran events, so the pointers from the wait are not
    // relied on.
    picker = top<ContactsSearchModal>();
    ASSERT_NE(picker, nullptr);
    model = picker->list()->model();
    list = picker->list()->listView();
    test::clickAt(list->viewport(), list->visualRect(model->index(model->rowOf(1005))).center());

    // The pick starts a conversation with that person carrying the file: the subject comes next.
    ASSERT_TRUE(
        test::waitUntil([&] { return topName() == QStringLiteral("ConversationSubjectDialog"); }, 20s))
        << topName().toStdString();
    const Json arguments = m_window->navigator().top()->settings.arguments.value_or(Json());
    EXPECT_EQ(arguments.value("contact", Json()), Json(1005));
    // The dialog receives the file by its stored id and not by its path.
    EXPECT_EQ(arguments.value("mediaFileToSend", Json()), Json(*file.id));
    // Looks through the whole stack of routes, so a picker left open beneath the dialog would be
    // noticed.
    EXPECT_FALSE(m_window->navigator().routeNames().contains(ContactsSearchModal::kRouteName));
}

// The forward screen's preview draws the received (read) message's bubble in the theme's inverse
// primary colour, light and dark, read from the window's pixels inside the bubble's top edge.
TEST_F(ContactsSearchModalEndToEndTest,
       TheForwardScreensPreviewDrawsAReceivedBubbleInTheInversePrimaryColour) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    // Nothing is added to the contacts: the preview needs just the seeded message.
    ASSERT_NO_FATAL_FAILURE(startForwarding(service, [](test::LocalService&) {}));
    ASSERT_NO_FATAL_FAILURE(openForwardScreen());
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        // Fetched after the events of the theme change, so the bubble measured is the one now
        // drawn.
        ForwardMessagesModal* forward = top<ForwardMessagesModal>();
        ASSERT_NE(forward, nullptr);
        // One message was selected, so one bubble is expected; the assertion also makes front()
        // valid.
        ASSERT_EQ(forward->previewBubbles().size(), 1U);
        const MessageBubbleView* bubble = forward->previewBubbles().front();
        const QRectF r = bubble->bubbleRect();
        // 24 to the right keeps clear of the left corner and 4 down stays near the top edge. A
        // bubble at (10, 6) gives (34, 10) in its own widget, which mapTo then turns into window
        // coordinates.
        const QPoint at = bubble->mapTo(m_window.get(), QPoint(int(r.left()) + 24, int(r.top()) + 4));
        const QImage image = m_window->grab().toImage();
        // The grabbed image is in device pixels while the point is in logical ones: at a ratio of
        // 2, the point (100, 50) is read at (200, 100). Comparing names with alpha makes a
        // mismatch readable in the failure.
        EXPECT_EQ(
            image.pixelColor(int(at.x() * image.devicePixelRatio()), int(at.y() * image.devicePixelRatio()))
                .name(QColor::HexArgb)
                .toStdString(),
            currentTheme().scheme.inversePrimary.name(QColor::HexArgb).toStdString())
            << (brightness == Brightness::light ? "light" : "dark");
    }
    // Besides saving the pictures, this returns the theme to light, which the loop left dark.
    shot(QStringLiteral("forward_screen_preview"));
}

// With a target ticked, the forward screen's new conversation opens the picker; its Cancel
// closes the picker and the forward screen with it, forwarding nothing, not even to the ticked
// target, and the conversation's selection ends with the composer back.
TEST_F(ContactsSearchModalEndToEndTest, CancellingTheForwardScreensPickerClosesItAndForwardsNothing) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    ASSERT_NO_FATAL_FAILURE(startForwarding(service, [](test::LocalService&) {}));
    // A conversation with a message shown as its last, which the chooser offers as a target
    // once the chat list holds it (the chooser reads the chat list's conversations).
    storeListedConversation(QStringLiteral("c-forward-carol"), 1004);
    // The forward screen is opened after the chat list holds the conversation, so that its chooser
    // has a target to offer.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            auto* chats = m_window->findChild<ChatsScreen*>();
            return chats != nullptr &&
                   chats->listView()->model()->rowOf(QStringLiteral("c-forward-carol")) >= 0;
        },
        30s));
    ASSERT_NO_FATAL_FAILURE(openForwardScreen());
    // openForwardScreen keeps its provider to itself, so it is found again through the window.
    ConversationProvider* provider = m_window->findChild<ConversationProvider*>();
    ASSERT_NE(provider, nullptr);
    ForwardMessagesModal* forward = top<ForwardMessagesModal>();
    ASSERT_NE(forward, nullptr);
    QListWidget* targets = forward->conversations();
    ASSERT_TRUE(test::waitUntil([&] { return targets->count() > 0 && targets->isVisible(); }));
    // Checked before and after ticking, which shows that the tick is what enables the button.
    EXPECT_FALSE(forward->forwardButton()->isEnabled()) << "no target yet";
    test::clickAt(targets->viewport(), targets->visualItemRect(targets->item(0)).center());
    ASSERT_TRUE(test::waitUntil([&] { return !provider->selection().state().conversationIdList.isEmpty(); }));
    ASSERT_EQ(provider->selection().state().conversationIdList.size(), 1);
    // The first row's conversation is read from the selection and not assumed, so the check holds
    // whichever conversation the chooser lists first.
    const QString ticked = provider->selection().state().conversationIdList.front();
    // The number of messages before the cancel; the last check compares with it, so messages
    // already in the target do no harm.
    const std::size_t before = test::await(ChatRepository::getAllMessagesByConversationUuid(ticked)).size();
    EXPECT_TRUE(forward->forwardButton()->isEnabled());

    test::clickAt(forward->newButton());
    ContactsSearchModal* picker = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        picker = top<ContactsSearchModal>();
        return picker != nullptr && picker->cancelButton() != nullptr && picker->cancelButton()->isVisible();
    })) << topName().toStdString();
    test::clickAt(picker->cancelButton());

    ASSERT_TRUE(test::waitUntil([&] {
        // Both routes must have left the stack, not merely the top: a forward screen uncovered by
        // the closing picker would keep the wait going.
        const QStringList names = m_window->navigator().routeNames();
        return !names.contains(ContactsSearchModal::kRouteName) &&
               !names.contains(ForwardMessagesModal::kRoute.name());
    })) << m_window->navigator().routeNames().join(QLatin1Char(' ')).toStdString();
    // The routes can be gone before the conversation has left selection mode, so the composer's
    // mode and the bar are waited for separately.
    ASSERT_TRUE(test::waitUntil([&] {
        return provider->input().state().mode == ChatRoomInputMode::normal &&
               !provider->screen()->selectionBar()->isVisible();
    })) << "the selection never ended";
    EXPECT_TRUE(provider->selection().state().selectedMessages.empty());
    EXPECT_TRUE(provider->selection().state().conversationIdList.isEmpty());
    // Lets work queued by the cancel run before counting, so a message forwarded late has a chance
    // to show up.
    test::drainEvents();
    EXPECT_EQ(test::await(ChatRepository::getAllMessagesByConversationUuid(ticked)).size(), before)
        << "a message was forwarded into the ticked target";
}

// The contact who cannot receive messages is still listed, although the picker is opened with
// onlyWithEnabledMessaging; the refusal comes when the row is pressed.
TEST_F(ContactsSearchModalEndToEndTest, TheForwardScreensNewConversationRefusesWhoCannotReceiveMessages) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    ASSERT_NO_FATAL_FAILURE(startForwarding(service, [](test::LocalService&) {}));
    // A person added directly whose account is not active cannot receive messages.
    IndividualEntity direct = *test::await(ContactsRepository::getIndividual(1004));
    direct.origin = QStringLiteral("direct");
    direct.user_status = QStringLiteral("pending");
    test::await(ContactsRepository::upsertIndividual(direct));
    ASSERT_NO_FATAL_FAILURE(openForwardPicker());
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Both people must be listed before the first press, since press looks the row up
            // without waiting for it.
            ContactsSearchModal* picker = top<ContactsSearchModal>();
            return picker != nullptr && picker->isVisible() && picker->list()->model()->rowOf(1005) >= 0 &&
                   picker->list()->model()->rowOf(1004) >= 0;
        },
        20s))
        << topName().toStdString();
    // The same filters as for attach and send, with the messaging restriction added.
    EXPECT_EQ(m_window->navigator().top()->settings.arguments.value_or(Json()),
              (Json{{"filter",
                     {"all_contacts", "individuals", "messaging_groups", "organization_groups", "roles",
                      "oncall_groups"}},
                    {"onlyWithEnabledMessaging", true}}));
    ASSERT_NO_FATAL_FAILURE(press(1004));
    AlertDialog* refusal = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        return (refusal = top<AlertDialog>()) != nullptr && refusal->isVisible();
    })) << topName().toStdString();
    EXPECT_EQ(refusal->messageLabel()->text(), QStringLiteral("You cannot send messages to this contact."));
    // The alert has to close before the picker is the top route again, and press works on the top
    // route.
    test::clickAt(refusal->buttons().front());
    ASSERT_TRUE(test::waitUntil([&] { return top<ContactsSearchModal>() != nullptr; })) << "the picker stays";

    ASSERT_NO_FATAL_FAILURE(press(1005));
    ASSERT_NO_FATAL_FAILURE(submitSubject(QStringLiteral("Labs"), 1005));
    std::vector<ConversationView> created;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The seeded conversation is with 1002, so 1005 starts with none. Exactly one
            // therefore means that the second pick created it, and created it once.
            created = test::await(ChatRepository::getConversationsByOrvoId(1005));
            return created.size() == 1;
        },
        20s));
    // Compared as an optional, so a conversation without a subject fails instead of being
    // dereferenced.
    EXPECT_EQ(created.front().subject, std::optional(QStringLiteral("Labs")));
    EXPECT_EQ(created.front().contactType, OrvoContactType::user);
    expectForwardedInto(created.front().uuid);
}

// A group is picked as a person is: the new conversation is the group's, and the forwarded
// message goes into it.
TEST_F(ContactsSearchModalEndToEndTest, TheForwardScreensNewConversationForwardsIntoAPickedGroup) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    ASSERT_NO_FATAL_FAILURE(startForwarding(service, [](test::LocalService& stand) {
        // Every seeded person is a member of the one group, which the user has joined.
        stand.control(
            QStringLiteral("POST"), QStringLiteral("/__test/contacts/group"),
            Json{{"orvo_id", kWard}, {"kind", "group"}, {"name", "Cardiology ward"}, {"joined", true}});
    }));
    // The group must have reached the client and accept messages before the picker opens;
    // otherwise the press could be refused as in the test above.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const std::optional<OrganizationGroupEntity> ward =
                test::await(ContactsRepository::findOrgGroup(kWard));
            return ward && ward->canSendAnyMessages();
        },
        30s));
    ASSERT_NO_FATAL_FAILURE(openForwardPicker());
    ASSERT_TRUE(test::waitUntil(
        [&] {
            ContactsSearchModal* picker = top<ContactsSearchModal>();
            return picker != nullptr && picker->isVisible() && picker->list()->model()->rowOf(kWard) >= 0;
        },
        20s))
        << "the picker offers the group";
    // Runs events and switches the theme, which does no harm here: press fetches the picker and
    // its row afresh.
    shot(QStringLiteral("forward_new_conversation_picker_group"));
    ASSERT_NO_FATAL_FAILURE(press(kWard));
    ASSERT_NO_FATAL_FAILURE(submitSubject(QStringLiteral("Handover"), kWard));
    std::vector<ConversationView> created;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // People and groups are looked up by the same kind of id, so the group's conversation
            // is found just as a person's is.
            created = test::await(ChatRepository::getConversationsByOrvoId(kWard));
            return created.size() == 1;
        },
        20s));
    // The contact type is what tells the group's conversation from one with a person.
    EXPECT_EQ(created.front().contactType, OrvoContactType::organizationGroup);
    EXPECT_EQ(created.front().type, ConversationType::chat);
    EXPECT_EQ(created.front().subject, std::optional(QStringLiteral("Handover")));
    expectForwardedInto(created.front().uuid);
}

} // namespace
} // namespace orvo
