// A sheet's name over its table comes from the file: it shows as text, never as markup.
#include "features/files/widgets/paged_table.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <memory>

namespace orvo {
namespace {

// One column and one row are enough, as the test looks at the title alone.
class OneCell : public PagedTableSource {
public:
    int columnCount() const override { return 1; }
    QString header(int) const override { return QStringLiteral("A"); }
    qint64 rowCount() const override { return 1; }
    QString cell(qint64, int) const override { return QStringLiteral("1"); }
};

TEST(PagedTableTitle, ASheetNameWithMarkupOrAnOverrideShowsAsText) {
    struct Case {
        QString name;
        QString shown;
    };
    // Markup must come back letter for letter. The second name holds a right-to-left override,
    // which would make it read as Q1exe.xls; that character is taken out.
    for (const Case& c : {Case{QStringLiteral("<img src=\"file:///etc/hosts\"><b>Totals</b>"),
                               QStringLiteral("<img src=\"file:///etc/hosts\"><b>Totals</b>")},
                          Case{QStringLiteral("Q1\u202Eslx.exe"), QStringLiteral("Q1slx.exe")}}) {
        PagedTable table(std::make_shared<OneCell>(), c.name);
        auto* title = table.findChild<QLabel*>(QStringLiteral("pagedTableTitle"));
        ASSERT_NE(title, nullptr);
        // Checked apart from the text: with automatic detection text() would return the same
        // string while the label drew it as markup.
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        EXPECT_EQ(title->text(), c.shown);
    }
}

} // namespace
} // namespace orvo
