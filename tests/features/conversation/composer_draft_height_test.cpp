// A conversation opened from the chat list with an unsent text stored: the composer's text
// box is as high as that text from its first paint, and follows a resize of the window,
// without a key press. The whole client over the stand-in and alice's encrypted files.
#include "database/repositories/contacts_repository.h"
#include "database/store/user_store_manager.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/composer_text_bar.h"
#include "support/app_window_fixture.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "ui/input/orvo_text_field.h"
#include "ui/theme/app_theme.h"

#include <QApplication>
#include <QDir>
#include <QPointer>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// The text box's height the first time its field paints the restored text.
class FirstDraftPaint : public QObject {
public:
    explicit FirstDraftPaint(QString draft)
        : m_draft(std::move(draft)) {
        // The filter sits on the application because the field may not exist yet when this object
        // is built, and it sees each widget's events before the widget handles them.
        qApp->installEventFilter(this);
    }
    ~FirstDraftPaint() override { qApp->removeEventFilter(this); }
    int height() const { return m_height; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A height of -1 means nothing is recorded yet; once set, later paints are ignored, so a
        // box that corrects itself afterwards cannot hide a wrong first height.
        if (m_height < 0 && event->type() == QEvent::Paint) {
            auto* viewport = qobject_cast<QWidget*>(watched);
            // A scrolling text field is painted through its viewport, so the watched widget is the
            // viewport and its parent is the field.
            auto* field =
                viewport != nullptr ? qobject_cast<OrvoTextField*>(viewport->parentWidget()) : nullptr;
            // Paints that happen before the draft is restored are skipped: the whole text has to
            // match, line breaks included.
            if (field != nullptr && field->objectName() == QStringLiteral("composerField") &&
                field->viewport() == viewport && field->toPlainText() == m_draft) {
                // The measured box is the field's parent, not the field itself, so the paddings
                // count.
                m_height = field->parentWidget()->height();
            }
        }
        // The base filter returns false, so the paint still reaches the widget.
        return QObject::eventFilter(watched, event);
    }

private:
    QString m_draft;
    int m_height = -1;
};

// The box's height for that many lines of 24 px between its 12 px paddings.
constexpr int boxFor(int lines) {
    // One line gives 24 + 24 = 48 px, three lines give 3 * 24 + 24 = 96 px.
    return lines * ConversationTextMessageBarInput::kLineHeight + 24;
}

struct DraftCase {
    const char* name;
    const char* draft;
    // Lines expected at the 1100 px wide window; only cases with 1 go through the resize steps.
    int lines;
    Brightness brightness;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const DraftCase& c, std::ostream* out) {
    *out << c.name;
}

class ComposerDraftHeight : public test::AppWindowTest, public testing::WithParamInterface<DraftCase> {
protected:
    void TearDown() override {
        // The theme is a process-wide singleton, so a dark case would otherwise leak into the
        // tests that run after it.
        AppTheme::instance().setBrightness(Brightness::light);
        AppWindowTest::TearDown();
    }
};

TEST_P(ComposerDraftHeight, TheRestoredTextSetsTheBoxHeightFromItsFirstPaint) {
    const DraftCase& c = GetParam();
    AppTheme::instance().setBrightness(c.brightness);
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    // Seeds ids 1001 to 1003, which covers the counterpart 1002 used below.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    AppWindow& window = startWindow(service, Holders::client, QSize(1100, 760));
    ASSERT_TRUE(signIn(test::alice()));
    // Signing in does not mean the contacts are stored locally, so the test waits for 1002 before
    // building a conversation with him.
    ASSERT_TRUE(test::waitUntil(
        [&] { return test::await(ContactsRepository::getIndividual(1002)).has_value(); }, 30s));
    const QString uuid = QStringLiteral("c-draft-") + QString::fromLatin1(c.name);
    const ConversationEntity stored = storeListedConversation(uuid, 1002);
    const QString draft = QString::fromUtf8(c.draft);
    // The draft is stored under the conversation's uuid and alice's id, and before the
    // conversation opens, so that opening it has a text to restore.
    test::await(UserStoreManager::setValue(UserStoreManagerKey::unsent_message, draft,
                                           UserStoreEntry{false, stored.uuid, test::alice().id}));

    // Must exist before the conversation is opened, or the first paint could be missed.
    FirstDraftPaint firstPaint(draft);
    ConversationProvider* provider = openFromTheChatList(stored.uuid);
    ASSERT_NE(provider, nullptr);
    ConversationTextMessageBarInput* input = provider->screen()->bottomBar()->textBar()->input();
    ASSERT_TRUE(test::waitUntil([&] { return firstPaint.height() >= 0; }, 10s)) << "the draft never showed";
    EXPECT_EQ(firstPaint.height(), boxFor(c.lines)) << "at the first paint of the restored text";
    // Lets pending layout work finish, so the next check covers the settled height as well as the
    // first one.
    test::drainEvents();
    EXPECT_EQ(input->height(), boxFor(c.lines));
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    EXPECT_TRUE(window.grab().toImage().save(
        QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
            .filePath(QStringLiteral("composer_draft_%1.png").arg(QString::fromLatin1(c.name)))));

    // A narrow window wraps the one line; widening it again unwraps it, with no key pressed.
    if (c.lines == 1) {
        window.resize(QSize(520, 760));
        // The new height arrives through the event loop after the resize, hence a wait and not a
        // direct comparison.
        EXPECT_TRUE(test::waitUntil([&] { return input->height() > boxFor(1); }))
            << "narrowed: " << input->height() << " at " << input->field()->width() << " px";
        window.resize(QSize(1100, 760));
        EXPECT_TRUE(test::waitUntil([&] { return input->height() == boxFor(1); }))
            << "widened: " << input->height();
    }
}

// The case name ends up in the test name, the conversation uuid and the screenshot's file name, so
// keep it unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Drafts, ComposerDraftHeight,
    testing::Values(DraftCase{"oneLineLight", "Please call me after the ward round", 1, Brightness::light},
                    DraftCase{"oneLineDark", "Please call me after the ward round", 1, Brightness::dark},
                    DraftCase{"threeLinesDark", "Bed 4 bloods\nnew line placed\ncall the family", 3,
                              Brightness::dark}),
    [](const testing::TestParamInfo<DraftCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace orvo
