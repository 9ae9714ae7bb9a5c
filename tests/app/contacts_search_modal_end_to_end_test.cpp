// The contact picker in the running client (real start-up, composition root and window
// against the stand-in over TLS), pressed where a person presses: a stored file's attach and
// send, whose new-conversation action opens the picker with every filter; the typed name finds
// the person, and the pick starts the conversation that carries the file. The forward screen's
// new conversation opens it for people who can receive messages: one who cannot is refused and
// the picker stays; the next pick, given a subject, gets the forwarded message.
#include "app/app_scope.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "engine/media/media_file_manager.h"
#include "features/chat_list/chats_provider.h"
#include "features/chat_list/widgets/choose_conversation_section.h"
#include "features/contacts/contacts_list_model.h"
#include "features/contacts/contacts_search_controller.h"
#include "features/contacts/contacts_search_cubit.h"
#include "features/contacts/contacts_search_modal.h"
#include "features/contacts/contacts_search_toolbar.h"
#include "features/conversation/chat_room_cubit.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/chat_message_options_modal.h"
#include "features/conversation/widgets/conversation_content.h"
#include "features/conversation/widgets/conversation_list_view.h"
#include "features/conversation/widgets/conversation_message_model.h"
#include "features/conversation/widgets/conversation_selection_bar.h"
#include "features/conversation/widgets/forward_messages_modal.h"
#include "features/files/file_options_menu.h"
#include "features/files/files_list.h"
#include "features/files/media_files_cubit.h"
#include "features/shell/home.h"
#include "features/shell/shell_widgets.h"
#include "support/app_window_fixture.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/dialogs/send_media_file_conversation_dialog.h"
#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"
#include "ui/navigation/navigator.h"

#include <QApplication>
#include <QDir>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

class ContactsSearchModalEndToEndTest : public test::AppWindowTest {
protected:
    template <typename T> T* top() const {
        const Route* route = m_window->navigator().top();
        return route ? dynamic_cast<T*>(route->content()) : nullptr;
    }
    QString topName() const {
        const Route* route = m_window->navigator().top();
        return route ? route->nameOrEmpty() : QString();
    }
    void shot(const QString& name) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(b);
            test::drainEvents();
            const QString file =
                name + (b == Brightness::light ? QStringLiteral("_light.png") : QStringLiteral("_dark.png"));
            EXPECT_TRUE(
                m_window->grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
        }
        AppTheme::instance().setBrightness(Brightness::light);
        test::drainEvents();
    }
};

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
    ASSERT_TRUE(test::waitUntil([&] { return m_window->scope()->mediaFiles().media() != nullptr; }));
    const QString path = m_support.file(QStringLiteral("discharge.pdf"));
    test::writeFile(path, QByteArray(4096, 'd'));
    const MediaFileEntity file = test::await(m_window->scope()->mediaFiles().media()->createFile(
        path, QStringLiteral("discharge.pdf"), MediaFileType::document, MediaFileStatus::normal, std::nullopt,
        std::nullopt, std::nullopt, false, false, false));

    // Files tab, the file's options, attach and send, then the dialog's new conversation.
    Home* home = m_window->scope()->home();
    test::clickAt(home->rail()->button(AppMenuPrimary::files));
    FilesList* page = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            page = home->findChild<FilesList*>();
            return page != nullptr && page->isVisible() && page->shownFiles().size() == 1;
        },
        20s));
    test::clickAt(page->list()->viewport(), page->optionsRect(0).center());
    FileOptionsMenu* menu = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (menu = top<FileOptionsMenu>()) != nullptr; }));
    test::clickAt(menu->row(MediaFilePreviewOption::attachAndSend));
    ChooseConversationSection* section = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            auto* dialog = top<SendMediaFileConversationDialog>();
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
    EXPECT_EQ(m_window->navigator().top()->settings.arguments.value_or(Json()),
              (Json{{"filter",
                     {"all_contacts", "individuals", "messaging_groups", "organization_groups", "roles",
                      "oncall_groups"}}}));
    EXPECT_EQ(picker->controller().filter(), ContactsSearchFilter::allContacts);
    test::clickAt(picker->toolbar()->searchToolbar()->field());
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClicks(QApplication::focusWidget(), wanted->lastName.value_or(QString()));

    ContactsListModel* model = picker->list()->model();
    QListView* list = picker->list()->listView();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            picker = top<ContactsSearchModal>();
            if (picker == nullptr) {
                return false;
            }
            model = picker->list()->model();
            list = picker->list()->listView();
            const ContactsSearchState& state = picker->list()->searchCubit().state();
            int people = 0;
            for (int i = 0; i < model->rowCount(); ++i) {
                people += model->row(i).kind == ContactsListModel::RowKind::contact ? 1 : 0;
            }
            return !state.isDataRequested && people == 1 && model->rowOf(1005) >= 0 && list->isVisible();
        },
        20s))
        << "the typed name lists the one person";
    shot(QStringLiteral("contacts_search_modal_typed"));
    test::drainEvents();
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
    EXPECT_EQ(arguments.value("contact", std::string()), "1005");
    EXPECT_EQ(arguments.value("mediaFileToSend", Json()), Json(QString::number(*file.id).toStdString()));
    EXPECT_FALSE(m_window->navigator().routeNames().contains(ContactsSearchModal::kRouteName));
}

TEST_F(ContactsSearchModalEndToEndTest, TheForwardScreensNewConversationRefusesWhoCannotReceiveMessages) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 6}});
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/configure"),
                    Json{{"conversations", Json::array({"c-forward-bob"})}});
    startWindow(service, Holders::client, QSize(1200, 760));
    ASSERT_TRUE(signIn(test::alice()));
    ASSERT_TRUE(test::waitUntil(
        [&] { return test::await(ContactsRepository::getIndividual(1005)).has_value(); }, 30s));
    // A person added directly whose account is not active cannot receive messages.
    IndividualEntity direct = *test::await(ContactsRepository::getIndividual(1004));
    direct.origin = QStringLiteral("direct");
    direct.user_status = QStringLiteral("pending");
    test::await(ContactsRepository::upsertIndividual(direct));

    ConversationEntity stored = ConversationEntity::initial();
    stored.uuid = QStringLiteral("c-forward-bob");
    stored.contactOrvoId = 1002;
    stored.contactType = OrvoContactType::user;
    stored.subject = QStringLiteral("Ward round");
    stored = test::await(ChatRepository::insertConversation(stored));
    ChatMessageEntity message;
    message.uuid = QStringLiteral("m-forward-1");
    message.conversationUuid = stored.uuid;
    message.createdAt = QDateTime::currentDateTimeUtc().addSecs(-60);
    message.deviceReceivedAt = message.createdAt;
    message.serverReceivedAt = message.createdAt;
    message.readAt = message.createdAt;
    message.senderOrvoId = 1002;
    message.text = QStringLiteral("Labs are back");
    message.type = ChatMessageType::regular;
    message.status = ChatMessageStatus::received;
    test::await(ChatRepository::upsertChatMessage(message));
    m_window->scope()->chatsProvider()->openConversation(stored);
    ConversationProvider* provider = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            provider = m_window->findChild<ConversationProvider*>();
            return provider != nullptr && provider->room().state().status == StateStatus::success &&
                   provider->screen()->content()->model()->rowOf(message.uuid) >= 0;
        },
        20s));

    // The message's options, forward, the selection bar, then the forward screen's new conversation.
    ConversationListView& list = *provider->screen()->content()->listView();
    ConversationMessageModel* messages = provider->screen()->content()->model();
    list.layoutNow();
    const QRect bubble = list.visualRect(messages->index(messages->rowOf(message.uuid)));
    QTest::mouseClick(
        m_window->windowHandle(), Qt::RightButton, {},
        list.viewport()->mapTo(m_window.get(), QPoint(bubble.left() + 90, bubble.bottom() - 30)));
    ChatMessageOptionsModal* options = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (options = top<ChatMessageOptionsModal>()) != nullptr; }));
    test::drainEvents();
    test::clickAt(top<ChatMessageOptionsModal>()->optionButton(ChatMessageOption::forward));
    ConversationSelectionBar* bar = provider->screen()->selectionBar();
    ASSERT_TRUE(test::waitUntil([&] { return bar->isVisible(); }));
    test::clickAt(bar);
    ForwardMessagesModal* forward = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        forward = top<ForwardMessagesModal>();
        return forward != nullptr && forward->newButton() != nullptr && forward->newButton()->isVisible();
    })) << topName().toStdString();
    test::drainEvents();
    test::clickAt(top<ForwardMessagesModal>()->newButton());

    ContactsSearchModal* picker = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return (picker = top<ContactsSearchModal>()) != nullptr && picker->isVisible() &&
                   picker->list()->model()->rowOf(1005) >= 0 && picker->list()->model()->rowOf(1004) >= 0;
        },
        20s))
        << topName().toStdString();
    EXPECT_EQ(m_window->navigator().top()->settings.arguments.value_or(Json()),
              (Json{{"filter", {"individuals"}}, {"onlyWithEnabledMessaging", true}}));
    const auto press = [&](std::int64_t id) {
        ContactsSearchModal* shown = top<ContactsSearchModal>();
        ASSERT_NE(shown, nullptr);
        QListView* rows = shown->list()->listView();
        const QModelIndex index = shown->list()->model()->index(shown->list()->model()->rowOf(id));
        rows->scrollTo(index);
        test::drainEvents();
        test::clickAt(rows->viewport(), rows->visualRect(index).center());
    };
    press(1004);
    AlertDialog* refusal = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        return (refusal = top<AlertDialog>()) != nullptr && refusal->isVisible();
    })) << topName().toStdString();
    EXPECT_EQ(refusal->messageLabel()->text(), QStringLiteral("You cannot send messages to this contact."));
    test::clickAt(refusal->buttons().front());
    ASSERT_TRUE(test::waitUntil([&] { return top<ContactsSearchModal>() != nullptr; })) << "the picker stays";

    press(1005);
    ASSERT_TRUE(
        test::waitUntil([&] { return topName() == QStringLiteral("ConversationSubjectDialog"); }, 20s))
        << topName().toStdString();
    QWidget* subject =
        m_window->navigator().top()->content()->findChild<QWidget*>(QStringLiteral("subjectField"));
    ASSERT_NE(subject, nullptr);
    test::clickAt(subject);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Labs"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    std::vector<ConversationView> created;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            created = test::await(ChatRepository::getConversationsByOrvoId(1005));
            return created.size() == 1;
        },
        20s));
    EXPECT_EQ(created.front().subject, std::optional(QStringLiteral("Labs")));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto forwarded =
                test::await(ChatRepository::getAllMessagesByConversationUuid(created.front().uuid));
            return std::any_of(forwarded.begin(), forwarded.end(), [](const ChatMessageEntity& m) {
                return m.text.endsWith(QStringLiteral("Labs are back"));
            });
        },
        20s))
        << "the forwarded message reaches the new conversation";
    EXPECT_EQ(top<ForwardMessagesModal>(), nullptr) << "the forward screen closed";
}

} // namespace
} // namespace orvo
