// The patient room's composer and take-over in the running client (real start-up, composition
// root and window, signed in against the stand-in over TLS), every control pressed where it is
// drawn: the attachment sources, a quick form and a picked photo both in view and both sent,
// the form's strip opening its preview, the security policy's block of the photo library, and
// the inbox following a take-over without a refresh.
#include "api/networking/server_hosts.h"
#include "app/window_input.h"
#include "features/conversation/widgets/conversation_share_media_file.h"
#include "features/ombrix/ombrix_chats_list.h"
#include "features/ombrix/ombrix_chats_switcher.h"
#include "features/ombrix/ombrix_room.h"
#include "features/ombrix/room/ombrix_chat_room.h"
#include "features/ombrix/room/ombrix_conversation_provider.h"
#include "features/ombrix/room/quick_forms_list.h"
#include "features/ombrix/room/widgets/conversation_share_quick_form.h"
#include "features/ombrix/widgets/ombrix_conversations_model.h"
#include "features/shell/home.h"
#include "support/app_window_fixture.h"
#include "ui/input/orvo_text_field.h"
#include "ui/sheets/action_sheet.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace orvo {
namespace {

using namespace std::chrono_literals;

Json callsTo(test::LocalService& service, const char* path, const char* method = nullptr) {
    Json calls = Json::array();
    for (const Json& request : service.requests()) {
        if (request["path"] == path && (method == nullptr || request["method"] == method)) {
            calls.push_back(request);
        }
    }
    return calls;
}

// What the next file dialog showed; it is answered as a person does, the path typed into its
// name field and Enter pressed.
struct AnsweredDialog {
    bool shown = false;
    QString title;
    QStringList filters;
};

std::shared_ptr<AnsweredDialog> answerNextFileDialog(const QString& path) {
    auto answered = std::make_shared<AnsweredDialog>();
    auto* poll = new QTimer(qApp);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answered, path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* name =
            dialog != nullptr ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        if (name == nullptr || !name->isVisible()) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        answered->shown = true;
        answered->title = dialog->windowTitle();
        answered->filters = dialog->nameFilters();
        test::clickAt(name);
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(name, path);
        // The completer's list may be open over the name: it closes first, then Open is pressed.
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QPushButton* open = buttons != nullptr ? buttons->button(QDialogButtonBox::Open) : nullptr;
        if (open != nullptr) {
            test::clickAt(open);
        } else {
            QTest::keyClick(name, Qt::Key_Return);
        }
    });
    poll->start();
    // A dialog that never comes leaves nothing polling behind the test.
    QTimer::singleShot(30s, poll, [poll] { poll->deleteLater(); });
    return answered;
}

class OmbrixComposerEndToEndTest : public test::AppWindowTest {
protected:
    void TearDown() override {
        AppWindowTest::TearDown();
        ServerHosts::setForTesting(std::nullopt);
    }

    void start(test::LocalService& service, const Json& policy) {
        test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
        service.configure(Json{{"features_info", {{"ombrix_chat", true}}}, {"security_settings", policy}});
        ServerHosts hosts = ServerHosts::current();
        hosts.developmentHost = service.host();
        ServerHosts::setForTesting(hosts);
        startWindow(service, Holders::client, QSize(1200, 760));
        ASSERT_TRUE(AppWindowTest::signIn(test::alice()));
        ASSERT_TRUE(
            test::waitUntil([&] { return switcher() != nullptr && switcher()->isWorkspaceEnabled(); }, 20s));
        test::clickAt(switcher()->segmentButton(OmbrixChatsSwitcher::Segment::secondary));
        ASSERT_TRUE(test::waitUntil(
            [&] { return switcher()->inbox() != nullptr && switcher()->inbox()->model()->rowOf(11) >= 0; },
            20s));
    }

    OmbrixChatsSwitcher* switcher() {
        Home* home = scopeOf(*m_window)->home();
        auto* found = home != nullptr ? dynamic_cast<OmbrixChatsSwitcher*>(
                                            home->findChild<QWidget*>(QStringLiteral("OmbrixChatsSwitcher")))
                                      : nullptr;
        return found != nullptr && found->isVisible() ? found : nullptr;
    }

    OmbrixConversationProvider* openedRoom() {
        return dynamic_cast<OmbrixConversationProvider*>(switcher()->openedRoom());
    }

    // The inbox's row of the conversation, pressed: its room opens beside the inbox.
    OmbrixChatRoom* openFromInbox(quint32 conversationId) {
        OmbrixChatsList* inbox = switcher()->inbox();
        test::clickAt(inbox->listView()->viewport(),
                      inbox->listView()
                          ->visualRect(inbox->model()->index(inbox->model()->rowOf(conversationId)))
                          .center());
        OmbrixChatRoom* room = nullptr;
        test::waitUntil(
            [&] {
                OmbrixConversationProvider* provider = openedRoom();
                room = provider != nullptr ? provider->screen() : nullptr;
                return room != nullptr && room->isVisible() &&
                       provider->room().state().status == StateStatus::success;
            },
            20s);
        return room;
    }

    // The composer's attach button, then the named source of its sheet.
    void chooseSource(OmbrixChatRoom& room, const QString& source) {
        Navigator& navigator = m_window->navigator();
        test::clickAt(room.attachButton());
        ActionSheet* sheet = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            sheet = navigator.top() ? qobject_cast<ActionSheet*>(navigator.top()->content()) : nullptr;
            return sheet != nullptr && !sheet->rows().isEmpty();
        }));
        QStringList texts;
        for (QPushButton* row : sheet->rows()) {
            texts << row->accessibleName();
        }
        EXPECT_EQ(texts, (QStringList{QStringLiteral("Quick forms"), QStringLiteral("Camera"),
                                      QStringLiteral("My files"), QStringLiteral("Photos"),
                                      QStringLiteral("Files")}));
        for (QPushButton* row : sheet->rows()) {
            if (row->accessibleName() == source) {
                test::clickAt(row);
                return;
            }
        }
        ADD_FAILURE() << "no source " << source.toStdString();
    }

    void shot(const QString& name) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(b);
            test::drainEvents();
            const QString file =
                name + (b == Brightness::light ? QStringLiteral("_light.png") : QStringLiteral("_dark.png"));
            EXPECT_TRUE(m_window->window()->grab().toImage().save(
                QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
        }
        AppTheme::instance().setBrightness(Brightness::light);
        test::drainEvents();
    }
};

// A quick form and then a photo from the library: both strips stay in view and both go with
// the message; the form's strip opens the form's preview, which offers no second attach.
TEST_F(OmbrixComposerEndToEndTest, AQuickFormAndAPhotoBothStayInViewAndBothAreSent) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    service.control(
        QStringLiteral("POST"), QStringLiteral("/__test/vc/seed"),
        Json{
            {"quick_forms",
             Json::array({Json{{"id", 41},
                               {"chatWidgetId", 1},
                               {"name", Json::array({Json{{"locale", "en"}, {"value", "Pain check"}}})}}})}});
    start(service, Json{{"block_camera_roll", false}});
    OmbrixChatRoom* room = openFromInbox(11);
    ASSERT_NE(room, nullptr);
    Navigator& navigator = m_window->navigator();
    const int depth = navigator.depth();

    chooseSource(*room, QStringLiteral("Quick forms"));
    QuickFormsList* forms = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            forms = navigator.top() ? dynamic_cast<QuickFormsList*>(navigator.top()->content()) : nullptr;
            return forms != nullptr && forms->list()->model()->rowCount() == 1;
        },
        10s));
    test::clickAt(forms->list()->viewport(),
                  forms->list()->visualRect(forms->list()->model()->index(0, 0)).center());
    QuickFormPreviewModal* preview = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        preview = navigator.top() && navigator.top()->content()
                      ? dynamic_cast<QuickFormPreviewModal*>(navigator.top()->content()->findChild<QWidget*>(
                            QStringLiteral("QuickFormPreviewModal")))
                      : nullptr;
        return preview != nullptr && preview->attachButton() != nullptr;
    }));
    test::clickAt(preview->attachButton());
    ASSERT_TRUE(
        test::waitUntil([&] { return navigator.depth() == depth && room->shareFormStrip()->isVisible(); }));

    // The photo: the file dialog, offering pictures only, answered with a PNG.
    QTemporaryDir pictures;
    const QString photo = pictures.filePath(QStringLiteral("wound photo.png"));
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(photo));
    const auto dialog = answerNextFileDialog(photo);
    chooseSource(*room, QStringLiteral("Photos"));
    ASSERT_TRUE(test::waitUntil([&] { return room->shareFileStrip()->isVisible(); }, 10s));
    EXPECT_TRUE(dialog->shown);
    EXPECT_EQ(dialog->title, QStringLiteral("Photos"));
    ASSERT_EQ(dialog->filters.size(), 1);
    EXPECT_TRUE(dialog->filters[0].contains(QStringLiteral("*.png")));
    EXPECT_FALSE(dialog->filters[0].contains(QStringLiteral("*.pdf")));
    EXPECT_EQ(room->shareFileStrip()->nameLabel()->text(), QStringLiteral("wound\u00A0photo.png"));
    // The form did not leave the composer for the file.
    EXPECT_TRUE(room->shareFormStrip()->isVisible());
    EXPECT_EQ(room->shareFormStrip()->nameLabel()->text(), QStringLiteral("Pain\u00A0check"));
    EXPECT_EQ(test::widgetUnder(room->shareFormStrip()->removeButton()),
              room->shareFormStrip()->removeButton());
    EXPECT_TRUE(room->sendButton()->isVisible()) << "something besides text offers the send button";
    shot(QStringLiteral("ombrix_composer_form_and_photo"));

    // The form's strip, pressed where it is drawn, opens the form without the attach action.
    test::clickAt(room->shareFormStrip()->tapArea());
    ASSERT_TRUE(test::waitUntil(
        [&] { return navigator.top()->nameOrEmpty() == QuickFormPreviewModal::kPreviewRoute.name(); }, 10s));
    preview = dynamic_cast<QuickFormPreviewModal*>(
        navigator.top()->content()->findChild<QWidget*>(QStringLiteral("QuickFormPreviewModal")));
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->attachButton() == nullptr || !preview->attachButton()->isVisible());
    shot(QStringLiteral("ombrix_composer_form_preview"));
    navigator.maybePop();
    ASSERT_TRUE(test::waitUntil([&] { return navigator.depth() == depth; }));

    test::clickAt(room->sendButton());
    ASSERT_TRUE(
        test::waitUntil([&] { return !callsTo(service, "/api/apps/vc/messages", "POST").empty(); }, 20s));
    const Json sent = callsTo(service, "/api/apps/vc/messages", "POST").back()["body"];
    EXPECT_NE(sent.dump().find("\"contentType\":\"quick_form\""), std::string::npos) << sent.dump();
    ASSERT_TRUE(sent.contains("files")) << sent.dump();
    ASSERT_EQ(sent["files"].size(), 1U) << sent.dump();
    EXPECT_EQ(sent["files"][0].value("originalFilename", ""), "wound photo.png");
    ASSERT_TRUE(test::waitUntil(
        [&] { return !room->shareFormStrip()->isVisible() && !room->shareFileStrip()->isVisible(); }));
}

// With the policy's block on (a policy that leaves the key out blocks), Photos shows the
// warning and the input does not get the focus back; the bot-held conversation taken over and
// answered leaves the waiting room and shows under Assigned at once.
TEST_F(OmbrixComposerEndToEndTest, TheBlockedPhotoLibraryWarnsAndATakeOverMovesTheInboxAtOnce) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    start(service, Json::object());
    OmbrixChatsList* inbox = switcher()->inbox();
    ASSERT_EQ(inbox->waitingBadge()->text(), QStringLiteral("1"));
    EXPECT_LT(inbox->model()->rowOf(12), 0);

    // The bot-held conversation, from the waiting room.
    Navigator& navigator = m_window->navigator();
    const int depth = navigator.depth();
    test::clickAt(inbox->waitingButton());
    OmbrixRoom* waiting = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            waiting = navigator.top() ? dynamic_cast<OmbrixRoom*>(navigator.top()->content()) : nullptr;
            return waiting != nullptr && waiting->model()->rowOf(12) >= 0 && waiting->listView()->isVisible();
        },
        10s));
    test::clickAt(
        waiting->listView()->viewport(),
        waiting->listView()->visualRect(waiting->model()->index(waiting->model()->rowOf(12))).center());
    OmbrixChatRoom* room = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            OmbrixConversationProvider* provider = openedRoom();
            room = provider != nullptr ? provider->screen() : nullptr;
            return navigator.depth() == depth && room != nullptr && room->banner()->isVisible();
        },
        20s));
    const std::size_t listsBefore = callsTo(service, "/api/apps/vc/conversations").size();
    test::clickAt(room->takeoverButton());
    ASSERT_TRUE(test::waitUntil([&] { return room->composer()->isVisible(); }, 10s));

    // Photos, blocked: the warning, and the input stays without the focus.
    test::clickAt(room->input());
    ASSERT_TRUE(test::waitUntil([&] { return room->input()->hasFocus(); }));
    chooseSource(*room, QStringLiteral("Photos"));
    ASSERT_TRUE(
        test::waitUntil([&] { return navigator.top()->nameOrEmpty() == QStringLiteral("AlertModal"); }));
    QStringList shown;
    for (QLabel* label : navigator.top()->content()->findChildren<QLabel*>()) {
        shown << label->text();
    }
    EXPECT_TRUE(shown.contains(QStringLiteral("Photos blocked")))
        << shown.join(QLatin1Char('|')).toStdString();
    shot(QStringLiteral("ombrix_photos_blocked"));
    navigator.maybePop();
    ASSERT_TRUE(test::waitUntil([&] { return navigator.depth() == depth; }));
    test::drainEvents();
    EXPECT_FALSE(room->input()->hasFocus());
    EXPECT_FALSE(room->shareFileStrip()->isVisible());

    test::clickAt(room->input());
    QTest::keyClicks(room->input(), QStringLiteral("Hello Sam, I am taking over."));
    test::clickAt(room->sendButton());
    ASSERT_TRUE(
        test::waitUntil([&] { return !callsTo(service, "/api/apps/vc/messages", "POST").empty(); }, 20s));

    // The inbox follows: the waiting room is empty and Assigned lists the conversation.
    ASSERT_TRUE(test::waitUntil([&] { return !inbox->waitingBadge()->isVisible(); }, 5s))
        << inbox->waitingBadge()->text().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return inbox->model()->rowOf(12) >= 0; }, 5s));
    EXPECT_EQ(callsTo(service, "/api/apps/vc/conversations").size(), listsBefore)
        << "the inbox followed without asking for its lists again";
    shot(QStringLiteral("ombrix_inbox_after_takeover"));
}

} // namespace
} // namespace orvo
