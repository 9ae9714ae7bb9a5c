// The attachment preview over alice's real media store and the stand-in's files
// endpoints (HTTPS), and a loopback HTTP server for files known only by their URL. The
// viewers of the files pages are stubs set through the composition root's seam; the
// close control and the dialogs are pressed through the window.
#include "api/apis/files_api.h"
#include "app/window_input.h"
#include "database/repositories/media_files_repository.h"
#include "database/service/database_service.h"
#include "engine/direct_file_server.h"
#include "engine/media/media_file_manager.h"
#include "features/app_services/app_routes.h"
#include "features/app_services/in_app_modal_provider.h"
#include "features/conversation/attachment_preview_cubit.h"
#include "features/conversation/conversation_attachment_preview.h"
#include "features/conversation/conversation_fixture.h"
#include "foundation/i18n/translations.h"
#include "support/hostile_files.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;

// Drives the attachment preview from a push on the navigator to the viewer, the alert or the
// closed route that ends it. The fixture builds files as local, received, altered or known by URL
// alone, and a fresh cubit from holder() prepares them for the preview. Tests then run the event
// loop through waitUntil and look the preview and its alerts up again among the navigator's
// routes. Viewer factories and the theme are process-wide, so TearDown puts them back. The
// recursive listing here, hidden files included, shows that a cancelled or failed download leaves
// nothing in the store's folder.
QStringList filesBelow(const QString& root) {
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        found << QDir(root).relativeFilePath(it.next());
    }
    return found;
}

// Gives each kind a short name that stubViewers puts after "viewer-" in the stub's objectName, so
// tests can tell which kind the preview asked for. Note that textDocument becomes "text". The
// switch has no default, which lets a compiler warn when a new kind is not handled; the empty
// string after it is for values outside the enum.
const char* kindName(AttachmentViewerKind kind) {
    switch (kind) {
    case AttachmentViewerKind::audio:
        return "audio";
    case AttachmentViewerKind::video:
        return "video";
    case AttachmentViewerKind::image:
        return "image";
    case AttachmentViewerKind::textDocument:
        return "text";
    case AttachmentViewerKind::document:
        return "document";
    case AttachmentViewerKind::unsupported:
        return "unsupported";
    }
    return "";
}

// Runs a callback when the watched widget is shown.
class OnShow : public QObject {
public:
    // Takes the callback by value and moves it in. A callback that captures locals by reference
    // needs them to outlive the filter, so the tests declare those locals first.
    explicit OnShow(std::function<void()> shown)
        : m_shown(std::move(shown)) {}
    // The callback runs before the watched widget handles its own Show event, and again at each
    // later Show. The event then goes on to the base class, whose answer is false, so the widget
    // is still shown as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            m_shown();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_shown;
};

// Owns a real window with a page stack and a navigator over it. Widgets have to be truly on screen
// because the tests ask isVisible() and press controls by clicking at them.
class AttachmentPreviewTest : public test::ConversationTest {
protected:
    void SetUp() override {
        // The base fixture comes up first and goes down last, so what is built here lives inside
        // its lifetime.
        test::ConversationTest::SetUp();
        window = std::make_unique<QWidget>();
        pages = new QStackedWidget(window.get());
        window->resize(800, 600);
        pages->resize(800, 600);
        navigator = std::make_unique<Navigator>(window.get(), pages);
        // Registers this navigator with the modal provider; whoever destroys the navigator has to
        // call forget() before, as TearDown and the test that drops it midway both do.
        InAppModalProvider::remember(*navigator);
        // A page under the preview, so that popping or closing the preview has a route to return
        // to.
        navigator->push(RouteSettings{QStringLiteral("Home"), std::nullopt}, new QWidget());
        window->show();
        // Without an exposed window the visibility checks and clicks that follow would fail for
        // reasons that have nothing to do with the preview.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override {
        // The factory was set with this fixture as its owner and some factories capture it, so it
        // has to go before the fixture does.
        AttachmentViewers::clear(this);
        // One test destroys the navigator itself, so it may be null here. Otherwise the provider
        // must forget it while it still exists.
        if (navigator) {
            InAppModalProvider::forget(*navigator);
        }
        // The navigator works on the window and on pages, which is the window's child, so it goes
        // first.
        navigator.reset();
        window.reset();
        // The theme is a singleton: the dark screenshot case would otherwise leave later tests in
        // the same process dark.
        AppTheme::instance().setBrightness(Brightness::light);
        test::ConversationTest::TearDown();
    }

    // Installs a factory that answers for all kinds, the unsupported one included, with a label
    // named after the kind. A test that skips this call runs without viewers. The fixture's
    // address marks the owner that TearDown clears.
    void stubViewers() {
        AttachmentViewers::set(
            [](AttachmentViewerKind kind, const MediaFileEntity&) -> QWidget* {
                auto* label = new QLabel(QString::fromLatin1(kindName(kind)));
                label->setObjectName(QStringLiteral("viewer-") + QString::fromLatin1(kindName(kind)));
                return label;
            },
            this);
    }

    // Writes the bytes under `sources`, outside the media store, so that the store can be checked
    // for leftovers without counting them. The local QFile closes on return, which flushes the
    // content before the caller reads the path.
    QString source(const QString& name, const QByteArray& content) {
        const QString path = sources.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }
    // Makes a PDF that can really be parsed. A text file merely named .pdf would not do, since the
    // preview checks a PDF's content before it asks for a viewer and raises the corrupted alert
    // when that fails.
    QString pdfSource(const QString& name) {
        const QString path = sources.filePath(name);
        QPdfWriter writer(path);
        QPainter painter(&writer);
        painter.drawText(100, 100, QStringLiteral("Discharge summary"));
        // Ending the painter completes the document, so the returned path holds a whole PDF.
        painter.end();
        return path;
    }
    // Puts the file into the media store and waits for the row. receivedTampered relies on the
    // result having an encryptedFilePath, and the tests on its having an id.
    MediaFileEntity stored(const QString& path, const QString& name) {
        return await(media->create(path, name, std::nullopt, std::nullopt, true));
    }
    // A received attachment: only its url and key, as a peer's message gives them.
    MediaFileEntity received(const QString& path, const QString& name) {
        MediaFileEntity local = stored(path, name);
        // Uploading gives the entity the url that the received copy will point to; the key,
        // checksum, mime and size are taken from the same result so that they match the served
        // bytes.
        const MediaFileEntity uploaded = await(media->upload(local, 1002));
        // The sender's own row keeps no url here: urls are unique per database.
        MediaFileEntity cleared = uploaded;
        cleared.url.reset();
        // The row has to be saved without its url before createAttachment adds a second row with
        // the same one.
        await(MediaFilesRepository::updateMediaFile(cleared));
        ReceivedAttachment attachment;
        attachment.fileName = name;
        attachment.key = uploaded.key;
        attachment.checksum = uploaded.checksum;
        attachment.encryptionMethod = 1;
        attachment.mime = uploaded.mime;
        attachment.size = uploaded.size;
        attachment.url = uploaded.url;
        // Yields a second row that has no local file yet, so opening it has to download. The first
        // row, and its files in the store, stay beside it.
        return await(media->createAttachment(attachment));
    }

    // A received attachment whose message names the sent file's size and checksum while
    // the server hands out `tamper` of its encrypted bytes.
    MediaFileEntity receivedTampered(const QString& name, const QByteArray& content,
                                     const std::function<QByteArray(QByteArray)>& tamper) {
        // Storing the file encrypts it, which gives the true key, checksum and size that the
        // message will carry. The optional encryptedFilePath is dereferenced without a check, so
        // this depends on the store having filled it in.
        const MediaFileEntity local = stored(source(name, content), name);
        QFile encrypted(*local.encryptedFilePath);
        EXPECT_TRUE(encrypted.open(QIODevice::ReadOnly));
        // The altered bytes go to a file of their own; the "served-" prefix keeps them from
        // overwriting the plain source in the same folder.
        const QString served = source(QStringLiteral("served-") + name, tamper(encrypted.readAll()));
        ReceivedAttachment attachment;
        attachment.fileName = name;
        attachment.key = local.key;
        attachment.checksum = local.checksum;
        attachment.encryptionMethod = 1;
        attachment.mime = local.mime;
        attachment.size = local.size;
        // Uploads through the API directly and not through the media manager, so the stored row
        // and the figures copied from it keep describing the unaltered file while the url leads to
        // the altered one.
        attachment.url = await(FilesAPI::uploadFile({1002, served}));
        return await(media->createAttachment(attachment));
    }

    // Looks through all the routes because an alert may lie above the preview. It gives null once
    // the preview's route is gone, which is how tests detect closing. A preview embedded in
    // another screen is not found, since the route's content is then the host. Ask again after
    // running the event loop instead of keeping the pointer.
    ConversationAttachmentPreview* preview() const {
        const Route* top = navigator->top();
        for (const RoutePtr& route : navigator->routes()) {
            if (auto* shown = qobject_cast<ConversationAttachmentPreview*>(route->content())) {
                return shown;
            }
        }
        (void)top;
        return nullptr;
    }
    // Returns the first alert in route order, or null. With two alerts open it shows just one of
    // them, so a test that cares about the number has to count the routes itself.
    AlertDialog* alert() const {
        for (const RoutePtr& route : navigator->routes()) {
            if (auto* dialog = qobject_cast<AlertDialog*>(route->content())) {
                return dialog;
            }
        }
        return nullptr;
    }
    // Finds a button by its translated text, so the result does not depend on button order. An
    // alert must be open, as alert() is dereferenced; null means that no button has this text.
    QPushButton* alertButton(const QString& key) const {
        for (QPushButton* button : alert()->buttons()) {
            if (button->text() == uiText(key)) {
                return button;
            }
        }
        return nullptr;
    }

    // Pushes a preview of a file known by its URL, as the workspaces use it.
    // "scan.pdf" known only by its url on `server`, served the way `behaviour` names.
    static MediaFileEntity servedPdf(const test::DirectFileServer& server, const QString& behaviour) {
        // The entity has no id, key or size: all that is known is the name, the type and where to
        // fetch it.
        MediaFileEntity file;
        file.fileName = QStringLiteral("scan.pdf");
        file.fileExt = QStringLiteral("pdf");
        file.mediaType = MediaFileType::document;
        file.url = server.url(behaviour, QStringLiteral("scan.pdf"));
        return file;
    }

    // Builds the widget directly instead of going through push(), so the test gets the preview
    // itself and can call reportProgress or watch its views. The pointer is good for as long as
    // the route's content lives; tests that outlast it hold a QPointer.
    ConversationAttachmentPreview* pushFromUrl(MediaFileEntity file) {
        auto* shown = new ConversationAttachmentPreview(std::move(file), true, false, holder(), *navigator);
        navigator->push(ConversationAttachmentPreview::kRoute.settings(), shown, RouteKind::modalPage);
        return shown;
    }

    std::unique_ptr<QWidget> window;
    // Owned by the window as its child, so it must not be used after window.reset().
    QStackedWidget* pages = nullptr;
    std::unique_ptr<Navigator> navigator;
    // The media store's root. It must be declared before `media`, whose initialiser reads its
    // path, because members are initialised in the order of declaration.
    QTemporaryDir folder;
    QTemporaryDir sources;
    std::shared_ptr<MediaFileManager> media = std::make_shared<MediaFileManager>(folder.path());
    // Makes a new cubit for each preview while all of them share one media manager, so a second
    // open starts with fresh state over the same stored files.
    std::unique_ptr<AttachmentPreviewCubit> holder() const {
        return std::make_unique<AttachmentPreviewCubit>(media);
    }
};

TEST_F(AttachmentPreviewTest, AReceivedFileIsDownloadedTheMessagesRewrittenOnceAndTheViewerShown) {
    stubViewers();
    const MediaFileEntity file =
        received(source(QStringLiteral("ward.log"), QByteArray(50000, 'l')), QStringLiteral("ward.log"));
    // Guards the test's premise: a file that could be opened already would need no download, and
    // the rewrite counted below would prove nothing.
    ASSERT_FALSE(file.canBeOpened());
    const ConversationEntity conversation = bobConversation();
    ChatMessageEntity carrying = test::chatMessage(QStringLiteral("m-file"), conversation.uuid, 1002,
                                                   test::recent(0), ChatMessageStatus::read);
    carrying.mediaFileId = file.id;
    await(ChatRepository::upsertChatMessagesList({carrying}));
    // Lets the notifications of the insert above pass before counting starts, or they could be
    // taken for the preview's rewrite.
    test::drainEvents();
    int rewrites = 0;
    // Adds one for each change notice that names chat_messages and ignores other tables, so the
    // media file's own row updates do not count.
    const Subscription counting = DatabaseService::userQueryAdapter()->changeListener()->listen(
        [&](const QString& table) { rewrites += table == QStringLiteral("chat_messages") ? 1 : 0; });
    ConversationAttachmentPreview::push(*navigator, file, holder(), true);
    ASSERT_TRUE(waitUntil([&] { return preview() && preview()->isFinished(); }, 20s));
    ASSERT_TRUE(preview()->result());
    EXPECT_TRUE(preview()->result()->canBeOpened());
    ASSERT_TRUE(preview()->viewer());
    EXPECT_EQ(preview()->viewer()->objectName(), QStringLiteral("viewer-text"));
    // Gives a late second rewrite the chance to arrive before the count is checked.
    test::drainEvents();
    EXPECT_EQ(rewrites, 1);

    // Opened again, the file is usable already: nothing is rewritten.
    navigator->maybePop();
    ASSERT_TRUE(waitUntil([&] { return preview() == nullptr; }));
    // `file` still describes the state before the download, so the row is read again to get an
    // entity with the local paths.
    const MediaFileEntity usable = *await(MediaFilesRepository::findById(*file.id));
    ConversationAttachmentPreview::push(*navigator, usable, holder(), true);
    ASSERT_TRUE(waitUntil([&] { return preview() && preview()->isFinished(); }, 20s));
    test::drainEvents();
    EXPECT_EQ(rewrites, 1);
}

// Given another file, the preview prepares that one: the first file's viewer and name go.
TEST_F(AttachmentPreviewTest, AnotherFileReplacesTheViewerAndItsName) {
    stubViewers();
    ConversationAttachmentPreview::push(
        *navigator, stored(source(QStringLiteral("a.txt"), "first\n"), QStringLiteral("a.txt")), holder(),
        true);
    ASSERT_TRUE(waitUntil([&] { return preview() && preview()->isFinished() && preview()->viewer(); }, 20s));
    // A QPointer becomes null when its widget is destroyed, so the check below tells a deleted
    // viewer from one that is just hidden.
    QPointer<QWidget> first = preview()->viewer();
    preview()->setMediaFile(stored(pdfSource(QStringLiteral("b.pdf")), QStringLiteral("b.pdf")));
    // Both conditions already held for a.txt. setMediaFile therefore has to drop the finished
    // state or the viewer before it returns, or this wait would end at once on the old one.
    ASSERT_TRUE(waitUntil([&] { return preview()->isFinished() && preview()->viewer(); }, 20s));
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(preview()->viewer()->objectName(), QStringLiteral("viewer-document"));
    bool named = false;
    for (const QLabel* label : preview()->viewerFrame()->findChildren<QLabel*>()) {
        // The old name may not remain even in a hidden label, whereas the new name has to be
        // visible.
        EXPECT_NE(label->text(), QStringLiteral("a.txt"));
        named = named || (label->isVisible() && label->text() == QStringLiteral("b.pdf"));
    }
    EXPECT_TRUE(named);
}

// One file name and the stub it should lead to; the extension in the name is what varies between
// the cases.
struct KindCase {
    const char* name;
    const char* viewer; // objectName of the stub viewer, or empty for the unsupported view
};

// The parameter comes in through a subclass so that the plain fixture stays usable with TEST_F.
class AttachmentPreviewKindTest : public AttachmentPreviewTest,
                                  public ::testing::WithParamInterface<KindCase> {};

TEST_P(AttachmentPreviewKindTest, EachKindReachesItsViewer) {
    stubViewers();
    const QString name = QString::fromLatin1(GetParam().name);
    const QString path =
        name.endsWith(QStringLiteral(".pdf")) ? pdfSource(name) : source(name, "some text\n");
    ConversationAttachmentPreview::push(*navigator, stored(path, name), holder(), true);
    ASSERT_TRUE(waitUntil([&] { return preview() && preview()->isFinished(); }, 20s));
    // Tests the first character: for an empty string that is the terminator, which selects the
    // unsupported branch.
    if (*GetParam().viewer) {
        ASSERT_TRUE(preview()->viewer());
        EXPECT_EQ(preview()->viewer()->objectName(), QString::fromLatin1(GetParam().viewer));
        EXPECT_TRUE(preview()->viewer()->isVisible());
        // The file's name above it, and a close control that leaves the preview.
        QWidget* frame = preview()->viewerFrame();
        ASSERT_NE(frame, nullptr);
        bool named = false;
        for (const QLabel* label : frame->findChildren<QLabel*>()) {
            named = named || (label->isVisible() && label->text() == name);
        }
        EXPECT_TRUE(named) << "no visible label names " << GetParam().name;
        auto* close = frame->findChild<QWidget*>(QStringLiteral("attachmentClose"));
        ASSERT_NE(close, nullptr);
        test::clickAt(close);
        EXPECT_TRUE(waitUntil([&] { return preview() == nullptr; }));
    } else {
        EXPECT_EQ(preview()->viewer(), nullptr);
        EXPECT_TRUE(preview()->unsupportedView()->isVisible());
    }
}

// A .csv counts as a document while .log and .yaml count as text. An unknown extension still
// reaches a viewer here, since the stub factory also answers for the unsupported kind.
INSTANTIATE_TEST_SUITE_P(Kinds, AttachmentPreviewKindTest,
                         ::testing::Values(KindCase{"night.log", "viewer-text"},
                                           KindCase{"config.yaml", "viewer-text"},
                                           KindCase{"summary.pdf", "viewer-document"},
                                           KindCase{"export.csv", "viewer-document"},
                                           KindCase{"blob.qqq", "viewer-unsupported"}));

// A viewer that names the file in its own header (the files pages' viewers do) takes the
// preview's close control there: the file's name shows once, and the close still leaves the
// preview; shown inside another screen, it gets no close control.
TEST_F(AttachmentPreviewTest, AViewerWithItsOwnHeaderShowsTheNameOnceAndTakesTheClose) {
    const QString name = QStringLiteral("summary.pdf");
    // This factory returns a viewer together with a function that makes the close control. The
    // preview calls that function when it wants the control in the viewer's header; the plain
    // stubs return a widget alone.
    AttachmentViewers::set(
        [this, name](AttachmentViewerKind, const MediaFileEntity& file) -> AttachmentViewer {
            auto* viewer = new QWidget();
            viewer->setObjectName(QStringLiteral("viewer-headed"));
            auto* header = new QHBoxLayout(viewer);
            header->addWidget(new QLabel(file.fileName, viewer), 1);
            // The functions below can be held longer than the widget lives, so they keep a
            // QPointer, which turns null instead of dangling.
            const QPointer<QWidget> at(viewer);
            return AttachmentViewer(viewer, [this, at]() -> QWidget* {
                auto* close = new QPushButton(QStringLiteral("x"), at);
                at->layout()->addWidget(close);
                // With the button as context the connection ends with it. Removal goes by the
                // viewer widget, since the factory does not know the route it will be shown in.
                QObject::connect(close, &QPushButton::clicked, close,
                                 [this, at] { navigator->removeRouteOf(at); });
                return close;
            });
        },
        this);
    // Counts visible labels only: the preview may keep a name label of its own as long as it is
    // hidden. Each match adds a bool, that is 1, to the count.
    const auto shownNames = [&](QWidget* within) {
        int count = 0;
        for (const QLabel* label : within->findChildren<QLabel*>()) {
            count += label->isVisible() && label->text() == name;
        }
        return count;
    };
    ConversationAttachmentPreview::push(*navigator, stored(pdfSource(name), name), holder(), true);
    ASSERT_TRUE(waitUntil([&] { return preview() && preview()->isFinished() && preview()->viewer(); }, 20s));
    test::drainEvents();
    ASSERT_EQ(preview()->viewer()->objectName(), QStringLiteral("viewer-headed"));
    EXPECT_EQ(shownNames(preview()), 1) << "the name once, in the viewer's header";
    QWidget* close = preview()->viewerCloseButton();
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(close->isVisible());
    // Being visible is not enough, as a button in the preview's own frame would be visible too; it
    // has to sit inside the viewer.
    EXPECT_TRUE(preview()->viewer()->isAncestorOf(close)) << "the close control in the viewer's header";
    test::clickAt(close);
    EXPECT_TRUE(waitUntil([&] { return preview() == nullptr; }));

    // Inside another screen: the name once and no close control.
    auto* host = new QWidget();
    auto* column = new QVBoxLayout(host);
    // preview() cannot find this one because the route's content will be `host`, so the test holds
    // the pointer itself.
    auto* embedded = new ConversationAttachmentPreview(stored(pdfSource(name), name), false, false, holder(),
                                                       *navigator, host);
    // Called before the host is pushed, so the preview is in its embedded form when it is first
    // shown.
    embedded->embed();
    column->addWidget(embedded);
    navigator->push(RouteSettings{QStringLiteral("Host"), std::nullopt}, host);
    ASSERT_TRUE(waitUntil([&] { return embedded->isFinished() && embedded->viewer(); }, 20s));
    test::drainEvents();
    EXPECT_EQ(shownNames(embedded), 1);
    QWidget* none = embedded->viewerCloseButton();
    // Either outcome is accepted, no control at all or one that stays hidden, since both look the
    // same to the user.
    EXPECT_TRUE(none == nullptr || !none->isVisible());
}

// No factory is set here. Preparing the file still succeeds, so result() is filled, and just the
// display falls back to the unsupported view.
TEST_F(AttachmentPreviewTest, WithoutViewersEveryKindOpensTheUnsupportedView) {
    ConversationAttachmentPreview::push(
        *navigator, stored(pdfSource(QStringLiteral("a.pdf")), QStringLiteral("a.pdf")), holder());
    ASSERT_TRUE(waitUntil([&] { return preview() && preview()->isFinished(); }, 20s));
    EXPECT_TRUE(preview()->result());
    EXPECT_TRUE(preview()->unsupportedView()->isVisible());
}

// `tamper` receives the encrypted bytes and returns what the server will hand out. `title` is the
// translation key of the alert expected for it, and `name` becomes the test's suffix, so it has to
// be a plain identifier.
struct TamperCase {
    const char* name;
    std::function<QByteArray(QByteArray)> tamper;
    const char* title;
};

class AttachmentPreviewTamperTest : public AttachmentPreviewTest,
                                    public ::testing::WithParamInterface<TamperCase> {};

// What arrives is checked against the message before anything is decrypted or shown; a
// copy that is not the sent file is dropped, and a second open does not fetch it again.
TEST_P(AttachmentPreviewTamperTest, ACopyThatIsNotTheSentFileIsRefusedAndNotFetchedAgain) {
    stubViewers();
    // The text is 21 bytes repeated 40 times, so 840 bytes before encryption, which leaves enough
    // for each alteration to have an effect.
    const MediaFileEntity file = receivedTampered(
        QStringLiteral("labs.txt"), QByteArray("potassium 4.1 mmol/L\n").repeated(40), GetParam().tamper);
    // The first pass shows that the copy is refused, the second that the outcome holds when the
    // same message is opened again.
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        // Clears the request log so that the fetches counted below belong to this pass alone.
        service->resetRequests();
        // Reads the row anew so that the second pass starts from whatever the first one recorded
        // there, as a later open would.
        const std::optional<MediaFileEntity> current = await(MediaFilesRepository::findById(*file.id));
        ConversationAttachmentPreview::push(*navigator, *current, holder(), true);
        ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }, 20s));
        EXPECT_EQ(alert()->titleLabel()->text(), uiText(QString::fromLatin1(GetParam().title)));
        EXPECT_TRUE(alert()->messageLabel()->text().contains(QStringLiteral("labs.txt")));
        EXPECT_EQ(preview()->viewer(), nullptr);
        EXPECT_FALSE(preview()->result());
        // One press of OK takes away both the alert and the preview under it, which the next wait
        // checks.
        test::clickAt(alertButton(QStringLiteral("cta.ok")));
        ASSERT_TRUE(waitUntil([&] { return preview() == nullptr && alert() == nullptr; }));
        const MediaFileEntity after = *await(MediaFilesRepository::findById(*file.id));
        // Fails if either path is set, so neither the encrypted download nor a decrypted result
        // may stay linked to the row.
        EXPECT_FALSE(after.encryptedFilePath || after.decryptedFilePath) << "nothing of it is kept";
        // Only our own sent copy (its encrypted and plain files) stays in the store.
        EXPECT_EQ(QDir(media->userEncryptedFilesPath()).entryList(QDir::Files).size(), 1);
        EXPECT_EQ(QDir(media->userDecryptedFilesPath()).entryList(QDir::Files).size(), 1);
        const std::size_t fetches = service->requestsTo(QStringLiteral("/files/get")).size();
        // Compared as std::string because two char pointers would compare by address. An
        // unverified copy is fetched once, on the first pass, and not on the second. A failed
        // download carries no such verdict, so each pass fetches at least once.
        if (GetParam().title == std::string("message.file.unverified.title")) {
            EXPECT_EQ(fetches, open == 0 ? 1u : 0u) << "a refused copy is not fetched again";
        } else {
            EXPECT_GE(fetches, 1u);
        }
    }
}

// A flipped bit keeps the length, so it takes the checksum to notice it, while dropping 16 bytes
// changes length and checksum alike. Both arrive whole as far as the server is concerned and end
// as unverified. The longer body is the one that ends as a download error.
INSTANTIATE_TEST_SUITE_P(
    Copies, AttachmentPreviewTamperTest,
    ::testing::Values(TamperCase{"OneByteFlipped",
                                 [](QByteArray bytes) {
                                     // Changes the lowest bit of the middle byte: 0x61 would
                                     // become 0x60, for example. XOR with 1 always gives a
                                     // different value, so the copy is sure to differ.
                                     bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
                                     return bytes;
                                 },
                                 "message.file.unverified.title"},
                      TamperCase{"CutShort", [](QByteArray bytes) { return bytes.left(bytes.size() - 16); },
                                 "message.file.unverified.title"},
                      // Longer than the message says: the download stops at the message's size.
                      TamperCase{"Longer", [](QByteArray bytes) { return bytes + QByteArray(4096, 'x'); },
                                 "message.file.download_error.title"}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameter is the full content of the file that will be called bad.pdf.
class AttachmentPreviewBadPdfTest : public AttachmentPreviewTest,
                                    public ::testing::WithParamInterface<QByteArray> {};

TEST_P(AttachmentPreviewBadPdfTest, AnUnreadablePdfShowsTheCorruptedAlertAndCloses) {
    stubViewers();
    // The file is stored locally, so there is no download and the alert can come from the PDF
    // check alone.
    ConversationAttachmentPreview::push(
        *navigator, stored(source(QStringLiteral("bad.pdf"), GetParam()), QStringLiteral("bad.pdf")),
        holder(), true);
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }, 20s));
    EXPECT_EQ(alert()->messageLabel()->text(),
              uiText(QStringLiteral("message.unable_to_open_file.message_corrupted_doc")));
    // The viewer must not have been created under the alert, although a factory for it is
    // installed.
    EXPECT_EQ(preview()->viewer(), nullptr);
    test::clickAt(alertButton(QStringLiteral("cta.ok")));
    EXPECT_TRUE(waitUntil([&] { return preview() == nullptr && alert() == nullptr; }));
}

TEST_F(AttachmentPreviewTest, ARouteClosedWhileAPdfIsProbedShowsNoAlert) {
    stubViewers();
    // Keeps the route so that it can be closed directly, using content that does raise the
    // corrupted alert when the preview stays open.
    RoutePtr route = ConversationAttachmentPreview::push(
        *navigator,
        stored(source(QStringLiteral("bad.pdf"), QByteArray("%PDF-1.4 not really")),
               QStringLiteral("bad.pdf")),
        holder(), true);
    ASSERT_NE(preview(), nullptr);
    // Removed before the test runs the event loop again, so the check's answer is still to come
    // when the route goes.
    navigator->removeRoute(route);
    ASSERT_EQ(preview(), nullptr);
    // The wait is turned round: it runs the event loop for the full three seconds, and success
    // means that its condition was not met.
    EXPECT_FALSE(waitUntil([&] { return alert() != nullptr; }, 3s))
        << "the probe's answer came to a closed route: "
        << (alert() != nullptr ? alert()->messageLabel()->text().toStdString() : std::string());
}

// The looping page tree is opened by the sandboxed probe and ends there.
INSTANTIATE_TEST_SUITE_P(Contents, AttachmentPreviewBadPdfTest,
                         ::testing::Values(QByteArray(), QByteArray("%PDF-1.4 not really"),
                                           test::loopingPageTreePdf()));

// The bubble's copy of the file may say it is deleted, or predate a deletion made since in
// the files list: either way the file is not opened.
class AttachmentPreviewDeletedTest : public AttachmentPreviewTest,
                                     public ::testing::WithParamInterface<bool> {};

TEST_P(AttachmentPreviewDeletedTest, ADeletedFileShowsTheAlertAndOpensNothing) {
    // Each value makes one of the two sources say deleted: true changes the row and leaves `file`
    // as it was, false marks `file` and leaves the row alone. Either one has to be enough.
    const bool deletedSince = GetParam();
    MediaFileEntity file = stored(source(QStringLiteral("gone.txt"), "x"), QStringLiteral("gone.txt"));
    if (deletedSince) {
        await(MediaFilesRepository::deleteMediaFile(file));
    } else {
        file.status = MediaFileStatus::deleted;
    }
    // The result is held in a local until the test ends, because the opening goes on while the
    // waits below run the event loop.
    auto task = ConversationAttachmentPreview::openFromMessage(*navigator, file, holder());
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->messageLabel()->text(),
              uiText(QStringLiteral("message.unable_to_open_file.message_deleted")));
    // Checked with the alert open and again after OK, so the preview may come neither beneath the
    // alert nor once it is dismissed.
    EXPECT_EQ(preview(), nullptr);
    test::clickAt(alertButton(QStringLiteral("cta.ok")));
    ASSERT_TRUE(waitUntil([&] { return alert() == nullptr; }));
    EXPECT_EQ(preview(), nullptr);
}

// Bool() runs false and then true; the names tell which copy carries the deletion.
INSTANTIATE_TEST_SUITE_P(Copies, AttachmentPreviewDeletedTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("deleted_since") : std::string("marked_deleted");
                         });

TEST_F(AttachmentPreviewTest, TheRouteNamesTheFileWithoutTheUrlsQueryOrFragment) {
    MediaFileEntity file = stored(source(QStringLiteral("a.txt"), "x"), QStringLiteral("a.txt"));
    // Has both a query and a fragment, so the expected argument shows that everything from the
    // question mark on is cut.
    file.url = QStringLiteral("https://files.example/a.txt?token=secret#frag");
    const Json arguments = ConversationAttachmentPreview::routeArguments(file, true);
    EXPECT_EQ(arguments.at("mediaFileId").get<qint64>(), *file.id);
    EXPECT_EQ(arguments.at("mediaFileUrl").get<std::string>(), "https://files.example/a.txt");
    EXPECT_TRUE(arguments.at("updateChatMessages").get<bool>());
    // Also checks the route that push() returns: its name, that it is a modal page, and that the
    // barrier can dismiss it.
    const RoutePtr route = ConversationAttachmentPreview::push(*navigator, file, holder(), true);
    EXPECT_EQ(route->nameOrEmpty(), routes::kChatAttachmentOpened.name());
    EXPECT_EQ(route->kind, RouteKind::modalPage);
    EXPECT_TRUE(route->barrierDismissible);
}

// One progress report and what the view should make of it. An empty `fraction` stands for a ring
// that shows no definite share.
struct ProgressCase {
    const char* name;
    qint64 received;
    qint64 expected;
    std::optional<double> fraction;
    qint64 total; // the size shown
};

class AttachmentPreviewProgressTest : public AttachmentPreviewTest,
                                      public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(AttachmentPreviewProgressTest, TheRingIsDeterminateOnlyWithAnExpectedLength) {
    test::DirectFileServer server;
    ASSERT_TRUE(server.started());
    MediaFileEntity file;
    file.fileName = QStringLiteral("report.pdf");
    file.fileExt = QStringLiteral("pdf");
    file.mediaType = MediaFileType::document;
    // The size known in advance, which the labels fall back to when a report brings no usable
    // expected length.
    file.size = 777777;
    // The stalled reply keeps the download from finishing, so the view stays in its downloading
    // state while the test reports progress by hand.
    file.url = server.url(QStringLiteral("stall"), QStringLiteral("report.pdf"));
    ConversationAttachmentPreview* shown = pushFromUrl(file);
    shown->reportProgress(GetParam().received, GetParam().expected);
    EXPECT_TRUE(shown->downloadingView()->isVisible());
    // Compares optionals: an expected nullopt needs the ring to have no fraction at all, and 0.0
    // would not match.
    EXPECT_EQ(shown->progressRing()->fraction(), GetParam().fraction);
    // Formats with the same default locale as the view, so the test does not depend on the
    // machine's language.
    const QString total = QLocale().formattedDataSize(GetParam().total);
    EXPECT_EQ(shown->sizeLabel()->text(), total);
    EXPECT_EQ(shown->countLabel()->text(),
              uiText(QStringLiteral("label.count_of_total"),
                     {{QStringLiteral("count"), QLocale().formattedDataSize(GetParam().received)},
                      {QStringLiteral("total"), total}}));
}

// With 50000 of 200000 the fraction is 0.25, and the reported 200000 replaces the file's 777777 as
// the total. An expected length of 0 or -1 gives no fraction and keeps 777777; 0 must not be
// divided by, and a negative one means the length is unknown.
INSTANTIATE_TEST_SUITE_P(Reports, AttachmentPreviewProgressTest,
                         ::testing::Values(ProgressCase{"Known", 50000, 200000, 0.25, 200000},
                                           ProgressCase{"Nothing", 0, 0, std::nullopt, 777777},
                                           ProgressCase{"Zero", 50000, 0, std::nullopt, 777777},
                                           ProgressCase{"Negative", 50000, -1, std::nullopt, 777777}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AttachmentPreviewTest, CloseThenDeclineKeepsTheDownloadAndConfirmCancelsItLeavingNoFile) {
    test::DirectFileServer server;
    ASSERT_TRUE(server.started());
    const MediaFileEntity file = servedPdf(server, QStringLiteral("stall"));
    ConversationAttachmentPreview* shown = pushFromUrl(file);
    // Waits until the server has taken the request, so that a running download is what gets
    // questioned and cancelled.
    ASSERT_TRUE(waitUntil([&] { return server.servedCount() == 1; }, 20s));
    test::drainEvents();
    test::clickAt(shown->closeButton());
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->titleLabel()->text(), uiText(QStringLiteral("label.cancel_downloading.title")));
    // Prefers the button labelled "no" and otherwise takes the first one, which is the declining
    // side; confirming below takes the last.
    test::clickAt(alertButton(QStringLiteral("cta.no")) ? alertButton(QStringLiteral("cta.no"))
                                                        : alert()->buttons().front());
    ASSERT_TRUE(waitUntil([&] { return alert() == nullptr; }));
    EXPECT_EQ(preview(), shown);
    EXPECT_FALSE(shown->isFinished());
    EXPECT_FALSE(shown->cancelToken().isCancelled());

    // Copied before the preview closes, because the preview and its own token may be gone by the
    // time cancellation is checked. The copy sees the same cancellation.
    const CancelToken token = shown->cancelToken();
    test::clickAt(shown->closeButton());
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
    test::clickAt(alert()->buttons().back());
    ASSERT_TRUE(waitUntil([&] { return preview() == nullptr; }));
    EXPECT_TRUE(waitUntil([&] { return token.isCancelled(); }));
    // The condition is always false, so this just runs the event loop for half a second and gives
    // an unwanted alert time to appear.
    test::waitUntil([] { return false; }, 500ms);
    EXPECT_EQ(alert(), nullptr) << "a cancelled download shows no error";
    // Covers partial downloads as well, hidden ones included; empty folders are not listed and may
    // stay.
    EXPECT_EQ(filesBelow(folder.path()), QStringList());
}

// The parameter is both the behaviour asked of the server and the test's name.
class AttachmentPreviewFailedDownloadTest : public AttachmentPreviewTest,
                                            public ::testing::WithParamInterface<const char*> {};

// A cut body, and a refusal whose error page is not counted as the file's bytes.
TEST_P(AttachmentPreviewFailedDownloadTest, ShowsTheErrorNamingTheFileAndCloses) {
    test::DirectFileServer server;
    ASSERT_TRUE(server.started());
    const MediaFileEntity file = servedPdf(server, QString::fromLatin1(GetParam()));
    pushFromUrl(file);
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }, 20s));
    // Checked for "fail" alone: a cut body does bring some of the file's bytes, so its progress
    // may rightly be above zero.
    if (QLatin1String(GetParam()) == QLatin1String("fail")) {
        EXPECT_EQ(preview()->progress(), ConversationAttachmentPreview::Progress{});
    }
    EXPECT_EQ(alert()->titleLabel()->text(), uiText(QStringLiteral("message.file.download_error.title")));
    EXPECT_TRUE(alert()->messageLabel()->text().contains(QStringLiteral("scan.pdf")));
    EXPECT_TRUE(preview()->unsupportedView()->isVisible());
    test::clickAt(alertButton(QStringLiteral("cta.ok")));
    ASSERT_TRUE(waitUntil([&] { return preview() == nullptr; }));
    EXPECT_EQ(filesBelow(folder.path()), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Replies, AttachmentPreviewFailedDownloadTest, ::testing::Values("cut", "fail"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(AttachmentPreviewTest, ANavigatorGoneBeforeTheDownloadErrorShowsLeavesThePreviewQuiet) {
    // The navigator goes in the turn between the failed view and its alert, as a window
    // closing does; the preview's frame is still there, deleted later.
    test::DirectFileServer server;
    ASSERT_TRUE(server.started());
    const MediaFileEntity file = servedPdf(server, QStringLiteral("cut"));
    ConversationAttachmentPreview* shown = pushFromUrl(file);
    // Tells whether the widget still exists after the navigator has gone, when it can no longer be
    // looked up through the routes.
    QPointer<ConversationAttachmentPreview> watched(shown);
    bool failedViewShown = false;
    // A zero timer started before the preview's own wait for the next turn fires before it;
    // a zero-time single shot is a posted call instead, whose order against timers varies.
    QTimer goes;
    goes.setSingleShot(true);
    goes.setTimerType(Qt::PreciseTimer);
    QObject::connect(&goes, &QTimer::timeout, [&] {
        // The same order as in TearDown: the provider lets go first. The reset leaves `navigator`
        // null, which both the wait below and TearDown test for.
        InAppModalProvider::forget(*navigator);
        navigator.reset();
    });
    OnShow filter([&] {
        failedViewShown = true;
        // Started from inside the Show event of the failed view, so the navigator goes in the next
        // turn and not in the middle of the preview's own call.
        goes.start(0);
    });
    shown->unsupportedView()->installEventFilter(&filter);
    ASSERT_TRUE(waitUntil([&] { return !navigator; }, 20s));
    EXPECT_TRUE(failedViewShown);
    test::waitUntil([] { return false; }, 300ms);
    EXPECT_TRUE(watched) << "the preview stays until its window goes";
    // Searches the window's children, since alert() goes through the navigator, which no longer
    // exists.
    EXPECT_TRUE(window->findChildren<AlertDialog*>().isEmpty());
}

TEST_F(AttachmentPreviewTest, ARouteClosedBeforeTheDownloadErrorShowsNoAlert) {
    // The route goes in the turn between the failed view and its alert; its content is
    // deleted later.
    test::DirectFileServer server;
    ASSERT_TRUE(server.started());
    ConversationAttachmentPreview* shown = pushFromUrl(servedPdf(server, QStringLiteral("cut")));
    bool closed = false;
    QTimer closes;
    closes.setSingleShot(true);
    closes.setTimerType(Qt::PreciseTimer);
    QObject::connect(&closes, &QTimer::timeout, [&] {
        // Finds the route by its content, because pushFromUrl returns the widget and not the
        // route. The loop has to return right after removeRoute, which changes the list being
        // walked.
        for (const RoutePtr& route : navigator->routes()) {
            if (route->content() == shown) {
                navigator->removeRoute(route);
                closed = true;
                return;
            }
        }
    });
    OnShow filter([&] { closes.start(0); });
    shown->unsupportedView()->installEventFilter(&filter);
    ASSERT_TRUE(waitUntil([&] { return closed; }, 20s));
    test::waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(alert(), nullptr);
    // Also catches a dialog that was created in the window without being on a route, which alert()
    // would miss.
    EXPECT_TRUE(window->findChildren<AlertDialog*>().isEmpty());
}

// The download ends while the cancel question is open: the question goes with the
// download it asked about, answered as declined. A ready file stays on screen; a failed
// one shows its error and closes, and no question is left over the conversation.
struct EndUnderQuestion {
    const char* name;
    // When true the server answers the fetch with status 500, after the same delay.
    bool fails;
};

class AttachmentPreviewEndUnderQuestionTest : public AttachmentPreviewTest,
                                              public ::testing::WithParamInterface<EndUnderQuestion> {};

TEST_P(AttachmentPreviewEndUnderQuestionTest, TheQuestionGoesWithTheDownload) {
    stubViewers();
    const MediaFileEntity file =
        received(source(QStringLiteral("ward.log"), QByteArray(5000, 'l')), QStringLiteral("ward.log"));
    // The two seconds leave time to press close and get the question up before the reply arrives.
    // This is configured after received() so that the upload is not affected.
    Json settings{{"delay_ms", {{"/files/get", 2000}}}};
    if (GetParam().fails) {
        settings["fail_status"] = {{"/files/get", 500}};
    }
    service->configure(settings);
    ConversationAttachmentPreview::push(*navigator, file, holder(), true);
    ASSERT_TRUE(waitUntil([&] { return preview() != nullptr; }));
    ConversationAttachmentPreview* shown = preview();
    test::drainEvents();
    test::clickAt(shown->closeButton());
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
    // If the download had already ended, the rest would pass or fail without testing an end under
    // an open question.
    ASSERT_FALSE(shown->isFinished()) << "the question came after the download";
    ASSERT_EQ(alert()->titleLabel()->text(), uiText(QStringLiteral("label.cancel_downloading.title")));

    ASSERT_TRUE(waitUntil([&] { return shown->isFinished(); }, 20s));
    if (!GetParam().fails) {
        ASSERT_TRUE(waitUntil([&] { return alert() == nullptr; }));
        test::waitUntil([] { return false; }, 300ms);
        EXPECT_EQ(preview(), shown) << "the ready file stays";
        ASSERT_TRUE(shown->viewer());
        EXPECT_TRUE(shown->viewer()->isVisible());
        return;
    }
    // alert() may still be the question for a moment, so the wait goes by the title and not just
    // by an alert being there.
    ASSERT_TRUE(waitUntil([&] {
        return alert() &&
               alert()->titleLabel()->text() == uiText(QStringLiteral("message.file.download_error.title"));
    }));
    // Counts the alert routes, because alert() stops at the first and could not show that the
    // question still lies under the error.
    const auto dialogs = [&] {
        return std::count_if(
            navigator->routes().begin(), navigator->routes().end(),
            [](const RoutePtr& route) { return qobject_cast<AlertDialog*>(route->content()); });
    };
    EXPECT_EQ(dialogs(), 1) << "the question is gone under the error";
    test::clickAt(alertButton(QStringLiteral("cta.ok")));
    ASSERT_TRUE(waitUntil([&] { return preview() == nullptr; }));
    test::waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(dialogs(), 0) << "no question left over the conversation";
}

INSTANTIATE_TEST_SUITE_P(Ends, AttachmentPreviewEndUnderQuestionTest,
                         ::testing::Values(EndUnderQuestion{"ready", false},
                                           EndUnderQuestion{"failed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

class AttachmentPreviewScreenshotTest : public AttachmentPreviewTest,
                                        public ::testing::WithParamInterface<Brightness> {};

TEST_P(AttachmentPreviewScreenshotTest, TheDownloadView) {
    // Set before the preview is built, so its widgets take their colours from this theme from the
    // start.
    AppTheme::instance().setBrightness(GetParam());
    test::DirectFileServer server;
    ASSERT_TRUE(server.started());
    MediaFileEntity file;
    file.fileName = QStringLiteral("discharge summary.pdf");
    file.fileExt = QStringLiteral("pdf");
    file.mediaType = MediaFileType::document;
    file.url = server.url(QStringLiteral("stall"), QStringLiteral("a.pdf"));
    ConversationAttachmentPreview* shown = pushFromUrl(file);
    // A fixed report of about 41 percent (3400000 of 8200000) makes the picture the same in each
    // run; the stalled server adds no end of its own.
    shown->reportProgress(3400000, 8200000);
    test::drainEvents();
    const QImage image = window->grab().toImage();
    // Creates missing parent folders and also succeeds when the folder is already there.
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    const QString suffix =
        GetParam() == Brightness::dark ? QStringLiteral("_dark") : QStringLiteral("_light");
    // The picture is written for people to look at: the test checks that saving worked and
    // compares no pixels. The suffix keeps the two themes from overwriting each other.
    EXPECT_TRUE(image.save(
        QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath("attachment_download" + suffix + ".png")));
}

INSTANTIATE_TEST_SUITE_P(Themes, AttachmentPreviewScreenshotTest,
                         ::testing::Values(Brightness::light, Brightness::dark));

} // namespace
} // namespace orvo
