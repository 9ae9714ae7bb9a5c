#pragma once

#include "ui/theme/app_theme.h"

#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QHBoxLayout;
class QVBoxLayout;
class QTimer;

namespace orvo {

class CatchUpFeed;
class Navigator;
class PrimarySearchBar;

enum class SearchableMode { normal, search };

// The flat app bar of the frames: leading control, centred title (or title
// view), actions, optional bottom hairline.
class FrameAppBar : public QWidget {
    Q_OBJECT
public:
    explicit FrameAppBar(int height, QWidget* parent = nullptr);
    void setTitle(const QString& title, const QString& subtitle);
    // A view other than a one-line label sits centred unless `alignment` says otherwise.
    void setTitleView(QWidget* view, Qt::Alignment alignment = Qt::AlignHCenter);
    void setLeading(QWidget* leading, int width);
    void addAction(QWidget* action);
    void setBackground(std::optional<QColor> color);
    void setBottomBorder(bool border) {
        m_border = border;
        update();
    }
    void setBehind(QWidget* view);
    // The main tabs' bottom edge: the two-pane divider side, drawn over the bar's content
    // (the status row behind the title included) instead of the divider-coloured hairline.
    void setDividerSideOverContent();

    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }
    QWidget* leading() const { return m_leading; }
    // The area the title (or title view) is laid out in.
    QWidget* titleArea() const { return m_centre; }
    QWidget* behind() const { return m_behind; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitTitleArea();

    QHBoxLayout* m_row;
    QWidget* m_leadingSlot;
    QWidget* m_centre;
    // Keeps the title area clear of the view behind it.
    QWidget* m_behindGap;
    QWidget* m_actionsBox;
    QHBoxLayout* m_actions;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QWidget* m_leading = nullptr;
    QWidget* m_behind = nullptr;
    std::optional<QColor> m_background;
    bool m_border = true;
    QWidget* m_edge = nullptr;
};

// The frame of a secondary screen or full-screen dialog.
class ScreenScaffold : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QWidget* body = nullptr;
        QMargins bodyPadding;
        // Absent: the scheme's primary container (else the primary colour).
        std::optional<ThemeColor> background;
        bool showAppBar = true;
        std::optional<QString> title;
        QString subtitle;
        QWidget* titleView = nullptr;
        // No horizontal alignment: the title view takes the title area's width, up to its own maximum.
        Qt::Alignment titleAlignment = Qt::AlignHCenter;
        std::optional<QColor> appBarColor;
        int toolbarHeight = 56;
        bool hideBottomBorder = false;
        QWidget* leading = nullptr;
        int leadingWidth = 96;
        std::function<void()> onBack;
        bool automaticLeading = true;
        QList<QWidget*> actions;
        // The stack the screen sits in: decides whether it can be closed.
        Navigator* navigator = nullptr;
    };
    explicit ScreenScaffold(Options options, QWidget* parent = nullptr);

    FrameAppBar* appBar() const { return m_appBar; }
    // The leading control, when one is shown.
    QWidget* leadingControl() const { return m_leadingControl; }
    // As painted now: read from the theme in force.
    QColor background() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    FrameAppBar* m_appBar = nullptr;
    QWidget* m_leadingControl = nullptr;
    std::optional<ThemeColor> m_background;
};

// The frame of a main tab: the user's avatar with its catch-up state, a title
// view, actions, the status row behind the title, an optional sub-header.
class PrimaryScaffold : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QWidget* titleView = nullptr;
        Qt::Alignment titleAlignment = Qt::AlignHCenter;
        QWidget* body = nullptr;
        QList<QWidget*> actions;
        QWidget* leading = nullptr;
        bool hideLeading = false;
        // Names the default avatar, so that other views (the first-run guidance) can find
        // where it is drawn.
        QString avatarKey;
        QWidget* subHeader = nullptr;
        bool showAppStatus = false;
        CatchUpFeed* feed = nullptr;
        Navigator* navigator = nullptr;
        // Where the status row starts: the list pane's width; 0 follows the list pane width of
        // the window's breakpoints as the window changes size.
        int mainPaneWidth = 0;
        std::function<void()> onOpenDrawer;
    };
    explicit PrimaryScaffold(Options options, QWidget* parent = nullptr);
    FrameAppBar* appBar() const { return m_appBar; }
    QWidget* leading() const { return m_appBar->leading(); }
    QWidget* body() const { return m_body; }
    void setBody(QWidget* body);

private:
    FrameAppBar* m_appBar;
    QVBoxLayout* m_column;
    // Always takes the height under the bar, whatever the body's own limit.
    QWidget* m_bodyArea;
    QWidget* m_body = nullptr;
};

// A main-tab frame whose body shows the search results while the search text
// is not empty.
class SearchableScaffold : public QWidget {
    Q_OBJECT
public:
    SearchableScaffold(CatchUpFeed& feed, QWidget* normalBody, QWidget* searchBody, QWidget* titleView,
                       const QList<QWidget*>& actions = {}, QWidget* floatingButton = nullptr,
                       const QString& avatarKey = {}, QWidget* parent = nullptr);
    SearchableMode mode() const { return m_mode; }
    PrimarySearchBar* searchBar() const { return m_searchBar; }
    bool showsSearchBody() const;
    std::function<void(SearchableMode)> onModeChanged;

private:
    void setMode(SearchableMode mode);
    PrimarySearchBar* m_searchBar;
    QWidget* m_normal;
    QWidget* m_search;
    SearchableMode m_mode = SearchableMode::normal;
};

// A bare frame on the scaffold background; the body runs behind a transparent bar.
class ScaffoldWrapper : public QWidget {
    Q_OBJECT
public:
    explicit ScaffoldWrapper(QWidget* body, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A rounded box with an optional shadow above its top edge.
class ScreenCard : public QWidget {
    Q_OBJECT
public:
    explicit ScreenCard(QWidget* child, QWidget* parent = nullptr);
    void setRadii(double top, double bottom);
    void setShadow(bool shadow, double size);
    void setBackground(std::optional<QColor> color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The room above the card's box that its shadow is drawn in.
    int shadowExtent() const;
    QPainterPath shapeOf(const QRectF& box) const;
    void followCardColor();

    double m_top = 16;
    double m_bottom = 16;
    bool m_shadow = false;
    double m_shadowSize = 3;
    std::optional<QColor> m_background;
    // The blurred shadow for the last size drawn.
    QImage m_shadowImage;
};

// A title area on a tinted background over a card with a top view overlapping its edge.
class ScreenCardContainer : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString title;
        // Absent: the frame's own title and subtitle styles.
        std::optional<QFont> titleFont;
        QString subtitle;
        std::optional<QFont> subtitleFont;
        // Used instead of the title and subtitle texts.
        QWidget* titleView = nullptr;
        // No horizontal alignment: the title view takes the title area's width, up to its own maximum.
        Qt::Alignment titleAlignment = Qt::AlignHCenter;
        QList<QWidget*> actions;
        // Centred at the bottom, over the card.
        QWidget* floatingButton = nullptr;
        // Absent: the app bar's usual 56.
        std::optional<int> toolbarHeight;
        // Overlaps the card's top edge.
        QWidget* topView = nullptr;
        // Inside the card above the body.
        QWidget* header = nullptr;
        QWidget* body = nullptr;
        // The stack a screen of its own sits in: its app bar then has the back control.
        Navigator* navigator = nullptr;
    };
    explicit ScreenCardContainer(Options options, QWidget* parent = nullptr);
    ScreenCardContainer(const QString& title, QWidget* topView, QWidget* body, QWidget* header = nullptr,
                        QWidget* parent = nullptr);
    // #1C1C1E in the dark theme, #F5F5F5 in the light one.
    static QColor backgroundFor(bool dark);
    ScreenScaffold* scaffold() const { return m_scaffold; }
    ScreenCard* card() const { return m_card; }

private:
    ScreenScaffold* m_scaffold;
    ScreenCard* m_card;
};

// A scrolling page at least as tall as its viewport, its children spread from top to bottom.
// The children keep their natural height: a viewport shorter than that scrolls the page
// instead of squeezing them into each other. The page is transparent over its screen.
class PageLayout : public QScrollArea {
    Q_OBJECT
public:
    explicit PageLayout(const QList<QWidget*>& children, QWidget* parent = nullptr);
    // The content's natural size: a window shown at its hint needs no scrolling.
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;

private:
    QWidget* m_content;
};

// The app-bar slot that shows a small spinning ring while an action runs.
class ScreenActionProgressIndicator : public QWidget {
    Q_OBJECT
public:
    explicit ScreenActionProgressIndicator(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {48, 48}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* m_tick;
    int m_angle = 0;
};

} // namespace orvo
