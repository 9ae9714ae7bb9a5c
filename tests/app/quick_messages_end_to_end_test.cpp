// The quick messages in the running client (real start-up, composition root and window against
// the stand-in over TLS), pressed and typed where a person does: the composer's QM button opens
// the list, its add button the editor; the saved text is sent to the server and listed, and a
// click on it puts it into the composer after the text already there.
#include "features/conversation/conversation_quick_messages_edit.h"
#include "features/conversation/conversation_quick_messages_list.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/composer_text_bar.h"
#include "support/app_window_fixture.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/input/orvo_text_field.h"

#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

class QuickMessagesEndToEnd : public test::AppWindowTest {
protected:
    void type(const QString& text) {
        for (const QChar c : text) {
            QTest::keyClick(m_window->windowHandle(), c.toLatin1());
        }
    }
    // The bodies of the quick messages posted to the server, oldest first.
    static QList<Json> posts(test::LocalService& service) {
        QList<Json> out;
        for (const Json& request : service.requestsTo(QStringLiteral("/quick_messages/"))) {
            if (request["method"] == "POST") {
                out << request["body"];
            }
        }
        return out;
    }
};

TEST_F(QuickMessagesEndToEnd, ATextSavedFromTheComposerIsListedAndAClickInsertsItAfterTheTextThere) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 2}});
    startWindow(service, Holders::client, QSize(1100, 760));
    ASSERT_TRUE(signIn(test::alice()));
    ConversationProvider* provider = openListedConversation(QStringLiteral("c-e2e-quick"), 1002);
    ASSERT_NE(provider, nullptr);
    ConversationBottomBar* bar = provider->screen()->bottomBar();
    ASSERT_TRUE(test::waitUntil([&] { return bar->isVisible(); }, 20s));
    OrvoTextField* composer = bar->textBar()->field();
    test::clickAt(composer);
    // A text ending in a blank leaves the QM button in place of the clear button.
    type(QStringLiteral("Hello Bob "));

    auto* open = bar->findChild<QWidget*>(QStringLiteral("quickMessagesButton"));
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(test::waitPressable(open));
    test::clickAt(open);
    ConversationQuickMessagesList* list = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        list = topContent<ConversationQuickMessagesList>();
        return list != nullptr && list->showsPlaceholder();
    }));
    ASSERT_TRUE(test::waitPressable(list->addButton()));
    test::clickAt(list->addButton());

    ConversationQuickMessagesEdit* editor = nullptr;
    ASSERT_TRUE(
        test::waitUntil([&] { return (editor = topContent<ConversationQuickMessagesEdit>()) != nullptr; }));
    ASSERT_TRUE(test::waitPressable(editor->field()));
    test::clickAt(editor->field());
    type(QStringLiteral("On my way"));
    test::keyInWindow(m_window.get(), Qt::Key_Return);
    type(QStringLiteral("now"));
    ASSERT_TRUE(test::waitPressable(editor->doneButton()));
    test::clickAt(editor->doneButton());

    ASSERT_TRUE(test::waitUntil(
        [&] {
            return m_window->findChild<ConversationQuickMessagesEdit*>() == nullptr &&
                   list->model()->rowCount() == 1;
        },
        20s));
    ASSERT_EQ(posts(service).size(), 1);
    EXPECT_EQ(posts(service).front(), (Json{{"message", "On my way\nnow"}, {"category", "main"}}));

    QListView* rows = list->list();
    const QModelIndex first = list->model()->index(0);
    const QRect bubble = QuickMessageBubbleDelegate::bubbleRect(
        rows->visualRect(first), list->model()->rowAt(0).message, QuickMessageBubbleDelegate::bubbleFont());
    test::clickAt(rows->viewport(), bubble.center());
    ASSERT_TRUE(
        test::waitUntil([&] { return m_window->findChild<ConversationQuickMessagesList*>() == nullptr; }));
    EXPECT_EQ(composer->toPlainText(), QStringLiteral("Hello Bob \nOn my way\nnow"));
    EXPECT_TRUE(test::waitUntil([&] { return composer->hasFocus(); })) << "typing goes on in the composer";
}

} // namespace
} // namespace orvo
