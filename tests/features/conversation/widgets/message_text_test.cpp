// The links of a message text and which of them may be opened.
#include "features/conversation/widgets/message_bubble.h"
#include "features/conversation/widgets/message_text.h"

#include "ui/theme/app_theme_data.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace orvo {
namespace {

// Checks how a message's text and bubble are presented: which links are found and where they lead,
// which URLs may be opened, how large the text is and which colour the bubble gets. Most tests
// feed small tables of inputs to plain functions and compare the results. The last one goes the
// whole way instead: it lays out a bubble, paints it into an image and measures the link's
// underline from the pixels.
struct OpenCase {
    const char* url;
    bool openable;
};

class OpenableLinkTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenableLinkTest, OnlyHttpHttpsAndMailtoOpen) {
    // Strict parsing makes a malformed address, such as one with a space in its host, an invalid
    // QUrl instead of a repaired one. QUrl also lowercases the scheme, so HTTPS counts as https.
    // The right scheme is not enough: a web link without a host and a mailto without a recipient
    // are refused too.
    EXPECT_EQ(isOpenableLink(QUrl(QString::fromUtf8(GetParam().url), QUrl::StrictMode)), GetParam().openable)
        << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenableLinkTest,
    ::testing::Values(OpenCase{"http://example.org/a?b=c", true}, OpenCase{"HTTPS://Example.org", true},
                      OpenCase{"mailto:ann@example.org", true}, OpenCase{"https://", false},
                      OpenCase{"http:///path", false}, OpenCase{"mailto:", false},
                      OpenCase{"file:///etc/passwd", false}, OpenCase{"javascript:alert(1)", false},
                      OpenCase{"ftp://example.org/x", false}, OpenCase{"tel:+15551234567", false},
                      OpenCase{"data:text/html,<b>x</b>", false}, OpenCase{"smb://host/share", false},
                      OpenCase{"", false}, OpenCase{"http://exa mple.org", false}));

TEST(TextLinks, WebEmailAndPhoneLinksWithTheirTargetsFirstStartWinning) {
    const QString text = QStringLiteral(
        "See www.example.org/x, mail ann@example.org or https://a.example/p?q=a@b.example. Call 555-0100 or "
        "555-0100.");
    // Phone numbers are not guessed from the text but passed in, and the one number given is found
    // at both of its places. That makes five links; an address picked out of the web link's query
    // would be a sixth.
    const std::vector<TextLink> links = findTextLinks(text, {QStringLiteral("555-0100")});
    ASSERT_EQ(links.size(), 5u);
    EXPECT_EQ(links[0].kind, TextLink::Kind::web);
    // The comma after the address is not part of the link, and the target gains the scheme the
    // text leaves out.
    EXPECT_EQ(text.mid(links[0].start, links[0].length), QStringLiteral("www.example.org/x"));
    EXPECT_EQ(links[0].target, QStringLiteral("http://www.example.org/x"));
    EXPECT_EQ(links[1].kind, TextLink::Kind::email);
    EXPECT_EQ(links[1].target, QStringLiteral("mailto:ann@example.org"));
    // The address inside the web link is part of it.
    EXPECT_EQ(links[2].kind, TextLink::Kind::web);
    EXPECT_EQ(links[2].target, QStringLiteral("https://a.example/p?q=a@b.example"));
    EXPECT_EQ(links[3].kind, TextLink::Kind::phone);
    EXPECT_EQ(links[4].kind, TextLink::Kind::phone);
    EXPECT_EQ(links[4].target, QStringLiteral("555-0100"));
}

TEST(TextLinks, SchemesOtherThanWebAreNotLinks) {
    // A bare host behind another scheme does not count as a web link either: x.org stays plain
    // text.
    EXPECT_TRUE(
        findTextLinks(QStringLiteral("javascript:alert(1) file:///etc/passwd ftp://x.org"), {}).empty());
}

TEST(MessageTextSize, EmojisAreLargeWhateverTheScaleAndAnythingElseScales) {
    struct Case {
        const char* text;
        double factor;
        double size;
    };
    // One emoji gives 48 and two give 32 at either factor, with spaces around or between them
    // ignored. A single letter beside an emoji makes it ordinary text: 16 * 1.25 = 20, and "hi"
    // gets 16 * 0.85 = 13.6. An emoji here takes two UTF-16 units, so the string's length is not
    // the number of emojis.
    for (const Case& c : {Case{"\U0001F600", 0.85, 48}, Case{" \U0001F600 ", 1.25, 48},
                          Case{"\U0001F600\U0001F44D", 1.25, 32}, Case{"\U0001F600 \U0001F44D", 0.85, 32},
                          Case{"\U0001F600a", 1.25, 20}, Case{"hi", 0.85, 13.6}}) {
        EXPECT_DOUBLE_EQ(messageTextSize(QString::fromUtf8(c.text), 16, c.factor), c.size) << c.text;
    }
}

TEST(BubbleColour, AnUnreadIncomingBubbleIsGreyInBothThemesUnlessUndecipherable) {
    for (const bool dark : {false, true}) {
        // The flags are, in order, own, read, undecipherable and dark.
        const QColor unread = bubbleColor(false, false, false, dark);
        EXPECT_EQ(unread, QColor(0xFFBABABA));
        EXPECT_NE(bubbleColor(false, false, true, dark), unread);
        EXPECT_NE(bubbleColor(false, true, false, dark), unread) << "unread differs from read";
        EXPECT_EQ(bubbleColor(true, true, false, dark), dark ? QColor(0xFF0069A6) : QColor(0xFFDDF0FF));
    }
    EXPECT_EQ(bubbleColor(false, true, false, false), QColor(0xFFF5F5F5));
    EXPECT_EQ(bubbleColor(false, true, false, true), QColor(0xFF26252A));
}

// A colour the caller gives replaces the theme's only for a received bubble that is read or
// could not be decrypted: an unread one stays grey, an own one keeps the theme's.
TEST(BubbleColour, AGivenColourReplacesOnlyAReadOrUndecipherableIncomingBubble) {
    const QColor given(0xFF343434);
    struct Case {
        bool own;
        bool read;
        bool undecipherable;
        bool dark;
        QRgb expected;
    };
    // The rows fix the order of precedence. Own comes first, and even an undecipherable own bubble
    // keeps the theme's colour; next, undecipherable outranks unread; only then does unread force
    // the grey.
    for (const Case& c :
         {Case{false, true, false, false, given.rgba()}, Case{false, true, false, true, given.rgba()},
          Case{false, false, true, false, given.rgba()}, Case{false, false, true, true, given.rgba()},
          Case{false, false, false, false, 0xFFBABABA}, Case{false, false, false, true, 0xFFBABABA},
          Case{true, true, false, false, 0xFFDDF0FF}, Case{true, true, false, true, 0xFF0069A6},
          Case{true, true, true, true, 0xFF0069A6}}) {
        EXPECT_EQ(bubbleColor(c.own, c.read, c.undecipherable, c.dark, given), QColor::fromRgba(c.expected))
            << "own " << c.own << " read " << c.read << " undecipherable " << c.undecipherable << " dark "
            << c.dark;
    }
}

// The contrast ratio of two colours as the web's accessibility guidelines define it.
double contrast(const QColor& a, const QColor& b) {
    // Channels are made linear before weighting. The weights add up to 1, so white has luminance 1
    // and black 0.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Dividing the lighter by the darker makes the order of arguments irrelevant. Black on white
    // gives 1.05 / 0.05 = 21, equal colours give 1, and the added 0.05 keeps black from causing a
    // division by zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(BubbleColour, EveryBubbleKeepsTheThemesTextReadable) {
    for (const bool dark : {false, true}) {
        const BubbleStyle style =
            BubbleStyle::fromTheme(dark ? AppThemeData::dark() : AppThemeData::light(), 1.0);
        struct Case {
            bool own;
            bool read;
        };
        for (const Case c : {Case{true, true}, Case{false, true}, Case{false, false}}) {
            if (dark && !c.read) {
                continue; // the unread grey is one fixed colour in both themes
            }
            // 4.5 is the guidelines' minimum for text of normal size at level AA.
            EXPECT_GE(contrast(bubbleColor(c.own, c.read, false, dark), style.text), 4.5)
                << (dark ? "dark" : "light") << " own " << c.own << " read " << c.read;
        }
    }
}

// A web link is underlined 2 px thick under all of its characters, in the link's colour: the rows
// that run unbroken under the whole link add up to two pixels of its colour, and the plain words
// have none.
TEST(LinkUnderline, IsTwoPixelsThickUnderTheWholeLink) {
    ChatMessageEntity m;
    m.uuid = QStringLiteral("link");
    m.text = QStringLiteral("notes https://example.org/ward-4");
    m.status = ChatMessageStatus::read;
    m.readAt = QDateTime::currentDateTimeUtc();
    MessageRow row;
    row.item = m;
    row.senderName = QStringLiteral("Bob");
    const BubbleStyle style = BubbleStyle::fromTheme(AppThemeData::light(), 1.0);
    const auto layout = MessageBubbleLayout::build(row, std::nullopt, style, 480);
    QImage image(480, layout->height(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it needs a background before anything is blended
    // onto it.
    image.fill(Qt::white);
    {
        // The painter's own scope ends the painting before any pixel is read.
        QPainter painter(&image);
        layout->paint(painter, QPointF(0, 0), false);
    }
    const QRect text = layout->textRect().toAlignedRect();
    std::vector<int> linkXs;
    std::vector<int> plainXs;
    for (int x = text.left(); x <= text.right(); ++x) {
        // Each column is sorted by what lies at its pixel centre halfway down the text. This
        // describes the whole column only while the text fits on one line, so the sample must stay
        // short for the 480 px width.
        const auto hit = layout->hitTest(QPointF(x + 0.5, text.center().y()));
        (hit.kind == MessageBubbleLayout::Hit::link ? linkXs : plainXs).push_back(x);
    }
    // Also guards the steps below, which trim two columns from each end and read the first one.
    ASSERT_GT(linkXs.size(), 40u);
    // How much of the link's colour a pixel holds over the bubble's own.
    const QColor link(0xFF017AFF);
    const QColor bubble = layout->bubbleColor();
    // Gives 1 for the link's colour, 0 for the bubble's and about 0.5 for an even blend. Colours
    // farther from the link's than the bubble is would come out negative, hence the clamp. The two
    // reference colours must differ, as their distance is the divisor.
    const auto ink = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        const auto distance = [](const QColor& a, const QColor& b) {
            return double(std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                          std::abs(a.blue() - b.blue()));
        };
        return std::clamp(1.0 - distance(c, link) / distance(bubble, link), 0.0, 1.0);
    };
    // The link's first and last pixels may be cut by antialiasing.
    const std::vector<int> inner(linkXs.begin() + 2, linkXs.end() - 2);
    // Taking the weakest column of each row drops the rows of letters, whose gaps bring the
    // minimum close to 0, and leaves the unbroken line. Summing partial coverage makes the result
    // independent of the pixel grid: a line half a pixel off gives 0.5 + 1 + 0.5, the same 2 as
    // two full rows.
    double thickness = 0;
    for (int y = text.top(); y <= text.bottom(); ++y) {
        double least = 1;
        for (const int x : inner) {
            least = std::min(least, ink(x, y));
        }
        if (least > 0.2) {
            thickness += least;
            double plain = 0;
            for (const int x : plainXs) {
                // The italic link leans over the space before it.
                if (x < linkXs.front() - 4) {
                    plain = std::max(plain, ink(x, y));
                }
            }
            EXPECT_LT(plain, 0.2) << "no underline under the plain words, row " << y;
        }
    }
    // The tolerance covers rounding in the blend and faint rows that the 0.2 threshold leaves out.
    EXPECT_NEAR(thickness, 2.0, 0.35);
}

} // namespace
} // namespace orvo
