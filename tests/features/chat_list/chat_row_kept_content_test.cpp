// The chat list keeps each row's content and cut texts between paints: what the window
// draws must still follow every change of the row, the width, the language, the theme and
// the clock.
#include "features/chat_list/widgets/chats_list_view.h"
#include "foundation/i18n/translations.h"
#include "support/drawn_texts.h"
#include "ui/theme/app_theme.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QThread>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// Each test puts rows built by keptRow into one shown ChatsListView, reads what the viewport
// draws, changes one thing and reads again. The first reading matters: it makes the list draw the
// rows and keep their content, so the second can tell a stale row from a followed change. drawn()
// compares the texts, rowImage() the pixels; both turn the event loop first, so that updates
// posted by the change have landed. Brightness and translations belong to the whole process, not
// to the view, and reach the list without a new setRows.
ConversationView keptRow(const QString& uuid, const QString& text) {
    ConversationView v;
    v.uuid = uuid;
    v.contactOrvoId = 2001;
    v.contactType = OrvoContactType::user;
    v.contact.firstName = QStringLiteral("Anna");
    v.contact.lastName = QStringLiteral("Berg");
    v.subject = QStringLiteral("Night shift");
    v.lastUpdatedAt = QDateTime::currentDateTimeUtc().addSecs(-3 * 3600);
    v.lastMessage.uuid = uuid + QStringLiteral("-m");
    v.lastMessage.text = text;
    v.lastMessage.status = ChatMessageStatus::received;
    v.lastMessage.type = ChatMessageType::regular;
    return v;
}

class ChatRowKeptContentTest : public ::testing::Test {
protected:
    ChatRowKeptContentTest()
        : view(ChatsListView::Options{}) {
        view.resize(360, 400);
        view.show();
    }
    // The brightness belongs to the AppTheme singleton and outlives the fixture. Without this a
    // test that ends in dark, also through a failed assertion, would pass its colours on to the
    // next one.
    ~ChatRowKeptContentTest() override { AppTheme::instance().setBrightness(Brightness::light); }

    // The texts the list's rows draw now, painted through the list's viewport.
    QStringList drawn() {
        QCoreApplication::processEvents();
        QWidget* viewport = view.list()->viewport();
        DrawnTexts texts(*viewport);
        // The viewport paints through its normal path, delegate included, but into a paint device
        // that collects the strings. A text cut to the row's width therefore arrives here in its
        // cut form.
        viewport->render(&texts);
        // The message line keeps its words together with no-break spaces.
        QStringList out = texts.texts();
        for (QString& text : out) {
            text.replace(QChar(0x00A0), QLatin1Char(' '));
        }
        return out;
    }
    static bool anyContains(const QStringList& texts, const QString& part) {
        return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(part); });
    }
    QImage rowImage() {
        QCoreApplication::processEvents();
        return view.list()->viewport()->grab(QRect(0, 0, 360, 76)).toImage();
    }

    ChatsListView view;
};

TEST_F(ChatRowKeptContentTest, ANewLastMessageAndAWiderListAreDrawnAtOnce) {
    // The marker stands at the very end of the long text, so it is missing from the drawn strings
    // whenever the line is cut. The test need not know where the cut falls.
    const QString tail = QStringLiteral("END-OF-LINE");
    const QString longText =
        QStringLiteral("the infusion on bed four needs a second check before the night round ") + tail;
    view.setRows(
        {keptRow(QStringLiteral("c1"), QStringLiteral("bed 4")), keptRow(QStringLiteral("c2"), longText)},
        false, false);
    QStringList texts = drawn();
    ASSERT_TRUE(texts.contains(QStringLiteral("bed 4"))) << texts.join(u'|').toStdString();
    EXPECT_FALSE(anyContains(texts, tail)) << "cut to the narrow row";

    // Both uuids stay the same and c1's text alone changes, so content kept by uuid without a look
    // at the message would still draw "bed 4".
    view.setRows(
        {keptRow(QStringLiteral("c1"), QStringLiteral("bed 5")), keptRow(QStringLiteral("c2"), longText)},
        false, false);
    texts = drawn();
    EXPECT_TRUE(texts.contains(QStringLiteral("bed 5")));
    EXPECT_FALSE(texts.contains(QStringLiteral("bed 4")));

    // No setRows here: the rows are unchanged and the new width alone must make the list cut c2's
    // text again.
    view.resize(1400, 400);
    texts = drawn();
    EXPECT_TRUE(texts.contains(longText)) << texts.join(u'|').toStdString();

    view.resize(360, 400);
    EXPECT_FALSE(anyContains(drawn(), tail));
}

TEST_F(ChatRowKeptContentTest, AnotherLanguageRedrawsTheSubjectLine) {
    view.setRows({keptRow(QStringLiteral("c1"), QStringLiteral("bed 4"))}, false, false);
    const QString english = Translations::instance()->tr(
        QStringLiteral("label.subject"), {{QStringLiteral("name"), QStringLiteral("Night shift")}});
    ASSERT_TRUE(drawn().contains(english));

    // English with another subject line.
    QFile file(Translations::bundledPath(QStringLiteral("en")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    QJsonObject labels = root.value(QStringLiteral("label")).toObject();
    labels.insert(QStringLiteral("subject"), QStringLiteral("Betreff: {name}"));
    root.insert(QStringLiteral("label"), labels);
    // Everything but label.subject stays as bundled. The rows are not set again, so the list has
    // to notice the new instance by itself; with "Betreff: {name}" the subject line becomes
    // "Betreff: Night shift".
    Translations::setInstance(std::make_shared<const Translations>(
        Translations::fromJson(QJsonDocument(root).toJson(), QStringLiteral("de"))));
    const QStringList texts = drawn();
    EXPECT_TRUE(texts.contains(QStringLiteral("Betreff: Night shift"))) << texts.join(u'|').toStdString();
    EXPECT_FALSE(texts.contains(english));
}

TEST_F(ChatRowKeptContentTest, AThemeSwitchRedrawsARowAsAFreshListDrawsIt) {
    ConversationView unprocessed = keptRow(QStringLiteral("c1"), QStringLiteral("bed 4"));
    unprocessed.lastMessage.payloadType = ChatMessagePayloadType::unprocessedMessage;
    view.setRows({unprocessed}, false, false);
    const QImage light = rowImage();

    AppTheme::instance().setBrightness(Brightness::dark);
    const QImage kept = rowImage();
    // The reference is a list made after the switch, which can hold nothing from the light theme.
    ChatsListView fresh(ChatsListView::Options{});
    fresh.resize(360, 400);
    fresh.setRows({unprocessed}, false, false);
    fresh.show();
    QCoreApplication::processEvents();
    const QImage made = fresh.list()->viewport()->grab(QRect(0, 0, 360, 76)).toImage();
    // The difference from the light picture shows that the switch changes this row at all; without
    // it the comparison below could pass on a row that ignores the theme.
    EXPECT_NE(kept, light);
    EXPECT_EQ(kept, made) << "the error tint follows the theme";
}

TEST_F(ChatRowKeptContentTest, TheRelativeTimeMovesOnWithTheClock) {
    // The row turns from "less than a minute" to "about a minute" 45 s after its time: put
    // that just after the next whole second, so the wait stays short.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime nextSecond = QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch() + 1, Qt::UTC);
    ConversationView v = keptRow(QStringLiteral("c1"), QStringLiteral("bed 4"));
    // With now at 12:00:00.300 the next second is 12:00:01.000 and the row's time 11:59:16.020.
    // The row is 44.28 s old at first and reaches 45 s at 12:00:01.020, under a second later.
    v.lastUpdatedAt = nextSecond.addMSecs(20).addSecs(-45);
    view.setRows({v}, false, false);
    const QString before = ChatListItemContent::timeText(v.lastUpdatedAt, now);
    ASSERT_TRUE(drawn().contains(before));
    // The row keeps its time text for the rest of the second it was drawn in, which on a slow
    // machine may already be the next one: wait past both.
    const qint64 drawnSecond = QDateTime::currentDateTimeUtc().toSecsSinceEpoch();

    QElapsedTimer waited;
    waited.start();
    // The first condition waits until 20 ms past the 45 s mark, the second until the second in
    // which the row was drawn is over. The 3 s limit ends the loop on a clock that does not
    // advance, and the assertion below then reports it.
    while ((QDateTime::currentDateTimeUtc() < nextSecond.addMSecs(40) ||
            QDateTime::currentDateTimeUtc().toSecsSinceEpoch() <= drawnSecond) &&
           waited.elapsed() < 3000) {
        QThread::msleep(5);
    }
    const QString after = ChatListItemContent::timeText(v.lastUpdatedAt, QDateTime::currentDateTimeUtc());
    ASSERT_NE(after, before);
    const QStringList texts = drawn();
    EXPECT_TRUE(texts.contains(after)) << texts.join(u'|').toStdString();
    EXPECT_FALSE(texts.contains(before));
}

} // namespace
} // namespace orvo::test
