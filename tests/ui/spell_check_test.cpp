#include "support/test_support.h"
#include "ui/input/orvo_text_field.h"
#include "ui/spellcheck/hunspell_spell_check_host.h"
#include "ui/spellcheck/orvo_spell_check_service.h"
#include "ui/theme/app_theme.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// The channel as the native host would answer it, with a latency and failures
// on request; it records every request it receives.
class FakeChannel : public MethodChannel {
public:
    QString name() const override { return QStringLiteral("test"); }
    Task<Json> invokeMethod(QString method, Json arguments) override {
        requests.push_back(QString::fromStdString(arguments[1].get<std::string>()));
        sentAt.push_back(clock.elapsed());
        EXPECT_EQ(method, QStringLiteral("SpellCheck.initiateSpellCheck"));
        EXPECT_EQ(arguments[0].get<std::string>(), "en-US");
        if (latency.count() > 0) {
            QTimer timer;
            timer.start(latency);
            co_await timer;
        }
        if (hold) {
            co_await *hold;
        }
        if (fail) {
            throw StateError(QStringLiteral("host gone"));
        }
        co_return real.check(QStringLiteral("en-US"), requests.back());
    }

    HunspellSpellCheckHost real;
    QStringList requests;
    QList<qint64> sentAt;
    QElapsedTimer clock;
    std::chrono::milliseconds latency{0};
    bool fail = false;
    // While set, requests wait for it: the field shows what it knew before the answer.
    std::optional<Completion<>> hold;
};

struct SpellFixture : testing::Test {
    void SetUp() override { channel.clock.start(); }
    QString current;
    FakeChannel channel;
    OrvoSpellCheckService service{[this] { return current; }, channel};

    std::shared_ptr<test::Started<QList<SuggestionSpan>>> type(const QString& text) {
        current = text;
        return test::start(service.fetchSpellCheckSuggestions(QStringLiteral("en-US"), text));
    }
    QList<SuggestionSpan> finish(const std::shared_ptr<test::Started<QList<SuggestionSpan>>>& call) {
        EXPECT_TRUE(test::waitUntil([&] { return call->done; }, 5s));
        if (call->error) {
            std::rethrow_exception(call->error);
        }
        return call->value.value_or(QList<SuggestionSpan>{});
    }
};

TEST_F(SpellFixture, ABurstSendsOneRequestAfterTheQuietPeriodWithTheWholeText) {
    const QString text = QStringLiteral("helo wrld ");
    QList<std::shared_ptr<test::Started<QList<SuggestionSpan>>>> calls;
    for (int i = 1; i < text.size(); ++i) {
        calls << type(text.left(i));
    }
    // Read before the last key: the quiet period starts no earlier, however long the
    // thread is held between that key and this line on a loaded machine.
    const qint64 lastKey = channel.clock.elapsed();
    calls << type(text);
    const QList<SuggestionSpan> spans = finish(calls.last());
    ASSERT_EQ(channel.requests, QStringList{text});
    EXPECT_GE(channel.sentAt.first() - lastKey, 299) << "after 300 ms of quiet";
    for (int i = 0; i + 1 < calls.size(); ++i) {
        EXPECT_TRUE(calls[i]->done) << "a superseded call returns soon";
    }
    ASSERT_EQ(spans.size(), 2);
    EXPECT_EQ(spans[0].start, 0);
    EXPECT_EQ(spans[0].end, 4);
    EXPECT_EQ(spans[1].start, 5);
    EXPECT_EQ(spans[1].end, 9);
    EXPECT_TRUE(spans[0].suggestions.contains(QStringLiteral("hello")));
}

TEST_F(SpellFixture, ExtendingRechecksFromTheChangedWordWithShiftedSpans) {
    finish(type(QStringLiteral("helo wrld")));
    const QList<SuggestionSpan> spans = finish(type(QStringLiteral("helo wrld fooo bar")));
    ASSERT_EQ(channel.requests.size(), 2);
    EXPECT_EQ(channel.requests[1], QStringLiteral("wrld fooo bar")); // from position 5
    ASSERT_GE(spans.size(), 2);
    EXPECT_EQ(spans[0].start, 0); // the first word's span is reused
    EXPECT_EQ(spans[1].start, 5); // the reply's spans are moved by 5
    EXPECT_EQ(spans[1].end, 9);
    // A change in the first word checks the whole text again.
    finish(type(QStringLiteral("xhelo wrld fooo bar")));
    EXPECT_EQ(channel.requests[2], QStringLiteral("xhelo wrld fooo bar"));
}

TEST_F(SpellFixture, AHostFailureGivesNoSpansAndKeepsTheSavedResults) {
    finish(type(QStringLiteral("helo wrld ")));
    const QString saved = *service.savedText();
    const QList<SuggestionSpan> savedSpans = service.savedSpans();
    channel.fail = true;
    test::LogCapture log;
    EXPECT_TRUE(finish(type(QStringLiteral("helo wrld again"))).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Spellcheck request error")));
    EXPECT_EQ(service.savedText(), saved);
    EXPECT_EQ(service.savedSpans(), savedSpans);
    channel.fail = false;
    finish(type(QStringLiteral("helo wrld again")));
    EXPECT_EQ(channel.requests.last(), QStringLiteral("again")); // compared with the kept results
}

TEST_F(SpellFixture, ALateReplyOfASupersededRequestIsDropped) {
    channel.latency = 400ms;
    auto first = type(QStringLiteral("helo "));
    ASSERT_TRUE(test::waitUntil([&] { return channel.requests.size() == 1; }));
    auto second = type(QStringLiteral("helo wrld "));
    EXPECT_TRUE(test::waitUntil([&] { return first->done; }, 100ms)) << "superseded at once";
    const QList<SuggestionSpan> spans = finish(second);
    EXPECT_EQ(spans.size(), 2);
}

TEST_F(SpellFixture, EmptyingAndTheFilter) {
    finish(type(QStringLiteral("helo wrld ")));
    EXPECT_TRUE(finish(type(QString())).isEmpty());
    EXPECT_EQ(service.savedText(), QString());
    EXPECT_EQ(channel.requests.size(), 1); // no request for the empty text
    // A misspelt last word is not marked until something follows it.
    EXPECT_EQ(finish(type(QStringLiteral("wrld"))).size(), 0);
    const QList<SuggestionSpan> spans{{0, 4, {}}, {5, 9, {}}};
    EXPECT_EQ(OrvoSpellCheckService::filterForText(spans, QStringLiteral("helo wrld")).size(), 1);
    EXPECT_TRUE(OrvoSpellCheckService::filterForText({{0, 4, {}}}, QStringLiteral("\u00e9abc d")).isEmpty());
}

TEST_F(SpellFixture, DisposeFailsTheWaitingCall) {
    auto call = type(QStringLiteral("helo "));
    service.dispose();
    ASSERT_TRUE(test::waitUntil([&] { return call->done; }));
    ASSERT_TRUE(call->error);
    try {
        std::rethrow_exception(call->error);
    } catch (const StateError& error) {
        EXPECT_EQ(error.toString().contains(QStringLiteral("Disposed")), true);
    }
    EXPECT_TRUE(channel.requests.isEmpty());
}

// A host that answers every request with one fixed reply, as a native side that misbehaves would.
class ScriptedChannel : public MethodChannel {
public:
    QString name() const override { return QString::fromLatin1(HunspellSpellCheckHost::kChannelName); }
    Task<Json> invokeMethod(QString, Json) override {
        ++requests;
        co_return reply;
    }
    Json reply;
    int requests = 0;
};

// What the reply's shape does: a reply that is not a list is a request error (no spans, the
// saved results kept); a malformed entry fails the call with its own warning; an entry without
// suggestions is a mark whose menu offers "No Replacements Found".
TEST(SpellCheckReply, ShapesOfTheNativeReply) {
    const QString text = QStringLiteral("helo there");
    const Json good = Json::array({Json{{"startIndex", 0}, {"endIndex", 4}, {"suggestions", {"hello"}}}});
    const struct {
        const char* name;
        Json reply;
        const char* warning; // the warning logged, if any
        bool fails;          // the call fails rather than giving spans
        int spans;
    } cases[] = {
        {"a map, not a list", Json{{"startIndex", 0}}, "Spellcheck request error", false, 0},
        {"a text", Json("helo"), "Spellcheck request error", false, 0},
        {"an entry without its end", Json::array({Json{{"startIndex", 0}}}),
         "Error fetching spell check suggestions: ", true, 0},
        {"a position as text", Json::array({Json{{"startIndex", "0"}, {"endIndex", 4}}}),
         "Error fetching spell check suggestions: ", true, 0},
        {"a suggestion that is no text",
         Json::array({Json{{"startIndex", 0}, {"endIndex", 4}, {"suggestions", {1}}}}),
         "Error fetching spell check suggestions: ", true, 0},
        {"no suggestions key", Json::array({Json{{"startIndex", 0}, {"endIndex", 4}}}), nullptr, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedChannel channel;
        QString current = text;
        OrvoSpellCheckService service([&] { return current; }, channel);
        // Something saved first, so a failure can be seen to keep it.
        channel.reply = good;
        ASSERT_EQ(test::await(service.fetchSpellCheckSuggestions(QStringLiteral("en-US"), text)).size(), 1);
        const std::optional<QString> savedText = service.savedText();
        const QList<SuggestionSpan> savedSpans = service.savedSpans();

        channel.reply = c.reply;
        current = QStringLiteral("xhelo there"); // a change in the first word: checked whole
        test::LogCapture log;
        auto call = test::start(service.fetchSpellCheckSuggestions(QStringLiteral("en-US"), current));
        ASSERT_TRUE(test::waitUntil([&] { return call->done; }, 5s));
        EXPECT_EQ(channel.requests, 2);
        EXPECT_EQ(bool(call->error), c.fails);
        if (c.warning != nullptr) {
            EXPECT_EQ(log.count(QString::fromLatin1(c.warning), AppLogLevel::warn), 1)
                << log.records().join(u'\n').toStdString();
            EXPECT_EQ(service.savedText(), savedText) << "a failed check keeps the saved results";
            EXPECT_EQ(service.savedSpans(), savedSpans);
        }
        if (!c.fails) {
            const QList<SuggestionSpan> spans = call->value.value_or(QList<SuggestionSpan>{});
            ASSERT_EQ(spans.size(), c.spans);
            if (c.spans > 0) {
                EXPECT_TRUE(spans[0].suggestions.isEmpty());
                const auto items = spellingSuggestionsMenuItems(spans, 2);
                ASSERT_EQ(items.size(), 1);
                EXPECT_EQ(items[0].label, QStringLiteral("No Replacements Found"));
            }
        }
        service.dispose();
    }
}

// The desktop's host without its dictionary (or with no dictionary for the language) is a
// request error that says what is missing, every time a check asks; the field marks nothing.
TEST(HunspellHost, AMissingDictionaryIsALoggedRequestErrorNamingIt) {
    const QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    for (const QString& dir : {empty.path(), QString()}) {
        const QString tag = dir.isEmpty() ? QStringLiteral("xq-ZZ") : QStringLiteral("en-US");
        SCOPED_TRACE(tag.toStdString());
        HunspellSpellCheckHost host(dir);
        QString current = QStringLiteral("helo wrld ");
        OrvoSpellCheckService service([&] { return current; }, host);
        test::LogCapture log;
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(test::await(service.fetchSpellCheckSuggestions(tag, current)).isEmpty());
            current += QStringLiteral("x ");
        }
        EXPECT_EQ(log.count(QStringLiteral("Spellcheck request error"), AppLogLevel::warn), 2);
        EXPECT_TRUE(log.contains(QStringLiteral("No dictionary for language: ") + tag))
            << log.records().join(u'\n').toStdString();
        EXPECT_EQ(service.savedText(), std::nullopt) << "nothing is saved from a failed check";
        service.dispose();
    }
}

// The composer disposes its service when the conversation closes; a check typed just before
// ends with it, and that is no failure worth an error in the log.
TEST(SpellingField, ACheckEndedByDisposeLogsNoError) {
    FakeChannel channel;
    QWidget window;
    auto* field = new OrvoTextField(&window);
    OrvoSpellCheckService service([field] { return field->toPlainText(); }, channel);
    field->setSpellCheck(&service);
    field->setGeometry(0, 0, 300, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    field->setFocus();
    test::LogCapture log;
    QTest::keyClicks(field, QStringLiteral("helo "));
    service.dispose();
    test::drainEvents();
    EXPECT_TRUE(channel.requests.isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("Disposed"), AppLogLevel::error), 0)
        << log.records().join(u'\n').toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Spell check"), AppLogLevel::error), 0);
    field->setSpellCheck(nullptr);
}

TEST(SpellCheckRecheck, Positions) {
    EXPECT_EQ(OrvoSpellCheckService::recheckPosition(std::nullopt, QStringLiteral("a b")), std::nullopt);
    EXPECT_EQ(
        OrvoSpellCheckService::recheckPosition(QStringLiteral("helo wrld"), QStringLiteral("helo wrld foo")),
        5);
    EXPECT_EQ(OrvoSpellCheckService::recheckPosition(QStringLiteral("helo"), QStringLiteral("hello")),
              std::nullopt);
    EXPECT_EQ(OrvoSpellCheckService::recheckPosition(QStringLiteral("abc"), QStringLiteral("xbc")),
              std::nullopt);
}

TEST(SpellingMenu, AtMostFiveSuggestionsAndTheEmptyItem) {
    const QList<SuggestionSpan> spans{{0, 4, {"a", "b", "c", "d", "e", "f", "g", "h"}}, {5, 8, {}}};
    const auto items = spellingSuggestionsMenuItems(spans, 2);
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0].label, QStringLiteral("a"));
    EXPECT_EQ(items[4].label, QStringLiteral("e"));
    const auto none = spellingSuggestionsMenuItems(spans, 6);
    ASSERT_EQ(none.size(), 1);
    EXPECT_EQ(none[0].label, QStringLiteral("No Replacements Found"));
    EXPECT_FALSE(none[0].active);
    EXPECT_TRUE(spellingSuggestionsMenuItems(spans, 20).isEmpty());
}

// A misspelt word is marked by a red wave 3 pixels thick under that word only, in the light and
// the dark theme (Qt's own wave underline is a hairline).
TEST(SpellingMarks, AThreePixelRedWaveLiesUnderTheMisspeltWordOnly) {
    AppTheme::loadFonts();
    FakeChannel channel;
    channel.clock.start();
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        QWidget window;
        auto* field = new OrvoTextField(&window);
        OrvoSpellCheckService service([field] { return field->toPlainText(); }, channel);
        field->setSpellCheck(&service);
        field->setGeometry(0, 0, 300, 60);
        window.resize(300, 60);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("tset it"));
        ASSERT_TRUE(test::waitUntil([&] { return !field->spellingSpans().isEmpty(); }, 5s));
        test::drainEvents();
        const QImage shot = field->viewport()->grab().toImage();
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        shot.save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                      .filePath(brightness == Brightness::dark ? QStringLiteral("spelling_wave_dark.png")
                                                               : QStringLiteral("spelling_wave_light.png")));
        const qreal ratio = shot.devicePixelRatio();
        const auto red = [](const QColor& c) { return c.red() > 200 && c.green() < 110 && c.blue() < 110; };
        QTextCursor at(field->document());
        at.setPosition(4);
        const int wordEnd = int(field->cursorRect(at).left() * ratio);
        int thinnest = 1000;
        int firstRed = -1;
        int lastRed = -1;
        for (int x = 0; x < shot.width(); ++x) {
            int run = 0;
            int longest = 0;
            for (int y = 0; y < shot.height(); ++y) {
                run = red(shot.pixelColor(x, y)) ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            if (longest > 0) {
                firstRed = firstRed < 0 ? x : firstRed;
                lastRed = x;
                // The wave's ends are round caps; its body is the stroke.
                if (x > firstRed + 4 * ratio) {
                    thinnest = std::min(thinnest, longest);
                }
            }
        }
        ASSERT_GE(firstRed, 0) << "a mark is drawn";
        EXPECT_GE(thinnest, static_cast<int>(std::floor(2.5 * ratio))) << "the wave is 3 pixels thick";
        EXPECT_LE(lastRed, wordEnd + static_cast<int>(3 * ratio)) << "nothing under the correct word";
        EXPECT_LE(firstRed, static_cast<int>(6 * ratio));
        service.dispose();
        field->setSpellCheck(nullptr);
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

// The suggestions menu opens above the tapped word's line, and below it where the screen
// leaves no room above (a field at the top of the screen).
TEST(SpellingMenu, OpensAboveTheLineOrBelowItWithoutRoomAbove) {
    FakeChannel channel;
    channel.clock.start();
    for (const int top : {400, 0}) {
        QWidget window;
        window.setWindowFlags(Qt::FramelessWindowHint);
        auto* field = new OrvoTextField(&window);
        OrvoSpellCheckService service([field] { return field->toPlainText(); }, channel);
        field->setSpellCheck(&service);
        field->setGeometry(0, 0, 300, 40);
        window.setGeometry(0, top, 300, 40);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("tset it"));
        ASSERT_TRUE(test::waitUntil([&] { return !field->spellingSpans().isEmpty(); }, 5s));
        const QRect word = field->cursorRect(QTextCursor(field->document()));
        QTest::mouseClick(field->viewport(), Qt::LeftButton, {}, word.center() + QPoint(8, 0));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu) << top;
        const int lineTop = field->viewport()->mapToGlobal(word.topLeft()).y();
        const int lineBottom = field->viewport()->mapToGlobal(word.bottomLeft()).y();
        if (top > 0) {
            EXPECT_LE(menu->geometry().bottom(), lineTop) << "above the line";
        } else {
            EXPECT_GT(menu->geometry().top(), lineBottom) << "below the line, not over the word";
        }
        menu->close();
        service.dispose();
        field->setSpellCheck(nullptr);
    }
}

// An edit moves the text under the marks before the new check answers: a mark past the edit
// is dropped at once, so no wave lies on other characters and a tap there offers nothing to
// replace them with; the marks before the edit stay.
TEST(SpellingMenu, AnEditLeavesNoMarkOnTheCharactersItMoved) {
    FakeChannel channel;
    channel.clock.start();
    QWidget window;
    window.setWindowFlags(Qt::FramelessWindowHint);
    auto* field = new OrvoTextField(&window);
    OrvoSpellCheckService service([field] { return field->toPlainText(); }, channel);
    field->setSpellCheck(&service);
    field->setGeometry(0, 0, 300, 40);
    window.setGeometry(0, 400, 300, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("helo wrld "));
    ASSERT_TRUE(test::waitUntil([&] { return field->spellingSpans().size() == 2; }, 5s));

    channel.hold.emplace();
    QTest::keyClick(field, Qt::Key_X);
    EXPECT_EQ(field->spellingSpans().size(), 2) << "an edit after both words moves neither";
    QTest::keyClick(field, Qt::Key_Home);
    QTest::keyClick(field, Qt::Key_Z); // "zhelo wrld x": the old marks are one character early
    EXPECT_TRUE(field->spellingSpans().isEmpty());
    QTextCursor inWrld(field->document());
    inWrld.setPosition(8);
    QTest::mouseClick(field->viewport(), Qt::LeftButton, {}, field->cursorRect(inWrld).center());
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        menu->actions().first()->trigger();
        ADD_FAILURE() << "a menu offered a stale mark's words; choosing one gave "
                      << field->toPlainText().toStdString();
    }
    EXPECT_EQ(field->toPlainText(), QStringLiteral("zhelo wrld x"));

    // The answer marks the words where they now are.
    ASSERT_TRUE(
        test::waitUntil([&] { return channel.requests.last() == QStringLiteral("zhelo wrld x"); }, 5s));
    channel.hold->complete();
    ASSERT_TRUE(test::waitUntil([&] { return field->spellingSpans().size() == 2; }, 5s));
    EXPECT_EQ(field->spellingSpans()[1].start, 6);
    EXPECT_EQ(field->spellingSpans()[1].end, 10);
    service.dispose();
    field->setSpellCheck(nullptr);
}

// Suggestions cost tens of milliseconds per unknown word: the host answers from a worker,
// so the interface thread goes on turning while it checks.
TEST(HunspellHost, AnswersWhileTheInterfaceThreadTurns) {
    HunspellSpellCheckHost host;
    bool turned = false;
    QTimer::singleShot(0, [&] { turned = true; });
    bool answeredBeforeATurn = false;
    Json reply;
    auto ask = [&]() -> Task<> {
        reply = co_await host.invokeMethod(QStringLiteral("SpellCheck.initiateSpellCheck"),
                                           Json::array({"en-US", "qwrtzpsd hjklxcvb nmqwrtzp x"}));
        answeredBeforeATurn = !turned;
    };
    test::await(ask());
    EXPECT_FALSE(answeredBeforeATurn);
    ASSERT_TRUE(reply.is_array());
    EXPECT_EQ(reply.size(), 3U);
    EXPECT_EQ(reply[1]["startIndex"].get<int>(), 9);
}

TEST(HunspellHost, Utf16RangesAfterAnEmojiAndACombiningMark) {
    HunspellSpellCheckHost host;
    // U+1F600 takes two UTF-16 units; "cafe\u0301" ends in a combining mark.
    const QString text = QStringLiteral("\U0001F600 helo cafe\u0301 wrld");
    const Json reply = test::await(host.invokeMethod(QStringLiteral("SpellCheck.initiateSpellCheck"),
                                                     Json::array({"en-US", text.toStdString()})));
    ASSERT_TRUE(reply.is_array());
    QStringList words;
    for (const Json& entry : reply) {
        words << text.mid(entry["startIndex"].get<int>(),
                          entry["endIndex"].get<int>() - entry["startIndex"].get<int>());
    }
    EXPECT_TRUE(words.contains(QStringLiteral("helo"))) << words.join(u',').toStdString();
    EXPECT_TRUE(words.contains(QStringLiteral("wrld"))) << words.join(u',').toStdString();
    for (const QString& w : words) {
        EXPECT_FALSE(w.contains(QChar(0xD83D))) << "no span covers the emoji";
    }
    EXPECT_EQ(reply[0]["startIndex"].get<int>(), 3);
    EXPECT_THROW(host.check(QStringLiteral("../etc/passwd"), text), ArgumentError);
    EXPECT_THROW(test::await(host.invokeMethod(QStringLiteral("Other"), Json::array())), ArgumentError);
}

} // namespace
} // namespace orvo
