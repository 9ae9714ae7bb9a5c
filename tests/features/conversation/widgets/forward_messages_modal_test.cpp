// The forward screen's preview: each received message names its sender in the user's display
// order, also after the order changes while the screen is open, and a sender the conversation
// does not know yet is resolved through the contacts; received bubbles take the theme's inverse
// primary colour, except one not read yet.
#include "app/window_input.h"
#include "database/repositories/contacts_repository.h"
#include "database/repositories/media_files_repository.h"
#include "features/app_services/in_app_modal_provider.h"
#include "features/chat_list/widgets/chat_list_item.h"
#include "features/conversation/chat_room_selection_cubit.h"
#include "features/conversation/conversation_fixture.h"
#include "features/conversation/widgets/forward_messages_modal.h"
#include "features/conversation/widgets/message_bubble_view.h"
#include "foundation/async/completion.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "support/drawn_texts.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/app_theme_data.h"
#include "ui/widgets/avatar.h"

#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>

#include <tuple>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;
using test::waitUntil;

// Opens the real forward screen in a shown 900 by 760 window and judges it by its preview rows, by
// grabbed pixels, by recorded text drawing and by what clicks lead to. The fixture builds a
// window, a page stack, a navigator and a selection cubit for each test. open() starts the screen
// as a detached task and comes back once the navigator has a top route, so a test acts while the
// screen is still up. Results that arrive later, such as a looked-up contact, a changed setting or
// a loaded file, are waited for by polling. ForwardTargets lets a test put its own steps into the
// new-conversation path.
class ForwardPreviewTest : public test::ConversationTest {
protected:
    void SetUp() override {
        // The base fixture goes first, because the cubit made below is built on userSettings,
        // which is not set up here.
        test::ConversationTest::SetUp();
        window = std::make_unique<QWidget>();
        pages = new QStackedWidget(window.get());
        window->resize(900, 760);
        pages->resize(900, 760);
        navigator = std::make_unique<Navigator>(window.get(), pages);
        InAppModalProvider::remember(*navigator);
        selection =
            std::make_unique<ChatRoomSelectionCubit>(userSettings, ChatRoomSelectionDependencies::standard());
    }
    void TearDown() override {
        // The theme is one shared instance and the colour test ends on dark, so light is put back
        // for the tests that follow.
        AppTheme::instance().setBrightness(Brightness::light);
        // Takes the navigator by reference, so it has to run before the reset on the next line; it
        // undoes the remember() of SetUp.
        InAppModalProvider::forget(*navigator);
        // The navigator was built on the window and its pages, so it goes before them.
        navigator.reset();
        window.reset();
        // The close is awaited to its end before the base fixture is torn down. The cubit object
        // itself is destroyed later, with the fixture.
        await(selection->close());
        test::ConversationTest::TearDown();
    }

    // Makes a message of the conversation c-bob. The sender picks the status: the user's own id
    // gives delivered, another id gives received.
    ChatMessageEntity from(std::int64_t sender, const QString& uuid) {
        ChatMessageEntity m = test::chatMessage(uuid, QStringLiteral("c-bob"), sender, test::recent(1),
                                                sender == user.orvoId ? ChatMessageStatus::delivered
                                                                      : ChatMessageStatus::received);
        m.text = QStringLiteral("Labs are back");
        // Marks the message as read; a test that needs an unread one resets this field.
        m.readAt = m.createdAt;
        return m;
    }

    // Shows the window, starts the forward screen and returns its widget. The cast gives null when
    // the top route holds something else, so callers check the result before they use it. The
    // checks inside are EXPECT, since ASSERT cannot be used in a function that returns a value.
    ForwardMessagesModal* open(std::vector<IndividualEntity> contacts,
                               std::vector<ChatMessageEntity> messages, ForwardTargets targets = {}) {
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Callers that do not care about targets get an empty conversation list. The other
        // callbacks are handed on as they came, set or not.
        if (!targets.conversations) {
            targets.conversations = [] { return std::vector<ConversationView>{}; };
        }
        // Not awaited, so that the test can go on and work with the screen while this task is
        // pending.
        runDetached(ForwardMessagesModal::show(*navigator, *selection, user.orvoId, std::move(contacts),
                                               std::move(messages), std::move(targets)),
                    QStringLiteral("The forward screen failed"));
        EXPECT_TRUE(waitUntil([&] { return navigator->topRoute() != nullptr; }));
        return qobject_cast<ForwardMessagesModal*>(navigator->topRoute()->content());
    }

    // Gives one entry per preview bubble, in preview order, with a fixed mark for an own message.
    // Messages from Bob, the user and Rita give Bob's name, <own> and Rita's name.
    static QStringList names(const ForwardMessagesModal& screen) {
        QStringList out;
        for (const MessageBubbleView* bubble : screen.previewBubbles()) {
            out << (bubble->row().isOwn ? QStringLiteral("<own>") : bubble->row().senderName);
        }
        return out;
    }

    std::unique_ptr<QWidget> window;
    // Belongs to the window as its child widget, so it is not deleted by hand.
    QStackedWidget* pages = nullptr;
    std::unique_ptr<Navigator> navigator;
    std::unique_ptr<ChatRoomSelectionCubit> selection;
};

// The first half expects last name first without setting it, so it relies on that being the order
// the fixture starts with.
TEST_F(ForwardPreviewTest, SendersFollowTheDisplayOrderAndAnUnknownOneIsResolved) {
    const IndividualEntity bob = *await(ContactsRepository::getIndividual(1002));
    // Rita (1003) is in the directory but not among the conversation's contacts.
    ForwardMessagesModal* screen =
        open({bob}, {from(1002, QStringLiteral("f-1")), from(user.orvoId, QStringLiteral("f-2")),
                     from(1003, QStringLiteral("f-3"))});
    ASSERT_NE(screen, nullptr);
    std::optional<IndividualEntity> rita;
    // Rita's name reaches her row some time after the screen opens, hence the polling. value(2)
    // gives an empty string while there are fewer than three rows, so an early poll just fails and
    // is tried again.
    ASSERT_TRUE(waitUntil([&] {
        rita = await(ContactsRepository::getIndividual(1003));
        return rita.has_value() &&
               names(*screen).value(2) == rita->formatName(ContactsNameOrder::lastNameFirstName);
    })) << names(*screen).join(QLatin1Char('|')).toStdString();
    // Compares the whole list, which also shows that resolving Rita left the other two rows as
    // they were.
    EXPECT_EQ(names(*screen),
              (QStringList{bob.formatName(ContactsNameOrder::lastNameFirstName), QStringLiteral("<own>"),
                           rita->formatName(ContactsNameOrder::lastNameFirstName)}));

    // The current settings are copied and set again with one field changed, so the rest stay as
    // they are.
    UserSettingsBean settings = userSettings.state();
    settings.contactsDisplayOrder = ContactsNameOrder::firstNameLastName;
    userSettings.setSettings(settings);
    // The open screen has to rename both Bob, who was handed in, and Rita, who was looked up.
    EXPECT_TRUE(waitUntil([&] {
        return names(*screen) == QStringList{bob.formatName(ContactsNameOrder::firstNameLastName),
                                             QStringLiteral("<own>"),
                                             rita->formatName(ContactsNameOrder::firstNameLastName)};
    })) << names(*screen).join(QLatin1Char('|')).toStdString();
}

TEST_F(ForwardPreviewTest, AnIncomingRowTakesItsSendersPictureAsTheConversationDoes) {
    IndividualEntity bob = *await(ContactsRepository::getIndividual(1002));
    // The picture is set on this local copy and not stored, so the expected address has to come
    // from the contacts handed to open().
    bob.avatar = Avatar{QStringLiteral("https://pictures.example/bob.png"),
                        QStringLiteral("https://pictures.example/bob-small.png")};
    ForwardMessagesModal* screen = open({bob}, {from(1002, QStringLiteral("f-1"))});
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->previewBubbles().size(), 1u);
    // The expected value goes through avatarPictureAddress, so the test does not fix which of the
    // two addresses is taken.
    EXPECT_EQ(screen->previewBubbles().front()->row().avatarAddress, avatarPictureAddress(bob.avatar))
        << "the preview row shows initials where the conversation shows the sender's picture";
}

TEST_F(ForwardPreviewTest, AFileMessageShowsItsFileWholeInThePreview) {
    MediaFileEntity file;
    file.fileName = QStringLiteral("scan.pdf");
    file.fileExt = QStringLiteral("pdf");
    file.mediaType = MediaFileType::document;
    file.size = 123456;
    file.url = QStringLiteral("srv-scan.pdf");
    file.isAttachment = true;
    // The file is stored before the message is made, because the message refers to it by the id
    // that the insert returns.
    const MediaFileEntity stored = await(MediaFilesRepository::insertMediaFile(file));
    ChatMessageEntity withFile = from(user.orvoId, QStringLiteral("f-file"));
    // With no text, the file is all that the bubble has to show.
    withFile.text.clear();
    withFile.mediaFileId = stored.id;
    ForwardMessagesModal* screen = open({}, {withFile});
    ASSERT_NE(screen, nullptr);
    // The size is checked before front() is called, as front() on an empty list is undefined. The
    // attachment may turn up after the bubble does.
    ASSERT_TRUE(waitUntil([&] {
        return screen->previewBubbles().size() == 1 &&
               screen->previewBubbles().front()->attachmentRect().has_value();
    })) << "the forwarded file message is previewed as an empty bubble";
    const MessageBubbleView* bubble = screen->previewBubbles().front();
    const auto* preview = screen->findChild<QScrollArea*>(QStringLiteral("forwardPreview"));
    ASSERT_NE(preview, nullptr);
    // Moves the bubble's rectangle into viewport coordinates and wants all of it inside, so the
    // file can be seen without scrolling. It is polled because the layout may settle after the
    // attachment appears.
    ASSERT_TRUE(waitUntil([&] {
        const QRect shown = QRect(bubble->mapTo(preview->viewport(), QPoint(0, 0)), bubble->size());
        return preview->viewport()->rect().contains(shown);
    })) << "the file's bubble is cut by the preview: bubble "
        << bubble->height() << " in a preview of " << preview->viewport()->height();
}

// The drawn colour of each preview bubble, light and dark, read from the window's pixels just
// inside the bubble's top edge (clear of its corners and its sender line).
TEST_F(ForwardPreviewTest, ReadReceivedBubblesTakeTheInversePrimaryColourAndAnUnreadOneStaysGrey) {
    const IndividualEntity bob = *await(ContactsRepository::getIndividual(1002));
    ChatMessageEntity unread = from(1002, QStringLiteral("f-unread"));
    // from() marks its messages as read, so this one is made unread by hand.
    unread.readAt.reset();
    ForwardMessagesModal* screen = open(
        {bob}, {from(1002, QStringLiteral("f-read")), unread, from(user.orvoId, QStringLiteral("f-own"))});
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->previewBubbles().size(), 3U);
    // The small avatar (24 pixels after the 16-pixel margin, then its 8-pixel gap).
    EXPECT_DOUBLE_EQ(screen->previewBubbles()[0]->bubbleRect().left(), 16 + 24 + 8);
    // Saving the pictures below fails if their folder does not exist.
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        // Lets the widgets handle the theme change before their pixels are grabbed.
        test::drainEvents();
        const AppThemeData& theme = currentTheme();
        // previewBubbleColor falls back to another colour when this one is not set, so the
        // comparison below needs it to be valid.
        ASSERT_TRUE(theme.scheme.inversePrimary.isValid());
        const QImage shot = window->grab().toImage();
        // Reads one pixel 24 to the right of and 4 below the bubble's top left corner. The point
        // is moved from the bubble to the window and then scaled to image pixels: with a device
        // pixel ratio of 2, window point (80, 104) is read at (160, 208).
        const auto drawn = [&](std::size_t index) {
            const MessageBubbleView* bubble = screen->previewBubbles()[index];
            const QRectF r = bubble->bubbleRect();
            const QPoint at = bubble->mapTo(window.get(), QPoint(int(r.left()) + 24, int(r.top()) + 4));
            return shot
                .pixelColor(int(at.x() * shot.devicePixelRatio()), int(at.y() * shot.devicePixelRatio()))
                .name(QColor::HexArgb)
                .toStdString();
        };
        const char* name = brightness == Brightness::light ? "light" : "dark";
        EXPECT_EQ(drawn(0), theme.scheme.inversePrimary.name(QColor::HexArgb).toStdString())
            << name << ": a read received bubble";
        // The unread grey is the same in light and dark, while the own bubble has a colour for
        // each.
        EXPECT_EQ(drawn(1), "#ffbababa") << name << ": a received bubble not read yet";
        EXPECT_EQ(drawn(2), std::string(theme.isDark() ? "#ff0069a6" : "#ffddf0ff"))
            << name << ": an own bubble";
        EXPECT_TRUE(
            shot.save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                          .filePath(QStringLiteral("forward_preview_%1.png").arg(QLatin1String(name)))));
    }
}

// The preview's text follows the user's conversation text size, also when it changes while the
// screen is open.
TEST_F(ForwardPreviewTest, TheTextFollowsTheUsersTextSize) {
    const IndividualEntity bob = *await(ContactsRepository::getIndividual(1002));
    ForwardMessagesModal* screen = open({bob}, {from(1002, QStringLiteral("f-1"))});
    ASSERT_NE(screen, nullptr);
    // Asks for the front bubble again on each call, so no pointer is kept across a settings
    // change.
    const auto height = [&] { return screen->previewBubbles().front()->bubbleRect().height(); };
    const double regular = height();
    // Both sizes are compared with the height at the start. After large has made the bubble
    // higher, small must bring it below that start, so a second change that was ignored would
    // fail.
    for (const ConversationTextScale scale : {ConversationTextScale::large, ConversationTextScale::small}) {
        UserSettingsBean settings = userSettings.state();
        settings.conversationTextScale = scale;
        userSettings.setSettings(settings);
        EXPECT_TRUE(waitUntil([&] {
            return scale == ConversationTextScale::large ? height() > regular : height() < regular;
        })) << int(scale)
            << ": " << height() << " against " << regular;
    }
}

TEST(ForwardPreviewColour, TheThemesInversePrimaryElseItsOnPrimary) {
    // The loop variable is a copy, so clearing its colour below leaves the theme itself alone.
    for (AppThemeData theme : {AppThemeData::light(), AppThemeData::dark()}) {
        EXPECT_EQ(ForwardMessagesModal::previewBubbleColor(theme), theme.scheme.inversePrimary);
        // A default QColor is not valid, which is what brings in the fallback.
        theme.scheme.inversePrimary = QColor();
        EXPECT_EQ(ForwardMessagesModal::previewBubbleColor(theme), theme.scheme.onPrimary);
    }
}

// A contact chosen after the forward screen has gone (its conversation closed meanwhile) is
// neither checked for an away forward, which could ask over another screen, nor asked a subject.
// Whether any pixel of the widget is drawn near `colour` (its text, for a text button).
bool drawsNear(QWidget& widget, const QColor& colour) {
    const QImage image = widget.grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Adds up the differences of the three channels: 13 off in each makes 39 and counts as
            // near, 14 in each makes 42 and does not.
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <
                40) {
                return true;
            }
        }
    }
    return false;
}

// The targets are conversation rows (check box, avatar, name, subject); the forward button is
// greyed out until one is ticked; the preview never takes more than a third of the window.
TEST_F(ForwardPreviewTest, TargetsAreConversationRowsAndForwardIsGreyUntilOneIsChosen) {
    std::vector<ConversationView> views;
    for (const auto& [uuid, first, last] :
         {std::tuple{"c-dana", "Dana", "Other"}, {"c-eve", "Eve", "Nurse"}}) {
        ConversationView view;
        view.uuid = QString::fromLatin1(uuid);
        view.contactType = OrvoContactType::user;
        view.lastUpdatedAt = test::recent(5);
        view.contact.firstName = QString::fromLatin1(first);
        view.contact.lastName = QString::fromLatin1(last);
        views.push_back(view);
    }
    ForwardTargets targets;
    // Captures the list by value, so the callback keeps its own copy.
    targets.conversations = [views] { return views; };
    ForwardMessagesModal* screen = open({}, {from(user.orvoId, QStringLiteral("f-1"))}, std::move(targets));
    ASSERT_NE(screen, nullptr);
    test::drainEvents();
    QListWidget* list = screen->conversations();
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->visualItemRect(list->item(0)).height(), ChatListItemPainter::kRowHeight);
    // Paints the list into a device that records the texts drawn, so the rows are checked by what
    // they paint.
    const auto drawnRows = [&] {
        test::DrawnTexts drawn(*list->viewport());
        list->viewport()->render(&drawn);
        return drawn.texts();
    };
    // The check box is drawn as a character, so its state can be counted among the recorded texts.
    const QString blank = QString(QChar(ChatRowStyle::kCheckBoxBlank));
    const QString ticked = QString(QChar(ChatRowStyle::kCheckBox));
    QStringList rows = drawnRows();
    EXPECT_TRUE(rows.contains(QStringLiteral("DO")) && rows.contains(QStringLiteral("EN")))
        << "avatars with initials: " << rows.join(QLatin1Char('|')).toStdString();
    // A non-breaking space stands between the comma and the first name; a plain space would not
    // match.
    EXPECT_TRUE(rows.contains(QStringLiteral("Other,\u00A0Dana")))
        << rows.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(rows.count(blank), 2);

    QPushButton* forward = screen->forwardButton();
    EXPECT_FALSE(forward->isEnabled());
    EXPECT_FALSE(drawsNear(*forward, currentTheme().primaryColor)) << "greyed out";
    test::clickAt(list->viewport(), list->visualItemRect(list->item(1)).center());
    ASSERT_TRUE(waitUntil([&] { return forward->isEnabled(); }));
    EXPECT_TRUE(drawsNear(*forward, currentTheme().primaryColor));
    rows = drawnRows();
    // One ticked and one blank show that the click changed its own row and left the other alone.
    EXPECT_EQ(rows.count(ticked), 1);
    EXPECT_EQ(rows.count(blank), 1);

    // The limit follows the window: 760 allows 253 pixels and 300 allows 100, by integer division.
    for (const int height : {760, 300}) {
        window->resize(900, height);
        pages->resize(900, height);
        test::drainEvents();
        EXPECT_LE(screen->preview()->maximumHeight(), height / 3) << height;
        EXPECT_LE(screen->preview()->height(), height / 3) << height;
    }
}

TEST_F(ForwardPreviewTest, AContactChosenAfterTheScreenWentIsNeitherCheckedNorAskedASubject) {
    // Stays open until the test completes it, which holds the contact search pending while the
    // screen is taken away.
    Completion<std::optional<ContactEntity>> picked;
    int checks = 0;
    int subjects = 0;
    ForwardTargets targets;
    // The lambda holds a copy, and the test relies on complete() on the original waking the one
    // awaited here.
    targets.searchContact = [picked](Navigator&) -> QCoro::Task<std::optional<ContactEntity>> {
        co_return co_await Completion<std::optional<ContactEntity>>(picked);
    };
    targets.checkAway = [&checks](Navigator&, ContactEntity contact) -> QCoro::Task<ContactEntity> {
        ++checks;
        co_return contact;
    };
    targets.askSubject = [&subjects](Navigator&,
                                     const ContactEntity&) -> QCoro::Task<std::optional<SubjectModel>> {
        ++subjects;
        co_return std::nullopt;
    };
    ForwardMessagesModal* screen = open({}, {from(1002, QStringLiteral("f-1"))}, std::move(targets));
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->newButton(), nullptr);
    test::drainEvents();
    test::clickAt(screen->newButton());
    // Lets the click start the search before the route is removed.
    test::drainEvents();
    navigator->removeRoute(navigator->topRoute());
    ASSERT_TRUE(waitUntil([&] { return navigator->topRoute() == nullptr; }));
    // An actual contact is delivered, because an empty result could end the attempt without
    // reaching the two counted steps.
    picked.complete(std::optional<ContactEntity>(*await(ContactsRepository::getIndividual(1002))));
    // The counts should stay at zero, so there is no change to poll for; pending events are run
    // instead.
    test::drainEvents();
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(subjects, 0);
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

// A new-conversation attempt whose contact search or subject question fails ends like a
// dismissed one: nothing is forwarded and the forward screen closes.
TEST_F(ForwardPreviewTest, AFailingContactSearchOrSubjectQuestionStillClosesTheScreen) {
    // The first round breaks at the search. In the second the search gives a contact, so the
    // attempt gets as far as the subject question.
    for (const bool searchFails : {true, false}) {
        SCOPED_TRACE(searchFails ? "the contact search fails" : "the subject question fails");
        ForwardTargets targets;
        targets.searchContact = [searchFails](Navigator&) -> QCoro::Task<std::optional<ContactEntity>> {
            if (searchFails) {
                throw StateError(QStringLiteral("The contact search broke"));
            }
            co_return std::optional<ContactEntity>(*await(ContactsRepository::getIndividual(1002)));
        };
        targets.askSubject = [](Navigator&,
                                const ContactEntity&) -> QCoro::Task<std::optional<SubjectModel>> {
            throw StateError(QStringLiteral("The subject dialog broke"));
            // Not reached, but it makes the lambda a coroutine. The exception then travels in the
            // task to whoever awaits it, instead of leaving the call directly.
            co_return std::nullopt;
        };
        ForwardMessagesModal* screen =
            open({}, {from(user.orvoId, QStringLiteral("f-1"))}, std::move(targets));
        ASSERT_NE(screen, nullptr);
        ASSERT_NE(screen->newButton(), nullptr);
        test::drainEvents();
        test::clickAt(screen->newButton());
        EXPECT_TRUE(waitUntil([&] { return navigator->topRoute() == nullptr; }))
            << "the forward screen stays open";
        EXPECT_TRUE(selection->state().conversationIdList.isEmpty());
        // If the screen stayed open, it is removed here; otherwise open() in the next round would
        // find the old route at once and return the old screen.
        while (navigator->topRoute() != nullptr) {
            navigator->removeRoute(navigator->topRoute());
            test::drainEvents();
        }
    }
}

} // namespace
} // namespace orvo
