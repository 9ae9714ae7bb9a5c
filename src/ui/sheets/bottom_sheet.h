#pragma once

#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"

#include <QColor>
#include <QMargins>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace orvo {

// The rounded header of a bottom sheet: a title of up to two lines and Cancel
// at the top right.
class BottomSheetHeader : public QWidget {
    Q_OBJECT
public:
    explicit BottomSheetHeader(const QString& title, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return m_title; }
    QPushButton* cancelButton() const { return m_cancel; }
    // The title as shown: wrapped to two lines, the second cut with an ellipsis.
    QString shownTitle() const;

Q_SIGNALS:
    void cancelled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_fullTitle;
    QLabel* m_title;
    QPushButton* m_cancel;
};

// The flat 56-high header: Cancel at the left, a one-line title in the middle,
// the row shared 3 : 7 : 3.
class FlatHeader : public QWidget {
    Q_OBJECT
public:
    explicit FlatHeader(const QString& title, QMargins padding = QMargins(10, 0, 10, 0),
                        QWidget* parent = nullptr);
    QLabel* titleLabel() const { return m_title; }
    QPushButton* cancelButton() const { return m_cancel; }
    QString shownTitle() const;
    // The sheet it heads: a title colour that would not read on it gives way to black or white.
    void setSheetColor(ThemeColor sheet);

Q_SIGNALS:
    void cancelled();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyTitleColor();

    QString m_fullTitle;
    QLabel* m_title;
    QPushButton* m_cancel;
    std::optional<ThemeColor> m_sheet;
};

struct BottomSheetOptions {
    bool bottomSafeArea = true;
    std::optional<ThemeColor> childColor;
    bool isScrollable = false;
};

// The sheet's surface: header, optional divider, the body on its own colour.
class BottomSheetFrame : public QWidget {
    Q_OBJECT
public:
    BottomSheetFrame(QWidget* body, ThemeColor background, bool divider, QWidget* header,
                     BottomSheetOptions options, QWidget* parent = nullptr);
    void bindRoute(const RoutePtr& route) { m_route = route; }
    void answer(const QVariant& value);
    QWidget* body() const { return m_body; }
    QWidget* bodyBox() const { return m_bodyBox; }
    QWidget* divider() const { return m_divider; }
    // As painted now: read from the theme in force.
    QColor background() const { return m_background.now(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyTheme();

    std::weak_ptr<Route> m_route;
    QWidget* m_body;
    QWidget* m_bodyBox;
    QWidget* m_divider = nullptr;
    ThemeColor m_background;
    std::optional<ThemeColor> m_childColor;
};

// The sheet's box in a window, from the height and keyboard insets read when it
// opened: tall form H - 50, normal form H - 80 less the keyboard insets; both
// under the toolkit's cap of 9/16 of the height, at most 640 wide, at the bottom.
QRect bottomSheetGeometry(QSize window, int openedHeight, QMargins keyboardInsets, bool isScrollable);

// Opens the sheet and yields the value its body closed it with (closeBottomSheet),
// or an invalid value for a header's Cancel or a tap outside.
Task<QVariant> showBottomSheetModal(Navigator& navigator, QWidget* body, ThemeColor background, bool divider,
                                    QWidget* header, BottomSheetOptions options = {});
// The same, with the body and then the header built through the navigator: a sheet that
// cannot be built gets the failure page in its place.
Task<QVariant> showBottomSheetModal(Navigator& navigator, ViewBuilder body, ThemeColor background,
                                    bool divider, ViewBuilder header, BottomSheetOptions options = {});
// Closes the bottom sheet that holds `inside` with a value.
void closeBottomSheet(QWidget* inside, const QVariant& value);

// A page that shows one address. No in-app web view is part of this desktop
// build: the page shows the address and opens it in the system's browser.
class WebViewBottomSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr RouteName kRoute{"WebViewModal"};
    explicit WebViewBottomSheet(const QString& address, QWidget* parent = nullptr);
    bool isLoading() const { return m_loading; }
    static Task<> show(Navigator& navigator, QString address);

private:
    bool m_loading = false;
};

} // namespace orvo
