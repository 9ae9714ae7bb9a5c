// The real start-up, composition root and window against the stand-in: Alice opens a
// conversation with Bob from the chat list and types in its composer; the misspelt words are
// marked by the dictionary the composer asks, a tap into one opens its suggestions, and the
// chosen suggestion replaces the word, which is then no longer marked.
#include "app/app_window.h"
#include "app/window_input.h"
#include "features/chat_list/chats_provider.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/composer_text_bar.h"
#include "support/app_window_fixture.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "ui/input/orvo_text_field.h"

#include <QApplication>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Drives the composer through real input events: words go in as key presses, then a press inside
// the first marked word brings up a menu whose entry is clicked by its geometry. Marks are read
// back as start and end offsets into the field's text, with the end exclusive. They appear some
// time after the typing, so the test polls for them before and after the replacement.
class ComposerSpellingEndToEnd : public test::AppWindowTest {};

TEST_F(ComposerSpellingEndToEnd, AMisspeltWordIsMarkedAndATapReplacesItWithTheChosenSuggestion) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    startWindow(service, Holders::client, QSize(1100, 760));
    ASSERT_TRUE(signIn(test::alice()));
    ConversationProvider* provider = openListedConversation(QStringLiteral("c-e2e-spelling"), 1002);
    ASSERT_NE(provider, nullptr);
    ConversationBottomBar* bar = provider->screen()->bottomBar();
    ASSERT_TRUE(test::waitUntil([&] { return bar->isVisible(); }, 20s));
    OrvoTextField* field = bar->textBar()->field();

    test::clickAt(field);
    // Keys are sent to the window, not to the field, so they land there because the click above
    // gave it the focus.
    for (const QChar c : QStringLiteral("helo wrld ")) {
        QTest::keyClick(m_window->windowHandle(), c.toLatin1());
    }
    ASSERT_EQ(field->toPlainText(), QStringLiteral("helo wrld "));
    // A fatal check, because the lines below index both spans.
    ASSERT_TRUE(test::waitUntil([&] { return field->spellingSpans().size() == 2; }, 20s));
    // In "helo wrld " the first word covers 0 to 4 and the second starts at 5, after the space.
    EXPECT_EQ(field->spellingSpans()[0].end, 4);
    EXPECT_EQ(field->spellingSpans()[1].start, 5);

    QTextCursor inHelo(field->document());
    // Position 2 lies between "e" and "l", well inside the word. cursorRect answers in viewport
    // coordinates, hence the click on the viewport.
    inHelo.setPosition(2);
    test::clickAt(field->viewport(), field->cursorRect(inHelo).center());
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr) << "a tap into a marked word opens its suggestions";
    QAction* hello = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == QStringLiteral("hello")) {
            hello = action;
        }
    }
    ASSERT_NE(hello, nullptr);
    EXPECT_LE(menu->actions().size(), 5);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(hello).center());

    EXPECT_EQ(field->toPlainText(), QStringLiteral("hello wrld "));
    EXPECT_EQ(field->textCursor().position(), 5) << "the caret right after the replacement";
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // "hello" is one character longer than "helo", so "wrld" moves from 5..9 to 6..10.
            // Checking the offsets as well as the count rejects a leftover mark at the old place.
            const QList<SuggestionSpan> spans = field->spellingSpans();
            return spans.size() == 1 && spans[0].start == 6 && spans[0].end == 10;
        },
        20s));
}

} // namespace
} // namespace orvo
