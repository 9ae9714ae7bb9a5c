/*
 * Checks text entry around the clipboard, from the paste rule and image pastes to drops, edit
 * reports and whole-character deletion. The tests drive a real text field with calls, sent events
 * or window input, then read back its text, the system clipboard and the value kept by
 * ClipboardService. Those last two outlive a single test, so the fixture resets them and the tests
 * that need content set their own. Tests that click or press keys first wait for the window to be
 * exposed. The last test stands apart and checks the phone and zip formatters as plain functions.
 */
#include "app/window_input.h"
#include "support/test_support.h"
#include "ui/input/clipboard_service.h"
#include "ui/input/orvo_text_field.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The stored value is static state and the system clipboard is shared by the whole process, so
// both are emptied before a test body runs. Tearing down clears the stored value again; the system
// clipboard may keep its last content until the next SetUp.
struct ClipboardFixture : testing::Test {
    void SetUp() override {
        ClipboardService::cleanCopiedValue();
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override { ClipboardService::cleanCopiedValue(); }
};

// A clipboard text of exactly one space stands for the stored value, provided that value exists
// and is not empty. With "abc" stored, " " gives "abc", while two spaces or "xyz" come back as
// they are. No clipboard text at all gives nothing, even with "abc" stored.
TEST_F(ClipboardFixture, TheSingleSpaceRule) {
    const AppClipboardData abc{QStringLiteral("abc"), true};
    const AppClipboardData empty{QString(), true};
    EXPECT_EQ(textToPaste(QStringLiteral(" "), std::nullopt), QStringLiteral(" "));
    EXPECT_EQ(textToPaste(QStringLiteral(" "), empty), QStringLiteral(" "));
    EXPECT_EQ(textToPaste(QStringLiteral(" "), abc), QStringLiteral("abc"));
    EXPECT_EQ(textToPaste(QStringLiteral("  "), abc), QStringLiteral("  "));
    EXPECT_EQ(textToPaste(QStringLiteral("xyz"), abc), QStringLiteral("xyz"));
    EXPECT_EQ(textToPaste(std::nullopt, abc), std::nullopt);

    // The same rule through a real paste. The space is put on the system clipboard after the value
    // is stored; in the other order, storing could replace the space and the fallback would go
    // untested.
    OrvoTextField field;
    ClipboardService::setData(QStringLiteral("kept"));
    QGuiApplication::clipboard()->setText(QStringLiteral(" "));
    field.pasteFromClipboard();
    EXPECT_EQ(field.toPlainText(), QStringLiteral("kept"));
}

// A drop inserts the dropped text where it lands, never what the clipboard holds.
TEST_F(ClipboardFixture, ADropInsertsTheDroppedTextAndLeavesTheClipboardOut) {
    OrvoTextField field;
    field.resize(300, 60);
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    // The clipboard holds a different text from the drop, so an insertion taken from the wrong
    // source shows up in the final comparison.
    QGuiApplication::clipboard()->setText(QStringLiteral("from the clipboard"));
    QMimeData dropped;
    dropped.setText(QStringLiteral("dropped"));
    const QPoint at = field.viewport()->rect().center();
    // Enter, move and drop go to the viewport in the order of a real drag, since a drop target
    // decides on acceptance in the first two. The mime data lives on the stack and must outlast
    // all three events.
    QDragEnterEvent enter(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(field.viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(field.viewport(), &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(field.viewport(), &drop);
    EXPECT_EQ(field.toPlainText(), QStringLiteral("dropped"));
}

// Copy and cut on an obscured field must leave the stored value, the clipboard and the text
// untouched. The same field is then uncovered to show that an empty selection copies nothing and
// that the copy shortcut fills both the service and the system clipboard.
TEST_F(ClipboardFixture, CopyGoesThroughTheServiceAndAnObscuredFieldChangesNothing) {
    OrvoTextField field;
    field.setPlainText(QStringLiteral("secret words"));
    field.selectAll();
    field.setObscured(true);
    field.copySelection();
    field.cutSelection();
    EXPECT_FALSE(ClipboardService::fetchStoredValue());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    EXPECT_EQ(field.toPlainText(), QStringLiteral("secret words"));

    field.setObscured(false);
    // textCursor() returns a copy, so clearing its selection has no effect on the field until the
    // cursor is set back.
    QTextCursor none = field.textCursor();
    none.clearSelection();
    field.setTextCursor(none);
    field.copySelection(); // empty selection: nothing
    EXPECT_FALSE(ClipboardService::fetchStoredValue());

    field.selectAll();
    QTest::keySequence(&field, QKeySequence::Copy);
    ASSERT_TRUE(ClipboardService::fetchStoredValue());
    EXPECT_EQ(ClipboardService::fetchStoredValue()->text, QStringLiteral("secret words"));
    // Cleaning the stored value afterwards has to make the next fetch come back empty, which
    // separates the service's own copy from the clipboard's.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("secret words"));
    ClipboardService::cleanCopiedValue();
    EXPECT_FALSE(ClipboardService::fetchStoredValue());
}

TEST_F(ClipboardFixture, AnImagePastedIntoAReadOnlyFieldIsStillDeliveredAsJpeg) {
    // The size is chosen to be recognisable: the file delivered at the end must still measure 40
    // by 30 after the change from PNG to JPEG.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 30));
    QByteArray png;
    QBuffer buffer(&png);
    image.save(&buffer, "PNG");
    auto* mime = new QMimeData();
    mime->setData(QStringLiteral("image/png"), png);
    mime->setText(QStringLiteral("caption"));
    // The clipboard takes ownership of the mime data here, so the test does not delete it. It
    // carries both an image and a text, and the second half of the test pastes from this same
    // content.
    QGuiApplication::clipboard()->setMimeData(mime);

    // Through the field's own menu, as a person pastes with the pointer.
    OrvoTextField field;
    field.setReadOnly(true);
    QString delivered;
    field.onImagePasted = [&](const QString& path) { delivered = path; };
    field.resize(300, 60);
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    // The menu may run its own event loop, in which case the right click does not return until the
    // menu closes. The timer is therefore started before the click and looks for the popup every
    // 10 ms from inside whatever loop is running.
    QTimer chooser;
    QStringList offered;
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) {
            return;
        }
        // Stopping first prevents a second round while the menu is handled, and an inactive timer
        // is also the signal the test waits for below.
        chooser.stop();
        for (QAction* action : menu->actions()) {
            offered << action->text();
            if (action->text() == QStringLiteral("Paste")) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        }
        // Without a Paste entry the menu is closed by hand, so the test goes on to fail with the
        // list of offered entries instead of hanging.
        menu->close();
    });
    chooser.start(10);
    QTest::mouseClick(field.windowHandle(), Qt::RightButton, {}, field.viewport()->geometry().center());
    ASSERT_TRUE(test::waitUntil([&] { return !chooser.isActive(); }));
    EXPECT_TRUE(offered.contains(QStringLiteral("Paste"))) << offered.join(u',').toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return !delivered.isEmpty(); }));
    EXPECT_TRUE(field.toPlainText().isEmpty()) << "a read-only field inserts nothing";
    ASSERT_FALSE(delivered.isEmpty());
    EXPECT_TRUE(delivered.endsWith(QStringLiteral(".jpg")));
    // Reading the file back checks its content as well as its suffix: a PNG merely named .jpg
    // would not report the jpeg format.
    QImageReader reader(delivered);
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    EXPECT_EQ(reader.size(), QSize(40, 30));
    // The delivered file stays on disk after the callback, so the test removes it.
    QFile::remove(delivered);

    // Without the callback images are ignored and the text is pasted.
    OrvoTextField editable;
    editable.pasteFromClipboard();
    EXPECT_EQ(editable.toPlainText(), QStringLiteral("caption"));
}

TEST_F(ClipboardFixture, UndecodableImageBytesAreLoggedAndGiveNone) {
    // This mime data goes straight to the functions and not to the clipboard, so ownership stays
    // here and it is deleted at the end. Its type promises a PNG, which forces the decoder to run
    // and fail.
    auto* mime = new QMimeData();
    mime->setData(QStringLiteral("image/png"), QByteArray("not a png"));
    test::LogCapture log;
    EXPECT_FALSE(clipboardImageAsJpeg(mime));
    EXPECT_TRUE(log.contains(QStringLiteral("Unable to decode image from clipboard")));
    EXPECT_FALSE(PasteboardUtils::extractImage(mime));
    delete mime;
}

TEST_F(ClipboardFixture, TextChangesAreReportedOnceAndCaretMovesAreNot) {
    OrvoTextField field;
    field.resize(300, 100);
    int changes = 0, refreshes = 0;
    QString last;
    field.onTextChanged = [&](const QString& text, int lines) {
        ++changes;
        last = text;
        EXPECT_GE(lines, 1);
    };
    field.refreshLockout = [&] { ++refreshes; };
    field.show();
    // Two typed letters make two reports. Left and Home then move the caret without editing, so
    // both counters must still read 2.
    QTest::keyClicks(&field, QStringLiteral("ab"));
    QTest::keyClick(&field, Qt::Key_Left);
    QTest::keyClick(&field, Qt::Key_Home);
    // Lets queued work finish first, so that a late extra report would still be counted.
    test::drainEvents();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(last, QStringLiteral("ab"));
}

// The search fields' decoration: the text starts after the leading icon, and the clear button
// shows only while there is text to clear, empties the field as an edit the owner hears of, and
// stays away from a read-only field.
TEST_F(ClipboardFixture, TheLeadingIconAndTheClearButton) {
    QWidget window;
    window.resize(320, 80);
    OrvoTextField* field = oneLineEntry(&window, 40);
    field->setGeometry(10, 20, 300, 40);
    QPixmap dot(20, 20);
    dot.fill(Qt::red);
    field->setLeadingIcon(QIcon(dot));
    field->setClearButtonEnabled(true);
    QStringList reported;
    field->onTextChanged = [&](const QString& text, int) { reported << text; };
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    ASSERT_NE(field->leadingIcon(), nullptr);
    EXPECT_GE(field->viewport()->geometry().left(), field->leadingIcon()->geometry().right());
    ASSERT_NE(field->clearButton(), nullptr);
    EXPECT_FALSE(field->clearButton()->isVisible());
    EXPECT_LE(field->viewport()->geometry().right(), field->clearButton()->geometry().left());

    test::clickAt(field->viewport());
    QTest::keyClicks(field, QStringLiteral("zebra"));
    ASSERT_TRUE(test::waitPressable(field->clearButton()));
    test::clickAt(field->clearButton());
    EXPECT_TRUE(field->toPlainText().isEmpty());
    // Five letters and one clearing make six reports, the last with an empty text.
    ASSERT_TRUE(test::waitUntil([&] { return reported.size() == 6; }));
    EXPECT_EQ(reported.last(), QString());
    EXPECT_FALSE(field->clearButton()->isVisible());
    // Undo brings the word back, so the button has to clear through an undoable edit. Qt's
    // setPlainText() and clear() drop the undo history and would fail here.
    field->undo();
    EXPECT_EQ(field->toPlainText(), QStringLiteral("zebra"));

    // The field holds "zebra" again after the undo, so read-only mode is the one reason left for
    // the button to be hidden.
    field->setReadOnly(true);
    EXPECT_FALSE(field->clearButton()->isVisible());
}

// Backspace and Delete take a whole character as the reader sees it, however many code points
// make it: a flag's two regional indicators, a joined family, a skin-toned hand, a letter with
// its combining accent. Pasted and pressed at the window, as a person would.
TEST_F(ClipboardFixture, BackspaceAndDeleteTakeTheWholeCharacter) {
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"); // FR
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
                                             "\xF0\x9F\x91\xA7");
    const QString hand = QString::fromUtf8("\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD");
    const QString accented = QStringLiteral("e\u0301");
    QWidget window;
    window.resize(320, 80);
    OrvoTextField* field = oneLineEntry(&window, 40);
    field->setGeometry(10, 20, 300, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QWindow* handle = window.windowHandle();
    test::clickAt(field->viewport());
    ASSERT_TRUE(test::waitUntil([&] { return field->hasFocus(); }));
    for (const QString& character : {flag, family, hand, accented}) {
        SCOPED_TRACE(character.toStdString());
        field->clear();
        // With X for the character, the paste gives aXXb with the caret at the end. Left and
        // Backspace remove the second X, giving aXb. Home, Right and Delete remove the other from
        // its front side, giving ab, and the caret still after the a lets the last Backspace leave
        // b.
        QGuiApplication::clipboard()->setText(QStringLiteral("a") + character + character +
                                              QStringLiteral("b"));
        QTest::keyClick(handle, Qt::Key_V, Qt::ControlModifier);
        ASSERT_EQ(field->toPlainText(), QStringLiteral("a") + character + character + QStringLiteral("b"));
        QTest::keyClick(handle, Qt::Key_Left);
        QTest::keyClick(handle, Qt::Key_Backspace);
        EXPECT_EQ(field->toPlainText(), QStringLiteral("a") + character + QStringLiteral("b"));
        QTest::keyClick(handle, Qt::Key_Home);
        QTest::keyClick(handle, Qt::Key_Right);
        QTest::keyClick(handle, Qt::Key_Delete);
        EXPECT_EQ(field->toPlainText(), QStringLiteral("ab"));
        QTest::keyClick(handle, Qt::Key_Backspace);
        EXPECT_EQ(field->toPlainText(), QStringLiteral("b"));
    }
}

// Punctuation is dropped before the digits are grouped 3-3-4, and a partial number is grouped as
// far as it goes: "12345" gives "123-45". Eleven digits starting with 1 gain a "+1 " prefix. With
// grouping off the bare digits remain.
TEST(Formatters, PhoneAndZip) {
    const struct {
        const char* in;
        bool grouping;
        const char* out;
    } phones[] = {{"(555) 123", true, "555-123"},
                  {"5551234567", true, "555-123-4567"},
                  {"15551234567", true, "+1 555-123-4567"},
                  {"12345", true, "123-45"},
                  {"(555) 123", false, "555123"}};
    for (const auto& c : phones) {
        EXPECT_EQ(formatPhoneNumber(QString::fromLatin1(c.in), c.grouping), QString::fromLatin1(c.out))
            << c.in;
    }
    // Non-digits are dropped here too, and the dash appears once a sixth digit exists: "1234a5"
    // gives "12345" and "123456" gives "12345-6". Empty input stays empty.
    const struct {
        const char* in;
        const char* out;
    } zips[] = {{"12345", "12345"},
                {"1234a5", "12345"},
                {"123456", "12345-6"},
                {"123456789", "12345-6789"},
                {"", ""}};
    for (const auto& c : zips) {
        EXPECT_EQ(formatZipCode(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
    }
}

} // namespace
} // namespace orvo
