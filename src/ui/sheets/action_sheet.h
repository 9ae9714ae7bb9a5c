#pragma once

#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QVariant>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orvo {

// One row of an action sheet and the value it closes the sheet with.
struct ActionSheetRow {
    ActionSheetRow(QString label_ = {}, QVariant value_ = {}, bool isDefault_ = false,
                   bool isDestructive_ = false)
        : label(std::move(label_))
        , value(std::move(value_))
        , isDefault(isDefault_)
        , isDestructive(isDestructive_) {}

    QString label;
    QVariant value;
    bool isDefault = false;     // bold
    bool isDestructive = false; // red
    std::optional<QColor> color;
    std::optional<QString> subtitle;
    // A leading Material icon (35 px in the row's colour): the row then reads from the start,
    // its title over its subtitle.
    std::optional<char16_t> icon;
    std::optional<QColor> subtitleColor;
    int pixelSize = 20;
    int weight = 400;
    double letterSpacing = 0;
    // The subtitle's, under an icon row's title.
    double subtitleLetterSpacing = 0;
    // Set on a plain row: its label wraps, each line this multiple of the drawn text size high
    // (none: one line in the face's own spacing). On an icon row: the title's line box.
    std::optional<double> lineHeight;
    // An icon row's subtitle line box, a multiple of its drawn text size.
    std::optional<double> subtitleLineHeight;
    // How strongly the desktop's text size enlarges the text (none: as the rest of the application).
    std::optional<double> textScaleDamping;
    // Runs instead of closing the sheet: the row decides when the sheet closes.
    std::function<void()> onPressed;
};

struct ActionSheetSpec {
    std::optional<QString> title;
    std::optional<QString> message;
    QList<ActionSheetRow> rows;
    // The separate row below the column; it closes without a value (unless it
    // carries one). None: no cancel row.
    std::optional<ActionSheetRow> cancel;
    // 400: an adaptive box of that width at the bottom centre; 0: the toolkit's width.
    int width = 0;
    RouteSettings settings;
    QColor titleColor = QColor::fromRgba(0xFF8F8F8F);
    int titlePixelSize = 13;
    int titleWeight = 600;
    // The title's face when it is not the kit's Metropolis.
    std::optional<QString> titleFamily;
};

// The colours of the kit's action sheets.
inline constexpr QRgb kActionSheetBlue = 0xFF007AFF;
inline constexpr QRgb kActionSheetRed = 0xFFFF3B30;

// The toolkit's action sheet: an optional title and message, a column of rows
// and a separate cancel row; it rises from the bottom edge over a dimmed backdrop.
class ActionSheet : public QFrame {
    Q_OBJECT
public:
    explicit ActionSheet(const ActionSheetSpec& spec, QWidget* parent = nullptr);

    void bindRoute(const RoutePtr& route) { m_route = route; }
    // The route the sheet is shown in, while it is shown.
    RoutePtr route() const { return m_route.lock(); }
    // Closes the sheet with a value (no-op once closed).
    void answer(const QVariant& value);
    QList<QPushButton*> rows() const { return m_rows; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }
    // The rows' column: sheets with rows of their own add them here.
    QVBoxLayout* column() const { return m_column; }
    QPushButton* addRow(const ActionSheetRow& row);
    void clearRows();

private:
    std::weak_ptr<Route> m_route;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QVBoxLayout* m_column = nullptr;
    QList<QPushButton*> m_rows;
    QPushButton* m_cancel = nullptr;
};

// Where a sheet of `width` (0: the toolkit's width) sits in a window: bottom
// centre, at its preferred height, 8 above the bottom edge.
QRect actionSheetGeometry(QSize window, int width, const QWidget* sheet);

// A text row's font at the desktop's text scale `systemScale`.
QFont actionSheetRowFont(const ActionSheetRow& row, double systemScale);
// A row's text lines as drawn: each line's box in the row (a row without a line height: none).
QList<QRectF> actionSheetRowLines(const QPushButton* row);

// Pushes the sheet as a popup route (a backdrop tap closes it without a value)
// and yields what it closed with (invalid without a value).
Task<QVariant> showActionSheet(Navigator& navigator, ActionSheet* sheet, int width,
                               RouteSettings settings = {});
Task<QVariant> showActionSheet(Navigator& navigator, const ActionSheetSpec& spec);
// The same, with the sheet built through the navigator: one that cannot be built gets the
// failure page in its place.
Task<QVariant> showActionSheet(Navigator& navigator, std::function<ActionSheet*()> sheet, int width,
                               RouteSettings settings = {});

} // namespace orvo
