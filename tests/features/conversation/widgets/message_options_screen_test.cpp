// The options of a message in a real conversation window over alice's encrypted user
// database: opened by a right click on the row, the status log read from the store, the
// grid, the recall question, and the selection bar and failed-messages strip they lead to.
#include "app/window_input.h"
#include "auth/in_app_lockout_cubit.h"
#include "auth/security_settings_cubit.h"
#include "database/repositories/media_files_repository.h"
#include "engine/media/media_file_manager.h"
#include "features/app_services/in_app_modal_provider.h"
#include "features/chat_list/chats_provider.h"
#include "features/conversation/chat_room_input_cubit.h"
#include "features/conversation/conversation_fixture.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/conversation_stores.h"
#include "features/conversation/widgets/chat_message_options_modal.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/composer_text_bar.h"
#include "features/conversation/widgets/conversation_app_bar.h"
#include "features/conversation/widgets/conversation_banners.h"
#include "features/conversation/widgets/conversation_content.h"
#include "features/conversation/widgets/conversation_list_view.h"
#include "features/conversation/widgets/conversation_message_model.h"
#include "features/conversation/widgets/conversation_selection_bar.h"
#include "features/conversation/widgets/forward_messages_modal.h"
#include "features/conversation/widgets/message_bubble_view.h"
#include "foundation/i18n/translations.h"
#include "foundation/lifecycle/app_lifecycle_events.h"
#include "foundation/platform/window_focus_service.h"
#include "ui/frames/search_bars.h"
#include "ui/input/clipboard_service.h"
#include "ui/input/orvo_text_field.h"
#include "ui/layout/layout_breakpoints.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/slide_switcher.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMoveEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvo {
namespace {

using test::await;
using test::waitUntil;

// The fixture passes this object to the conversation as its focus dependency. It overrides
// nothing: its one job is to pick the base constructor that takes the Manual tag, with true as the
// flag, so a test can default-construct it as a plain member.
class MessageOptionsScreenStillFocus : public WindowFocusService {
public:
    MessageOptionsScreenStillFocus()
        : WindowFocusService(Manual{}, true) {}
};

// Holds what a conversation screen needs to run inside a test. A test first stores its rows and
// sets user, conversation or searchTargets, then calls open(), which builds the screen from them,
// then drives it with rightClick(), leftClick() and the dialog helpers. Changes to those inputs
// belong before open(), because the provider is built from them there. TearDown() takes it down in
// the reverse order.
class MessageOptionsScreenTest : public test::ConversationTest {
protected:
    // The base SetUp() comes first because bobConversation() below relies on what it prepares. The
    // window has no layout, so nothing keeps the page stack as large as the window: both get their
    // size by hand here, and a test that resizes one has to resize the other.
    void SetUp() override {
        test::ConversationTest::SetUp();
        // The static's initialiser runs once per process, at the first test that gets here; later
        // tests find it set and skip the loading. The cast to void under it stops the warning
        // about a variable that is never read.
        static const bool fontsLoaded = [] {
            AppTheme::loadFonts();
            return true;
        }();
        (void)fontsLoaded;
        lockout.activate();
        conversation = bobConversation();
        window = std::make_unique<QWidget>();
        pages = new QStackedWidget(window.get());
        window->resize(900, 760);
        pages->resize(900, 760);
        navigator = std::make_unique<Navigator>(window.get(), pages);
        // Registers this test's navigator with InAppModalProvider, which outlives the single test.
        // TearDown() has to undo it with forget() while the navigator still exists.
        InAppModalProvider::remember(*navigator);
    }
    // The order matters. The navigator is forgotten before it is destroyed, and destroyed before
    // the window and page stack it was built over. The provider pointer is cleared rather than
    // deleted, since it was handed to the navigator. The chats provider is then left to settle
    // while the base fixture still stands, so its pending work does not run into the base's own
    // teardown.
    void TearDown() override {
        InAppModalProvider::forget(*navigator);
        navigator.reset();
        window.reset();
        provider = nullptr;
        await(chats.settle());
        // The theme is one object for the whole process and many tests end in dark. Without this
        // line the next test would start in whichever brightness the last one left.
        AppTheme::instance().setBrightness(Brightness::light);
        test::ConversationTest::TearDown();
    }

    // Builds the dependencies, pushes the conversation as the navigator's route and returns once
    // the screen is at rest. Rows stored before the call are in the store when the screen first
    // reads it. The ASSERT_ macros need a function returning void, and a failure in one leaves
    // this helper, not the test that called it.
    void open() {
        ConversationDependencies deps{chats, sounds, userSettings, focus, lockout, *navigator};
        connectConversationStores(deps, media);
        // Replaces printing with a count: the number of messages in the request is added to
        // printed and the coroutine finishes at once, so no printer or dialog comes into a test.
        deps.printMessages = [this](ConversationPrintRequest request) -> QCoro::Task<> {
            printed += request.messages.size();
            co_return;
        };
        ForwardTargets targets;
        // The lambda reads targetViews when the forward screen asks, not when it is set up here,
        // so a test may fill the list up to that moment.
        targets.conversations = [this] { return targetViews; };
        // An empty std::function converts to false, so search is connected just for a test that
        // set searchTargets before open(). In other tests targets.search keeps its default. The
        // term is noted before the answer is made, so searchedTerms holds exactly what the screen
        // asked for, in order.
        if (searchTargets) {
            targets.search = [this](QString term) -> QCoro::Task<std::vector<ConversationView>> {
                searchedTerms << term;
                co_return searchTargets(term);
            };
        }
        deps.forwardScreen = ForwardMessagesModal::opener(user.orvoId, std::move(targets));
        // The fixture keeps a plain pointer for looking into the screen, while the object itself
        // goes to the navigator as the route's content on the next line. That is why TearDown()
        // sets the pointer to null and does not delete it.
        provider = new ConversationProvider(OpenedConversation{conversation, {}, {}, false}, user, deps);
        navigator->push(RouteSettings{QStringLiteral("ConversationScreen"), std::nullopt}, provider);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Two things have to be over: the room's own loading, and the list model's update that
        // follows from it. Waiting for the room alone could let a test look up rows while the
        // model is still changing them. The drain afterwards handles the events this work has
        // queued.
        ASSERT_TRUE(waitUntil([&] {
            return settled(provider->room()) && !provider->screen()->content()->model()->isUpdating();
        }));
        test::drainEvents();
    }

    // Stores one text message that already counts as read: delivered if the user sent it, received
    // otherwise. A larger step gives a newer message. readAt is set to the creation time so the
    // row adds nothing to the unread state; a test that wants it unread resets the field and
    // stores it again. Use the returned entity, since it carries the database id that status log
    // rows refer to.
    ChatMessageEntity store(const QString& uuid, std::int64_t sender, const QString& text, qint64 step) {
        ChatMessageEntity m = test::chatMessage(uuid, conversation.uuid, sender, test::recent(step),
                                                sender == user.orvoId ? ChatMessageStatus::delivered
                                                                      : ChatMessageStatus::received);
        m.text = text;
        m.readAt = m.createdAt;
        return await(ChatRepository::upsertChatMessage(m));
    }

    ConversationListView& list() const { return *provider->screen()->content()->listView(); }

    // Presses the right button on a message as a person would. It waits for the row, because a
    // message may reach the model later than the store, and forces the layout so that visualRect()
    // is not out of date. The click goes to the window's handle, so Qt finds the widget under the
    // point itself, and anything lying over the row would receive the press instead.
    void rightClick(const QString& uuid) {
        ConversationMessageModel* model = provider->screen()->content()->model();
        ASSERT_TRUE(waitUntil([&] { return model->rowOf(uuid) >= 0; }));
        list().layoutNow();
        const QRect rect = list().visualRect(model->index(model->rowOf(uuid)));
        // Inside the bubble: the bubble stands at the row's left (received) or right (own) side.
        const bool own = model->rowAt(model->rowOf(uuid)).isOwn;
        // A worked case: a row 800 wide and 60 high at (0, 100) has right() 799 and bottom() 159,
        // as QRect counts the last pixel inside. An own message is then pressed at (739, 129) and
        // a received one at (90, 129). Measuring from the bottom keeps the point off a day pill,
        // which stands at the top of its row.
        const QPoint at(own ? rect.right() - 60 : rect.left() + 90, rect.bottom() - 30);
        QTest::mouseClick(window->windowHandle(), Qt::RightButton, {},
                          list().viewport()->mapTo(window.get(), at));
    }
    // Presses the middle of the row's width, which may lie beside the bubble; that is enough while
    // a selection runs, where a press on the row toggles it. Unlike rightClick() it does not wait
    // for the row, so the message must already be in the model.
    void leftClick(const QString& uuid) {
        ConversationMessageModel* model = provider->screen()->content()->model();
        list().layoutNow();
        const QRect rect = list().visualRect(model->index(model->rowOf(uuid)));
        test::clickAt(list().viewport(), QPoint(rect.center().x(), rect.bottom() - 30));
    }

    // The top route under the toasts, which float above and block nothing.
    ChatMessageOptionsModal* menu() const {
        // Walks from the newest route down and lets the first one that is not a toast decide. With
        // conversation, menu, toast the answer is the menu. With conversation, menu, confirmation
        // dialog it is null, because the cast fails on the dialog's content, although the menu is
        // still open below. Null therefore means that the menu is not on top, not that it is
        // closed.
        const std::vector<RoutePtr>& routes = navigator->routes();
        for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
            if ((*it)->kind != RouteKind::toast) {
                return qobject_cast<ChatMessageOptionsModal*>((*it)->content());
            }
        }
        // Reached when there is no route, or when toasts are all there is.
        return nullptr;
    }
    // EXPECT_ is used because the function returns a reference, and the ASSERT_ macros compile
    // only in functions returning void. The drain lets the sheet's first layout and paint events
    // run before a test measures it or presses a button.
    ChatMessageOptionsModal& waitForMenu() {
        EXPECT_TRUE(waitUntil([&] { return menu() != nullptr; }));
        test::drainEvents();
        return *menu();
    }
    // A button of the top route's dialog by its label.
    QAbstractButton* dialogButton(const QString& key) const {
        // Matches against the translated text, so the key works in whichever language is in force.
        // It looks at the top route alone, so a button of the menu is not found while a dialog
        // covers it. Null stands for no route as well as for no such button, which lets tests poll
        // it both for a dialog to appear and for it to go.
        const RoutePtr top = navigator->topRoute();
        if (!top) {
            return nullptr;
        }
        for (QAbstractButton* button : top->content()->findChildren<QAbstractButton*>()) {
            if (button->text() == Translations::instance()->tr(key)) {
                return button;
            }
        }
        return nullptr;
    }
    // Saves the window's present look as a file; the picture is not compared with anything.
    // mkpath() also creates missing parent folders and accepts one that exists. save() returns
    // false when it cannot write, so a picture that did not reach the disk fails the test.
    void screenshot(const QString& file) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        // A bar still sliding in (the selection bar for the composer) would be drawn half way.
        for (const SlideSwitcher* slot : window->findChildren<SlideSwitcher*>()) {
            EXPECT_TRUE(waitUntil([slot] { return !slot->isAnimating(); }));
        }
        test::drainEvents();
        EXPECT_TRUE(window->grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
    }
    // Expected texts are looked up in the same translations the screen uses, so the tests hold no
    // wording of their own for them.
    static QString tr(const QString& key) { return Translations::instance()->tr(key); }

    ConversationEntity conversation;
    ChatsProvider chats;
    SecuritySettingsCubit security;
    // Takes a reference to security in its initialiser. Members are constructed in the order of
    // declaration, so security has to stay above this line.
    InAppLockoutCubit lockout{security};
    MessageOptionsScreenStillFocus focus;
    // Must stay above media, whose initialiser asks for this folder's path. Members are destroyed
    // in reverse, so the fixture also lets go of its share in the media manager before the folder
    // is removed.
    QTemporaryDir folder;
    std::shared_ptr<MediaFileManager> media = std::make_shared<MediaFileManager>(folder.path());
    std::unique_ptr<QWidget> window;
    // Owned by the window, its Qt parent; deleting the window deletes it too.
    QStackedWidget* pages = nullptr;
    std::unique_ptr<Navigator> navigator;
    // Null until open() has run. The test that loops over two message lengths uses this to open
    // the screen once and no more.
    ConversationProvider* provider = nullptr;
    std::size_t printed = 0;
    std::vector<ConversationView> targetViews;
    // Left empty unless a test sets it, and read by open(), so it has to be set before that call
    // to have an effect.
    std::function<std::vector<ConversationView>(const QString&)> searchTargets;
    QStringList searchedTerms;
};

// Follows the menu from the press to its pixels: the route and its arguments, the options with
// their colours and label metrics, the status log, and the divider's blending in both themes. The
// log is stored in a different order from the one expected on screen, so the check on its rows
// covers the sorting as well.
TEST_F(MessageOptionsScreenTest, ARightClickOnAnOwnMessageShowsItsLogAndEightOptionsInThreeColumns) {
    const ChatMessageEntity own =
        store(QStringLiteral("own-1"), user.orvoId, QStringLiteral("Bed 4 is ready"), 1);
    // Cut to a whole second on purpose. Adding 200 and 700 ms then surely stays inside one second;
    // starting from a time that ends in .600, the second addition would reach the next second and
    // the two rows would no longer tie.
    const QDateTime second = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 60, Qt::UTC);
    // Delivered stored first, both in one second; the delivery to Rita, who is not in the
    // conversation, is named once her contact is looked up.
    await(ChatRepository::upsertChatMessageStatusLogList(
        {ChatMessageStatusLogEntity{std::nullopt, *own.id, second.addMSecs(200), MessageStatus::delivered,
                                    1003, std::nullopt, false},
         ChatMessageStatusLogEntity{std::nullopt, *own.id, second.addMSecs(700), MessageStatus::sent, 1002,
                                    std::nullopt, false},
         ChatMessageStatusLogEntity{std::nullopt, *own.id, second.addSecs(-5), MessageStatus::pending, 1002,
                                    std::nullopt, false}}));
    open();
    rightClick(own.uuid);
    ChatMessageOptionsModal& modal = waitForMenu();
    EXPECT_EQ(navigator->topRoute()->nameOrEmpty(), QStringLiteral("ChatMessageOptionsModal"));
    // The route carries its arguments as Json: the message by its uuid, and whether the options
    // are offered. An archived conversation passes false for the second.
    const Json& arguments = *navigator->topRoute()->settings.arguments;
    EXPECT_EQ(arguments.at("chatMessage"), own.uuid.toStdString());
    EXPECT_EQ(arguments.at("enableOptions"), true);
    EXPECT_EQ(modal.options().size(), 8U);
    EXPECT_EQ(modal.gridColumns(), 3);
    ASSERT_NE(modal.optionButton(ChatMessageOption::delete_), nullptr);
    EXPECT_EQ(modal.optionButton(ChatMessageOption::delete_)->colour(), QColor(Qt::red));
    EXPECT_EQ(modal.optionButton(ChatMessageOption::copy)->colour(), currentTheme().primaryColor);
    // The labels are the theme's body style at 15 with line height 1.2, in the option's colour.
    for (const ChatMessageOption option : {ChatMessageOption::copy, ChatMessageOption::delete_}) {
        const ChatMessageOptionButton* button = modal.optionButton(option);
        EXPECT_FALSE(button->isCompact());
        const TextStyle& style = button->labelView()->textStyle();
        EXPECT_EQ(style.family, currentTheme().textTheme.body.family);
        EXPECT_EQ(style.weight, currentTheme().textTheme.body.weight);
        EXPECT_EQ(style.size, 15);
        EXPECT_DOUBLE_EQ(button->labelView()->lineHeight(), 18);
        EXPECT_EQ(style.color, button->colour());
        EXPECT_EQ(button->labelView()->shownLines(), QStringList{button->label()});
        EXPECT_GE(button->labelView()->height(), 18);
        EXPECT_LE(button->labelView()->height(), 36) << "two lines of 18 at most";
    }
    const std::vector<ChatMessageStatusLogItem*> items = modal.statusItems();
    ASSERT_EQ(items.size(), 2U) << "pending never shows";
    // Sent is the later of the two by its milliseconds (700 against 200), yet delivered is
    // expected above it. Rows of the same second are thus not ordered by the exact time but by
    // their status.
    EXPECT_EQ(items[0]->row().messageStatus, MessageStatus::delivered);
    EXPECT_EQ(items[1]->row().messageStatus, MessageStatus::sent);
    // The row first reads without a name and changes once the contact is found. The opening nine
    // characters of the pattern may match the nameless label too, so the second condition is the
    // one that makes the wait hold until the text has really changed.
    EXPECT_TRUE(waitUntil([&] {
        return items[0]->text().startsWith(tr(QStringLiteral("label.delivered_to_name")).left(9)) &&
               items[0]->text() != tr(QStringLiteral("label.delivered"));
    })) << items[0]->text().toStdString();
    // The log's lines are the divider of the theme in force laid over the sheet: faint, never
    // solid, and again after a switch while the menu is open.
    QWidget* line = modal.findChild<QWidget*>(QStringLiteral("divider"));
    ASSERT_NE(line, nullptr);
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        const QImage shot = window->grab().toImage();
        // A grabbed image is measured in device pixels while widgets use logical ones, so points
        // are multiplied by the ratio: at 2, the logical point (100, 50) is read at (200, 100).
        // The second sample, three pixels lower, gives the sheet's own colour without the line.
        const QPoint at = line->mapTo(window.get(), QPoint(line->width() / 2, 0));
        const QColor drawn = shot.pixelColor(at * shot.devicePixelRatio());
        const QColor under = shot.pixelColor((at + QPoint(0, 3)) * shot.devicePixelRatio());
        const QColor divider = currentTheme().divider;
        const auto blend = [&](int top, int below) {
            // Ordinary alpha blending in whole numbers; adding 127 rounds to the nearest value
            // rather than down. A channel of 0 at alpha 51 over 255 gives (0 * 51 + 255 * 204 +
            // 127) / 255 = 204. With alpha 255 the result would be the divider's own value, a
            // solid line. The checks below allow a difference of 2 for the painter's own rounding.
            return (top * divider.alpha() + below * (255 - divider.alpha()) + 127) / 255;
        };
        EXPECT_NEAR(drawn.red(), blend(divider.red(), under.red()), 2) << drawn.name().toStdString();
        EXPECT_NEAR(drawn.green(), blend(divider.green(), under.green()), 2);
        EXPECT_NEAR(drawn.blue(), blend(divider.blue(), under.blue()), 2);
        screenshot(brightness == Brightness::dark ? QStringLiteral("message_options_own_dark.png")
                                                  : QStringLiteral("message_options_own_light.png"));
    }
}

// On a small phone the grid's buttons are compact: the icon 28 in 36, the label 10 at line
// height 1.2 in the body style, still centred under it.
TEST_F(MessageOptionsScreenTest, OnASmallPhoneTheOptionButtonsAreCompact) {
    // Set before open(), so the screen is built at the small size from the start. 420 is less than
    // the 630 the sheet takes in a wide window.
    window->resize(420, 680);
    pages->resize(420, 680);
    const ChatMessageEntity own =
        store(QStringLiteral("own-compact"), user.orvoId,
              QStringLiteral("Bed 4 is ready for the patient from the emergency department, the porter is on "
                             "the way and the nurse in charge knows"),
              1);
    open();
    rightClick(own.uuid);
    ChatMessageOptionsModal& modal = waitForMenu();
    // The sheet's message takes the whole width and its status line keeps only the time.
    const MessageBubbleView* view = modal.messageView();
    // In a view 400 wide the bubble has to be more than 340 wide. The text is long enough to wrap,
    // so the bubble's width shows the limit in force and not just the length of a short line.
    EXPECT_GT(view->bubbleRect().width(), view->width() * 0.85) << "wider than the list's 85 %";
    EXPECT_EQ(view->statusTexts().size(), 1u) << "the time alone";
    ASSERT_FALSE(modal.options().empty());
    for (const ChatMessageOption option : modal.options()) {
        ChatMessageOptionButton* button = modal.optionButton(option);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isCompact());
        const QLabel* icon = button->findChild<QLabel*>();
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->size(), QSize(36, 36));
        const ChatMessageOptionLabel* label = button->labelView();
        EXPECT_EQ(label->textStyle().family, currentTheme().textTheme.body.family);
        EXPECT_EQ(label->textStyle().size, 10);
        EXPECT_DOUBLE_EQ(label->lineHeight(), 12);
        EXPECT_EQ(label->textStyle().color, button->colour());
        EXPECT_LE(label->shownLines().size(), 2);
        // Together with the limit below this fixes the height of a two-line label at exactly 24,
        // and lets a one-line label be between 12 and 24 high.
        EXPECT_GE(label->height(), 12 * label->shownLines().size());
        EXPECT_LE(label->height(), 24) << "two lines of 12 at most";
    }
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        // Read straight after the switch, with no events handled in between, so the labels must
        // take the new colour during setBrightness() itself and not at some later repaint.
        EXPECT_EQ(modal.optionButton(ChatMessageOption::copy)->labelView()->textStyle().color,
                  currentTheme().primaryColor);
        screenshot(brightness == Brightness::dark ? QStringLiteral("message_options_compact_dark.png")
                                                  : QStringLiteral("message_options_compact_light.png"));
    }
}

// How many of the drawn icon's pixels are `colour` (antialiased edges aside).
int iconPixelsOf(ChatMessageOptionButton& button, const QColor& colour) {
    // Relies on the button having a QLabel child, its icon. Grabbing just the icon's rectangle
    // keeps the label's text, drawn in the same colour, out of the count. The image is in device
    // pixels, so a sharper screen gives a higher count; callers should compare with a minimum or
    // with zero, not with an exact number.
    const QLabel* icon = button.findChild<QLabel*>();
    const QImage image = button.grab(icon->geometry()).toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor drawn = image.pixelColor(x, y);
            // A pixel counts when no channel is more than 6 away. For red (255, 0, 0), a drawn
            // (250, 4, 0) counts and (248, 0, 0) does not, being 7 off. Edge pixels mixed with the
            // background fall outside this unless the mixture is very slight.
            if (std::abs(drawn.red() - colour.red()) <= 6 && std::abs(drawn.green() - colour.green()) <= 6 &&
                std::abs(drawn.blue() - colour.blue()) <= 6) {
                ++count;
            }
        }
    }
    return count;
}

// Delete is drawn red in both themes, icon and label; every other option in the theme's
// primary colour, also after the theme has changed under the open menu.
TEST_F(MessageOptionsScreenTest, DeleteIsDrawnRedInBothThemesAndTheOthersInTheThemesPrimary) {
    const ChatMessageEntity own =
        store(QStringLiteral("own-colours"), user.orvoId, QStringLiteral("Bed 4 is ready"), 1);
    open();
    rightClick(own.uuid);
    ChatMessageOptionsModal& modal = waitForMenu();
    ASSERT_EQ(modal.options().size(), 8U);
    const QColor red(Qt::red);
    // Dark comes first because a test starts in light, so both rounds are real changes of theme
    // under the open menu. The other way round, the first round would change nothing.
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        const QColor primary = currentTheme().primaryColor;
        // The checks below count one colour and demand none of the other, which makes sense just
        // as long as the two differ.
        ASSERT_NE(primary, red);
        for (const ChatMessageOption option : modal.options()) {
            ChatMessageOptionButton* button = modal.optionButton(option);
            ASSERT_NE(button, nullptr);
            const bool isDelete = option == ChatMessageOption::delete_;
            const QColor expected = isDelete ? red : primary;
            const QColor other = isDelete ? primary : red;
            const QString where =
                toName(option) +
                (brightness == Brightness::dark ? QStringLiteral(" dark") : QStringLiteral(" light"));
            // The minimum shows that the icon is really drawn in its colour. The zero on the next
            // line catches an icon that kept its old tint, or a delete icon tinted like the rest.
            EXPECT_GT(iconPixelsOf(*button, expected), 20) << where.toStdString();
            EXPECT_EQ(iconPixelsOf(*button, other), 0) << where.toStdString();
            EXPECT_EQ(button->labelView()->textStyle().color, expected) << where.toStdString();
        }
    }
}

// The sheet repeats the message as the list shows it: a message with a file keeps its file row.
TEST_F(MessageOptionsScreenTest, TheMenusMessageKeepsItsFileRow) {
    MediaFileEntity file;
    file.fileName = QStringLiteral("scan.pdf");
    file.fileExt = QStringLiteral("pdf");
    file.mediaType = MediaFileType::document;
    file.size = 123456;
    file.url = QStringLiteral("srv-scan.pdf");
    file.isAttachment = true;
    // The file is stored before the message because the message refers to it by the id the insert
    // returns.
    const MediaFileEntity stored = await(MediaFilesRepository::insertMediaFile(file));
    ChatMessageEntity m = test::chatMessage(QStringLiteral("own-file"), conversation.uuid, user.orvoId,
                                            test::recent(1), ChatMessageStatus::delivered);
    m.text = QStringLiteral("The scan from this morning");
    m.mediaFileId = stored.id;
    await(ChatRepository::upsertChatMessage(m));
    open();
    rightClick(m.uuid);
    ChatMessageOptionsModal& modal = waitForMenu();
    const std::optional<QRectF> row = modal.messageView()->attachmentRect();
    ASSERT_TRUE(row.has_value()) << "the file row is drawn in the sheet's message";
    // A rectangle alone would not prove that the row can be seen: it must also end inside the
    // view, or the sheet would cut it off.
    EXPECT_LT(row->bottom(), modal.messageView()->height());
}

// Also under a desktop set to twice the text size, every option's label shows its lines whole
// inside its row of the grid, on a small phone and elsewhere.
class TextDampingOptionsGrid : public MessageOptionsScreenTest,
                               public ::testing::WithParamInterface<QSize> {};

// Runs once for each window size listed below. The expectations are relative (to the font's
// height, heightForWidth() and the neighbouring geometry) and not fixed pixel counts, so they hold
// at whichever text size the desktop has.
TEST_P(TextDampingOptionsGrid, EveryLabelShowsItsLinesWholeInItsRow) {
    window->resize(GetParam());
    pages->resize(GetParam());
    const ChatMessageEntity own =
        store(QStringLiteral("own-grid"), user.orvoId, QStringLiteral("Bed 4 is ready"), 1);
    await(ChatRepository::upsertChatMessageStatusLogList({ChatMessageStatusLogEntity{
        std::nullopt, *own.id, own.createdAt, MessageStatus::sent, 1002, std::nullopt, false}}));
    open();
    rightClick(own.uuid);
    ChatMessageOptionsModal& modal = waitForMenu();
    ASSERT_EQ(modal.options().size(), 8U);
    for (const ChatMessageOption option : modal.options()) {
        const ChatMessageOptionButton* button = modal.optionButton(option);
        const ChatMessageOptionLabel* label = button->labelView();
        const QLabel* icon = button->findChild<QLabel*>();
        ASSERT_NE(icon, nullptr);
        // The lines stand as far apart as their font is tall, which grows with the desktop's text.
        EXPECT_GE(label->lineHeight(), QFontMetricsF(label->textStyle().font()).height() - 1)
            << toName(option).toStdString();
        // heightForWidth() tells what the wrapped text needs at the width the label was given. A
        // smaller real height would cut its last line. The next two checks place the label inside
        // its button and below the icon.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << toName(option).toStdString();
        EXPECT_LE(label->geometry().bottom(), button->rect().bottom()) << toName(option).toStdString();
        EXPECT_LE(icon->geometry().bottom(), label->geometry().top()) << "the icon stands above its label";
        // A pixmap for a sharp screen has more pixels than it fills: 72 of them at a ratio of 2
        // are 36 logical ones. The device independent size is the one that can be compared with a
        // widget's height.
        EXPECT_GE(icon->height(), icon->pixmap().deviceIndependentSize().height()) << "the whole glyph";
    }
    // The log's rows grow with the desktop's text like the grid's labels.
    const double grown = accessibilityTextScale(systemTextScale(), kAppTextScaleDamping);
    ASSERT_EQ(modal.statusItems().size(), 1U);
    const auto* text = modal.statusItems()[0]->findChild<QLabel*>(QStringLiteral("statusLogText"));
    const auto* time = modal.statusItems()[0]->findChild<QLabel*>(QStringLiteral("statusLogTime"));
    ASSERT_TRUE(text && time);
    // pixelSize() is a whole number, so the expected size is cut to one as well: 16 at a factor of
    // 1.3 is 20.8 and asks for at least 20. Reading it through QFontInfo gives the font really
    // used, not the one requested.
    EXPECT_GE(QFontInfo(text->font()).pixelSize(), int(16 * grown));
    EXPECT_GE(QFontInfo(time->font()).pixelSize(), int(14 * grown));
    EXPECT_GE(text->height(), text->fontMetrics().height()) << "its line whole";
}

INSTANTIATE_TEST_SUITE_P(TextDampingGridSizes, TextDampingOptionsGrid,
                         ::testing::Values(QSize(900, 760), QSize(420, 680)), [](const auto& info) {
                             // The names become part of the test names, so they have to be unique
                             // and made of letters, digits or underscores. Width 900 gives
                             // Regular, 420 SmallPhone.
                             return info.param.width() > 600 ? "Regular" : "SmallPhone";
                         });

// The menu's message carries the avatar the list shows: the sender's picture (32 px) beside a
// received one, the user's own (24 px, with the user's name) beside an own one.
TEST_F(MessageOptionsScreenTest, TheMenusMessageCarriesTheSendersOrTheUsersAvatar) {
    // The contact is read, changed and written back, so its other fields stay as the fixture made
    // them. Bob gets two picture addresses and the user just one: the checks expect the second
    // address where there is one and the first otherwise.
    IndividualEntity bob = *await(ContactsRepository::getIndividual(1002));
    bob.avatar = Avatar{QStringLiteral("https://pictures.test/bob.png"),
                        QStringLiteral("https://pictures.test/bob_t.png")};
    await(ContactsRepository::upsertIndividual(bob));
    // The user is handed to the provider inside open(), so the name and picture have to be in
    // place before it.
    user.lastName = QStringLiteral("Baker");
    user.avatar = Avatar{QStringLiteral("https://pictures.test/alice.png"), std::nullopt};
    const ChatMessageEntity received =
        store(QStringLiteral("in-1"), 1002, QStringLiteral("Ward round at 9"), 2);
    const ChatMessageEntity own = store(QStringLiteral("own-1"), user.orvoId, QStringLiteral("On my way"), 1);
    open();

    rightClick(received.uuid);
    // A pointer and not a reference, because the second half of the test points it at a new menu
    // once the first has closed.
    ChatMessageOptionsModal* modal = &waitForMenu();
    ASSERT_NE(modal->messageView(), nullptr);
    EXPECT_EQ(modal->messageView()->row().avatarAddress, QStringLiteral("https://pictures.test/bob_t.png"))
        << "the picture the list shows";
    EXPECT_EQ(modal->messageView()->avatarSize(), 32);
    EXPECT_EQ(modal->ownAvatar(), nullptr);
    test::clickAt(modal->closeButton());
    // The menu has to be gone before the next right click. Its barrier lies over the conversation,
    // so a press made too early would land there and not on the row.
    ASSERT_TRUE(waitUntil([&] { return menu() == nullptr; }));

    rightClick(own.uuid);
    modal = &waitForMenu();
    AppLabeledAvatar* avatar = modal->ownAvatar();
    ASSERT_NE(avatar, nullptr);
    EXPECT_TRUE(avatar->isVisible());
    // Compared with a fresh avatar of 24, because the widget's own size need not be a plain 24 by
    // 24.
    EXPECT_EQ(avatar->size(), AppLabeledAvatar(24).sizeHint()) << "a 24-pixel avatar";
    EXPECT_EQ(avatar->imageAddress(), QStringLiteral("https://pictures.test/alice.png"));
    EXPECT_EQ(avatar->initials(), avatarInitials(QStringLiteral("Alice Baker")));
    MessageBubbleView* view = modal->messageView();
    EXPECT_TRUE(view->row().senderName.isEmpty())
        << "an own message names no sender: " << view->row().senderName.toStdString();
    // The bubble's corner and the avatar live in different widgets; mapping both into the sheet
    // makes their x values comparable. The bubble's right edge may touch the avatar's left edge
    // but not pass it.
    EXPECT_LE(view->mapTo(modal, view->bubbleRect().topRight().toPoint()).x(),
              avatar->mapTo(modal, QPoint(0, 0)).x())
        << "beside the bubble, not over it";
    screenshot(QStringLiteral("message_options_own_avatar.png"));
}

// The menu's header is sized by its message: in a short window a one-line message is shown
// whole, with no scroll bar of its own. The header and the log scroll as one, the header
// pinned and giving up the message's height down to its bar and the id row, so the end of
// the log can be brought into view below it whatever the message's length; the grid stays.
TEST_F(MessageOptionsScreenTest, TheHeaderFitsItsMessageAndFoldsAwayAsTheLogScrolls) {
    // One row of the table run by this test. The rounds share one screen: the second message is
    // stored while the conversation is already open and reaches the list as a live change. They
    // also share one database, hence the different uuid and the rising step of each round.
    struct Case {
        const char* name;
        QSize window;
        int lines;
    };
    const Case cases[] = {{"one line in a short window", QSize(1090, 560), 1},
                          {"sixty lines", QSize(900, 760), 60}};
    int step = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->resize(c.window);
        pages->resize(c.window);
        QStringList lines;
        for (int i = 1; i <= c.lines; ++i) {
            lines << QStringLiteral("Line %1: bed %1 needs the fluid chart reviewed.").arg(i);
        }
        const ChatMessageEntity own =
            store(QStringLiteral("own-%1").arg(c.lines), user.orvoId, lines.join(QLatin1Char(' ')), step++);
        const QDateTime second =
            QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 60, Qt::UTC);
        // Three rows one second apart, so their order is certain: delivered on top and created,
        // the oldest, last. The last row is the one the scrolled log has to bring into view.
        await(ChatRepository::upsertChatMessageStatusLogList(
            {ChatMessageStatusLogEntity{std::nullopt, *own.id, second, MessageStatus::created, std::nullopt,
                                        std::nullopt, false},
             ChatMessageStatusLogEntity{std::nullopt, *own.id, second.addSecs(1), MessageStatus::sent, 1002,
                                        std::nullopt, false},
             ChatMessageStatusLogEntity{std::nullopt, *own.id, second.addSecs(2), MessageStatus::delivered,
                                        1002, std::nullopt, false}}));
        if (provider == nullptr) {
            open();
        }
        rightClick(own.uuid);
        ChatMessageOptionsModal& modal = waitForMenu();
        QScrollArea* area = modal.scrollArea();
        QWidget* header = modal.header();
        MessageBubbleView* message = modal.messageView();
        // A view less high than its text needs would be clipped. This holds for the sixty-line
        // message as well: the header folds by covering its message, not by shrinking it.
        EXPECT_EQ(message->height(), message->heightForWidth(message->width())) << "never squeezed";
        EXPECT_TRUE(header->findChildren<QScrollArea*>().isEmpty()) << "no scroll bar of its own";
        if (c.lines == 1) {
            // Shown whole at first: the bubble ends inside the header, above the id row.
            EXPECT_EQ(modal.headerHeight(), modal.fullHeaderHeight());
            // The message's rectangle is moved into the header's coordinates so that it can be
            // compared with the id row's top there.
            const QRect bubble(message->mapTo(header, QPoint(0, 0)), message->size());
            EXPECT_LE(bubble.bottom(), modal.idRow()->mapTo(header, QPoint(0, 0)).y());
            screenshot(QStringLiteral("message_options_short_window.png"));
            AppTheme::instance().setBrightness(Brightness::dark);
            screenshot(QStringLiteral("message_options_short_window_dark.png"));
            AppTheme::instance().setBrightness(Brightness::light);
        }
        // Scrolled to the end as a person does, by dragging the bar's handle down.
        QScrollBar* bar = area->verticalScrollBar();
        ASSERT_TRUE(bar->isVisible());
        // The place of the handle has to be asked from the style, and the option is filled in by
        // hand because the scroll bar's own method for it is protected. The range, value and page
        // step decide where the handle lies and how long it is, so each has to match the bar.
        QStyleOptionSlider handleOption;
        handleOption.initFrom(bar);
        handleOption.subControls = QStyle::SC_All;
        handleOption.orientation = Qt::Vertical;
        handleOption.minimum = bar->minimum();
        handleOption.maximum = bar->maximum();
        handleOption.sliderPosition = bar->sliderPosition();
        handleOption.sliderValue = bar->value();
        handleOption.singleStep = bar->singleStep();
        handleOption.pageStep = bar->pageStep();
        const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &handleOption,
                                                          QStyle::SC_ScrollBarSlider, bar);
        QWindow* handleWindow = window->windowHandle();
        QTest::mousePress(handleWindow, Qt::LeftButton, {}, test::windowPoint(bar, handle.center()));
        // Moves in steps of 20 so that the bar sees a drag and not a jump, and goes 40 past its
        // end so that rounding cannot leave it short. From y 50 on a bar 300 high, the moves run
        // 50, 70 and so on to 330, with the release at 340. The x stays on the handle throughout.
        for (int y = handle.center().y(); y <= bar->height() + 40; y += 20) {
            QTest::mouseMove(handleWindow, test::windowPoint(bar, QPoint(handle.center().x(), y)));
        }
        QTest::mouseRelease(handleWindow, Qt::LeftButton, {},
                            test::windowPoint(bar, QPoint(handle.center().x(), bar->height() + 40)));
        test::drainEvents();
        EXPECT_EQ(bar->value(), bar->maximum());
        // Folded as far as the log needs, never past the close button's bar and the id row.
        EXPECT_LT(modal.headerHeight(), modal.fullHeaderHeight());
        EXPECT_GE(modal.headerHeight(), 56 + modal.idRow()->height());
        EXPECT_LE(modal.idRow()->mapTo(header, QPoint(0, modal.idRow()->height())).y(), modal.headerHeight())
            << "the id row stays whole at the header's foot";
        EXPECT_TRUE(modal.idRow()->isVisible());
        EXPECT_TRUE(modal.closeButton()->visibleRegion().boundingRect().height() >=
                    modal.closeButton()->height() / 2);
        // The part of the viewport the pinned header leaves free. With a viewport 400 high and a
        // header folded to 120, it runs from y 120 to 399, and the oldest row has to fit in there
        // as a whole.
        const QRect below(0, modal.headerHeight(), area->viewport()->width(),
                          area->viewport()->height() - modal.headerHeight());
        const std::vector<ChatMessageStatusLogItem*> items = modal.statusItems();
        ASSERT_EQ(items.size(), 3U);
        EXPECT_TRUE(
            below.contains(QRect(items.back()->mapTo(area->viewport(), QPoint(0, 0)), items.back()->size())))
            << "the oldest row is in view below the header";
        EXPECT_TRUE(modal.grid()->isVisible());
        // The grid and the scrolled area are compared in the sheet's coordinates. The grid
        // starting at or below the area's lower edge shows that it is no part of what scrolls.
        EXPECT_GE(modal.grid()->mapTo(&modal, QPoint(0, 0)).y(),
                  area->mapTo(&modal, QPoint(0, area->height())).y())
            << "the grid stands below the scrolled area";
        if (c.lines == 60) {
            screenshot(QStringLiteral("message_options_long_message.png"));
        }
        // Leaves the conversation free for the next round, whose right click would otherwise fall
        // on this open sheet.
        test::clickAt(modal.closeButton());
        ASSERT_TRUE(waitUntil([&] { return menu() == nullptr; }));
    }
}

// A recipient's status text from its device reads on two lines at most, the second cut
// with an ellipsis; the row still holds the whole text.
TEST_F(MessageOptionsScreenTest, ALongRecipientStatusReadsOnTwoLinesEndingInAnEllipsis) {
    const ChatMessageEntity own =
        store(QStringLiteral("own-status"), user.orvoId, QStringLiteral("Theatre 2 is free"), 1);
    // The text has a line break of its own and a run of forty letters without a space, so the
    // two-line limit is tried against both a forced break and a word that cannot be broken at a
    // space.
    const QString status =
        QStringLiteral("In theatre until late afternoon, then on the ward round;\npage the registrar ") +
        QString(40, QLatin1Char('x')) + QStringLiteral(" for anything urgent before then, thank you");
    await(ChatRepository::upsertChatMessageStatusLogList(
        {ChatMessageStatusLogEntity{std::nullopt, *own.id, QDateTime::currentDateTimeUtc().addSecs(-30),
                                    MessageStatus::recipientStatus, 1002, status, false}}));
    open();
    rightClick(own.uuid);
    ChatMessageOptionsModal& modal = waitForMenu();
    const std::vector<ChatMessageStatusLogItem*> items = modal.statusItems();
    ASSERT_EQ(items.size(), 1U);
    EXPECT_TRUE(items[0]->text().startsWith(QStringLiteral("In theatre"))) << items[0]->text().toStdString();
    auto* label = items[0]->findChild<QLabel*>(QStringLiteral("statusLogText"));
    ASSERT_NE(label, nullptr);
    // The label holds the text already broken into display lines, joined by line breaks, so
    // splitting it gives just what is drawn. The row's text(), checked above, is a separate value
    // from this one.
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << label->text().toStdString();
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();
    for (const QString& line : lines) {
        // Measured with the label's own font. A line wider than the contents would be cut by the
        // label itself, with no ellipsis to show it.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width());
    }
}

// A recipient's status text comes from their device and their name from the directory: a
// direction control in either cannot turn the row's line around.
TEST_F(MessageOptionsScreenTest, StatusRowsShowOutsideNamesAndTextsWithoutDirectionControls) {
    IndividualEntity bob = test::person(1002, QStringLiteral("Bob"));
    // U+202E is the right-to-left override: what follows it is displayed backwards, so this name
    // would appear to end in exe.pdf. The status text below carries the same character, so both
    // sources of outside text are covered.
    bob.lastName = QStringLiteral("Ng\u202Efdp.exe");
    await(ContactsRepository::upsertIndividual(bob));
    const ChatMessageEntity own =
        store(QStringLiteral("own-controls"), user.orvoId, QStringLiteral("Bed 4 is free"), 1);
    const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-30);
    await(ChatRepository::upsertChatMessageStatusLogList(
        {ChatMessageStatusLogEntity{std::nullopt, *own.id, at, MessageStatus::delivered, 1002, std::nullopt,
                                    false},
         ChatMessageStatusLogEntity{std::nullopt, *own.id, at.addSecs(5), MessageStatus::recipientStatus,
                                    1002, QStringLiteral("On a break\u202Eeno"), false}}));
    open();
    rightClick(own.uuid);
    ChatMessageOptionsModal& modal = waitForMenu();
    const std::vector<ChatMessageStatusLogItem*> items = modal.statusItems();
    ASSERT_EQ(items.size(), 2U);
    for (ChatMessageStatusLogItem* item : items) {
        auto* label = item->findChild<QLabel*>(QStringLiteral("statusLogText"));
        ASSERT_NE(label, nullptr);
        // The name is looked for first, in both rows. Without that, a row that dropped the whole
        // name would pass the check for the missing control character.
        EXPECT_TRUE(label->text().contains(QStringLiteral("Ng"))) << label->text().toStdString();
        EXPECT_FALSE(label->text().contains(QChar(0x202E))) << label->text().toStdString();
    }
}

// A recipient the conversation does not list: the row reads without a name while the
// directory is asked, then with the name it answers. A received message's own read row
// never names anyone, even a known contact.
TEST_F(MessageOptionsScreenTest, AnUnlistedRecipientsNameArrivesAfterTheRowIsShown) {
    const ChatMessageEntity own =
        store(QStringLiteral("own-unlisted"), user.orvoId, QStringLiteral("Bed 9 is ready"), 2);
    const ChatMessageEntity received = store(QStringLiteral("from-bob"), 1002, QStringLiteral("Thanks"), 1);
    const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-30);
    await(ChatRepository::upsertChatMessageStatusLogList(
        {ChatMessageStatusLogEntity{std::nullopt, *own.id, at, MessageStatus::delivered, 1003, std::nullopt,
                                    false},
         ChatMessageStatusLogEntity{std::nullopt, *received.id, at, MessageStatus::read, 1002, std::nullopt,
                                    false}}));
    // The directory answers late, so the first drawing is the one without the name.
    service->configure(Json{{"delay_ms", {{"/contacts/get_entity_info/1003", 1500}}}});
    open();
    rightClick(own.uuid);
    ChatMessageOptionsModal& modal = waitForMenu();
    std::vector<ChatMessageStatusLogItem*> items = modal.statusItems();
    ASSERT_EQ(items.size(), 1U);
    ChatMessageStatusLogItem* row = items[0];
    const QString delivered = Translations::instance()->tr(QStringLiteral("label.delivered"));
    EXPECT_EQ(row->text(), delivered);
    // The row pointer taken earlier is used again: the name has to arrive in the row already on
    // screen, not in a new one that replaces it.
    ASSERT_TRUE(waitUntil([&] { return row->text() != delivered; }, std::chrono::seconds(10)))
        << "the looked-up name never arrived";
    EXPECT_TRUE(row->text().contains(QStringLiteral("First2")) &&
                row->text().contains(QStringLiteral("Last2")))
        << row->text().toStdString();
    EXPECT_NE(row->text(), delivered);
    test::clickAt(modal.closeButton());
    ASSERT_TRUE(waitUntil([&] { return menu() == nullptr; }));

    rightClick(received.uuid);
    ChatMessageOptionsModal& theirs = waitForMenu();
    items = theirs.statusItems();
    ASSERT_EQ(items.size(), 1U);
    test::drainEvents();
    // Events are drained before this line so that a name wrongly added a moment after the menu
    // opened would be seen. The log row itself does refer to Bob, by his id 1002.
    EXPECT_EQ(items[0]->text(), Translations::instance()->tr(QStringLiteral("label.read")));
}

TEST_F(MessageOptionsScreenTest, DecliningTheRecallKeepsTheMenuAndEveryCloseReportsItGone) {
    // Walks back out step by step: from the question to the menu, and from the menu to the
    // conversation. menu() turns null while the question is on top, so waiting for it to be
    // non-null again is how the test knows the question has gone.
    const ChatMessageEntity own = store(QStringLiteral("own-1"), user.orvoId, QStringLiteral("Wrong bed"), 1);
    open();
    rightClick(own.uuid);
    ChatMessageOptionsModal& modal = waitForMenu();
    test::clickAt(modal.optionButton(ChatMessageOption::recall));
    ASSERT_TRUE(waitUntil([&] { return dialogButton(QStringLiteral("cta.cancel")) != nullptr; }));
    test::clickAt(dialogButton(QStringLiteral("cta.cancel")));
    ASSERT_TRUE(waitUntil([&] { return menu() != nullptr; }));
    // Compares addresses, since a menu closed and opened anew would look the same on screen.
    EXPECT_EQ(menu(), &modal) << "the same menu stays open";
    test::clickAt(modal.closeButton());
    EXPECT_TRUE(waitUntil([&] { return menu() == nullptr; }));
    test::drainEvents();
    EXPECT_TRUE(window->isVisible()) << "closing the menu leaves the window open";
    EXPECT_EQ(navigator->routeNames(), QStringList{QStringLiteral("ConversationScreen")});
}

// The question stands over the open menu (declining goes back to it); a yes closes the menu
// and the own message is recalled for everyone.
TEST_F(MessageOptionsScreenTest, AConfirmedRecallClosesTheMenuAndRecallsTheMessage) {
    // Started here because the message has to be really sent before it can be recalled, and the
    // recall has to be carried out too; a row put into the store would not show that.
    startEngine();
    open();
    ConversationBottomBar* bar = provider->screen()->bottomBar();
    test::clickAt(bar->textBar()->field());
    // Goes through a std::string because looping over the literal itself would also send its
    // closing null character as a key. The keys go to the window, so they arrive in the composer
    // through the focus the click has given it.
    for (const char c : std::string("Wrong bed")) {
        QTest::keyClick(window->windowHandle(), c);
    }
    QTest::keyClick(window->windowHandle(), Qt::Key_Return, Qt::ShiftModifier);
    // The app makes up the uuid of a message typed into it, so the message is found by its text.
    // Requiring sent or delivered keeps the test from going on while it is still on its way. The
    // entity is returned as a copy and stays valid when the room's state changes.
    const auto sent = [&]() -> std::optional<ChatMessageEntity> {
        for (const ChatMessageItem& row : provider->room().state().messages) {
            const ChatMessageEntity& m = messageOf(row);
            if (m.text == QStringLiteral("Wrong bed") &&
                (m.status == ChatMessageStatus::sent || m.status == ChatMessageStatus::delivered)) {
                return m;
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return sent().has_value(); }, std::chrono::seconds(30)));
    const QString uuid = sent()->uuid;
    rightClick(uuid);
    ChatMessageOptionsModal& modal = waitForMenu();
    test::clickAt(modal.optionButton(ChatMessageOption::recall));
    ASSERT_TRUE(waitUntil([&] { return dialogButton(QStringLiteral("cta.yes")) != nullptr; }));
    EXPECT_EQ(navigator->routeNames(),
              (QStringList{QStringLiteral("ConversationScreen"), QStringLiteral("ChatMessageOptionsModal"),
                           QStringLiteral("DeleteConfirmationDialog")}));
    test::clickAt(dialogButton(QStringLiteral("cta.yes")));
    // menu() alone would not do: it is null as long as the question covers the menu. With the yes
    // button gone as well, both routes have been left.
    ASSERT_TRUE(waitUntil([&] { return menu() == nullptr && !dialogButton(QStringLiteral("cta.yes")); }));
    EXPECT_EQ(navigator->routeNames(), QStringList{QStringLiteral("ConversationScreen")});
    EXPECT_TRUE(waitUntil([&] { return !provider->screen()->content()->dialogShown(); }));
    EXPECT_TRUE(waitUntil(
        [&] {
            // Reads the database and not the screen, so the test ends when the recall has been
            // stored. The long limit allows for the engine's round trip.
            const std::optional<ChatMessageEntity> stored = await(ChatRepository::getMessageByUuid(uuid));
            return stored && stored->status == ChatMessageStatus::recalled;
        },
        std::chrono::seconds(30)));
}

// The menu is a sheet of the kit's modal page: 630 wide below a 28 top margin, down to the
// window's bottom, over the conversation dimmed at 26 %; a press beside it closes it.
TEST_F(MessageOptionsScreenTest, TheMenuIsASheetOverTheDimmedConversationClosedByAPressBesideIt) {
    const ChatMessageEntity own = store(QStringLiteral("own-1"), user.orvoId, QStringLiteral("Bed 4"), 1);
    open();
    rightClick(own.uuid);
    ChatMessageOptionsModal& modal = waitForMenu();
    const RoutePtr route = navigator->topRoute();
    EXPECT_TRUE(route->sheetForm);
    EXPECT_TRUE(route->barrierDismissible);
    // 26 % of 255 is 66.3, so the alpha is 66.
    EXPECT_EQ(route->barrierColor, QColor(0, 0, 0, 66));
    const QRect page(modal.mapTo(window.get(), QPoint(0, 0)), modal.size());
    // In the fixture's window of 900 by 760 this is x 135, y 28, 630 wide and 732 high. The press
    // on the next line then falls at x 67, midway between the window's left edge and the sheet.
    EXPECT_EQ(page, QRect((window->width() - 630) / 2, 28, 630, window->height() - 28));
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(page.left() / 2, 400));
    EXPECT_TRUE(waitUntil([&] { return menu() == nullptr; }));
    EXPECT_FALSE(provider->screen()->content()->dialogShown());
}

// The application turning inactive closes the options menu; other states, and an inactive
// application with no menu open, close nothing.
TEST_F(MessageOptionsScreenTest, AnInactiveApplicationClosesTheOpenMenuAndOnlyThat) {
    const ChatMessageEntity own = store(QStringLiteral("own-1"), user.orvoId, QStringLiteral("Bed 4"), 1);
    open();
    rightClick(own.uuid);
    waitForMenu();
    for (const AppLifecycleState state : {AppLifecycleState::resumed, AppLifecycleState::hidden}) {
        AppLifecycleEvents::lifecycleEventsStream().add(state);
        test::drainEvents();
        // The state is printed with a failure because both rounds share this line.
        EXPECT_NE(menu(), nullptr) << int(state);
    }
    AppLifecycleEvents::lifecycleEventsStream().add(AppLifecycleState::inactive);
    ASSERT_TRUE(waitUntil([&] { return menu() == nullptr; }));
    EXPECT_EQ(navigator->routeNames(), QStringList{QStringLiteral("ConversationScreen")});
    EXPECT_FALSE(provider->screen()->content()->dialogShown());

    // Closed by its own button, the menu is no longer recorded: a later inactive state leaves
    // whatever is on top.
    rightClick(own.uuid);
    ChatMessageOptionsModal& again = waitForMenu();
    test::clickAt(again.closeButton());
    ASSERT_TRUE(waitUntil([&] { return menu() == nullptr; }));
    // Puts another modal page where the menu was. If the closed menu were still recorded, the
    // inactive state sent next would close this page in its place, and the list of routes below
    // would show it.
    navigator->push(RouteSettings{QStringLiteral("Other"), std::nullopt}, new QWidget(),
                    RouteKind::modalPage);
    test::drainEvents();
    AppLifecycleEvents::lifecycleEventsStream().add(AppLifecycleState::inactive);
    test::drainEvents();
    EXPECT_EQ(navigator->routeNames(),
              (QStringList{QStringLiteral("ConversationScreen"), QStringLiteral("Other")}));
}

// On a received message delete does not ask at once but starts a selection with that message
// already in it, and the selection bar becomes the delete button. The test then takes the bar
// through its states: one selected, none, another one, and the question cancelled.
TEST_F(MessageOptionsScreenTest, AReceivedMessageOffersNoRecallAndDeleteStartsASelectionThatAsksFirst) {
    const ChatMessageEntity first = store(QStringLiteral("in-1"), 1002, QStringLiteral("Ward round at 9"), 2);
    const ChatMessageEntity second =
        store(QStringLiteral("in-2"), 1002, QStringLiteral("Bring the charts"), 1);
    open();
    rightClick(first.uuid);
    ChatMessageOptionsModal& modal = waitForMenu();
    EXPECT_EQ(modal.optionButton(ChatMessageOption::recall), nullptr);
    ASSERT_NE(modal.optionButton(ChatMessageOption::delete_), nullptr);
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        screenshot(brightness == Brightness::dark ? QStringLiteral("message_options_received_dark.png")
                                                  : QStringLiteral("message_options_received_light.png"));
    }
    AppTheme::instance().setBrightness(Brightness::light);
    test::clickAt(modal.optionButton(ChatMessageOption::delete_));
    ASSERT_TRUE(waitUntil([&] { return provider->input().state().mode == ChatRoomInputMode::select; }));
    ConversationSelectionBar* bar = provider->screen()->selectionBar();
    ASSERT_TRUE(waitUntil([&] { return bar->isVisible(); }));
    EXPECT_EQ(bar->text(), Translations::instance()->tr(QStringLiteral("label.count_selected"),
                                                        {{QStringLiteral("count"), QStringLiteral("1")}}));
    EXPECT_EQ(bar->iconColour(), QColor(Qt::red));
    // A press on the selected row removes it: nothing selected, and the bar ignores presses.
    leftClick(first.uuid);
    ASSERT_TRUE(waitUntil([&] { return provider->selection().state().selectedMessages.empty(); }));
    EXPECT_EQ(bar->text(), tr(QStringLiteral("label.no_messages_selected")));
    EXPECT_EQ(bar->iconColour(), currentTheme().hintColor);
    // With nothing selected the press must lead nowhere. The drain gives a wrongly opened dialog
    // time to appear before the top route is checked.
    test::clickAt(bar);
    test::drainEvents();
    EXPECT_EQ(navigator->topRoute()->nameOrEmpty(), QStringLiteral("ConversationScreen"));
    leftClick(second.uuid);
    ASSERT_TRUE(waitUntil([&] { return provider->selection().state().selectedMessages.size() == 1; }));
    screenshot(QStringLiteral("selection_bar_light.png"));
    AppTheme::instance().setBrightness(Brightness::dark);
    screenshot(QStringLiteral("selection_bar_dark.png"));
    AppTheme::instance().setBrightness(Brightness::light);
    // The question is cancelled: nothing is deleted, and still the selection ends.
    test::clickAt(bar);
    ASSERT_TRUE(waitUntil([&] { return dialogButton(QStringLiteral("cta.cancel")) != nullptr; }));
    test::clickAt(dialogButton(QStringLiteral("cta.cancel")));
    EXPECT_TRUE(waitUntil([&] { return provider->input().state().mode == ChatRoomInputMode::normal; }));
    EXPECT_TRUE(provider->selection().state().selectedMessages.empty());
    // Looked up in the database, because an ended selection looks the same on screen whether or
    // not the message was deleted.
    EXPECT_TRUE(await(ChatRepository::getMessageByUuid(second.uuid)).has_value());
}

// Copying and starring say what they did in a toast; starring a starred message unstars it.
TEST_F(MessageOptionsScreenTest, CopyAndStarSayWhatTheyDidAndStarringTwiceUnstars) {
    const ChatMessageEntity message =
        store(QStringLiteral("in-s"), 1002, QStringLiteral("Ward round at 9"), 1);
    open();
    // Goes through the labels by object name and wants a visible one with the given text, since an
    // earlier toast may still be there beside the new one.
    const auto toastShows = [&](const QString& text) {
        return waitUntil([&] {
            for (QLabel* label : window->findChildren<QLabel*>(QStringLiteral("ToastMessage"))) {
                if (label->isVisible() && label->text() == text) {
                    return true;
                }
            }
            return false;
        });
    };
    rightClick(message.uuid);
    test::clickAt(waitForMenu().optionButton(ChatMessageOption::copy));
    EXPECT_TRUE(toastShows(tr(QStringLiteral("message.message_copied"))));
    EXPECT_EQ(ClipboardService::fetchStoredValue().value_or(AppClipboardData{}).text, message.text);
    // The message info names the conversation, its counterpart (Bob) and the message; the
    // menu stays open over its toast until its close control is pressed.
    ASSERT_TRUE(waitUntil(
        [&] { return navigator->topRoute()->nameOrEmpty() == QStringLiteral("ConversationScreen"); }));
    rightClick(message.uuid);
    ChatMessageOptionsModal* info = &waitForMenu();
    test::clickAt(info->copyIdButton());
    // The expected text is built from the same translated pattern with the three values filled in,
    // so the order and wording stay the translation's affair.
    EXPECT_TRUE(waitUntil([&] {
        return ClipboardService::fetchStoredValue().value_or(AppClipboardData{}).text ==
               Translations::instance()->tr(QStringLiteral("label.copy_data_chat_message"),
                                            {{QStringLiteral("cuuid"), conversation.uuid},
                                             {QStringLiteral("qid"), QStringLiteral("1002")},
                                             {QStringLiteral("muuid"), message.uuid}});
    }));
    EXPECT_TRUE(toastShows(tr(QStringLiteral("message.message_copied"))));
    ASSERT_TRUE(waitUntil([&] { return menu() == info; }));
    test::clickAt(info->closeButton());
    ASSERT_TRUE(waitUntil([&] { return menu() == nullptr; }));
    test::drainEvents();
    ASSERT_TRUE(window->isVisible()) << "closing the menu leaves the window open";
    // At once, while the copy toast still shows, the next menu's star; then, as soon as the
    // room has it, the menu again offers to unstar.
    for (const bool starred : {true, false}) {
        // starred is the state wanted after the press, so the label before it says the opposite
        // action: the first round finds star and ends starred, the second finds unstar and ends
        // plain.
        rightClick(message.uuid);
        ChatMessageOptionsModal& options = waitForMenu();
        ASSERT_NE(options.optionButton(ChatMessageOption::star), nullptr);
        EXPECT_EQ(options.optionButton(ChatMessageOption::star)->label(),
                  tr(starred ? QStringLiteral("cta.conversation.message_options.star")
                             : QStringLiteral("cta.conversation.message_options.unstar")));
        test::clickAt(options.optionButton(ChatMessageOption::star));
        EXPECT_TRUE(toastShows(tr(starred ? QStringLiteral("message.message_starred")
                                          : QStringLiteral("message.message_unstarred"))));
        EXPECT_TRUE(waitUntil([&] {
            const auto stored = await(ChatRepository::getMessageByUuid(message.uuid));
            return stored && stored->isStarred == starred;
        }));
        // The store being right is not enough for the next round: the menu takes its label from
        // the room's message, and opening it before the room has caught up would show the old
        // action. The front of the room's list is its newest message, here the sole one.
        ASSERT_TRUE(waitUntil([&] {
            const auto& rows = provider->room().state().messages;
            return !rows.empty() && messageOf(rows.front()).isStarred == starred;
        }));
    }
    // The clipboard outlives the test, so the copied text is cleared and cannot be taken for the
    // result of a later one.
    ClipboardService::cleanCopiedValue();
}

// A one-to-one message carries no sender name: the quote names the conversation's contact,
// and the cursor waits in the composer for the reply.
TEST_F(MessageOptionsScreenTest, QuotingAReceivedMessageNamesItsSenderAndPutsTheCursorInTheComposer) {
    // Built by hand because store() would take its times from test::recent(), and the quote's
    // wording depends on the day. Clearing senderName makes sure that the name in the quote can
    // come from nowhere but the contact.
    ChatMessageEntity received = test::chatMessage(QStringLiteral("in-q"), conversation.uuid, 1002,
                                                   test::recent(1), ChatMessageStatus::received);
    received.text = QStringLiteral("Ward round at 9");
    // Sent now, so the quote says "today" whatever the hour the test runs at.
    received.createdAt = QDateTime::currentDateTimeUtc();
    received.serverReceivedAt = received.createdAt;
    received.readAt = received.createdAt;
    received.senderName.reset();
    await(ChatRepository::upsertChatMessage(received));
    open();
    rightClick(received.uuid);
    ChatMessageOptionsModal& modal = waitForMenu();
    ASSERT_NE(modal.optionButton(ChatMessageOption::quote), nullptr);
    test::clickAt(modal.optionButton(ChatMessageOption::quote));
    ConversationBottomBar* bar = provider->screen()->bottomBar();
    ASSERT_TRUE(waitUntil([&] { return bar->quoteHeader()->isVisible(); }));
    EXPECT_TRUE(bar->quoteHeader()->text().startsWith(QStringLiteral("Tester, Bob")))
        << bar->quoteHeader()->text().toStdString();
    // The pattern is compared up to its first brace, where the time is filled in: from a pattern
    // such as "a {b}", section() returns "a ". The time itself is left unchecked.
    EXPECT_TRUE(bar->quoteTime()->text().contains(
        tr(QStringLiteral("label.today_at")).section(QLatin1Char('{'), 0, 0)));
    // The header names who and when; the quoted text stands on its own line under it.
    EXPECT_EQ(bar->quoteText()->text(), QStringLiteral("Ward round at 9"));
    // Header and text are mapped to the window before comparing, so it does not matter which
    // widgets they sit in. The text may start where the header ends, but not higher.
    EXPECT_GE(bar->quoteText()->mapTo(window.get(), QPoint(0, 0)).y(),
              bar->quoteHeader()->mapTo(window.get(), QPoint(0, bar->quoteHeader()->height())).y());
    EXPECT_EQ(bar->quoteHeader()->palette().color(QPalette::WindowText), currentTheme().primaryColor);
    EXPECT_TRUE(waitUntil([&] { return window->focusWidget() == bar->textBar()->field(); }));
    screenshot(QStringLiteral("quote_received_light.png"));
}

// The menu draws the message as the list does, with the message it quotes as stored now.
TEST_F(MessageOptionsScreenTest, TheMenusBubbleShowsTheQuoteOfAMessageThatQuotesAnother) {
    ChatMessageEntity first = store(QStringLiteral("m-first"), 1002, QStringLiteral("The plan for bed 7"), 1);
    ChatMessageEntity quoting = test::chatMessage(QStringLiteral("m-quoting"), conversation.uuid, user.orvoId,
                                                  test::recent(2), ChatMessageStatus::delivered);
    quoting.text = QStringLiteral("Agreed");
    quoting.readAt = quoting.createdAt;
    quoting.payloadType = ChatMessagePayloadType::quotedMessage;
    // The payload refers to the quoted message through the Json made from the stored entity, which
    // is why the first message is stored before this one is put together.
    quoting.payload = first.quoteToJson(std::nullopt);
    await(ChatRepository::upsertChatMessage(quoting));
    open();
    ConversationMessageModel* model = provider->screen()->content()->model();
    // The model finds the quoted message after the row itself has appeared. The menu opened before
    // that could be drawn without its quote, so the test waits for the model first.
    ASSERT_TRUE(waitUntil([&] { return model->quote(quoting.uuid).has_value(); }));
    rightClick(quoting.uuid);
    ChatMessageOptionsModal& modal = waitForMenu();
    auto* bubble = modal.findChild<MessageBubbleView*>();
    ASSERT_NE(bubble, nullptr);
    ASSERT_TRUE(bubble->quote().has_value());
    EXPECT_EQ(bubble->quote()->body, QStringLiteral("The plan for bed 7"));
    screenshot(QStringLiteral("options_quoting_message.png"));
}

// The menu's message is drawn at the user's conversation text scale, as in the list.
TEST_F(MessageOptionsScreenTest, TheMenusMessageFollowsTheTextScale) {
    // Copies the settings, changes one field and sets the whole again, so the rest stay as they
    // were. It is done before open(), and the menu is then expected to draw at 1.25 for the large
    // setting.
    UserSettingsBean settings = userSettings.state();
    settings.conversationTextScale = ConversationTextScale::large;
    userSettings.setSettings(settings);
    const ChatMessageEntity message =
        store(QStringLiteral("m-scaled"), 1002, QStringLiteral("Bed 7 needs a review"), 1);
    open();
    rightClick(message.uuid);
    ChatMessageOptionsModal& modal = waitForMenu();
    ASSERT_NE(modal.messageView(), nullptr);
    EXPECT_DOUBLE_EQ(modal.messageView()->textScale(), 1.25);
}

// The sent message reaches the list after the scroll to the newest end began: the scroll
// still ends under it, its status line in view.
TEST_F(MessageOptionsScreenTest, ASentMessageEndsInViewAtTheBottomOfALongList) {
    startEngine();
    // Fifteen messages at steps 40 down to 26, enough to need scrolling in this window. Without a
    // scroll range the list would count as being at its bottom from the start and the test would
    // prove nothing.
    for (int i = 0; i < 15; ++i) {
        store(QStringLiteral("in-%1").arg(i), 1002, QStringLiteral("Round %1").arg(i), 40 - i);
    }
    open();
    ConversationBottomBar* bar = provider->screen()->bottomBar();
    test::clickAt(bar->textBar()->field());
    for (const char c : std::string("Labs are back")) {
        QTest::keyClick(window->windowHandle(), c);
    }
    QTest::keyClick(window->windowHandle(), Qt::Key_Return, Qt::ShiftModifier);
    // The room's list has the newest message in front, so the one just sent is looked for there.
    // The view's model runs the other way, with the oldest in row 0.
    ASSERT_TRUE(waitUntil([&] {
        const auto& rows = provider->room().state().messages;
        return !rows.empty() && messageOf(rows.front()).text == QStringLiteral("Labs are back");
    }));
    ConversationContent* content = provider->screen()->content();
    // Both have to be over. While rows are still being added, the bar's maximum can grow after the
    // scroll has reached its former end.
    ASSERT_TRUE(waitUntil([&] { return !content->scrollingToBegin() && !content->model()->isUpdating(); }));
    test::drainEvents();
    EXPECT_TRUE(list().isAtBottom()) << list().verticalScrollBar()->value() << " of "
                                     << list().verticalScrollBar()->maximum();
}

// Opened at the oldest of many unread messages, a reply scrolls to the newest end: the rows
// the scroll passes are not read, only those in view where it ends.
TEST_F(MessageOptionsScreenTest, TheScrollToTheNewestAfterASendReadsOnlyTheRowsWhereItEnds) {
    startEngine();
    constexpr int kUnread = 60;
    // u0 is the oldest, u59 the newest.
    for (int i = 0; i < kUnread; ++i) {
        // store() marks its messages as read, so the field is reset and the message is written a
        // second time under the same uuid.
        ChatMessageEntity m =
            store(QStringLiteral("u%1").arg(i), 1002, QStringLiteral("Result %1").arg(i), 1 + i);
        m.readAt.reset();
        await(ChatRepository::upsertChatMessage(m));
    }
    // Asks the database, so a row counts as read once that has been stored and not when it is
    // merely drawn as such.
    const auto isRead = [](const QString& uuid) {
        const std::optional<ChatMessageEntity> stored = await(ChatRepository::getMessageByUuid(uuid));
        return stored && stored->readAt.has_value();
    };
    open();
    ConversationContent* content = provider->screen()->content();
    // The opening scroll to the oldest unread has ended and what it shows is read.
    ASSERT_TRUE(
        waitUntil([&] { return !provider->room().state().scrollToMessage && isRead(QStringLiteral("u0")); }));
    // Makes sure there is something left to prove: if the opening had already read the middle
    // rows, the checks at the end could not tell what the later scroll did.
    ASSERT_FALSE(isRead(QStringLiteral("u30")));

    ConversationBottomBar* bar = provider->screen()->bottomBar();
    test::clickAt(bar->textBar()->field());
    for (const char c : std::string("Seen")) {
        QTest::keyClick(window->windowHandle(), c);
    }
    QTest::keyClick(window->windowHandle(), Qt::Key_Return, Qt::ShiftModifier);
    // The scroll has to be seen running before its end is awaited. Otherwise the next wait could
    // succeed at once, before the scroll had begun.
    ASSERT_TRUE(waitUntil([&] { return content->scrollingToBegin(); }));
    ASSERT_TRUE(waitUntil([&] { return !content->scrollingToBegin() && !content->model()->isUpdating(); }));
    // The newest rows, in view at the end, are read once the scroll is over.
    ASSERT_TRUE(waitUntil([&] { return isRead(QStringLiteral("u%1").arg(kUnread - 1)); }));
    test::drainEvents();
    // Picked from the middle of u0 to u59, well away from the oldest rows shown at the opening and
    // from the newest ones at the end, so they came into view during the scroll and at no other
    // time.
    for (const int passed : {20, 30, 40}) {
        EXPECT_FALSE(isRead(QStringLiteral("u%1").arg(passed))) << "u" << passed << " only went by";
    }
}

TEST_F(MessageOptionsScreenTest, AForwardSelectionTicksTheSelectedRowsAndOffersNoBoxForARecalledOne) {
    const ChatMessageEntity first = store(QStringLiteral("in-1"), 1002, QStringLiteral("Ward round at 9"), 3);
    const ChatMessageEntity second =
        store(QStringLiteral("in-2"), 1002, QStringLiteral("Bring the charts"), 2);
    // Stored as an ordinary message and then again as recalled, because store() knows just
    // delivered and received.
    ChatMessageEntity recalled = store(QStringLiteral("in-3"), 1002, QStringLiteral("gone"), 1);
    recalled.status = ChatMessageStatus::recalled;
    await(ChatRepository::upsertChatMessage(recalled));
    open();
    EXPECT_FALSE(list().selectionSlot()->isVisible()) << "no boxes outside a selection";
    rightClick(first.uuid);
    test::clickAt(waitForMenu().optionButton(ChatMessageOption::forward));
    ASSERT_TRUE(waitUntil([&] { return list().selectionSlot()->isVisible(); }));
    ConversationMessageModel* model = provider->screen()->content()->model();
    list().layoutNow();
    test::drainEvents();
    // An empty rectangle means that the row gets no box. The row is looked up at each call, since
    // the model may have moved it meanwhile.
    const auto boxOf = [&](const QString& uuid) { return list().selectionCheckRect(model->rowOf(uuid)); };
    ASSERT_FALSE(boxOf(first.uuid).isEmpty());
    ASSERT_FALSE(boxOf(second.uuid).isEmpty());
    EXPECT_TRUE(boxOf(recalled.uuid).isEmpty()) << "a recalled message cannot be forwarded";
    // Looks at one pixel three in from the box's corner, inside the filled area and clear of its
    // edge. A ticked box is filled with the primary colour there. The slot is grabbed anew each
    // time, so the answer is for the present drawing.
    const auto ticked = [&](const QString& uuid) {
        const QImage shown = list().selectionSlot()->grab().toImage();
        return shown.pixelColor(boxOf(uuid).topLeft() + QPoint(3, 3)) == currentTheme().primaryColor;
    };
    EXPECT_TRUE(ticked(first.uuid));
    EXPECT_FALSE(ticked(second.uuid));
    // A press on the box selects its row like a press on the row, once the boxes have slid in.
    ASSERT_TRUE(test::waitPressable(list().selectionSlot()));
    test::clickAt(list().selectionSlot(), boxOf(second.uuid).center());
    ASSERT_TRUE(waitUntil([&] { return provider->selection().state().selectedMessages.size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return ticked(second.uuid); }));
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        screenshot(brightness == Brightness::dark ? QStringLiteral("selection_marks_dark.png")
                                                  : QStringLiteral("selection_marks_light.png"));
    }
    AppTheme::instance().setBrightness(Brightness::light);
    // Ends the selection by the app bar's cancel button, the way out that sends nothing. The slot
    // has to be hidden as soon as the normal mode is back.
    test::clickAt(provider->screen()->appBar()->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return provider->input().state().mode == ChatRoomInputMode::normal; }));
    EXPECT_FALSE(list().selectionSlot()->isVisible());
}

// The day pill heads its group of rows: the box of the row under it stands beside the message,
// where the box of a row without a pill stands beside its own.
TEST_F(MessageOptionsScreenTest, TheBoxOfARowUnderItsDayPillStandsBesideTheMessage) {
    const ChatMessageEntity older = store(QStringLiteral("in-1"), 1002, QStringLiteral("Ward round at 9"), 1);
    const ChatMessageEntity newer =
        store(QStringLiteral("in-2"), 1002, QStringLiteral("Ward round at 10"), 2);
    open();
    rightClick(newer.uuid);
    test::clickAt(waitForMenu().optionButton(ChatMessageOption::forward));
    ASSERT_TRUE(waitUntil([&] { return list().selectionSlot()->isVisible(); }));
    ConversationMessageModel* model = provider->screen()->content()->model();
    list().layoutNow();
    test::drainEvents();
    // Gives the distance from the bubble's top down to the box's centre. The slot and the viewport
    // are siblings with origins of their own, so the box is first moved into viewport coordinates.
    // With a centre at 40, slot and viewport both at y 10, the item at 0 and the bubble 24 below
    // it, the result is 40 + 10 - 10 - 24 = 16.
    const auto boxBesideBubble = [&](const QString& uuid) {
        const int row = model->rowOf(uuid);
        const auto layout = list().bubbleDelegate()->layoutAt(row);
        const QRect item = list().visualRect(model->index(row));
        const QRect box = list().selectionCheckRect(row);
        return box.center().y() + list().selectionSlot()->y() - list().viewport()->y() -
               (item.top() + qRound(layout->bubbleRect().top()));
    };
    // The comparison needs one row of each kind. These two lines confirm that the older message
    // carries the pill and the newer one, in the same group, does not.
    ASSERT_TRUE(list().bubbleDelegate()->layoutAt(model->rowOf(older.uuid))->dayHeader());
    ASSERT_FALSE(list().bubbleDelegate()->layoutAt(model->rowOf(newer.uuid))->dayHeader());
    EXPECT_NEAR(boxBesideBubble(older.uuid), boxBesideBubble(newer.uuid), 1);
}

// Where the selection slot stands each time it moves.
class SlotMoves : public QObject {
public:
    // Made a child of the slot, so it goes when the slot goes and the test need not delete it.
    explicit SlotMoves(QWidget* slot)
        : QObject(slot) {
        slot->installEventFilter(this);
    }
    std::vector<int> xs;
    // Records the new x of a move and returns false in every case, so the slot still receives its
    // events and moves as it would without the watcher.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Move) {
            xs.push_back(static_cast<QMoveEvent*>(event)->pos().x());
        }
        return false;
    }
};

// When a selection starts, the boxes come in from the left: the slot shows one width to the left
// of its place and slides there.
TEST_F(MessageOptionsScreenTest, TheSelectionBoxesSlideInFromTheLeft) {
    const ChatMessageEntity first = store(QStringLiteral("in-1"), 1002, QStringLiteral("Ward round at 9"), 2);
    store(QStringLiteral("in-2"), 1002, QStringLiteral("Bring the charts"), 1);
    open();
    QWidget* slot = list().selectionSlot();
    // Installed before the menu is opened, so the slot's first place is on record. A watcher added
    // once the slot is visible could miss the start of the slide.
    auto* moves = new SlotMoves(slot);
    rightClick(first.uuid);
    test::clickAt(waitForMenu().optionButton(ChatMessageOption::forward));
    const int width = ConversationListView::kSelectionSlotWidth;
    // The slot rests directly to the left of the viewport. Were the slot 48 wide and the
    // viewport's left at 48, it would rest at x 0 and have to start at -48. It is worked out anew
    // at each poll because the viewport's own place may change as the slot comes in.
    const auto rest = [&] { return list().viewport()->geometry().left() - width; };
    ASSERT_TRUE(waitUntil([&] { return slot->isVisible() && !moves->xs.empty() && slot->x() == rest(); }));
    EXPECT_EQ(moves->xs.front(), rest() - width) << "it starts one width to the left of its place";
    EXPECT_GT(moves->xs.size(), 1u) << "and slides";
    EXPECT_TRUE(test::waitPressable(slot));
}

// A delete selection takes a recalled message but never an event: an event is no one's message.
TEST_F(MessageOptionsScreenTest, ADeleteSelectionOffersABoxForARecalledMessageAndNoneForAnEvent) {
    const ChatMessageEntity first = store(QStringLiteral("in-1"), 1002, QStringLiteral("Ward round at 9"), 3);
    ChatMessageEntity recalled = store(QStringLiteral("in-2"), 1002, QStringLiteral("gone"), 2);
    recalled.status = ChatMessageStatus::recalled;
    await(ChatRepository::upsertChatMessage(recalled));
    ChatMessageEntity event = store(QStringLiteral("ev-1"), 1002, QStringLiteral("{}"), 1);
    // Stored as a text first and then turned into an event whose text is Json naming who added
    // whom. It does have a sender id, so the missing box has to follow from the type and not from
    // a missing sender.
    event.type = ChatMessageType::event;
    event.text = QStringLiteral(R"({"originatorOrvoId": "1002", "added": ["1001"]})");
    await(ChatRepository::upsertChatMessage(event));
    open();
    rightClick(first.uuid);
    test::clickAt(waitForMenu().optionButton(ChatMessageOption::delete_));
    ASSERT_TRUE(waitUntil([&] { return list().selectionSlot()->isVisible(); }));
    ConversationMessageModel* model = provider->screen()->content()->model();
    list().layoutNow();
    test::drainEvents();
    const auto boxOf = [&](const QString& uuid) { return list().selectionCheckRect(model->rowOf(uuid)); };
    EXPECT_FALSE(boxOf(recalled.uuid).isEmpty()) << "a recalled message can be deleted";
    EXPECT_TRUE(boxOf(event.uuid).isEmpty()) << "an event cannot be selected";
    // A press on the event's row leaves the selection as it was.
    const QRect eventRow = list().visualRect(model->index(model->rowOf(event.uuid)));
    test::clickAt(list().viewport(), eventRow.center());
    test::drainEvents();
    // The one left is the message whose menu started the selection. The events were drained first,
    // so a wrongly added row would be counted here.
    EXPECT_EQ(provider->selection().state().selectedMessages.size(), 1u);
}

TEST_F(MessageOptionsScreenTest, OptionsOfAnArchivedConversationShowTheLogButNoGrid) {
    const ChatMessageEntity own = store(QStringLiteral("own-1"), user.orvoId, QStringLiteral("Old note"), 1);
    // Done before open(), which hands the conversation to the provider. The stored copy is taken
    // back so that the screen and the database agree.
    conversation.status = ConversationStatus::archived;
    conversation = await(ChatRepository::upsertConversation(conversation));
    open();
    rightClick(own.uuid);
    ChatMessageOptionsModal& modal = waitForMenu();
    EXPECT_EQ(modal.grid(), nullptr);
    EXPECT_TRUE(modal.idRow()->isVisible());
    EXPECT_EQ(navigator->topRoute()->settings.arguments->at("enableOptions"), false);
}

TEST_F(MessageOptionsScreenTest, ThreeUnprocessedMessagesShowTheStripWithTheirCount) {
    store(QStringLiteral("in-1"), 1002, QStringLiteral("Hello"), 4);
    for (int i = 0; i < 3; ++i) {
        // Made without store() because the status is the point here. readAt is still set, so the
        // rows bring no unread state into the screen along with the strip.
        ChatMessageEntity m = test::chatMessage(QStringLiteral("bad-%1").arg(i), conversation.uuid, 1002,
                                                test::recent(3 - i), ChatMessageStatus::failedToDecrypt);
        m.readAt = m.createdAt;
        await(ChatRepository::upsertChatMessage(m));
    }
    open();
    FailedMessagesPopup* strip = provider->screen()->failedMessages();
    ASSERT_TRUE(waitUntil([&] { return strip->isVisible(); }));
    EXPECT_EQ(strip->text(),
              Translations::instance()->plural(QStringLiteral("label.messages_reload.failed_to_process"), 3));
    screenshot(QStringLiteral("failed_messages_strip_light.png"));
    AppTheme::instance().setBrightness(Brightness::dark);
    screenshot(QStringLiteral("failed_messages_strip_dark.png"));
}

// The failed-messages strip floats over the top of the list: the rows scroll under it and show
// through it frosted, and the list keeps room above its oldest row, so a short list rests below
// the strip and a long one scrolls its oldest row fully clear of it.
class FailedMessagesStripFixture : public MessageOptionsScreenTest {
protected:
    // Three messages that failed to decrypt, at steps 3 to 1. The derived tests give their own
    // messages higher steps, so these stay the oldest and do not fall between the others.
    void storeFailed() {
        for (int i = 0; i < 3; ++i) {
            ChatMessageEntity m = test::chatMessage(QStringLiteral("bad-%1").arg(i), conversation.uuid, 1002,
                                                    test::recent(3 - i), ChatMessageStatus::failedToDecrypt);
            m.readAt = m.createdAt;
            await(ChatRepository::upsertChatMessage(m));
        }
    }
    // One wheel turn up, sent to the window at the middle of the list.
    void wheelUp() {
        // 120 is one notch of an ordinary wheel in Qt's eighths of a degree, and positive turns
        // scroll up. The pixel delta is left empty, as for a mouse without fine scrolling. The
        // event goes to the window's handle, so it reaches whatever lies at that point. Events are
        // drained before returning, so a caller's loop sees the scroll's effect.
        const QPointF at = list().viewport()->mapTo(window.get(), list().viewport()->rect().center());
        QWindow* handle = window->windowHandle();
        QWheelEvent wheel(at, handle->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(handle, &wheel);
        test::drainEvents();
    }
    QRect stripRect() const {
        FailedMessagesPopup* strip = provider->screen()->failedMessages();
        return QRect(strip->mapTo(window.get(), QPoint(0, 0)), strip->size());
    }
    // The row's place in the window, or none while it is not loaded.
    std::optional<QRect> rowRect(const QString& uuid) {
        // Returns none and not an empty rectangle for a message that is not loaded, so a caller
        // cannot take it for a row at the window's corner. The result is in window coordinates,
        // like stripRect(), and the two can be compared directly.
        ConversationMessageModel* model = provider->screen()->content()->model();
        const int row = model->rowOf(uuid);
        if (row < 0) {
            return std::nullopt;
        }
        list().layoutNow();
        const QRect rect = list().visualRect(model->index(row));
        return QRect(list().viewport()->mapTo(window.get(), rect.topLeft()), rect.size());
    }
};

class FailedMessagesStripTest : public FailedMessagesStripFixture, public testing::WithParamInterface<int> {};

TEST_P(FailedMessagesStripTest, FloatsOverTheListWhichShowsThroughFrostedAndScrollsClearOfIt) {
    const QString longText = QStringLiteral("Potassium is back within range after the second dose; "
                                            "repeat the panel in the morning and page me if it drops.");
    const int messages = GetParam();
    for (int i = 0; i < messages; ++i) {
        store(QStringLiteral("in-%1").arg(i), 1002, longText, 40 - i);
    }
    storeFailed();
    open();
    FailedMessagesPopup* strip = provider->screen()->failedMessages();
    ASSERT_TRUE(waitUntil([&] { return strip->isVisible(); }));
    test::drainEvents();
    const QRect viewRect(list().viewport()->mapTo(window.get(), QPoint(0, 0)), list().viewport()->size());
    EXPECT_EQ(stripRect().top(), viewRect.top()) << "over the list's top, not above it";
    EXPECT_EQ(stripRect().width(), list().width()) << "across the whole list";
    // The space the list keeps free at its top has to be the strip's height exactly: less would
    // leave the oldest row partly covered, more would leave a gap.
    EXPECT_EQ(list().topCover(), strip->height());
    QScrollBar* bar = list().verticalScrollBar();
    if (messages > 2) {
        // At the newest end rows lie under the strip: they show through it, blurred.
        ASSERT_TRUE(list().isAtBottom());
        const int band = 4; // above the strip's text and button
        // Three pictures of the same area: the rows behind the strip, the window as drawn, and the
        // same rows blurred by the strip's own function. The first two are compared for sharpness,
        // the last two for colour.
        const QImage under = strip->backdrop();
        const QImage drawn = window->grab().toImage().copy(stripRect());
        const QImage frosted = frostedImage(under, FailedMessagesPopup::kFrostSigma);
        int underSteps = 0;
        int drawnSteps = 0;
        for (int y = 0; y < band; ++y) {
            for (int x = 1; x < stripRect().width(); ++x) {
                // Takes the largest jump in grey between neighbouring pixels as the measure of
                // sharpness. A letter of 30 beside a ground of 230 gives 200; blurred, the same
                // change is spread over many pixels and each step is small. x starts at 1 because
                // every pixel is compared with the one to its left.
                underSteps =
                    std::max(underSteps, std::abs(qGray(under.pixel(x, y)) - qGray(under.pixel(x - 1, y))));
                drawnSteps =
                    std::max(drawnSteps, std::abs(qGray(drawn.pixel(x, y)) - qGray(drawn.pixel(x - 1, y))));
            }
        }
        EXPECT_GT(underSteps, 40) << "the rows' edges and letters lie under the strip";
        EXPECT_LT(drawnSteps, 12) << "and are drawn blurred";
        const QColor tint = currentTheme().textTheme.inputError.color;
        for (const int x : {stripRect().width() / 4, stripRect().width() / 2, 3 * stripRect().width() / 4}) {
            const QColor blurred = frosted.pixelColor(x, 1);
            const QColor shown = drawn.pixelColor(x, 1);
            // The strip lays a tenth of the error colour over the blurred rows. A channel of 200
            // under a tint of 250 becomes 200 * 0.9 + 250 * 0.1 = 205, and 4 either way is
            // accepted for rounding. The samples are taken at y 1, above the strip's text.
            EXPECT_NEAR(shown.red(), blurred.red() * 0.9 + tint.red() * 0.1, 4) << x;
            EXPECT_NEAR(shown.green(), blurred.green() * 0.9 + tint.green() * 0.1, 4) << x;
            EXPECT_NEAR(shown.blue(), blurred.blue() * 0.9 + tint.blue() * 0.1, 4) << x;
        }
        for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(brightness);
            screenshot(brightness == Brightness::dark
                           ? QStringLiteral("failed_messages_strip_over_rows_dark.png")
                           : QStringLiteral("failed_messages_strip_over_rows_light.png"));
        }
        AppTheme::instance().setBrightness(Brightness::light);
    }
    // The wheel scrolls back to the oldest row, which comes to rest fully below the strip.
    for (int turn = 0; turn < 200 && bar->value() > bar->minimum(); ++turn) {
        wheelUp();
    }
    ASSERT_EQ(bar->value(), bar->minimum());
    ConversationMessageModel* model = provider->screen()->content()->model();
    const std::optional<QRect> oldest = rowRect(model->rowAt(0).message().uuid);
    ASSERT_TRUE(oldest);
    // QRect's bottom() is the last row of pixels inside. A strip at y 0 that is 40 high has
    // bottom() 39, so the first free line is 40, hence the 1 added here.
    EXPECT_GE(oldest->top(), stripRect().bottom() + 1) << "the oldest row clear of the strip";
    if (messages == 0) {
        // Equal ends mean that there is nothing to scroll: the room kept free for the strip must
        // not by itself give a short list a scroll bar.
        EXPECT_EQ(bar->minimum(), bar->maximum()) << "a short list rests below the strip";
    }
}

// A list that fits under the strip, one that fits only beside it, and one that scrolls.
INSTANTIATE_TEST_SUITE_P(Lists, FailedMessagesStripTest, testing::Values(0, 2, 24));

// The unread pill floats 32 px down, over the strip's lower part: it stays above the strip, also
// once the window has been resized.
TEST_F(FailedMessagesStripFixture, TheUnreadPillStaysOverTheStrip) {
    std::vector<ChatMessageEntity> batch;
    for (int i = 0; i < 30; ++i) {
        // Unlike the paging test's rows, these do not get readAt set, since it is unread messages
        // that bring up the pill.
        ChatMessageEntity m = test::chatMessage(QStringLiteral("in-%1").arg(i), conversation.uuid, 1002,
                                                test::recent(10 + i), ChatMessageStatus::received);
        m.text = QStringLiteral("Round note %1").arg(i);
        batch.push_back(m);
    }
    await(ChatRepository::upsertChatMessagesList(std::move(batch)));
    storeFailed();
    open();
    FailedMessagesPopup* strip = provider->screen()->failedMessages();
    ConversationUnreadBanner* pill = provider->screen()->unreadBanner();
    // The pill fades in, so the test waits for full opacity as well as for the strip before it
    // compares their places.
    ASSERT_TRUE(waitUntil([&] { return strip->isVisible() && pill->opacity() == 1.0; }));
    // The first size is the one the window already has, and the second changes both directions.
    // Checking the order again after it catches a strip raised over the pill by the new layout.
    for (const QSize size : {QSize(900, 760), QSize(700, 640)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        pages->resize(size);
        test::drainEvents();
        const QRect pillRect(pill->mapTo(window.get(), QPoint(0, 0)), pill->size());
        ASSERT_TRUE(stripRect().intersects(pillRect)) << "the pill lies over the strip";
        // Halfway between the pill's top and the strip's bottom, a point inside both as they
        // overlap: with the pill's top at 32 and the strip's bottom at 47, y is 39. childAt()
        // returns the uppermost widget there, which tells the stacking order. It may be a child of
        // the pill, so that is accepted too.
        const QPoint inBoth(pillRect.center().x(), (pillRect.top() + stripRect().bottom()) / 2);
        QWidget* top = window->childAt(inBoth);
        EXPECT_TRUE(top == pill || pill->isAncestorOf(top))
            << (top ? top->metaObject()->className() : "none");
    }
}

// How a person heads for the top of the list.
enum class TopwardInput { wheel, scrollBarDrag, pageUpKey };

class FailedMessagesStripPagingTest : public FailedMessagesStripFixture,
                                      public testing::WithParamInterface<TopwardInput> {
protected:
    // The scroll bar's handle dragged to the bar's top and let go there.
    void dragHandleToTop() {
        // The handle's place is worked out anew at each call, because it moves and gets shorter as
        // further pages make the list longer. A rectangle kept from an earlier drag would miss it.
        QScrollBar* bar = list().verticalScrollBar();
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.subControls = QStyle::SC_All;
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.singleStep = bar->singleStep();
        option.pageStep = bar->pageStep();
        const QRect handle =
            bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
        QWindow* handleWindow = window->windowHandle();
        const int x = handle.center().x();
        QTest::mousePress(handleWindow, Qt::LeftButton, {}, test::windowPoint(bar, handle.center()));
        // Goes up in steps of 20 and ends 40 above the bar, so the handle surely meets its upper
        // stop. From y 100 the moves are 100, 80 and so on down to -40, where the button is let
        // go.
        for (int y = handle.center().y(); y >= -40; y -= 20) {
            QTest::mouseMove(handleWindow, test::windowPoint(bar, QPoint(x, y)));
        }
        QTest::mouseRelease(handleWindow, Qt::LeftButton, {}, test::windowPoint(bar, QPoint(x, -40)));
        test::drainEvents();
    }
};

// Several pages under the strip: heading for the top of the list again and again (also while a
// page is on its way and while the view rests at its top) reaches the top of each page, which
// asks for the next, until the conversation's first message is drawn below the strip.
TEST_P(FailedMessagesStripPagingTest, HeadingForTheTopReachesTheFirstMessageThroughEveryPage) {
    // Three full pages and a part of a fourth. If a page held 50 messages this would be 170, so
    // reaching the first one takes several loads, the last of them shorter than a page.
    const int total = 3 * ChatRoomState::kPageSize + 20;
    std::vector<ChatMessageEntity> batch;
    for (int i = 0; i < total; ++i) {
        ChatMessageEntity m = test::chatMessage(QStringLiteral("in-%1").arg(i), conversation.uuid, 1002,
                                                test::recent(10 + i), ChatMessageStatus::received);
        m.text = QStringLiteral("Round note %1").arg(i);
        m.readAt = m.createdAt;
        batch.push_back(m);
    }
    await(ChatRepository::upsertChatMessagesList(std::move(batch)));
    storeFailed();
    open();
    FailedMessagesPopup* strip = provider->screen()->failedMessages();
    ASSERT_TRUE(waitUntil([&] { return strip->isVisible(); }));
    ASSERT_LT(provider->screen()->content()->model()->rowCount(), total) << "the first page only";
    // The first message counts as drawn when it is loaded and lies wholly between the strip and
    // the viewport's lower edge. While its page has not come, rowRect() gives none and the answer
    // is false.
    const auto firstDrawn = [&] {
        const std::optional<QRect> first = rowRect(QStringLiteral("in-0"));
        return first && first->top() > stripRect().bottom() &&
               first->bottom() <
                   list().viewport()->mapTo(window.get(), QPoint(0, list().viewport()->height())).y();
    };
    if (GetParam() == TopwardInput::pageUpKey) {
        // The keys go to the list once it is clicked, right of the received bubbles.
        const QPoint beside(list().viewport()->width() - 40, list().viewport()->height() / 2);
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                          test::windowPoint(list().viewport(), beside));
        ASSERT_TRUE(waitUntil([&] { return list().hasFocus(); }));
    }
    QElapsedTimer heading;
    heading.start();
    // Limited by time and not by the number of turns, because how many it takes depends on how
    // fast the pages arrive. Each kind of input drains the events after acting, so a page on its
    // way can come in between two rounds.
    while (!firstDrawn() && heading.elapsed() < 60000) {
        switch (GetParam()) {
        case TopwardInput::wheel:
            wheelUp();
            break;
        case TopwardInput::scrollBarDrag:
            dragHandleToTop();
            break;
        case TopwardInput::pageUpKey:
            QTest::keyClick(window->windowHandle(), Qt::Key_PageUp);
            test::drainEvents();
            break;
        }
    }
    EXPECT_TRUE(firstDrawn()) << "rows loaded: " << provider->screen()->content()->model()->rowCount();
    if (GetParam() == TopwardInput::wheel) {
        screenshot(QStringLiteral("failed_messages_strip_first_message_light.png"));
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, FailedMessagesStripPagingTest,
                         testing::Values(TopwardInput::wheel, TopwardInput::scrollBarDrag,
                                         TopwardInput::pageUpKey));

TEST_F(MessageOptionsScreenTest, ForwardingFromTheOptionsSendsToTheChosenConversationAndEndsTheSelection) {
    startEngine();
    const ConversationEntity other = bobConversation(QStringLiteral("c-other"));
    ConversationView view;
    // Assigns just the ConversationEntity part of the view and leaves its other members alone. The
    // contact is filled in afterwards, with a name that differs from Bob's so that the row can be
    // told from the open conversation.
    static_cast<ConversationEntity&>(view) = other;
    view.contact.firstName = QStringLiteral("Dana");
    view.contact.lastName = QStringLiteral("Other");
    targetViews = {view};
    const ChatMessageEntity message = store(QStringLiteral("in-1"), 1002, QStringLiteral("Labs are back"), 1);
    open();
    rightClick(message.uuid);
    test::clickAt(waitForMenu().optionButton(ChatMessageOption::forward));
    ConversationSelectionBar* bar = provider->screen()->selectionBar();
    ASSERT_TRUE(waitUntil([&] { return bar->isVisible(); }));
    EXPECT_EQ(bar->iconColour(), currentTheme().primaryColor);
    test::clickAt(bar);
    ASSERT_TRUE(waitUntil(
        [&] { return navigator->topRoute()->nameOrEmpty() == QStringLiteral("ForwardMessagesModal"); }));
    auto* screen = qobject_cast<ForwardMessagesModal*>(navigator->topRoute()->content());
    ASSERT_NE(screen, nullptr);
    const Json& arguments = *navigator->topRoute()->settings.arguments;
    EXPECT_EQ(arguments.at("messages"), Json::array({message.uuid.toStdString()})) << "ids only";
    EXPECT_FALSE(screen->forwardButton()->isEnabled()) << "no target yet";
    test::drainEvents();
    QListWidget* list = screen->conversations();
    ASSERT_EQ(list->count(), 1);
    // A row's text is the name and the subject with a line break between them. section() with 0
    // takes the first line and with 1 the second.
    EXPECT_EQ(list->item(0)->text().section(QLatin1Char('\n'), 0, 0), QStringLiteral("Other, Dana"))
        << "the user's display order";
    EXPECT_EQ(list->item(0)->text().section(QLatin1Char('\n'), 1, 1),
              uiText(QStringLiteral("label.subject-1"),
                     {{QStringLiteral("value"), other.subject.value_or(QString())}}))
        << "the chooser's row: name, then subject";
    // Changed while the chooser is open, to show that its rows follow the setting: the same
    // contact goes from "Other, Dana" to "Dana Other".
    UserSettingsBean settings = userSettings.state();
    settings.contactsDisplayOrder = ContactsNameOrder::firstNameLastName;
    userSettings.setSettings(settings);
    EXPECT_TRUE(waitUntil([&] { return list->item(0)->text().startsWith(QStringLiteral("Dana Other\n")); }))
        << "renamed while open";
    test::clickAt(list->viewport(), list->visualItemRect(list->item(0)).center());
    ASSERT_TRUE(waitUntil([&] { return screen->forwardButton()->isEnabled(); }));
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        screenshot(brightness == Brightness::dark ? QStringLiteral("forward_messages_dark.png")
                                                  : QStringLiteral("forward_messages_light.png"));
    }
    AppTheme::instance().setBrightness(Brightness::light);
    test::clickAt(screen->forwardButton());
    EXPECT_TRUE(waitUntil(
        [&] { return navigator->topRoute()->nameOrEmpty() == QStringLiteral("ConversationScreen"); }));
    EXPECT_TRUE(waitUntil([&] { return provider->input().state().mode == ChatRoomInputMode::normal; }));
    EXPECT_TRUE(waitUntil(
        [&] {
            // The forwarded copy is a new message with an unknown uuid, so it is found by its text
            // in the other conversation: the forwarding note in front and the original words at
            // the end. What stands between the two is left open.
            for (const ChatMessageEntity& m :
                 await(ChatRepository::getAllMessagesByConversationUuid(other.uuid))) {
                if (m.text.endsWith(QStringLiteral("Labs are back")) &&
                    m.text.startsWith(tr(QStringLiteral("label.placeholder.forwarding_placeholder_from")))) {
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(10)));
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

// The forward screen offers what the target search answers, and asks again with the
// lower-cased text at each change of its search field.
TEST_F(MessageOptionsScreenTest, TheForwardScreensSearchAsksForTheTargetsWithTheLowerCasedText) {
    ConversationView ward;
    static_cast<ConversationEntity&>(ward) = bobConversation(QStringLiteral("c-ward"));
    ward.contact.firstName = QStringLiteral("Dana");
    ward.contact.lastName = QStringLiteral("Ward");
    // A copy of the first view with its own uuid and last name, so the two targets differ in just
    // what the search and the final check look at.
    ConversationView pharmacy = ward;
    pharmacy.uuid = QStringLiteral("c-pharmacy");
    pharmacy.contact.lastName = QStringLiteral("Pharmacy");
    targetViews = {ward, pharmacy};
    searchTargets = [&](const QString& term) {
        std::vector<ConversationView> found;
        for (const ConversationView& view : {ward, pharmacy}) {
            // Lower-cases the name but not the term, so the typed PHARM matches if the screen has
            // lower-cased it first and finds nothing otherwise. An empty term returns both
            // targets, which is what the unfiltered list shows at the start.
            if (term.isEmpty() || view.contact.lastName.value_or(QString()).toLower().contains(term)) {
                found.push_back(view);
            }
        }
        return found;
    };
    const ChatMessageEntity message = store(QStringLiteral("in-1"), 1002, QStringLiteral("Labs are back"), 1);
    open();
    rightClick(message.uuid);
    test::clickAt(waitForMenu().optionButton(ChatMessageOption::forward));
    ConversationSelectionBar* bar = provider->screen()->selectionBar();
    ASSERT_TRUE(waitUntil([&] { return bar->isVisible(); }));
    test::clickAt(bar);
    ASSERT_TRUE(waitUntil(
        [&] { return navigator->topRoute()->nameOrEmpty() == QStringLiteral("ForwardMessagesModal"); }));
    auto* screen = qobject_cast<ForwardMessagesModal*>(navigator->topRoute()->content());
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->searchToolbar(), nullptr);
    QListWidget* list = screen->conversations();
    ASSERT_TRUE(waitUntil([&] { return list->count() == 2; }));
    test::clickAt(screen->searchToolbar()->field());
    // The keys arrive one at a time and may lead to several searches, from a single letter up to
    // the whole word. That is why the check below asks whether the full term is among those
    // recorded and not whether it is the one request made.
    QTest::keyClicks(screen->searchToolbar()->field(), QStringLiteral("PHARM"));
    ASSERT_TRUE(waitUntil([&] { return list->count() == 1; }));
    EXPECT_TRUE(list->item(0)->text().contains(QStringLiteral("Pharmacy")));
    EXPECT_TRUE(searchedTerms.contains(QStringLiteral("pharm"))) << searchedTerms.join(',').toStdString();
    test::clickAt(list->viewport(), list->visualItemRect(list->item(0)).center());
    ASSERT_TRUE(waitUntil([&] { return screen->forwardButton()->isEnabled(); }));
    // The chosen row must stand for the right conversation after filtering: a choice kept by its
    // place in the full list would name the first target here and not the second.
    EXPECT_EQ(provider->selection().state().conversationIdList, QStringList{QStringLiteral("c-pharmacy")});
}

} // namespace
} // namespace orvo
