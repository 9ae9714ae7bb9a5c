// The chat tab's views: the rows as drawn from their views, the highlighting of search
// hits, and the list screen under QTest over a real encrypted database with the list
// holder (paging, the All / Starred switch, the mark-all-read popup, row actions),
// the search sections, the urgent list and the multi-select. Screenshots light and
// dark go to build/screenshots.
#include "app/engine_catch_up_feed.h"
#include "app/starred_message_bubbles.h"
#include "app/window_input.h"
#include "database/repositories/chat_repository.h"
#include "database/service/database_service.h"
#include "database/user/user_database.h"
#include "engine/chat_manager.h"
#include "features/app_services/in_app_modal_provider.h"
#include "features/chat_list/archived/chats_archived_list.h"
#include "features/chat_list/chat_fixtures.h"
#include "features/chat_list/chats_cubit.h"
#include "features/chat_list/chats_screen.h"
#include "features/chat_list/modals/chats_selection_modal.h"
#include "features/chat_list/search/general_search_cubit.h"
#include "features/chat_list/search/general_search_list.h"
#include "features/chat_list/search/highlight_text.h"
#include "features/chat_list/starred/chats_starred.h"
#include "features/chat_list/starred/chats_starred_messages.h"
#include "features/chat_list/urgent/chats_urgent_list.h"
#include "features/startup/app_config_cubit.h"
#include "foundation/i18n/translations.h"
#include "foundation/state/retire.h"
#include "support/stand_in_engine_test.h"
#include "ui/frames/search_bars.h"
#include "ui/input/clipboard_service.h"
#include "ui/input/orvo_text_field.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_support.h"

#include "ui/navigation/navigator.h"
#include "ui/widgets/avatar_picture_source.h"
#include "ui/widgets/count_popups.h"
#include <QClipboard>
#include <QGuiApplication>
#include <QScrollArea>

#include <QDir>
#include <QFontMetricsF>
#include <QHash>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;
using ::testing::HasSubstr;
using ::testing::Not;

// The tests go from small parts to whole screens: the split of a search hit's text, the content
// built for a row, its painted pixels, then screens driven by mouse and key events. A test that
// needs the list screen stores its conversations, signs in and then shows the screen, since the
// screen is built on the holder that signIn makes. Stored changes reach the holder and the row
// models in later turns of the event loop, so the tests wait for them with waitUntil. Expected
// labels are looked up in the translations in use, which keeps the tests independent of their
// wording.
QString tr(const QString& key) {
    return Translations::instance()->tr(key);
}

// --- HighlightText

struct HighlightCase {
    const char* text;
    const char* term;
    // The room for the line in pixels, measured with the test's 14 px font: 1000 leaves the short
    // texts whole, while 8 is too little for the start of a long one.
    qreal width;
    // The three expected parts in the order they are drawn. A term that is not found leaves match
    // and after empty and puts the whole text into before.
    const char* before;
    const char* match;
    const char* after;
};

class HighlightTextTest : public ::testing::TestWithParam<HighlightCase> {};

// The match keeps the spelling of the text, not of the term: looking for "world" in "Hello World"
// gives "World".
TEST_P(HighlightTextTest, CutsAtTheFirstCaseInsensitiveOccurrence) {
    const HighlightCase& c = GetParam();
    QFont font;
    // A size in pixels does not depend on the screen's resolution, so the measured widths do not
    // change with the desktop's text scaling.
    font.setPixelSize(14);
    const HighlightText::Parts parts = HighlightText::split(
        QString::fromUtf8(c.text), QString::fromUtf8(c.term), QFontMetricsF(font), c.width);
    EXPECT_EQ(parts.before, QString::fromUtf8(c.before));
    EXPECT_EQ(parts.match, QString::fromUtf8(c.match));
    EXPECT_EQ(parts.after, QString::fromUtf8(c.after));
}

// The line breaks show that blanks are joined on both sides of the hit: "a\n\nb" without a hit
// becomes "a b" in before, and "bed a\n\nb" with the hit "a" leaves " b" in after.
INSTANTIATE_TEST_SUITE_P(
    Cases, HighlightTextTest,
    ::testing::Values(HighlightCase{"Hello World", "world", 1000, "Hello ", "World", ""},
                      // A letter whose lower case is longer shifts nothing.
                      HighlightCase{"İstanbul ward", "ward", 1000, "İstanbul ", "ward", ""},
                      HighlightCase{"a\n\nb", "zz", 1000, "a b", "", ""},
                      HighlightCase{"bed a\n\nb", "a", 1000, "bed ", "a", " b"},
                      // White space, "+", "|" and backspace runs after the hit become one blank.
                      HighlightCase{"note+|  plus\bend", "note", 1000, "", "note", " plus end"},
                      // No room beside the start: "..." and none of it.
                      HighlightCase{"a long beginning of a message before the term", "term", 8, "...", "term",
                                    ""},
                      HighlightCase{"", "x", 100, "", "", ""}));

// --- rows

class ChatRowTest : public ::testing::Test {
protected:
    // The ordinary row the tests start from: a named user with a subject and a received text
    // message, neither muted nor starred and with no unread count set. A test changes the one
    // property it is about, so a difference in the built content comes from that property.
    static ConversationView view() {
        ConversationView v;
        v.uuid = QStringLiteral("c1");
        v.contactOrvoId = 2001;
        v.contactType = OrvoContactType::user;
        v.contact.firstName = QStringLiteral("Anna");
        v.contact.lastName = QStringLiteral("Berg");
        v.subject = QStringLiteral("Night shift");
        v.lastUpdatedAt = QDateTime::currentDateTimeUtc().addSecs(-120);
        v.lastMessage.uuid = QStringLiteral("m1");
        v.lastMessage.text = QStringLiteral("bed 4");
        v.lastMessage.status = ChatMessageStatus::received;
        v.lastMessage.type = ChatMessageType::regular;
        return v;
    }
    // The view and the highlighting are what the tests vary; the other arguments stay fixed. The
    // content is a snapshot, so a changed view shows only after another build.
    static ChatListItemContent build(const ConversationView& v, bool highlighted = false) {
        return ChatListItemContent::build(v, highlighted, ContactsNameOrder::firstNameLastName,
                                          QDateTime::currentDateTimeUtc(), std::nullopt, false);
    }
};

// The count goes 3, 1234, 0 on one view. The number and the bold line both follow unreadAmount: 3
// gives the badge and bold, 0 takes both away.
TEST_F(ChatRowTest, UnreadShowsTheBadgeAndABoldMessageLine) {
    ConversationView v = view();
    v.unreadAmount = 3;
    ChatListItemContent c = build(v);
    EXPECT_EQ(c.unread, 3);
    EXPECT_TRUE(c.bold);
    // The row's count mark prints the whole count, with no cap (its digits: ChatRowBadge).
    v.unreadAmount = 1234;
    EXPECT_EQ(build(v).unread, 1234);
    v.unreadAmount = 3;
    v.unreadAmount = 0;
    c = build(v);
    EXPECT_EQ(c.unread, 0);
    EXPECT_FALSE(c.bold);
    // The row does not show the bare subject but the label.subject sentence with the name filled
    // in, so the expected value is made by the same translation call.
    EXPECT_EQ(c.subject,
              Translations::instance()->tr(QStringLiteral("label.subject"),
                                           {{QStringLiteral("name"), QStringLiteral("Night shift")}}));
}

TEST_F(ChatRowTest, MutedAndStarredShowTheirMarksAndTheUndoingActions) {
    ConversationView v = view();
    v.isMuted = true;
    v.isStarred = true;
    const ChatListItemContent c = build(v);
    EXPECT_TRUE(c.muted);
    EXPECT_TRUE(c.starred);
    // This is an assertion and not an expectation because the lines below index the list; with
    // fewer actions they would read past its end.
    ASSERT_EQ(c.actions.size(), 3);
    EXPECT_EQ(c.actions[0].label, tr(QStringLiteral("cta.unmute")));
    EXPECT_EQ(c.actions[1].label, tr(QStringLiteral("cta.unstar")));
    EXPECT_EQ(c.actions[1].glyph, ChatRowStyle::kStar);
    EXPECT_EQ(c.actions[2].action, ChatRowAction::archive);
    // Each action adds a quarter: the three here give 0.75, the two of an unknown contact give 0.5
    // in the next test.
    EXPECT_DOUBLE_EQ(c.actionExtent(), 0.75);
}

TEST_F(ChatRowTest, AnUnknownContactIsThePlaceholderWithDeleteAndArchiveOnly) {
    ConversationView v = view();
    v.contactType = OrvoContactType::unknown;
    const ChatListItemContent c = build(v);
    EXPECT_TRUE(c.placeholder);
    EXPECT_EQ(c.name, tr(QStringLiteral("label.unknown")));
    // A row without a known contact offers neither mute nor star. The order counts too: delete
    // comes first and archive last, as it does on an ordinary row.
    ASSERT_EQ(c.actions.size(), 2);
    EXPECT_EQ(c.actions[0].action, ChatRowAction::remove);
    EXPECT_EQ(c.actions[1].action, ChatRowAction::archive);
    EXPECT_DOUBLE_EQ(c.actionExtent(), 0.5);
}

TEST_F(ChatRowTest, AnUnprocessedLastMessageTintsTheRowByHowItIsShown) {
    ConversationView v = view();
    v.lastMessage.payloadType = ChatMessagePayloadType::unprocessedMessage;
    // The same message is built twice and the highlight flag alone differs, so the two opacities,
    // 0.3 and 0.2, can come from nothing else.
    const ChatListItemContent opened = build(v, true);
    const ChatListItemContent other = build(v, false);
    ASSERT_TRUE(opened.background && other.background);
    // QColor stores its channels as integers, so an alpha set to 0.3 is not read back exactly; the
    // tolerance covers that rounding.
    EXPECT_NEAR(opened.background->alphaF(), 0.3, 0.01);
    EXPECT_NEAR(other.background->alphaF(), 0.2, 0.01);
    // rgb() leaves the transparency out, so this compares the error colour itself while the alpha
    // is checked above.
    EXPECT_EQ(opened.background->rgb(), ChatRowStyle::errorColor(false).rgb());
    EXPECT_TRUE(other.message.error);
    EXPECT_FALSE(build(view(), false).background) << "an ordinary row has no background";
}

struct LastMessageCase {
    ChatMessageStatus status;
    std::optional<MediaFileType> media;
    std::optional<ChatMessagePayloadType> payload;
    // The leading glyph the line must carry; std::nullopt demands that there is none, which is the
    // plain text message's case.
    std::optional<char16_t> glyph;
    // When true the line must read as the recalled label; otherwise the message's own text is
    // expected.
    bool recalledText;
};

// ChatRowTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class ChatRowMessageTest : public ChatRowTest, public ::testing::WithParamInterface<LastMessageCase> {};

TEST_P(ChatRowMessageTest, TheLeadingGlyphAndTextFollowTheLastMessage) {
    const LastMessageCase& c = GetParam();
    ConversationViewLastMessage last = view().lastMessage;
    last.status = c.status;
    // The text "bed 4" stays on the message in every case. This shows that a recalled message
    // hides its text, while an audio file or a location adds a glyph in front of it.
    if (c.media) {
        last.mediaFileId = 7;
        last.mediaFileType = c.media;
    }
    if (c.payload) {
        last.payloadType = c.payload;
        last.payload = QStringLiteral("{}");
    }
    const ChatListItemMessage line = ChatListItemMessage::build(last, std::nullopt);
    EXPECT_EQ(line.glyph, c.glyph);
    // The built line joins its words with no-break spaces, so the expected text has U+00A0 between
    // "bed" and "4"; an ordinary blank would not compare equal.
    EXPECT_EQ(line.text,
              c.recalledText ? tr(QStringLiteral("label.recalled")) : QStringLiteral("bed\u00A04"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChatRowMessageTest,
                         ::testing::Values(LastMessageCase{ChatMessageStatus::recalled, std::nullopt,
                                                           std::nullopt, ChatRowStyle::kRecalled, true},
                                           LastMessageCase{ChatMessageStatus::received, MediaFileType::audio,
                                                           std::nullopt, ChatRowStyle::kAudio, false},
                                           LastMessageCase{ChatMessageStatus::received, std::nullopt,
                                                           ChatMessagePayloadType::location,
                                                           ChatRowStyle::kLocation, false},
                                           LastMessageCase{ChatMessageStatus::received, std::nullopt,
                                                           std::nullopt, std::nullopt, false}));

TEST_F(ChatRowTest, AnEventMessageShowsOnlyTheWholeSentenceOnceMade) {
    ConversationViewLastMessage last = view().lastMessage;
    last.type = ChatMessageType::event;
    // An event's text is JSON for the program, not for the reader. Until the finished sentence is
    // handed in as the second argument the line stays empty, and the raw JSON is not shown in its
    // place.
    last.text = QStringLiteral("{\"type\":\"added\"}");
    EXPECT_TRUE(ChatListItemMessage::build(last, std::nullopt).text.isEmpty());
    EXPECT_EQ(ChatListItemMessage::build(last, QStringLiteral("Anna added Bob")).text,
              QStringLiteral("Anna added Bob"));
}

TEST_F(ChatRowTest, NoSubjectAndAGroupWithoutNameShowTheirFallbacks) {
    ConversationView v = view();
    v.subject.reset();
    v.contactType = OrvoContactType::messagingGroup;
    // First name, last name, email and contact number all go, so that none of them can stand in
    // for the group's missing name.
    v.contact.firstName.clear();
    v.contact.lastName.reset();
    v.contact.email.reset();
    v.contactOrvoId = 0;
    const ChatListItemContent c = build(v);
    EXPECT_EQ(c.subject, tr(QStringLiteral("label.chats_no_subject")));
    // formattedName() decides whether anything is left to show. When it is empty the row's name
    // must be absent, not an empty string.
    if (v.formattedName().isEmpty()) {
        EXPECT_FALSE(c.name.has_value());
    }
}

// A row's lines are set tighter than their fonts (the name's style is one size tall), so
// glyphs reach past their line boxes: the comma's tail and the descenders still show whole,
// neither cut at the box nor painted over by the next line. Run as TextFits.* so that ctest
// also runs it at twice the desktop's text size.
class TextFits : public ChatRowTest {};

TEST_F(TextFits, AChatRowsLinesShowTheirGlyphsWhole) {
    // The words are chosen for their shapes: capitals reach the top of a line, while the comma,
    // the j-like tails and the letters g and y reach below the baseline, where a tight line box
    // would cut them.
    ConversationView v = view();
    v.contact.firstName = QStringLiteral("Bob");
    v.contact.lastName = QStringLiteral("Baker");
    v.subject = QStringLiteral("Jig");
    v.lastMessage.text = QStringLiteral("Jolly, gay");
    // An unprocessed last message is drawn in the error colour: each line has its own colour.
    v.lastMessage.payloadType = ChatMessagePayloadType::unprocessedMessage;
    // This does not go through the fixture's build(), which puts the first name first. The comma
    // whose tail is checked appears when the last name leads, as in "Baker, Bob".
    const ChatListItemContent c = ChatListItemContent::build(
        v, false, ContactsNameOrder::lastNameFirstName, QDateTime::currentDateTimeUtc(), std::nullopt, false);
    ASSERT_TRUE(c.name.has_value());
    QImage row(480, ChatListItemPainter::kRowHeight, QImage::Format_ARGB32);
    row.fill(Qt::white);
    QPainter painter(&row);
    ChatListItemPainter::paint(painter, row.rect(), c, false, false, false, false);
    painter.end();

    // The expected heights below are measured with these fonts, so they have to be the ones the
    // row is painted with. Subject and message share one style and differ in weight, normal
    // against demi-bold.
    const AppTextTheme& text = currentTheme().textTheme;
    QFont subjectFont = text.listSubtitle.font();
    subjectFont.setWeight(QFont::Normal);
    QFont messageFont = text.listSubtitle.font();
    messageFont.setWeight(QFont::DemiBold);
    // Each line is found by its colour, which keeps a neighbour's overlapping ink out of the
    // measurement. A pixel of (30, 80, 200) is blue here, as 200 - 30 is over 80 and 200 is over
    // 80, and it is neither grey nor red by the tests below.
    const auto blue = [](const QColor& p) { return p.blue() - p.red() > 80 && p.blue() > p.green(); };
    // Grey means three channels within 10 of each other. The limit of 200 on red leaves out the
    // white ground and the faintest edge pixels.
    const auto grey = [](const QColor& p) {
        return p.red() < 200 && std::abs(p.red() - p.green()) < 10 && std::abs(p.green() - p.blue()) < 10;
    };
    const auto red = [](const QColor& p) { return p.red() - p.green() > 80 && p.red() - p.blue() > 80; };
    struct Line {
        const char* what;
        std::function<bool(const QColor&)> ink;
        QFont font;
        QString text;
    };
    const Line lines[] = {{"name", blue, text.listTitle.font(), QStringLiteral("Baker, Bob")},
                          {"subject", grey, subjectFont, QStringLiteral("Jig")},
                          {"message", red, messageFont, QStringLiteral("Jolly, gay")}};
    for (const Line& line : lines) {
        // The extremes start outside the image on the wrong sides. A line with no ink leaves
        // bottom at -1, and the assertion after the scan stops the test before the height is
        // computed.
        int top = row.height();
        int bottom = -1;
        // Right of the avatar and left of the time.
        for (int y = 0; y < row.height(); ++y) {
            // The 40 px avatar starts at 16 and ends before 56, so a scan from 68 meets none of
            // its ink.
            for (int x = 68; x < 330; ++x) {
                if (line.ink(row.pixelColor(x, y))) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        ASSERT_GE(bottom, 0) << line.what << " is drawn";
        // tightBoundingRect measures the glyphs' ink and not the line height, and the image is
        // passed as the device so that its resolution is used.
        const QRectF ink = QFontMetricsF(line.font, &row).tightBoundingRect(line.text);
        // Both ends are counted, hence the + 1. Two pixels are allowed for the faint edge rows
        // that the colour tests leave out: with a measured ink of 17 px, 15 found rows still pass
        // and 14 mean that something was cut.
        EXPECT_GE(bottom - top + 1, ink.height() - 2)
            << line.what << ": its ink from the tallest glyph to the lowest descender";
        EXPECT_LT(bottom, row.height()) << line.what;
    }
}

// A search row's title is set in the same one-size style: its comma's tail shows whole too.
TEST_F(TextFits, ASearchRowsTitleShowsItsGlyphsWhole) {
    SearchRow row;
    row.title = row.initialsName = QStringLiteral("Baker, Bob");
    row.subtitle = QStringLiteral("Physician");
    SearchRowsModel model;
    model.setRows({row});
    SearchRowDelegate delegate;
    QImage image(480, SearchRowDelegate::kRowHeight, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = image.rect();
    // The delegate paints straight into the image without a view around it, so the option carries
    // the row's rectangle and the texts come from the model's index.
    delegate.paint(&painter, option, model.index(0));
    painter.end();
    int top = image.height();
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        // The avatar circle takes x 8 to 47, so the scan starts clear of it at 60.
        for (int x = 60; x < 400; ++x) {
            const QColor p = image.pixelColor(x, y);
            if (p.blue() - p.red() > 80 && p.blue() > p.green()) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    ASSERT_GE(bottom, 0) << "the title is drawn";
    const QRectF ink = QFontMetricsF(currentTheme().textTheme.listTitle.font(), &image)
                           .tightBoundingRect(QStringLiteral("Baker, Bob"));
    EXPECT_GE(bottom - top + 1, ink.height() - 2) << "the title's ink from its cap tops to the comma's tail";
}

// A picture source holding what a test gives it; asked for anything else it records the
// request, as the real loader starts a download.
class HeldPictures : public AvatarPictureSource {
public:
    // The address is noted on every call, also when the picture is held. For an unknown address
    // QHash::value gives a null image, which stands for a picture that has not arrived yet.
    QImage picture(const QString& address) override {
        asked.push_back(address);
        return held.value(address);
    }
    QHash<QString, QImage> held;
    std::vector<QString> asked;
};

// A user's row draws the contact's thumbnail (else the picture) in the avatar circle once
// the source has it, the initials until then; a group's row asks for no picture.
TEST_F(ChatRowTest, AUsersRowDrawsItsPictureOnceTheSourceHasItAndAGroupsAsksForNone) {
    HeldPictures pictures;
    // The installed source is a plain pointer to an object on this test's stack. The null install
    // at the end takes it away again before the object is gone.
    AvatarPictureSource::install(&pictures);
    const auto avatarCentre = [](const ChatListItemContent& c) {
        QImage row(480, 72, QImage::Format_ARGB32);
        row.fill(Qt::white);
        QPainter painter(&row);
        ChatListItemPainter::paint(painter, row.rect(), c, false, false, false, false);
        painter.end();
        // The avatar sits 16 px in, centred on the row; its centre lies off the initials' strokes
        // only sometimes, so look at a small square for red.
        for (int y = 30; y < 42; ++y) {
            // The circle's centre lies at x 16 + 20 = 36 and, in a row 72 px tall, at y 36. The
            // square runs from 30 to 41 both ways, and one pure red pixel in it is enough.
            for (int x = 30; x < 42; ++x) {
                if (row.pixelColor(x, y) == QColor(Qt::red)) {
                    return true;
                }
            }
        }
        return false;
    };
    ConversationView v = view();
    v.contact.avatar = Avatar{QStringLiteral("https://pictures.test/anna.png"),
                              QStringLiteral("https://pictures.test/anna_thumb.png")};
    const ChatListItemContent user = build(v);
    ASSERT_EQ(user.pictureAddress,
              std::optional<QString>(QStringLiteral("https://pictures.test/anna_thumb.png")));
    EXPECT_FALSE(avatarCentre(user)) << "no picture yet: the initials show";
    // One paint has led to one request, and that for the thumbnail; the larger picture is not
    // asked for as well.
    EXPECT_EQ(pictures.asked, std::vector<QString>{QStringLiteral("https://pictures.test/anna_thumb.png")});
    QImage red(64, 48, QImage::Format_ARGB32);
    red.fill(Qt::red);
    pictures.held.insert(QStringLiteral("https://pictures.test/anna_thumb.png"), red);
    // The content is the one built before the picture arrived. It holds the address, and the
    // picture is looked up while painting, so no new build is needed for it to show.
    EXPECT_TRUE(avatarCentre(user)) << "the loaded picture fills the circle";

    v.contact.avatar = Avatar{QStringLiteral("https://pictures.test/anna.png"), std::nullopt};
    EXPECT_EQ(build(v).pictureAddress,
              std::optional<QString>(QStringLiteral("https://pictures.test/anna.png")));

    // The view still carries the avatar set above. The row has to drop it because of the contact's
    // kind, not because there was nothing to show.
    v.contactType = OrvoContactType::messagingGroup;
    pictures.asked.clear();
    const ChatListItemContent group = build(v);
    EXPECT_FALSE(group.pictureAddress.has_value());
    EXPECT_FALSE(avatarCentre(group));
    EXPECT_TRUE(pictures.asked.empty());
    AvatarPictureSource::install(nullptr);
}

// A search hit's row draws the individual's picture in its avatar once the source has it,
// as the conversation row does; a group's row asks for none.
TEST_F(ChatRowTest, ASearchRowDrawsTheIndividualsPicture) {
    HeldPictures pictures;
    AvatarPictureSource::install(&pictures);
    QImage red(64, 48, QImage::Format_ARGB32);
    red.fill(Qt::red);
    pictures.held.insert(QStringLiteral("https://pictures.test/anna_thumb.png"), red);
    // Paints one search row through its model and delegate and returns the pixel at the circle's
    // centre: 8 + 20 = 28 across and 12 + 20 = 32 down.
    const auto avatarCentre = [](const SearchRow& row) {
        SearchRowsModel model;
        model.setRows({row});
        SearchRowDelegate delegate;
        QImage image(480, SearchRowDelegate::kRowHeight, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        delegate.paint(&painter, option, model.index(0));
        painter.end();
        // The 40 px circle starts 8 px in and 12 px down.
        return image.pixelColor(28, 32);
    };
    SearchRow user;
    user.title = user.initialsName = QStringLiteral("Anna Berg");
    user.pictureAddress = QStringLiteral("https://pictures.test/anna_thumb.png");
    EXPECT_EQ(avatarCentre(user), QColor(Qt::red));
    // The group is a copy of the user's row, and the source still holds the red picture. A circle
    // that is not red therefore shows that the picture was neither asked for nor carried over from
    // the row painted before.
    SearchRow group = user;
    group.contactType = OrvoContactType::messagingGroup;
    group.pictureAddress.reset();
    pictures.asked.clear();
    EXPECT_NE(avatarCentre(group), QColor(Qt::red));
    EXPECT_TRUE(pictures.asked.empty());
    AvatarPictureSource::install(nullptr);
}

// --- screens over the list holder

class ChatTabScreenTest : public test::StandInEngineTest {
protected:
    void SetUp() override { test::StandInEngineTest::SetUp(); }
    void TearDown() override {
        // The order matters: the screen was built on the holder and the provider, so it goes
        // first. The holder's close is a task and is awaited before the object is freed, and the
        // base class takes down its part last.
        screen.reset();
        // Tests that never sign in have no holder to close.
        if (cubit) {
            await(cubit->close());
            cubit.reset();
        }
        test::drainEvents();
        // The sign-in events go over a bus shared by the whole process. It is reset so that
        // nothing of this test's sign-in is left for the next one.
        AuthorizationEventsBlocMixin::resetBusForTesting();
        test::StandInEngineTest::TearDown();
    }

    // Makes the holder and takes it to its first loaded state. The holder is constructed before
    // the sign-in event is sent, because it has to be there to receive it. A failed ASSERT in here
    // leaves this function but not the calling test, which then stops at its own first wait.
    void signIn() {
        user.orvoId = 1001;
        user.firstName = QStringLiteral("Alice");
        ChatsCubitDependencies dependencies;
        // The function reads the fixture's user at each call, so it gives the user as it is at
        // that time and not a copy from sign-in.
        dependencies.sessionUser = [this]() -> std::optional<AppUserEntity> { return user; };
        dependencies.informWithNotification = [](const IndividualEntity&, const ConversationEntity&,
                                                 const ChatMessageEntity&) {};
        dependencies.setAppBadge = [](std::int64_t) {};
        dependencies.updateUnreadMessagesReminder = [](std::int64_t, bool) {};
        cubit = std::make_unique<ChatsCubit>(appConfig, dependencies);
        AuthorizationEventsBlocMixin::emitSignIn(1001, false);
        ASSERT_TRUE(test::waitUntil([&] { return cubit->state().status == StateStatus::success; }));
    }

    // Needs signIn first, since the screen takes a reference to the holder. The page is pushed
    // like any other, then shown in a real window, because the tests send their clicks and keys to
    // that window.
    void showScreen() {
        ChatsScreenHooks hooks;
        hooks.userId = [] { return std::optional<std::int64_t>(1001); };
        hooks.navigator = window.navigator;
        // Instead of opening the multi-select, the hook notes the conversation's uuid, so a test
        // can check the request without the modal covering the screen.
        hooks.openSelection = [this](const QString& uuid) { selectionOpened.push_back(uuid); };
        // Read once, here: a test that wants a catch-up feed has to set the member before it shows
        // the screen.
        hooks.catchUp = catchUp;
        screen = std::make_unique<ChatsScreen>(
            *cubit, provider, ChatsScreen::ConversationPane{},
            [] { return ContactsNameOrder::firstNameLastName; }, hooks);
        window.navigator->push(RouteSettings{QStringLiteral("ChatsScreen"), std::nullopt}, screen.get());
        // The route owns nothing here: the fixture destroys the screen.
        screen->setParent(window.pages);
        window.pages->setCurrentWidget(screen.get());
        window.window.show();
        // Mouse and key events go to the native window, so the tests may start once it is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.window));
        test::drainEvents();
    }

    // The loop counts down while the time counts up, so c1 is the newest and stands first. With a
    // count of 3, c3 gets second 0, c2 second 1 and c1 second 2. The counterpart of ci is 2000 +
    // i, and every conversation's message is stored as read.
    void storeConversations(int count) {
        for (int i = count; i >= 1; --i) {
            test::storeConversation(QStringLiteral("c%1").arg(i), 2000 + i, test::recent(count - i));
        }
    }

    // The holder's end-of-loading emit comes 100 ms after a sampled list.
    static void settleList() {
        // The condition never holds, so this is a plain wait of 400 ms, well over the 100 ms after
        // which the last emit is due. The result says nothing and is dropped.
        test::waitUntil([] { return false; }, std::chrono::milliseconds(400));
    }

    // The count alone is not enough: the rows can be in the model before the holder reports the
    // end of loading, and a scroll made in between would meet a holder that is still busy. The
    // loading row at the list's end is not part of this count.
    bool waitForRows(int rows) {
        return test::waitUntil([&] {
            return screen->model()->conversationCount() == rows && !cubit->state().paginationData.isLoading;
        });
    }

    // Saves the window in both themes as name_light.png and name_dark.png. A picture that cannot
    // be written fails the test, but the look of it is not compared with anything.
    void shot(const QString& name) {
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(b);
            QPalette palette;
            palette.setColor(QPalette::Window, AppTheme::instance().current().scaffoldBackground);
            palette.setColor(QPalette::WindowText, AppTheme::instance().current().scheme.onSurface);
            window.window.setPalette(palette);
            // Views that style themselves take the theme at their next render.
            for (auto* search : window.window.findChildren<GeneralSearchList*>()) {
                // One pixel taller and back again: the list is laid out anew under the new theme
                // and ends at the size it had.
                search->resize(search->size() + QSize(0, 1));
                search->resize(search->size() - QSize(0, 1));
            }
            window.window.update();
            test::drainEvents();
            QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
            const QString file =
                name + (b == Brightness::light ? QStringLiteral("_light.png") : QStringLiteral("_dark.png"));
            EXPECT_TRUE(window.window.grab().toImage().save(
                QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
        }
        // Light is put back so that the rest of the test, and the tests after it, go on in the
        // theme they started in.
        AppTheme::instance().setBrightness(Brightness::light);
    }

    // Keys through the window: the focused field takes them.
    void typeText(const QString& text) {
        // Each character is a key press of its own, so a search field sees the text grow letter by
        // letter. toLatin1() gives 0 for a character outside Latin-1, so the text has to stay
        // within it.
        for (QChar ch : text) {
            QTest::keyClick(window.window.windowHandle(), ch.toLatin1());
        }
    }

    // The point is in the viewport's coordinates: click it on the list's viewport, or map it to
    // the window first. It follows the current scroll position, so take it anew after scrolling.
    QPoint rowCenter(int row) const {
        return screen->list()->visualRect(screen->model()->index(row)).center();
    }

    AppConfigCubit appConfig;
    AppUserEntity user;
    std::unique_ptr<ChatsCubit> cubit;
    ChatsProvider provider;
    test::NavigatorWindow window{QSize(1200, 800)};
    // Declared after the holder, the provider and the window it refers to. Members are destroyed
    // in reverse order, so the screen would go before them even without TearDown.
    std::unique_ptr<ChatsScreen> screen;
    std::vector<QString> selectionOpened;
    CatchUpFeed* catchUp = nullptr;
};

TEST_F(ChatTabScreenTest, PagingFollowsTheScrollAsTheListNearsItsEndAndReturnsInTheFirstScreenful) {
    // Forty conversations make one full page of 30 and a second of 10, which is why the waits
    // below expect 30 rows and then 40.
    storeConversations(40);
    signIn();
    showScreen();
    ASSERT_TRUE(waitForRows(30));
    EXPECT_EQ(screen->model()->view(0).uuid, QStringLiteral("c1")) << "newest first";
    QScrollBar* bar = screen->list()->verticalScrollBar();
    // The distances in this test are counted in screenfuls, so the viewport's real height is taken
    // after the window is shown.
    const int viewport = screen->list()->viewport()->height();
    // Short of the threshold: nothing more.
    bar->setValue(static_cast<int>(bar->maximum() - 1.5 * viewport) - 20);
    test::drainEvents();
    EXPECT_EQ(cubit->state().paginationData.currentPage, 1);
    // Back in the first screenful the holder re-reads page 1; the next page waits for it.
    ASSERT_TRUE(test::waitUntil([&] { return !cubit->state().paginationData.isLoading; }));
    // An end-of-loading emit may still be on its way although the flag is already down. Waiting it
    // out keeps the jump to the end from falling into a load that is still finishing.
    settleList();
    bar->setValue(bar->maximum());
    ASSERT_TRUE(waitForRows(40)) << "page " << cubit->state().paginationData.currentPage << " rows "
                                 << screen->model()->conversationCount() << " value " << bar->value()
                                 << " max " << bar->maximum() << " viewport " << viewport;
    EXPECT_EQ(cubit->state().paginationData.currentPage, 2);
    // Half a viewport from the top lies within the first screenful, so the list drops back to page
    // 1 and its 30 rows.
    bar->setValue(viewport / 2);
    ASSERT_TRUE(waitForRows(30));
    EXPECT_EQ(cubit->state().paginationData.currentPage, 1);
}

// Scrolled to its end, the list leaves free space under its last row.
TEST_F(ChatTabScreenTest, TheLastRowScrollsEightyPixelsClearOfTheBottom) {
    // Twenty rows stay below the page size, so all of them are loaded at once and the end of the
    // list is its real end; they are still too many for the window, as the scroll range check
    // confirms.
    storeConversations(20);
    signIn();
    showScreen();
    ASSERT_TRUE(waitForRows(20));
    QScrollBar* bar = screen->list()->verticalScrollBar();
    test::drainEvents();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    test::drainEvents();
    const QRect last = screen->list()->visualRect(screen->model()->index(19));
    // QRect::bottom() is the last pixel row inside the rectangle, hence the - 1. In a viewport of
    // 700 px the last row has to end at 619, since 700 - 1 - 619 is 80.
    EXPECT_EQ(screen->list()->viewport()->height() - 1 - last.bottom(), 80);
    shot("chats_scrolled_to_end");
}

// Counts the resizes of the widget it watches.
struct ResizeCounter : QObject {
    int count = 0;
    // Returning false passes the event on to the widget, so the counting does not disturb the
    // layout it observes.
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::Resize ? 1 : 0;
        return false;
    }
};

// The space under the last row is part of the list's extent: a list that fits with it
// shows no scroll bar, one that fits only without it scrolls by the rest, and neither
// keeps re-laying itself out.
TEST(ChatsListViewSpace, TheLastRowEndsEightyPixelsAboveTheListsEndWithoutALayoutLoop) {
    struct Case {
        const char* name;
        int rows;
        // Whether the rows together with the 80 px under them are taller than the 400 px view, and
        // so whether the scroll bar has to show.
        bool scrolls;
    };
    const int rowHeight = ChatListItemPainter::kRowHeight;
    // 400 px: 5 rows fit, but not with the space under them.
    for (const Case& c :
         {Case{"short", 2, false}, Case{"fits without the space", 5, true}, Case{"long", 20, true}}) {
        SCOPED_TRACE(c.name);
        ChatsListView view({});
        view.resize(360, 400);
        std::vector<ConversationView> rows;
        for (int i = 0; i < c.rows; ++i) {
            ConversationView v;
            v.uuid = QStringLiteral("c%1").arg(i);
            v.subject = QStringLiteral("Subject %1").arg(i);
            v.contactType = OrvoContactType::user;
            v.lastUpdatedAt = QDateTime::currentDateTimeUtc();
            rows.push_back(v);
        }
        view.setRows(rows, false, false);
        view.show();
        QListView* list = view.list();
        QScrollBar* bar = list->verticalScrollBar();
        test::drainEvents();
        // The row arithmetic in this test relies on the full 400 px, so it stops here if anything
        // else, such as a horizontal bar, takes some of the height.
        ASSERT_EQ(list->viewport()->height(), 400);
        // The counter is attached after the first events have been handled, so the resizes of the
        // opening layout do not count. A bar that showed, narrowed the rows and hid again would go
        // on producing resizes in the ten turns below.
        ResizeCounter resizes;
        list->viewport()->installEventFilter(&resizes);
        for (int i = 0; i < 10; ++i) {
            test::drainEvents();
        }
        EXPECT_EQ(resizes.count, 0) << "the list settled";
        EXPECT_EQ(bar->isVisible(), c.scrolls);
        // The range is what the rows and the space need beyond the viewport, and never negative.
        // Were a row 72 px tall, five would give 5 * 72 + 80 - 400 = 40, and two would give 0 as
        // 224 fits.
        EXPECT_EQ(bar->maximum(), std::max(0, c.rows * rowHeight + 80 - list->viewport()->height()));
        bar->setValue(bar->maximum());
        test::drainEvents();
        const QRect last = list->visualRect(view.model()->index(c.rows - 1));
        if (c.scrolls) {
            EXPECT_EQ(list->viewport()->height() - 1 - last.bottom(), 80);
        } else {
            // A short list has its last row further from the bottom than the space asks for: the
            // 80 px are a minimum there and do not push the rows down.
            EXPECT_GT(list->viewport()->height() - 1 - last.bottom(), 80);
        }
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        view.grab().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                             .filePath(QStringLiteral("chats_list_space_%1.png").arg(c.rows)));
    }
}

TEST_F(ChatTabScreenTest, TheListEndsInALoadingRowUntilTheEnginesCatchUpHasProcessedTheMessages) {
    storeConversations(3);
    signIn();
    EngineCatchUpFeed feed;
    // This has to come before showScreen, which copies the pointer into the screen's hooks.
    catchUp = &feed;
    showScreen();
    ASSERT_TRUE(waitForRows(3));
    // rowCount() includes the loading row and conversationCount() does not, so three conversations
    // give four items while the catch-up is open.
    EXPECT_EQ(screen->model()->rowCount(), 4) << "no engine runs yet: the last item is the loading row";
    startEngine();
    ASSERT_TRUE(test::waitUntil([&] { return feed.progress().messagesProcessingFinished; },
                                std::chrono::seconds(15)));
    // The feed reports the end first and the model takes its last item away after that, so this is
    // a second wait and not a direct check.
    ASSERT_TRUE(test::waitUntil([&] { return screen->model()->rowCount() == 3; }));
    EXPECT_EQ(screen->model()->conversationCount(), 3);
}

TEST_F(ChatTabScreenTest, TheSegmentSwitchClosesTheOpenedConversationAndFiltersTheStarredRows) {
    storeConversations(4);
    await(ChatRepository::updateConversation(
        QStringLiteral("c2"), [](const ConversationEntity& c) { return c.copyWith({.isStarred = true}); }));
    signIn();
    showScreen();
    ASSERT_TRUE(waitForRows(4));
    // c1 is the newest and has row 0, so row 1 is c2, the starred one.
    test::clickAt(screen->list()->viewport(), rowCenter(1));
    ASSERT_TRUE(test::waitUntil([&] { return provider.opened().has_value(); }));
    EXPECT_EQ(provider.opened()->conversation.uuid, QStringLiteral("c2"));
    shot(QStringLiteral("chat_tab_opened"));
    // The opened conversation is starred and stays in the filtered list. It is closed all the
    // same, so it is the switch that closes it and not the loss of its row.
    test::clickAt(screen->starredButton());
    ASSERT_TRUE(test::waitUntil([&] { return !provider.opened().has_value(); }));
    ASSERT_TRUE(waitForRows(1));
    EXPECT_EQ(screen->model()->view(0).uuid, QStringLiteral("c2"));
    test::clickAt(screen->allButton());
    ASSERT_TRUE(waitForRows(4));
}

TEST_F(ChatTabScreenTest, InsideTheWorkspaceSwitcherTheStarredSwitchGoesAndEveryRowIsListed) {
    storeConversations(3);
    await(ChatRepository::updateConversation(
        QStringLiteral("c2"), [](const ConversationEntity& c) { return c.copyWith({.isStarred = true}); }));
    signIn();
    showScreen();
    ASSERT_TRUE(waitForRows(3));
    // The starred filter is on and a conversation is open before the screen moves into the
    // switcher, so both the return to the full list and the conversation left open can be seen.
    test::clickAt(screen->starredButton());
    ASSERT_TRUE(waitForRows(1));
    test::clickAt(screen->list()->viewport(), rowCenter(0));
    ASSERT_TRUE(test::waitUntil([&] { return provider.opened().has_value(); }));

    // The call itself hides both buttons and goes back to the primary segment. Unlike a press on a
    // segment button it must not close the open conversation.
    screen->setHostedInSwitcher(true);
    test::drainEvents();
    EXPECT_FALSE(screen->starredButton()->isVisible());
    EXPECT_FALSE(screen->allButton()->isVisible());
    EXPECT_EQ(screen->segment(), ChatsSegment::primary);
    EXPECT_EQ(screen->model()->conversationCount(), 3) << "no starred filter inside the switcher";
    EXPECT_TRUE(provider.opened().has_value()) << "the user switched nothing";

    // Coming back shows the buttons again with All checked; the starred filter from before is not
    // restored.
    screen->setHostedInSwitcher(false);
    test::drainEvents();
    EXPECT_TRUE(screen->starredButton()->isVisible());
    EXPECT_TRUE(screen->allButton()->isChecked());
}

TEST_F(ChatTabScreenTest, MarkAllReadShowsOnlyOnAllWithUnreadMessages) {
    // The last argument leaves this message received and without a read time, which makes it the
    // one unread message. c2 is read and adds nothing.
    test::storeConversation(QStringLiteral("c1"), 2001, test::recent(1), false);
    test::storeConversation(QStringLiteral("c2"), 2002, test::recent(2), true);
    signIn();
    showScreen();
    ASSERT_TRUE(waitForRows(2));
    ASSERT_TRUE(test::waitUntil([&] { return screen->unreadPopup()->isPopupShown(); }));
    // The message is still unread while Starred is shown, so the popup goes because of the segment
    // and not because of the count.
    test::clickAt(screen->starredButton());
    ASSERT_TRUE(test::waitUntil([&] { return !screen->unreadPopup()->isPopupShown(); }));
    test::clickAt(screen->allButton());
    ASSERT_TRUE(test::waitUntil([&] { return screen->unreadPopup()->isPopupShown(); }));
}

TEST_F(ChatTabScreenTest, TheRightButtonOpensTheActionPaneWhoseArchiveOpensTheMultiSelect) {
    storeConversations(3);
    signIn();
    showScreen();
    ASSERT_TRUE(waitForRows(3));
    // The press goes to the native window, so the row's centre is mapped from the viewport to the
    // window first.
    QTest::mouseClick(window.window.windowHandle(), Qt::RightButton, {},
                      screen->list()->viewport()->mapTo(&window.window, rowCenter(0)));
    ASSERT_TRUE(test::waitUntil([&] { return screen->model()->openPane() == QStringLiteral("c1"); }));
    shot(QStringLiteral("chat_tab_row_actions"));
    const QRect archive = screen->listView()->actionRect(0, ChatRowAction::archive);
    // An empty rectangle would mean that the pane has no archive button, and the click below would
    // land somewhere else without saying why.
    ASSERT_FALSE(archive.isEmpty());
    test::clickAt(screen->list()->viewport(), archive.center());
    ASSERT_TRUE(test::waitUntil([&] { return !selectionOpened.empty(); }));
    // The recorded uuid comes from the openSelection hook in showScreen. It must name the row
    // whose pane was open, and the pane has to be closed after the choice.
    EXPECT_EQ(selectionOpened.front(), QStringLiteral("c1"));
    EXPECT_TRUE(screen->model()->openPane().isEmpty());
}

TEST_F(ChatTabScreenTest, TypingSearchesAndASearchThatMissesTheOpenedConversationClosesIt) {
    storeConversations(5);
    signIn();
    showScreen();
    ASSERT_TRUE(waitForRows(5));
    test::clickAt(screen->list()->viewport(), rowCenter(0));
    ASSERT_TRUE(test::waitUntil([&] { return provider.opened().has_value(); }));
    // Subjects are "Subject c1".."Subject c5": "c1" still finds the opened one.
    test::clickAt(screen->searchToolbar()->field());
    typeText(QStringLiteral("c1"));
    ASSERT_TRUE(
        test::waitUntil([&] { return screen->searchCubit().state().status == StateStatus::success; }));
    EXPECT_TRUE(screen->showsSearchResults());
    // The events are handled before the check, so a screen that wrongly closed the conversation
    // would have had its chance to do so.
    test::drainEvents();
    EXPECT_TRUE(provider.opened().has_value());
    GeneralSearchSection* subjects = screen->searchList()->section(SearchSection::subjects);
    ASSERT_NE(subjects, nullptr);
    EXPECT_EQ(subjects->count(), 1);
    // The term goes from "c1" to "c" and then to "c4". The last one finds another subject but not
    // the opened c1, and that closes the conversation.
    QTest::keyClick(window.window.windowHandle(), Qt::Key_Backspace);
    typeText(QStringLiteral("4"));
    ASSERT_TRUE(test::waitUntil([&] { return !provider.opened().has_value(); }));
}

TEST_F(ChatTabScreenTest, ASectionOfMoreThanThreeHitsShowsThreeUntilItsHeaderIsPressed) {
    storeConversations(5);
    signIn();
    showScreen();
    ASSERT_TRUE(waitForRows(5));
    test::clickAt(screen->searchToolbar()->field());
    typeText(QStringLiteral("Subject"));
    // Success alone is not enough here: the test needs all five hits in the state, so that the
    // three visible rows below are a shortened list and not an unfinished one.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto& s = screen->searchCubit().state();
        return s.status == StateStatus::success && s.relatedConversationViews.size() == 5;
    }));
    test::drainEvents();
    GeneralSearchSection* subjects = screen->searchList()->section(SearchSection::subjects);
    ASSERT_TRUE(test::waitUntil([&] { return subjects->visibleRows() == 3; }));
    EXPECT_TRUE(subjects->showsChevron());
    test::clickAt(subjects->header());
    ASSERT_TRUE(test::waitUntil([&] { return subjects->visibleRows() == 5; }));
    // The term is in the subjects and not in the contacts' names, so this section has no hits and
    // shows no rows even while the other is expanded.
    GeneralSearchSection* participants = screen->searchList()->section(SearchSection::conversationContacts);
    EXPECT_EQ(participants->visibleRows(), 0) << "the other sections are bare headers";
    shot(QStringLiteral("chat_search_expanded"));
    test::clickAt(subjects->header());
    ASSERT_TRUE(test::waitUntil([&] { return subjects->visibleRows() == 3; }));
}

// A section's header stays at the top of the view while its rows scroll under it; a section
// scrolled past its end takes its header along.
TEST_F(ChatTabScreenTest, ASearchSectionsHeaderStaysInSightWhileItsRowsScrollUnderIt) {
    storeConversations(5);
    signIn();
    // At 260 px the results do not fit, so there is something to scroll. The size is set before
    // the screen is built, so the screen is laid out in it from the start.
    window.window.resize(1200, 260);
    window.pages->resize(1200, 260);
    showScreen();
    ASSERT_TRUE(waitForRows(5));
    test::clickAt(screen->searchToolbar()->field());
    typeText(QStringLiteral("Subject"));
    GeneralSearchSection* subjects = screen->searchList()->section(SearchSection::subjects);
    GeneralSearchSection* participants = screen->searchList()->section(SearchSection::conversationContacts);
    ASSERT_TRUE(test::waitUntil([&] { return subjects->visibleRows() == 3; }));
    test::drainEvents();
    QScrollArea* scroll = screen->searchList()->scrollArea();
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_EQ(participants->height(), participants->header()->height()) << "no participant hits";
    // Without this much range the later jump would stop short of 60 px into the section, and the
    // pinned position would prove nothing.
    ASSERT_GE(bar->maximum(), subjects->y() + 60);
    // The header's top within the visible area: 0 is the upper edge, and a negative value means
    // that it is scrolled out by so much.
    const auto headerTop = [&](GeneralSearchSection* s) {
        return s->header()->mapTo(scroll->viewport(), QPoint(0, 0)).y();
    };
    bar->setValue(20);
    test::drainEvents();
    // A section without rows has nothing for its header to stay over, so the header leaves with
    // the scroll by the full 20 px.
    EXPECT_EQ(headerTop(participants), -20);
    EXPECT_EQ(headerTop(subjects), subjects->y() - 20);
    // The scroll goes 60 px past the section's top. A header that moved with its section would be
    // at -60; the pinned one has to be at 0.
    bar->setValue(subjects->y() + 60);
    test::drainEvents();
    EXPECT_EQ(headerTop(subjects), 0) << "pinned over its own rows";
    shot(QStringLiteral("chat_search_sticky_header"));
    // The pinned header is pressed where it is drawn.
    test::clickAt(subjects->header());
    // The section opens, so the press reached the header at its pinned place and not the row that
    // lies under it.
    ASSERT_TRUE(test::waitUntil([&] { return subjects->visibleRows() == 5; }));
}

TEST_F(ChatTabScreenTest, TheMultiSelectTogglesRowsAndSelectAllComparesTheLoadedSet) {
    storeConversations(3);
    signIn();
    ASSERT_TRUE(test::waitUntil([&] { return cubit->state().conversationViews.size() == 3; }));
    auto* modal = new ChatsSelectionModal(
        ChatsSelectionModal::Dependencies{*cubit, nullptr, *window.navigator,
                                          [] { return std::optional<std::int64_t>(1001); },
                                          [] { return ContactsNameOrder::firstNameLastName; }},
        QStringList{QStringLiteral("c1")});
    window.navigator->push(RouteSettings{ChatsSelectionModal::kRoute.name(), std::nullopt}, modal,
                           RouteKind::modalPage);
    test::drainEvents();
    ASSERT_TRUE(test::waitUntil([&] { return modal->listView()->model()->conversationCount() == 3; }));
    EXPECT_TRUE(modal->archiveButton()->isEnabled());
    EXPECT_EQ(modal->selectAllButton()->text(), tr(QStringLiteral("cta.select_all")));
    QListView* list = modal->listView()->list();
    const QPoint second = list->visualRect(modal->listView()->model()->index(1)).center();
    test::clickAt(list->viewport(), second);
    ASSERT_TRUE(test::waitUntil([&] { return modal->selection().state().selectedItems.size() == 2; }));
    // The pressed row's mark cross-fades into its new value.
    const auto* delegate = qobject_cast<const ChatsListDelegate*>(list->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    // Only the pressed row may start a fade. A count of 2 or 3 would mean that the marks of
    // untouched rows were animated as well.
    EXPECT_TRUE(test::waitUntil([&] { return delegate->marks().startedCount() == 1; }));
    test::clickAt(list->viewport(), second);
    ASSERT_TRUE(test::waitUntil([&] { return modal->selection().state().selectedItems.size() == 1; }));
    test::clickAt(modal->selectAllButton());
    ASSERT_TRUE(test::waitUntil([&] { return modal->selection().state().selectedItems.size() == 3; }));
    EXPECT_EQ(modal->selectAllButton()->text(), tr(QStringLiteral("cta.deselect_all")));
    // The fades have to end first, or the picture would show marks that are half drawn.
    ASSERT_TRUE(test::waitUntil([&] { return !delegate->marks().isFading(); }));
    shot(QStringLiteral("chat_multi_select"));
    // As many uuids as loaded rows, but not the same set: not all selected.
    modal->selection().setSelection(
        {QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("elsewhere")});
    ASSERT_TRUE(test::waitUntil(
        [&] { return modal->selectAllButton()->text() == tr(QStringLiteral("cta.select_all")); }));
    test::clickAt(modal->selectAllButton());
    // Selecting all replaces the selection by the loaded rows. Had it added to it, "elsewhere"
    // would still be there and the size would be 4.
    ASSERT_TRUE(test::waitUntil([&] { return modal->selection().state().selectedItems.size() == 3; }));
    EXPECT_FALSE(modal->selection().isSelected(QStringLiteral("elsewhere")));
    test::clickAt(modal->selectAllButton());
    ASSERT_TRUE(test::waitUntil([&] { return modal->selection().state().selectedItems.isEmpty(); }));
    EXPECT_FALSE(modal->archiveButton()->isEnabled());
}

TEST_F(ChatTabScreenTest, TheArchivedListFollowsTheDatabaseAndItsStarredAndUrgentPeersRender) {
    storeConversations(3);
    // c3 is archived before the sign-in, so the chat list starts with two conversations and its
    // count of 3 further down can come from the unarchive alone.
    await(ChatRepository::updateConversation(QStringLiteral("c3"), [](const ConversationEntity& c) {
        return c.copyWith({.status = ConversationStatus::archived});
    }));
    signIn();
    auto* archived = new ChatsArchivedList(
        ChatsArchivedList::Dependencies{*window.navigator,
                                        [] { return std::optional<std::int64_t>(1001); },
                                        [] { return ContactsNameOrder::firstNameLastName; },
                                        {}},
        std::make_unique<ArchivedConversationsCubit>(nullptr), std::make_unique<GeneralSearchCubit>());
    window.navigator->push(RouteSettings{QStringLiteral("ChatsArchivedList"), std::nullopt}, archived,
                           RouteKind::modalPage);
    ASSERT_TRUE(test::waitUntil([&] { return archived->listView()->model()->conversationCount() == 1; }));
    EXPECT_FALSE(archived->showsEmpty());
    shot(QStringLiteral("chat_archived"));
    // The server knows the conversation, so the unarchive goes through.
    service->configure(Json{{"conversations", Json::array({"c3"})}});
    // The holder is called directly with its first view, c3, and not through a row's action. The
    // archived list and the chat list then both have to follow the stored change.
    await(archived->cubit().unarchive(archived->cubit().state().views->front()));
    ASSERT_TRUE(test::waitUntil([&] { return archived->showsEmpty(); }));
    ASSERT_TRUE(test::waitUntil([&] { return cubit->state().conversationViews.size() == 3; }))
        << "the unarchived row returns to the list";
    window.navigator->maybePop();
    test::drainEvents();

    await(ChatRepository::updateConversation(
        QStringLiteral("c1"), [](const ConversationEntity& c) { return c.copyWith({.isStarred = true}); }));
    // The starred list is given the same holder as the chat list, so a star set in the database
    // reaches it without a reading of its own being started here.
    auto* starred =
        new ChatsStarredConversations(*cubit, [] { return ContactsNameOrder::firstNameLastName; }, {});
    window.navigator->push(RouteSettings{QStringLiteral("ChatsStarredConversations"), std::nullopt}, starred,
                           RouteKind::modalPage);
    ASSERT_TRUE(test::waitUntil([&] { return starred->listView()->model()->conversationCount() == 1; }));
    shot(QStringLiteral("chat_starred"));
    window.navigator->maybePop();
    test::drainEvents();
}

TEST_F(ChatTabScreenTest, StarredMessagesFollowTheDatabaseAndNameAGoneSenderByThePlaceholder) {
    storeConversations(2);
    signIn();
    // Stores one starred message in c1 with the given sender and status. Its conversation has to
    // exist already, which storeConversations sees to.
    const auto star = [](const QString& uuid, std::int64_t sender, ChatMessageStatus status) {
        ChatMessageEntity m = test::chatMessage(uuid, QStringLiteral("c1"), sender, test::recent(50), status);
        m.isStarred = true;
        m.text = QStringLiteral("starred ") + uuid;
        await(ChatRepository::insertChatMessage(m));
    };
    star(QStringLiteral("s1"), 2001, ChatMessageStatus::received);
    star(QStringLiteral("s2"), 9999, ChatMessageStatus::received); // a sender no longer listed
    star(QStringLiteral("s3"), 2001, ChatMessageStatus::deleted);
    // The sender is the signed-in user the holder was made with, so this row is an outgoing one
    // and is skipped when the senders are gathered below.
    star(QStringLiteral("s4"), 1001, ChatMessageStatus::sent);
    auto* list = new ChatsStarredMessagesList(
        std::make_unique<StarredChatMessagesCubit>(1001), [] { return ContactsNameOrder::firstNameLastName; },
        {}, conversationStarredBubbles({}));
    window.navigator->push(RouteSettings{QStringLiteral("ChatsStarredMessagesList"), std::nullopt}, list,
                           RouteKind::modalPage);
    // Four messages are stored and three are listed: s1, s2 and s4, as s3 is deleted.
    ASSERT_TRUE(test::waitUntil([&] { return list->model()->rowCount() == 3; }))
        << "the deleted one is left out";
    QStringList senders;
    for (int i = 0; i < list->model()->rowCount(); ++i) {
        if (!list->model()->row(i).outgoing) {
            senders << list->model()->row(i).sender;
        }
    }
    EXPECT_TRUE(senders.contains(tr(QStringLiteral("label.placeholder.orvo_contact"))));
    shot(QStringLiteral("chat_starred_messages"));
    // The star is taken off through the repository and the list is told nothing, so it has to
    // notice the change in the database.
    await(ChatRepository::updateChatMessageWith(QStringLiteral("s1"),
                                                SafeMessageChanges{.isStarred = Optional<bool>(false)}));
    ASSERT_TRUE(test::waitUntil([&] { return list->model()->rowCount() == 2; }))
        << "unstarring anywhere updates it";
    window.navigator->maybePop();
    test::drainEvents();
}

// Each starred message is the conversation's own bubble, as tall as its text; a press opens
// its conversation at it, an archived one too; a conversation that is gone is only logged.
TEST_F(ChatTabScreenTest, StarredMessagesAreTheConversationsBubblesAndAPressOpensTheirConversation) {
    storeConversations(2);
    await(ChatRepository::updateConversation(QStringLiteral("c2"), [](const ConversationEntity& c) {
        return c.copyWith({.status = ConversationStatus::archived});
    }));
    signIn();
    // Unlike the helper in the test before, this one takes the conversation, the time and the
    // text, and derives the status from the sender: sent for the signed-in user, received for
    // anyone else.
    const auto star = [](const QString& uuid, const QString& conversation, std::int64_t sender, qint64 at,
                         const QString& text) {
        ChatMessageEntity m =
            test::chatMessage(uuid, conversation, sender, test::recent(at),
                              sender == 1001 ? ChatMessageStatus::sent : ChatMessageStatus::received);
        m.isStarred = true;
        m.text = text;
        await(ChatRepository::insertChatMessage(m));
    };
    QStringList lines;
    for (int i = 0; i < 30; ++i) {
        lines << QStringLiteral("Line %1 of the handover notes").arg(i);
    }
    star(QStringLiteral("short"), QStringLiteral("c1"), 2001, 30, QStringLiteral("Bed 4 is free"));
    star(QStringLiteral("long"), QStringLiteral("c2"), 1001, 10, lines.join(QLatin1Char('\n')));
    std::vector<std::pair<QString, QString>> opened;
    // The third argument is called when a message is pressed. The test notes both uuids, to check
    // that the conversation and the message belong together.
    auto* list = new ChatsStarredMessagesList(
        std::make_unique<StarredChatMessagesCubit>(1001), [] { return ContactsNameOrder::firstNameLastName; },
        [&](const ConversationEntity& conversation, const ChatMessageEntity& message) {
            opened.emplace_back(conversation.uuid, message.uuid);
        },
        conversationStarredBubbles({}));
    window.navigator->push(RouteSettings{QStringLiteral("ChatsStarredMessagesList"), std::nullopt}, list,
                           RouteKind::modalPage);
    ASSERT_TRUE(test::waitUntil([&] { return list->model()->rowCount() == 2; }));
    test::drainEvents();
    // Finds a message's row by its uuid, so the test does not depend on the order of the list. An
    // unknown uuid gives an invalid index.
    const auto rowOf = [&](const QString& uuid) {
        for (int i = 0; i < list->model()->rowCount(); ++i) {
            if (list->model()->row(i).message.uuid == uuid) {
                return list->model()->index(i);
            }
        }
        return QModelIndex();
    };
    const int shortHeight = list->list()->visualRect(rowOf(QStringLiteral("short"))).height();
    const int longHeight = list->list()->visualRect(rowOf(QStringLiteral("long"))).height();
    // Thirty lines against one: a bubble cut to a few lines would not be more than three times as
    // tall as the short one.
    EXPECT_GT(longHeight, 3 * shortHeight) << "the whole text shows, as in the conversation";
    shot(QStringLiteral("chat_starred_bubbles"));

    const auto press = [&](const QString& uuid) {
        const QModelIndex index = rowOf(uuid);
        // The long bubble may lie partly outside the view, where a click would miss it. It is
        // centred first, and its rectangle is read after the scroll has been handled.
        list->list()->scrollTo(index, QAbstractItemView::PositionAtCenter);
        test::drainEvents();
        test::clickAt(list->list()->viewport(), list->list()->visualRect(index).center());
    };
    press(QStringLiteral("long"));
    ASSERT_TRUE(test::waitUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened.front(), std::make_pair(QStringLiteral("c2"), QStringLiteral("long")))
        << "an archived conversation opens at the message";
    // The messages table keeps no message of a missing conversation, so the lookup is asked
    // for one directly.
    test::LogCapture logs;
    // A copy of a listed message is pointed at a conversation that does not exist. The stored
    // message stays as it is.
    ChatMessageEntity orphan = list->model()->row(0).message;
    orphan.conversationUuid = QStringLiteral("gone");
    EXPECT_FALSE(await(list->cubit().conversationOf(orphan)).has_value());
    EXPECT_TRUE(logs.contains(QStringLiteral("Conversation goneis not found for starred message.")));
    window.navigator->maybePop();
    test::drainEvents();
}

// The chooser's counts show a progress ring until their first value, then follow the
// database: a deleted message is not counted, a newly starred one is at once.
TEST_F(ChatTabScreenTest, TheStarredChooserCountsLiveAndItsRowsOpenTheirLists) {
    storeConversations(2);
    await(ChatRepository::updateConversation(
        QStringLiteral("c1"), [](const ConversationEntity& c) { return c.copyWith({.isStarred = true}); }));
    // The counts are about messages in c2 while the starred conversation is c1, so a count that
    // mixed the two kinds up would not stay unnoticed once a third message is starred.
    const auto star = [](const QString& uuid, ChatMessageStatus status) {
        ChatMessageEntity m = test::chatMessage(uuid, QStringLiteral("c2"), 2001, test::recent(5), status);
        m.isStarred = true;
        await(ChatRepository::insertChatMessage(m));
    };
    star(QStringLiteral("kept"), ChatMessageStatus::received);
    star(QStringLiteral("deleted"), ChatMessageStatus::deleted);
    int messagesOpened = 0;
    int conversationsOpened = 0;
    auto* options = new ChatsStarredOptions(
        std::make_unique<StarredCountsCubit>(), [&] { ++messagesOpened; }, [&] { ++conversationsOpened; });
    // The counts' queries answer in a later turn of the event loop.
    EXPECT_FALSE(options->messagesProgress()->isHidden());
    // The page is not on screen yet, so isVisible() would be false for each of its widgets.
    // isHidden() tells whether the ring itself was hidden.
    EXPECT_FALSE(options->conversationsProgress()->isHidden());
    EXPECT_TRUE(options->messagesCount()->text().isEmpty());
    window.navigator->push(RouteSettings{QStringLiteral("ChatsStarredOptions"), std::nullopt}, options,
                           RouteKind::modalPage);
    ASSERT_TRUE(test::waitUntil([&] {
        // Two starred messages are stored but one is deleted, so the count is 1; of the two
        // conversations c1 alone is starred.
        return options->messagesCount()->text() == QStringLiteral("1") &&
               options->conversationsCount()->text() == QStringLiteral("1");
    }));
    EXPECT_FALSE(options->messagesProgress()->isVisible());
    EXPECT_TRUE(options->messagesCount()->isVisible());
    // The new message is stored after the page has shown its counts, and nothing is called on the
    // page, so the 2 can come only from the count following the database.
    star(QStringLiteral("new"), ChatMessageStatus::read);
    EXPECT_TRUE(test::waitUntil([&] { return options->messagesCount()->text() == QStringLiteral("2"); }));
    test::clickAt(options->messagesRow());
    test::clickAt(options->conversationsRow());
    EXPECT_EQ(messagesOpened, 1);
    EXPECT_EQ(conversationsOpened, 1);
    window.navigator->maybePop();
    test::drainEvents();
}

// The counts' holder, noting that it was closed (its owner frees it once the close ends).
class ClosingCounts : public StarredCountsCubit {
public:
    // The flag belongs to the caller and is held by reference, so it has to outlive the holder.
    explicit ClosingCounts(bool& closed)
        : m_closed(closed) {}
    UnscopedTask<> close() override {
        // Set before the base class closes, so true means that the close has begun. Whether it has
        // ended has to be asked elsewhere.
        m_closed = true;
        co_await StarredCountsCubit::close();
    }

private:
    bool& m_closed;
};

// The starred options own the counts' holder their module makes: the end of their route
// closes it.
TEST_F(ChatTabScreenTest, TheStarredOptionsCloseTheirCountsWhenTheirRouteEnds) {
    storeConversations(1);
    // A plain page below the options leaves the navigator with something to show once their route
    // is removed.
    window.navigator->push(RouteSettings{QStringLiteral("Below"), std::nullopt}, new QWidget);
    bool closed = false;
    auto* options = new ChatsStarredOptions(std::make_unique<ClosingCounts>(closed), {}, {});
    const RoutePtr route = window.navigator->push(
        RouteSettings{QStringLiteral("ChatsStarredOptions"), std::nullopt}, options, RouteKind::modalPage);
    // The first count is awaited, so the route ends while the holder is in normal use and not
    // before its first answer. No message is starred, hence the 0.
    ASSERT_TRUE(test::waitUntil([&] { return options->messagesCount()->text() == QStringLiteral("0"); }));
    EXPECT_FALSE(closed);
    // QPointer turns null when the widget is deleted, which lets the test see the end of a page it
    // does not own.
    QPointer<QWidget> shown(options);
    window.navigator->removeRoute(route);
    // The route's page is freed as the event loop turns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(shown.isNull());
    // The flag says that the close was started and the number of retiring holders that none is
    // still closing. Both are needed, since the number alone is also 0 before anything begins.
    ASSERT_TRUE(test::waitUntil([&] { return closed && holdersRetiring() == 0; }));
}

// A failed count is logged with its stack, and the row shows its ring until the query
// answers again.
TEST_F(ChatTabScreenTest, TheStarredMessagesCountWaitsInItsRingAfterItsQueryFails) {
    storeConversations(1);
    ChatMessageEntity starred =
        test::chatMessage(QStringLiteral("s1"), QStringLiteral("c1"), 2001, test::recent(5));
    starred.isStarred = true;
    await(ChatRepository::insertChatMessage(starred));
    auto* options = new ChatsStarredOptions(std::make_unique<StarredCountsCubit>(), {}, {});
    window.navigator->push(RouteSettings{QStringLiteral("ChatsStarredOptions"), std::nullopt}, options,
                           RouteKind::modalPage);
    ASSERT_TRUE(test::waitUntil([&] { return options->messagesCount()->text() == QStringLiteral("1"); }));
    const std::shared_ptr<UserDatabase> database = DatabaseService::userDatabase();
    // Renaming the table makes the count's query fail, and renaming it back lets it work again.
    // The table is reported as changed by hand so that the query runs anew, both times under the
    // name the query uses, whichever way the renaming went.
    const auto renameMessages = [&](const QString& from, const QString& to) {
        await(database->database()->execute(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(from, to)));
        database->changeListener()->add(QStringLiteral("chat_messages"));
    };
    // The capture starts before the table goes away, so the record of the failure cannot be
    // missed.
    test::LogCapture logs;
    renameMessages(QStringLiteral("chat_messages"), QStringLiteral("chat_messages_away"));
    ASSERT_TRUE(test::waitUntil([&] { return options->messagesProgress()->isVisible(); }));
    EXPECT_FALSE(options->messagesCount()->isVisible());
    // One failure gives one warning. The next checks ask that it names the cause and carries a
    // numbered stack, and that the error did not also end up as an unhandled one.
    ASSERT_EQ(logs.count(QStringLiteral("Starred messages error"), AppLogLevel::warn), 1);
    const QString record = logs.records().filter(QStringLiteral("Starred messages error")).front();
    EXPECT_TRUE(record.contains(QStringLiteral("no such table"))) << record.toStdString();
    EXPECT_TRUE(record.contains(QStringLiteral("#1 "))) << "with its stack: " << record.toStdString();
    EXPECT_EQ(logs.count(QStringLiteral("ZONED ERROR"), AppLogLevel::error), 0);
    shot("starred_count_failed");
    // The page and its holder are still the same. The count coming back shows that the failed
    // query did not end the watching of the table.
    renameMessages(QStringLiteral("chat_messages_away"), QStringLiteral("chat_messages"));
    ASSERT_TRUE(test::waitUntil([&] { return options->messagesCount()->isVisible(); }));
    EXPECT_EQ(options->messagesCount()->text(), QStringLiteral("1"));
    EXPECT_FALSE(options->messagesProgress()->isVisible());
    window.navigator->maybePop();
    test::drainEvents();
}

TEST_F(ChatTabScreenTest, PressingAnUnknownContactsStarredRowCopiesTheConversationsIdsAndSaysSo) {
    // The toast at the end of this test needs a navigator to appear on; this makes the test's one
    // known, and the sign-in and the list have to come after it.
    InAppModalProvider::remember(*window.navigator);
    storeConversations(1);
    await(ChatRepository::updateConversation(QStringLiteral("c1"), [](const ConversationEntity& c) {
        return c.copyWith({.contactType = OrvoContactType::unknown, .isStarred = true});
    }));
    signIn();
    auto* starred =
        new ChatsStarredConversations(*cubit, [] { return ContactsNameOrder::firstNameLastName; }, {});
    window.navigator->push(RouteSettings{QStringLiteral("ChatsStarredConversations"), std::nullopt}, starred,
                           RouteKind::modalPage);
    ASSERT_TRUE(test::waitUntil([&] { return starred->listView()->model()->conversationCount() == 1; }));
    QListView* list = starred->listView()->list();
    test::clickAt(list->viewport(), list->visualRect(starred->listView()->model()->index(0)).center());
    // The two values are the conversation's uuid and its contact's number, 2000 + 1 = 2001. The
    // sentence is built by the translation, so the test checks the values and not the wording.
    const QString expected = Translations::instance()->tr(
        QStringLiteral("label.copy_data_conversation"),
        {{QStringLiteral("cuuid"), QStringLiteral("c1")}, {QStringLiteral("qid"), QStringLiteral("2001")}});
    ASSERT_TRUE(test::waitUntil([&] { return QGuiApplication::clipboard()->text() == expected; }))
        << QGuiApplication::clipboard()->text().toStdString();
    const QString copied = tr(QStringLiteral("message.conversation_info_copied"));
    EXPECT_TRUE(test::waitUntil([&] {
        // The toast is a route of its own, recognised by the label named ToastMessage. The top
        // route or its content can be null while routes change, so both are checked at each try.
        const Route* top = window.navigator->top();
        const auto* toast = top != nullptr && top->content() != nullptr
                                ? top->content()->findChild<QLabel*>(QStringLiteral("ToastMessage"))
                                : nullptr;
        return toast != nullptr && toast->text() == copied;
    })) << "the copy is said";
    window.navigator->maybePop();
    test::drainEvents();
}

// The button with that text on the top route (a sheet, an alert or a page), or null.
QAbstractButton* topButton(Navigator& navigator, const QString& text) {
    // Meant to be polled: null says that the sheet has not come up yet. Hidden buttons are passed
    // over, and the text has to match in full.
    const Route* top = navigator.top();
    if (top == nullptr || top->content() == nullptr) {
        return nullptr;
    }
    for (QAbstractButton* button : top->content()->findChildren<QAbstractButton*>()) {
        if (button->isVisible() && button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

bool topIsToast(Navigator& navigator) {
    // Looks at the top route alone, so a toast that another route covers does not count.
    const Route* top = navigator.top();
    return top != nullptr && top->content() != nullptr &&
           top->content()->findChild<QLabel*>(QStringLiteral("ToastMessage")) != nullptr;
}

TEST_F(ChatTabScreenTest, DeletingAnArchivedConversationAsksShowsDeletingAndEndsAlsoOnAServerFailure) {
    InAppModalProvider::remember(*window.navigator);
    storeConversations(2);
    await(ChatRepository::updateConversation(QStringLiteral("c2"), [](const ConversationEntity& c) {
        return c.copyWith({.status = ConversationStatus::archived});
    }));
    signIn();
    startEngine();
    // The server knows c2, answers the conversation requests 300 ms late and then with 503. The
    // delay keeps the progress up long enough for the test to see it, and the status leads to the
    // failure.
    service->configure(Json{{"conversations", Json::array({"c2"})},
                            {"delay_ms", {{"/conversations", 300}}},
                            {"fail_status", {{"/conversations", 503}}}});
    auto* archived = new ChatsArchivedList(
        ChatsArchivedList::Dependencies{*window.navigator,
                                        [] { return std::optional<std::int64_t>(1001); },
                                        [] { return ContactsNameOrder::firstNameLastName; },
                                        {}},
        std::make_unique<ArchivedConversationsCubit>([](QString uuid) -> QCoro::Task<> {
            (void)co_await ChatManager::instance().deleteConversation(uuid);
        }),
        std::make_unique<GeneralSearchCubit>());
    window.navigator->push(RouteSettings{QStringLiteral("ChatsArchivedList"), std::nullopt}, archived,
                           RouteKind::modalPage);
    window.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.window));
    ASSERT_TRUE(test::waitUntil([&] { return archived->listView()->model()->conversationCount() == 1; }));
    QListView* list = archived->listView()->list();
    test::clickAt(list->viewport(), list->visualRect(archived->listView()->model()->index(0)).center());

    QAbstractButton* remove = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        // The predicate also stores the button it finds, so the pointer is set once the wait
        // succeeds.
        return (remove = topButton(*window.navigator, tr(QStringLiteral("cta.conversation.delete")))) !=
               nullptr;
    }));
    test::clickAt(remove);
    QPushButton* yes = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        const auto* alert = test::topAlert(*window.navigator);
        if (alert == nullptr) {
            return false;
        }
        // The confirming button is taken as the one that is not Cancel, so the test does not
        // depend on its wording.
        for (QPushButton* button : alert->buttons()) {
            if (button->text() != tr(QStringLiteral("cta.cancel"))) {
                yes = button;
            }
        }
        return yes != nullptr;
    })) << "the delete asks first";
    test::clickAt(yes);
    const auto deleting = [&] {
        // All the routes are searched and not just the top one, as another route may lie over the
        // progress. The route's arguments are optional and are checked before they are read; the
        // text is looked for in their JSON form.
        for (const RoutePtr& route : window.navigator->routes()) {
            if (route->nameOrEmpty() == kProcessingDialogRoute.name() && route->settings.arguments &&
                route->settings.arguments->dump().find("Deleting") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(test::waitUntil(deleting)) << "the delete shows its progress while the request runs";

    // The 503 ends the progress with a toast that names what failed, and keeps the conversation.
    ASSERT_TRUE(test::waitUntil([&] { return topIsToast(*window.navigator); }));
    const QString toast =
        window.navigator->top()->content()->findChild<QLabel*>(QStringLiteral("ToastMessage"))->text();
    EXPECT_THAT(toast.toStdString(),
                HasSubstr(tr(QStringLiteral("message.conversation.delete_failed")).toStdString()));
    // The message is a template, and a left-over "{text}" would mean that the cause was not filled
    // in.
    EXPECT_THAT(toast.toStdString(), Not(HasSubstr("{text}")));
    // Checked without waiting: by the time the toast is on top, the progress has to be gone
    // already.
    EXPECT_FALSE(deleting()) << "the progress closed";
    EXPECT_EQ(archived->listView()->model()->conversationCount(), 1);
    // The row in the list and the stored status are checked separately, so a deletion undone only
    // on the screen would be noticed.
    EXPECT_EQ(await(ChatRepository::getConversationByUuid(QStringLiteral("c2")))->status,
              ConversationStatus::archived);
    InAppModalProvider::forget(*window.navigator);
}

TEST_F(ChatTabScreenTest, ArchivingSeveralStopsAtAFailureWithOneToastAndClosesOnlyWhenAllWent) {
    InAppModalProvider::remember(*window.navigator);
    storeConversations(3);
    // The urgent list's holder stands on this test's stack and is handed to the modal by address,
    // so it has to outlive the modal.
    ChatsUrgentListCubit urgent;
    signIn();
    startEngine();
    // An urgent message that still awaits its acknowledgement is what the urgent list counts. It
    // belongs to c3, so the count must fall to 0 once c3 is archived.
    await(ChatRepository::insertChatMessage([] {
        ChatMessageEntity m =
            test::chatMessage(QStringLiteral("u1"), QStringLiteral("c3"), 2003, test::recent(20));
        m.priority = ChatMessagePriority::urgent;
        m.ackStatus = ChatMessageAckStatus::awaitingAck;
        return m;
    }()));
    ASSERT_TRUE(test::waitUntil([&] { return cubit->state().conversationViews.size() == 3; }));
    ASSERT_TRUE(test::waitUntil([&] { return urgent.count() == 1; }));
    // The sequence is used up one request at a time: 0 lets the first PUT through and 503 fails
    // the second. The requests of the second attempt come after its end and succeed.
    service->configure(Json{{"conversations", Json::array({"c1", "c2", "c3"})},
                            {"fail_sequence", {{"PUT /conversations", Json::array({0, 503})}}}});
    window.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.window));

    const auto openModal = [&] {
        auto* modal = new ChatsSelectionModal(
            ChatsSelectionModal::Dependencies{*cubit, &urgent, *window.navigator,
                                              [] { return std::optional<std::int64_t>(1001); },
                                              [] { return ContactsNameOrder::firstNameLastName; }},
            QStringList{});
        window.navigator->push(RouteSettings{ChatsSelectionModal::kRoute.name(), std::nullopt}, modal,
                               RouteKind::modalPage);
        // The modal may be freed when its route closes. The QPointer then turns null, which is how
        // the test tells a closed modal from an open one.
        return QPointer<ChatsSelectionModal>(modal);
    };
    // Selects all, presses archive and confirms. The confirming button may read yes or OK, so both
    // are tried. The work goes on after the lambda returns, so the caller has to wait for its
    // outcome.
    const auto archiveAll = [&](ChatsSelectionModal* modal) {
        test::clickAt(modal->selectAllButton());
        ASSERT_TRUE(test::waitUntil([&] { return modal->archiveButton()->isEnabled(); }));
        test::clickAt(modal->archiveButton());
        QPushButton* confirm = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            confirm = test::topAlertButton(*window.navigator, tr(QStringLiteral("cta.yes")));
            if (confirm == nullptr) {
                confirm = test::topAlertButton(*window.navigator, tr(QStringLiteral("cta.ok")));
            }
            return confirm != nullptr;
        })) << "archiving several asks first";
        test::clickAt(confirm);
    };
    // Counts in the database and not in the list, so it shows what was really stored. A
    // conversation that is not found counts as not archived.
    const auto archivedCount = [] {
        int count = 0;
        for (const char* uuid : {"c1", "c2", "c3"}) {
            const auto c = await(ChatRepository::getConversationByUuid(QLatin1String(uuid)));
            count += c && c->status == ConversationStatus::archived ? 1 : 0;
        }
        return count;
    };

    QPointer<ChatsSelectionModal> modal = openModal();
    ASSERT_TRUE(test::waitUntil([&] { return modal->listView()->model()->conversationCount() == 3; }));
    archiveAll(modal);
    ASSERT_TRUE(test::waitUntil([&] { return topIsToast(*window.navigator); }));
    // A second toast would come a little later than the first, so the test gives it 300 ms before
    // it counts.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    int toasts = 0;
    for (const RoutePtr& route : window.navigator->routes()) {
        // Each route is looked at, because a second toast could lie beneath the first.
        toasts += route->content()->findChild<QLabel*>(QStringLiteral("ToastMessage")) != nullptr ? 1 : 0;
    }
    EXPECT_EQ(toasts, 1);
    EXPECT_EQ(archivedCount(), 1) << "the first went, the second failed, the third was not tried";
    EXPECT_FALSE(modal.isNull()) << "the modal stays open after a failure";
    EXPECT_EQ(urgent.count(), 1);

    // Nothing fails now: the rest go, the urgent list is refreshed and the modal closes.
    ASSERT_TRUE(test::waitUntil([&] { return modal->listView()->model()->conversationCount() == 2; }));
    // The same modal is used again: the conversation that went has left its list, and the two that
    // remain are selected and confirmed anew.
    archiveAll(modal);
    ASSERT_TRUE(test::waitUntil([&] { return modal.isNull(); })) << "the modal closes when all went";
    EXPECT_EQ(archivedCount(), 3);
    ASSERT_TRUE(test::waitUntil([&] { return urgent.count() == 0; }));
    // The holder is a local object, so its close is awaited before it goes out of scope.
    await(urgent.close());
    InAppModalProvider::forget(*window.navigator);
}

} // namespace
} // namespace orvo
