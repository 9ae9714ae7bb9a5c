// Text from outside in labels: markup shows as the characters it is, and bidi controls
// cannot make one name read as another.
#include "ui/widgets/outside_text.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <vector>

namespace orvo {
namespace {

struct HostileName {
    const char* name;
    QString text;
    QString shown;
};

// The Unicode first strong isolate and its closing mark. Between them a name cannot change the
// direction of the text around it.
const QString kFsi(QChar(0x2068));
const QString kPdi(QChar(0x2069));

// Each entry pairs a raw name with the exact text a label must hold. In the override case the raw
// name would be drawn as invoicelmth.pdf; with the control removed it reads invoicefdp.html, its
// true order. Only the names with right-to-left letters gain the isolate pair, while left-to-right
// ones come out without it.
std::vector<HostileName> hostileNames() {
    return {
        {"plain", QStringLiteral("Pat Doe"), QStringLiteral("Pat Doe")},
        {"markup and a link",
         QStringLiteral("<b style=\"color:red\">Dr. Pat</b> (Agent) <a href=\"https://x.example\">call</a>"),
         QStringLiteral("<b style=\"color:red\">Dr. Pat</b> (Agent) <a href=\"https://x.example\">call</a>")},
        {"a local image", QStringLiteral("<img src=\"file:///etc/passwd\">Sheet1"),
         QStringLiteral("<img src=\"file:///etc/passwd\">Sheet1")},
        {"right-to-left override", QStringLiteral("invoice\u202Efdp.html"),
         QStringLiteral("invoicefdp.html")},
        {"every embedding, override and isolate",
         QStringLiteral("a\u202Ab\u202Bc\u202Cd\u202De\u202Ef\u2066g\u2067h\u2068i\u2069j"),
         QStringLiteral("abcdefghij")},
        {"a right-to-left name is isolated", QStringLiteral("\u05D3\u05E0\u05D4 report.pdf"),
         kFsi + QStringLiteral("\u05D3\u05E0\u05D4 report.pdf") + kPdi},
        {"an override inside a right-to-left name", QStringLiteral("\u0633\u0627\u0631\u0629\u202E.exe"),
         kFsi + QStringLiteral("\u0633\u0627\u0631\u0629.exe") + kPdi},
    };
}

TEST(OutsideText, LabelsShowHostileNamesAsPlainIsolatedText) {
    for (const HostileName& c : hostileNames()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isolatedText(c.text), c.shown);
        QLabel set;
        // AutoText lets Qt take a string for rich text if it looks like markup, so
        // setOutsideText() has to change the format and not rely on the label's earlier setting.
        set.setTextFormat(Qt::AutoText);
        setOutsideText(&set, c.text);
        // The label is made without a parent, so the test has to delete it. Both ways of filling a
        // label must give the same result.
        std::unique_ptr<QLabel> made(outsideLabel(c.text));
        for (const QLabel* label :
             {static_cast<const QLabel*>(&set), static_cast<const QLabel*>(made.get())}) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_EQ(label->text(), c.shown);
            EXPECT_FALSE(label->openExternalLinks());
        }
    }
}

} // namespace
} // namespace orvo
