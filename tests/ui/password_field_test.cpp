#include "foundation/i18n/translations.h"
#include "ui/input/clipboard_service.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"

#include "support/drawn_texts.h"
#include "support/test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// A password input in a top-level window of its own, typed into through the window.
class PasswordField : public testing::Test {
protected:
    void SetUp() override {
        m_input.resize(360, 80);
        m_input.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_input));
        m_input.activateWindow();
        field()->setFocus();
        test::drainEvents();
    }
    OrvoTextField* field() const { return m_input.field(); }
    QWindow* window() const { return m_input.windowHandle(); }
    QPoint at(int x) const { return field()->viewport()->mapTo(&m_input, QPoint(x, 12)); }
    void type(const QString& text) {
        for (const QChar c : text) {
            QTest::keyClick(window(), c.toLatin1());
        }
    }
    bool selects() const { return field()->textCursor().hasSelection(); }

    RegularPasswordInput m_input;
};

TEST_F(PasswordField, NoKeyOrPointerSelectsTheObscuredText) {
    type(QStringLiteral("correct horse"));
    ASSERT_EQ(m_input.text(), QStringLiteral("correct horse"));
    struct Case {
        const char* name;
        std::function<void(QWindow*)> send;
    };
    const std::vector<Case> cases = {
        {"Shift+Home", [](QWindow* w) { QTest::keyClick(w, Qt::Key_Home, Qt::ShiftModifier); }},
        {"Shift+Left", [](QWindow* w) { QTest::keyClick(w, Qt::Key_Left, Qt::ShiftModifier); }},
        {"Ctrl+Shift+Left",
         [](QWindow* w) { QTest::keyClick(w, Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier); }},
        {"Ctrl+A", [](QWindow* w) { QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier); }},
        {"drag",
         [this](QWindow* w) {
             QTest::mousePress(w, Qt::LeftButton, {}, at(4));
             QTest::mouseMove(w, at(120));
             QTest::mouseRelease(w, Qt::LeftButton, {}, at(120));
         }},
        {"double click", [this](QWindow* w) { QTest::mouseDClick(w, Qt::LeftButton, {}, at(20)); }},
        {"Shift+click",
         [this](QWindow* w) { QTest::mouseClick(w, Qt::LeftButton, Qt::ShiftModifier, at(4)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::keyClick(window(), Qt::Key_End);
        c.send(window());
        EXPECT_FALSE(selects());
        EXPECT_EQ(m_input.text(), QStringLiteral("correct horse")) << "nothing typed or lost";
    }
    // The keys still move the caret as without Shift.
    QTest::keyClick(window(), Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_EQ(field()->textCursor().position(), 0);
}

TEST_F(PasswordField, CopyAndCutLeaveTheClipboardAndTheTextAlone) {
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    type(QStringLiteral("s3cret-pass"));
    // A selection made in code (no input makes one) is still never copied.
    field()->selectAll();
    QTest::keyClick(window(), Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(window(), Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_EQ(m_input.text(), QStringLiteral("s3cret-pass"));
}

TEST_F(PasswordField, AReadOnlyObscuredFieldTakesNoInteraction) {
    type(QStringLiteral("s3cret-pass"));
    field()->setReadOnly(true);
    EXPECT_EQ(field()->textInteractionFlags(), Qt::NoTextInteraction);
    QTest::mouseDClick(window(), Qt::LeftButton, {}, at(20));
    EXPECT_FALSE(selects());
    // Shown in clear, it is selectable again as any read-only text.
    m_input.toggleVisibility();
    EXPECT_EQ(field()->textInteractionFlags(), Qt::TextSelectableByMouse);
    m_input.toggleVisibility();
    field()->setReadOnly(false);
    EXPECT_EQ(field()->textInteractionFlags(), Qt::TextEditorInteraction);
}

// An empty hidden field shows its hint; once typed in it draws only dots, never the hint
// or the text.
TEST_F(PasswordField, TheEmptyHiddenFieldShowsItsHintAndTheTypedOneOnlyDots) {
    const auto drawn = [&] {
        test::DrawnTexts texts(*field()->viewport());
        field()->viewport()->render(&texts);
        return texts.texts().join(QString());
    };
    ASSERT_TRUE(m_input.isTextHidden());
    EXPECT_EQ(drawn(), uiText(QStringLiteral("label.placeholder.password")));
    type(QStringLiteral("abc"));
    EXPECT_EQ(drawn(), QString(3, QChar(0x2022)));
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(window(), Qt::Key_Backspace);
    }
    EXPECT_EQ(drawn(), uiText(QStringLiteral("label.placeholder.password")));
}

// Where ink is on the screen in the field: its rows' span, the tallest upright run of one column
// (the caret; a dot is far shorter) with that column, and how many carets (groups of neighbouring
// columns holding such a run) there are.
struct Ink {
    int top = -1;
    int bottom = -1;
    int tallestRun = 0;
    int tallestColumn = -1;
    int carets = 0;
};

Ink inkOf(QWidget* viewport) {
    // What the window last put on the screen, as a person sees it: a part the field failed to
    // draw again still shows what was there before.
    test::drainEvents();
    QWidget* window = viewport->window();
    const QPoint origin = viewport->mapTo(window, QPoint(0, 0));
    const QImage image =
        window->screen()
            ->grabWindow(window->winId(), origin.x(), origin.y(), viewport->width(), viewport->height())
            .toImage();
    const int caretHeight = viewport->fontMetrics().height() * 6 / 10;
    Ink ink;
    bool inCaret = false;
    for (int x = 0; x < image.width(); ++x) {
        int run = 0;
        int longest = 0;
        for (int y = 0; y < image.height(); ++y) {
            if (qGray(image.pixel(x, y)) < 128) {
                ink.top = ink.top < 0 ? y : std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
                longest = std::max(longest, ++run);
            } else {
                run = 0;
            }
        }
        if (longest > ink.tallestRun) {
            ink.tallestRun = longest;
            ink.tallestColumn = x;
        }
        const bool caret = longest >= caretHeight;
        ink.carets += caret && !inCaret ? 1 : 0;
        inCaret = caret;
    }
    return ink;
}

// The dots sit on the line the text takes when shown, and the caret stands among them where
// typing goes.
TEST_F(PasswordField, TheDotsSitOnTheTextsLineWithTheCaretAmongThem) {
    // Wide letters: the caret of the text itself would stand far from the one among the dots.
    type(QStringLiteral("WWWWWWWW"));
    const int lineHeight = field()->fontMetrics().height();
    const Ink end = inkOf(field()->viewport());
    ASSERT_GE(end.tallestRun, lineHeight * 6 / 10) << "a caret is drawn";
    QTest::keyClick(window(), Qt::Key_Home);
    const Ink home = inkOf(field()->viewport());
    ASSERT_GE(home.tallestRun, lineHeight * 6 / 10);
    EXPECT_LT(home.tallestColumn, end.tallestColumn - 20) << "the caret moved to the start";
    EXPECT_EQ(home.carets, 1) << "none is left where the caret was";

    field()->clearFocus();
    test::drainEvents();
    const Ink dots = inkOf(field()->viewport());
    m_input.toggleVisibility();
    test::drainEvents();
    const Ink shown = inkOf(field()->viewport());
    ASSERT_GE(dots.top, 0);
    ASSERT_GE(shown.top, 0);
    const int middle = (dots.top + dots.bottom) / 2;
    EXPECT_GE(middle, shown.top);
    EXPECT_LE(middle, shown.bottom);
}

// A password longer than the field keeps the caret at the end in view.
TEST_F(PasswordField, ALongPasswordKeepsTheCaretInView) {
    type(QString(80, u'x'));
    const Ink ink = inkOf(field()->viewport());
    EXPECT_GE(ink.tallestRun, field()->fontMetrics().height() * 6 / 10) << "the caret is drawn in the field";
}

TEST(PasswordEye, SaysWhatItDoesInTheUsersLanguage) {
    RegularPasswordInput input;
    input.resize(360, 80);
    input.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&input));
    QToolButton* eye = input.visibilityButton();
    EXPECT_EQ(eye->toolTip(), QStringLiteral("Show password"));
    const QImage hiddenEye = eye->icon().pixmap(22, 22).toImage();
    QTest::mouseClick(input.windowHandle(), Qt::LeftButton, {}, eye->mapTo(&input, eye->rect().center()));
    EXPECT_FALSE(input.isTextHidden());
    EXPECT_EQ(eye->toolTip(), QStringLiteral("Hide password"));
    // Shown, the text keeps an open eye (rounded), not a struck-through one.
    EXPECT_EQ(eye->icon().pixmap(22, 22).toImage(), hiddenEye);
}

// Under X11 (run on a virtual display): the primary selection other programs paste
// with the middle button stays what it was.
class PasswordPrimarySelection : public PasswordField {
protected:
    void SetUp() override {
        if (!QGuiApplication::clipboard()->supportsSelection()) {
            GTEST_SKIP() << "this platform (" << QGuiApplication::platformName().toStdString()
                         << ") has no primary selection";
        }
        PasswordField::SetUp();
    }
};

TEST_F(PasswordPrimarySelection, TypingAndShiftHomeLeavePrimaryAndTheClipboardUnchanged) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("primary before"), QClipboard::Selection);
    clipboard->setText(QStringLiteral("clipboard before"));
    test::drainEvents();
    type(QStringLiteral("correct horse"));
    QTest::keyClick(window(), Qt::Key_Home, Qt::ShiftModifier);
    QTest::mousePress(window(), Qt::LeftButton, {}, at(4));
    QTest::mouseMove(window(), at(120));
    QTest::mouseRelease(window(), Qt::LeftButton, {}, at(120));
    test::drainEvents();
    EXPECT_EQ(clipboard->text(QClipboard::Selection), QStringLiteral("primary before"));
    EXPECT_EQ(clipboard->text(), QStringLiteral("clipboard before"));

    // Shown in clear, the same keys do reach the primary selection: the check sees it.
    m_input.toggleVisibility();
    QTest::keyClick(window(), Qt::Key_End);
    QTest::keyClick(window(), Qt::Key_Home, Qt::ShiftModifier);
    test::drainEvents();
    EXPECT_EQ(clipboard->text(QClipboard::Selection), QStringLiteral("correct horse"));
}

// Shown in clear and selected, the password reaches PRIMARY, as any text: hiding it
// again, the field leaving the screen and the field being cleared (as a sign-in does)
// each give that selection up. A selection that is not the field's stays.
TEST_F(PasswordPrimarySelection, HidingLeavingOrClearingGivesUpWhatTheRevealedFieldSelected) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    struct Case {
        const char* name;
        std::function<void()> leave;
    };
    const std::vector<Case> cases = {
        {"hidden again", [this] { m_input.toggleVisibility(); }},
        {"leaves the screen", [this] { m_input.hide(); }},
        {"cleared at the sign-in", [this] { field()->clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_input.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_input));
        field()->setFocus();
        field()->clear();
        type(QStringLiteral("correct horse"));
        m_input.toggleVisibility();
        ASSERT_FALSE(m_input.isTextHidden());
        QTest::keyClick(window(), Qt::Key_A, Qt::ControlModifier);
        test::drainEvents();
        ASSERT_EQ(clipboard->text(QClipboard::Selection), QStringLiteral("correct horse"));
        c.leave();
        test::drainEvents();
        EXPECT_NE(clipboard->text(QClipboard::Selection), QStringLiteral("correct horse"));
        if (!m_input.isTextHidden()) {
            m_input.toggleVisibility();
        }
    }
    // Another selection is left alone.
    m_input.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_input));
    clipboard->setText(QStringLiteral("someone else's"), QClipboard::Selection);
    test::drainEvents();
    m_input.toggleVisibility();
    m_input.toggleVisibility();
    m_input.hide();
    test::drainEvents();
    EXPECT_EQ(clipboard->text(QClipboard::Selection), QStringLiteral("someone else's"));
}

// At the lock, what the client put on PRIMARY and the clipboard is given up.
TEST_F(PasswordPrimarySelection, TheLockGivesUpTheClientsSelectionAndClipboard) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("a selected message"), QClipboard::Selection);
    ClipboardService::setData(QStringLiteral("a copied draft"));
    test::drainEvents();
    ASSERT_TRUE(clipboard->ownsSelection());
    ASSERT_TRUE(clipboard->ownsClipboard());
    ClipboardService::giveUpOwnedContent();
    test::drainEvents();
    EXPECT_TRUE(clipboard->text(QClipboard::Selection).isEmpty());
    EXPECT_TRUE(clipboard->text().isEmpty());
    EXPECT_FALSE(ClipboardService::fetchStoredValue());
}

} // namespace
} // namespace orvo
