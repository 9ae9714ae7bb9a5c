// An FAQ answer is the service's HTML: pictures it names, remote or on this device, are
// never loaded into the sheet.
#include "features/ombrix/room/ombrix_faq_sheet.h"

#include "foundation/utils/localization_service.h"
#include "support/test_support.h"

#include <QImage>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Counts clearly red pixels. The margins around pure red tolerate small colour shifts from scaling
// or blending, while black text on a light ground does not count.
int redPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += c.red() > 200 && c.green() < 60 && c.blue() < 60 ? 1 : 0;
        }
    }
    return count;
}

TEST(OmbrixFaqSheetTest, AnAnswerShowsNoPictureFromThisDevice) {
    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("private.png"));
    // A solid red square is used so that drawing even part of it would show up in the pixel count.
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(picture));
    // The same picture is named in three ways below: as a file URL in an image, as a bare path in
    // an image and as a table background. Loading by any one of them would leave red pixels.
    const QString address = QUrl::fromLocalFile(picture).toString();
    ::orvo_protobuf::Faq faq;
    auto* answer = faq.add_answer();
    answer->set_locale("en");
    answer->set_value(
        QStringLiteral("<p>Before the test</p>"
                       "<img src=\"%1\" width=\"40\" height=\"40\">"
                       "<img src=\"%2\" width=\"40\" height=\"40\">"
                       "<table background=\"%1\" width=\"80\" height=\"40\"><tr><td>x</td></tr></table>")
            .arg(address, picture)
            .toStdString());
    QWidget window;
    auto* pages = new QStackedWidget(&window);
    Navigator navigator(&window, pages);
    auto* sheet = new OmbrixFaqSheet(faq, navigator, {}, &window);
    window.resize(480, 400);
    // The sheet is a plain child of the window without a layout, so it has to be given its size by
    // hand.
    sheet->resize(window.size());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Pending events are handled before the grab, so that late layout or painting is part of the
    // picture.
    test::drainEvents();
    // Shows that the answer itself was rendered. Without this check an empty sheet would also have
    // no red pixels and pass.
    EXPECT_TRUE(sheet->answer()->toPlainText().contains(QStringLiteral("Before the test")));
    EXPECT_EQ(redPixels(sheet->answer()->viewport()->grab().toImage()), 0);
}

// With the locale lookup in force (as in the running client), an FAQ that names no video
// shows no video control, and one that names a video shows it.
TEST(OmbrixFaqSheetTest, AnFaqWithoutAVideoAddressShowsNoVideo) {
    // The lookup is global state, so it is reset before this setup and again at the end to keep
    // "en" from reaching other tests.
    LocalizationService::resetForTesting();
    LocalizationService::init(QStringLiteral("en"), QStringLiteral("Not found"));
    QWidget window;
    auto* pages = new QStackedWidget(&window);
    Navigator navigator(&window, pages);
    ::orvo_protobuf::Faq faq;
    auto* answer = faq.add_answer();
    answer->set_locale("en");
    answer->set_value("<p>Eight hours.</p>");
    auto* without = new OmbrixFaqSheet(faq, navigator, {}, &window);
    // The control is found by its object name, so renaming it would make this check pass for the
    // wrong reason; the second lookup below guards against that.
    EXPECT_EQ(without->findChild<QPushButton*>(QStringLiteral("faqVideo")), nullptr);
    // The same message gains a video address, so the address is the one difference between the two
    // sheets.
    auto* video = faq.add_embed_url();
    video->set_locale("en");
    video->set_value("https://youtu.be/dQw4w9WgXcQ");
    auto* with = new OmbrixFaqSheet(faq, navigator, {}, &window);
    EXPECT_NE(with->findChild<QPushButton*>(QStringLiteral("faqVideo")), nullptr);
    LocalizationService::resetForTesting();
}

} // namespace
} // namespace orvo
