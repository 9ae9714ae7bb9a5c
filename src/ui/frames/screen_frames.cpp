#include "ui/frames/screen_frames.h"

#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"
#include "ui/layout/layout_breakpoints.h"
#include "ui/navigation/navigator.h"
#include "ui/status/app_bar_status.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/divider_decorations.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace orvo {

namespace {

// The least width a title keeps beside the view behind it; below that the title area
// keeps its full width.
constexpr int kMinTitleWidth = 48;
// Between the title area and the view behind it.
constexpr int kBehindGap = 8;

// The room between the title and the view behind it: it asks for its width but gives it up
// when the bar narrows, so the bar's minimum never holds a window at the width it had.
class BehindGap : public QWidget {
public:
    explicit BehindGap(QWidget* parent)
        : QWidget(parent) {
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    }
    int gap() const { return m_gap; }
    void setGap(int gap) {
        m_gap = gap;
        setMaximumWidth(gap);
        updateGeometry();
    }
    QSize sizeHint() const override { return QSize(m_gap, 0); }
    QSize minimumSizeHint() const override { return QSize(0, 0); }

private:
    int m_gap = 0;
};

// Keeps `view`'s text at its designed size whatever the desktop's text scale: its fonts, and
// those its children set for themselves, were sized with the client's damped growth, which
// this takes out again. Sizes are read before any is set, so a child that inherits its size
// is not shrunk twice.
void fixTextSize(QWidget* view) {
    const double scale = systemTextScale();
    const double ratio =
        accessibilityTextScale(scale, std::nullopt) / accessibilityTextScale(scale, kAppTextScaleDamping);
    if (ratio == 1.0) {
        return;
    }
    std::vector<std::pair<QWidget*, QFont>> fonts{{view, view->font()}};
    for (QWidget* child : view->findChildren<QWidget*>()) {
        if (child->testAttribute(Qt::WA_SetFont)) {
            fonts.emplace_back(child, child->font());
        }
    }
    for (auto& [widget, font] : fonts) {
        if (font.pointSizeF() > 0) {
            font.setPointSizeF(font.pointSizeF() * ratio);
            widget->setFont(font);
        }
    }
}

QLabel* titleText(const QString& text, int size, int weight, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("Metropolis"));
    setFixedLogicalPixelSize(font, size);
    font.setWeight(static_cast<QFont::Weight>(weight));
    label->setFont(font);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setProperty("fullText", text);
    label->setText(text);
    return label;
}

// Keeps a one-line label cut with an ellipsis at its width.
class ElideFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            auto* label = static_cast<QLabel*>(watched);
            // A text set since the last cut is the new full text.
            if (label->text() != label->property("elidedText").toString()) {
                label->setProperty("fullText", label->text());
            }
            const QString full = label->property("fullText").toString();
            const QString elided = label->fontMetrics().elidedText(full, Qt::ElideRight, label->width());
            label->setProperty("elidedText", elided);
            label->setText(elided);
        }
        return false;
    }
};

// A body area for a frame: it takes all the height it is given, so a body with a
// height limit never spreads the frame's rows apart; such a body sits centred in it.
QWidget* bodyArea(QWidget* parent, const QMargins& padding = {}) {
    auto* area = new QWidget(parent);
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(padding);
    layout->setSpacing(0);
    area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return area;
}

// Runs a callback when the watched widget is shown or resized.
class ResizeWatch : public QObject {
public:
    ResizeWatch(QObject* parent, std::function<void()> callback)
        : QObject(parent)
        , m_callback(std::move(callback)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            m_callback();
        }
        return false;
    }

private:
    std::function<void()> m_callback;
};

} // namespace

FrameAppBar::FrameAppBar(int height, QWidget* parent)
    : QWidget(parent)
    , m_row(new QHBoxLayout(this))
    , m_leadingSlot(new QWidget(this))
    , m_centre(new QWidget(this))
    , m_behindGap(new BehindGap(this))
    , m_actionsBox(new QWidget(this))
    , m_actions(new QHBoxLayout()) {
    setFixedHeight(height);
    m_row->setContentsMargins(4, 0, 4, 0);
    new QHBoxLayout(m_leadingSlot);
    m_leadingSlot->layout()->setContentsMargins(0, 0, 0, 0);
    m_leadingSlot->setFixedWidth(56);
    auto* centre = new QVBoxLayout(m_centre);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setSpacing(4);
    centre->addStretch(1);
    m_row->addWidget(m_leadingSlot);
    m_row->addWidget(m_centre, 1);
    m_behindGap->hide();
    m_row->addWidget(m_behindGap);
    m_actionsBox->setLayout(m_actions);
    m_actionsBox->setMinimumWidth(56);
    m_actions->setContentsMargins(0, 0, 0, 0);
    m_actions->addStretch(1);
    m_row->addWidget(m_actionsBox);
}

void FrameAppBar::setTitle(const QString& title, const QString& subtitle) {
    auto* column = static_cast<QVBoxLayout*>(m_centre->layout());
    m_title = titleText(title, 17, 600, m_centre);
    m_title->installEventFilter(new ElideFilter(m_title));
    column->addWidget(m_title);
    if (!subtitle.isEmpty()) {
        m_subtitle = titleText(subtitle, 12, 600, m_centre);
        // Its line is 1.25 times the type size, the text centred in it.
        m_subtitle->setFixedHeight(static_cast<int>(std::ceil(12 * 1.25)));
        m_subtitle->installEventFilter(new ElideFilter(m_subtitle));
        column->addWidget(m_subtitle);
    }
    column->addStretch(1);
}

void FrameAppBar::setTitleView(QWidget* view, Qt::Alignment alignment) {
    auto* column = static_cast<QVBoxLayout*>(m_centre->layout());
    if (auto* label = qobject_cast<QLabel*>(view); label != nullptr && !label->wordWrap()) {
        // A one-line title is cut with an ellipsis like the frame's own title.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->installEventFilter(new ElideFilter(label));
        column->addWidget(label);
    } else {
        column->addWidget(view, 0, alignment);
    }
    column->addStretch(1);
}

void FrameAppBar::setLeading(QWidget* leading, int width) {
    m_leading = leading;
    if (leading != nullptr) {
        m_leadingSlot->layout()->addWidget(leading);
        m_leadingSlot->setFixedWidth(width);
    }
}

void FrameAppBar::addAction(QWidget* action) {
    m_actions->addWidget(action);
}

void FrameAppBar::setBackground(std::optional<QColor> color) {
    m_background = color;
    update();
}

void FrameAppBar::setBehind(QWidget* view) {
    m_behind = view;
    view->setParent(this);
    view->lower();
    view->show();
}

namespace {

// The divider side along the bottom of a bar, painted by a child kept above the bar's others.
class BarEdge : public QWidget {
public:
    explicit BarEdge(QWidget* parent)
        : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(QRectF(0, height() - kTcdBorderWidth, width(), kTcdBorderWidth),
                         currentTheme().tcdBorderSideColor());
    }
};

// The hairline under a main tab's sub-header, in the divider colour of the theme in force.
class SubHeaderLine : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), currentTheme().divider); }
};

} // namespace

void FrameAppBar::setDividerSideOverContent() {
    m_border = false;
    if (m_edge == nullptr) {
        m_edge = new BarEdge(this);
    }
    m_edge->setGeometry(0, height() - 1, width(), 1);
    m_edge->raise();
    m_edge->show();
    update();
}

void FrameAppBar::resizeEvent(QResizeEvent*) {
    if (m_edge != nullptr) {
        m_edge->setGeometry(0, height() - 1, width(), 1);
        m_edge->raise();
    }
    if (m_behind != nullptr && m_behind->property("followBreakpoints").toBool() && window() != nullptr) {
        m_behind->setProperty(
            "startX", static_cast<int>(LayoutBreakpoints{QSizeF(window()->size())}.tcdMainWidth()) + 8);
    }
    if (m_behind != nullptr) {
        const int x = m_behind->property("startX").toInt();
        m_behind->setGeometry(x, 0, std::max(0, width() - x), height());
    }
    fitTitleArea();
}

bool FrameAppBar::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // The row has just been laid out again (an action came or went).
    if (event->type() == QEvent::LayoutRequest) {
        fitTitleArea();
    }
    return handled;
}

// The view behind the title starts at its own offset: the title area ends before it,
// so a long title is cut instead of running over the status row.
void FrameAppBar::fitTitleArea() {
    int gap = 0;
    if (m_behind != nullptr) {
        const int start = m_behind->property("startX").toInt() - kBehindGap;
        const int spacing = std::max(0, m_row->spacing());
        const int titleLeft = m_centre->geometry().left();
        const int actionsLeft = m_actionsBox->geometry().left();
        if (start - titleLeft >= kMinTitleWidth && start < actionsLeft - spacing) {
            // The gap widget adds one more spacing of its own.
            gap = std::max(0, actionsLeft - start - 2 * spacing);
        }
    }
    auto* behindGap = static_cast<BehindGap*>(m_behindGap);
    if (gap != behindGap->gap() || m_behindGap->isVisible() != (gap > 0)) {
        behindGap->setGap(gap);
        m_behindGap->setVisible(gap > 0);
    }
}

void FrameAppBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_background) {
        painter.fillRect(rect(), *m_background);
    }
    if (m_border) {
        painter.fillRect(
            QRectF(0, height() - currentTheme().dividerThickness, width(), currentTheme().dividerThickness),
            currentTheme().divider);
    }
}

ScreenScaffold::ScreenScaffold(Options options, QWidget* parent)
    : QWidget(parent) {
    m_background = std::move(options.background);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (options.showAppBar) {
        m_appBar = new FrameAppBar(options.toolbarHeight, this);
        m_appBar->setBackground(options.appBarColor);
        m_appBar->setBottomBorder(!options.hideBottomBorder);
        // A screen is built before its route is pushed: the stack it will close back to
        // is the one there now.
        const bool canGoBack = options.navigator != nullptr && options.navigator->depth() >= 1;
        auto close = [navigator = options.navigator] {
            if (navigator != nullptr) {
                navigator->maybePop();
            }
        };
        if (options.leading != nullptr && (canGoBack || options.onBack)) {
            auto* button = new QToolButton(this);
            button->setAutoRaise(true);
            button->setMinimumSize(44, 44);
            auto* holder = new QHBoxLayout(button);
            holder->setContentsMargins(0, 0, 0, 0);
            options.leading->setParent(button);
            options.leading->setAttribute(Qt::WA_TransparentForMouseEvents);
            followThemedText(options.leading, &primaryColorOf);
            fixTextSize(options.leading);
            holder->addWidget(options.leading);
            connect(button, &QToolButton::clicked, this,
                    [back = options.onBack, close] { back ? back() : close(); });
            m_leadingControl = button;
            m_appBar->setLeading(button, options.leadingWidth);
        } else {
            if (options.leading != nullptr) {
                options.leading->deleteLater();
            }
            if (options.automaticLeading && canGoBack) {
                auto* back = new QToolButton(this);
                back->setAutoRaise(true);
                followThemedIcon(back, MaterialIcon::arrowBack, 24, &primaryColorOf);
                back->setMinimumSize(44, 44);
                connect(back, &QToolButton::clicked, this, close);
                m_leadingControl = back;
                m_appBar->setLeading(back, 56);
            }
        }
        if (options.titleView != nullptr) {
            m_appBar->setTitleView(options.titleView, options.titleAlignment);
        } else {
            Q_ASSERT(options.title.has_value());
            m_appBar->setTitle(options.title.value_or(QString()), options.subtitle);
        }
        for (QWidget* action : options.actions) {
            m_appBar->addAction(action);
        }
        column->addWidget(m_appBar);
    } else if (options.titleView != nullptr) {
        options.titleView->deleteLater();
    }
    QWidget* area = bodyArea(this, options.bodyPadding);
    if (options.body != nullptr) {
        area->layout()->addWidget(options.body);
    }
    column->addWidget(area, 1);
    new KeyboardDismisser(this);
}

QColor ScreenScaffold::background() const {
    if (m_background) {
        return m_background->now();
    }
    const AppThemeData& theme = currentTheme();
    return theme.scheme.primaryContainer.isValid() ? theme.scheme.primaryContainer : theme.primaryColor;
}

void ScreenScaffold::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), background());
}

PrimaryScaffold::PrimaryScaffold(Options options, QWidget* parent)
    : QWidget(parent)
    , m_appBar(new FrameAppBar(56, this))
    , m_column(new QVBoxLayout(this))
    , m_bodyArea(bodyArea(this)) {
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_appBar->setBackground(currentTheme().appBarBackground);
    // The dark theme's bar is opaque, the light one's clear: a bar made in dark stayed dark in light.
    connect(&AppTheme::instance(), &AppTheme::changed, m_appBar,
            [bar = m_appBar] { bar->setBackground(currentTheme().appBarBackground); });
    if (options.hideLeading) {
        if (options.leading != nullptr) {
            options.leading->deleteLater();
        }
    } else if (options.leading != nullptr) {
        m_appBar->setLeading(options.leading, 56);
    } else if (options.feed != nullptr) {
        auto* avatar = new AppUserAvatarWithCatchUpState(*options.feed, this);
        if (!options.avatarKey.isEmpty()) {
            avatar->setObjectName(options.avatarKey);
        }
        avatar->onOpenDrawer = options.onOpenDrawer;
        m_appBar->setLeading(avatar, 56);
    }
    if (options.titleView != nullptr) {
        m_appBar->setTitleView(options.titleView, options.titleAlignment);
    }
    for (QWidget* action : options.actions) {
        m_appBar->addAction(action);
    }
    if (options.showAppStatus && options.feed != nullptr) {
        auto* status = new AppBarAppStatus(*options.feed, options.navigator, false);
        status->setProperty("startX", options.mainPaneWidth + 8);
        status->setProperty("followBreakpoints", options.mainPaneWidth == 0);
        m_appBar->setBehind(status);
    }
    m_appBar->setDividerSideOverContent();
    m_column->addWidget(m_appBar);
    if (options.subHeader != nullptr) {
        m_column->addWidget(options.subHeader);
        auto* line = new SubHeaderLine(this);
        line->setFixedHeight(1);
        m_column->addWidget(line);
    }
    m_column->addWidget(m_bodyArea, 1);
    setBody(options.body);
    new KeyboardDismisser(this);
}

void PrimaryScaffold::setBody(QWidget* body) {
    if (m_body != nullptr) {
        m_bodyArea->layout()->removeWidget(m_body);
        m_body->hide();
    }
    m_body = body;
    if (body != nullptr) {
        m_bodyArea->layout()->addWidget(body);
        body->show();
    }
}

SearchableScaffold::SearchableScaffold(CatchUpFeed& feed, QWidget* normalBody, QWidget* searchBody,
                                       QWidget* titleView, const QList<QWidget*>& actions,
                                       QWidget* floatingButton, const QString& avatarKey, QWidget* parent)
    : QWidget(parent)
    , m_searchBar(new PrimarySearchBar())
    , m_normal(normalBody)
    , m_search(searchBody) {
    auto* body = new QWidget();
    auto* stack = new QStackedLayout(body);
    stack->addWidget(normalBody);
    stack->addWidget(searchBody);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new PrimaryScaffold({.titleView = titleView,
                                           .body = body,
                                           .actions = actions,
                                           .avatarKey = avatarKey,
                                           .subHeader = m_searchBar,
                                           .showAppStatus = true,
                                           .feed = &feed},
                                          this));
    m_searchBar->setShowCancel(false);
    m_searchBar->onFocus = [this] { setMode(SearchableMode::search); };
    m_searchBar->onCancel = [this] { setMode(SearchableMode::normal); };
    if (floatingButton != nullptr) {
        // Floats centred near the body's bottom edge, over whichever body shows.
        floatingButton->setParent(body);
        body->installEventFilter(new ResizeWatch(body, [body, floatingButton] {
            floatingButton->adjustSize();
            floatingButton->move((body->width() - floatingButton->width()) / 2,
                                 body->height() - floatingButton->height() - 16);
            floatingButton->raise();
        }));
    }
    // The body follows the text on every change, whatever the mode says.
    m_searchBar->toolbar()->onChanged = [stack, this, floatingButton](const QString& text) {
        stack->setCurrentWidget(text.isEmpty() ? m_normal : m_search);
        if (floatingButton != nullptr) {
            floatingButton->raise();
        }
    };
}

bool SearchableScaffold::showsSearchBody() const {
    return m_search->isVisibleTo(this);
}

void SearchableScaffold::setMode(SearchableMode mode) {
    if (m_mode != mode) {
        m_mode = mode;
        if (onModeChanged) {
            onModeChanged(mode);
        }
    }
}

ScaffoldWrapper::ScaffoldWrapper(QWidget* body, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(body);
}

void ScaffoldWrapper::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), currentTheme().scaffoldBackground);
}

ScreenCard::ScreenCard(QWidget* child, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    if (child != nullptr) {
        column->addWidget(child);
    }
    followCardColor();
    connect(&AppTheme::instance(), &AppTheme::changed, this, &ScreenCard::followCardColor);
}

void ScreenCard::followCardColor() {
    // The body lies on the card: a body that fills its own background (a scroll area's viewport)
    // fills it in the card's colour, not the window's, which differs from it in the dark theme.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, m_background.value_or(currentTheme().card));
    setPalette(palette);
    update();
}

void ScreenCard::setRadii(double top, double bottom) {
    m_top = top;
    m_bottom = bottom;
    update();
}

void ScreenCard::setShadow(bool shadow, double size) {
    m_shadow = shadow;
    m_shadowSize = size;
    m_shadowImage = QImage();
    // The shadow lies above the card's box: the widget keeps that room over it.
    layout()->setContentsMargins(0, shadowExtent(), 0, 0);
    update();
}

int ScreenCard::shadowExtent() const {
    // Offset up by the size, and blurred by as much again.
    return m_shadow ? static_cast<int>(std::ceil(2 * m_shadowSize)) : 0;
}

void ScreenCard::setBackground(std::optional<QColor> color) {
    m_background = color;
    followCardColor();
}

QPainterPath ScreenCard::shapeOf(const QRectF& r) const {
    QPainterPath path;
    path.moveTo(r.left(), r.top() + m_top);
    path.arcTo(QRectF(r.left(), r.top(), 2 * m_top, 2 * m_top), 180, -90);
    path.lineTo(r.right() - m_top, r.top());
    path.arcTo(QRectF(r.right() - 2 * m_top, r.top(), 2 * m_top, 2 * m_top), 90, -90);
    path.lineTo(r.right(), r.bottom() - m_bottom);
    path.arcTo(QRectF(r.right() - 2 * m_bottom, r.bottom() - 2 * m_bottom, 2 * m_bottom, 2 * m_bottom), 0,
               -90);
    path.lineTo(r.left() + m_bottom, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * m_bottom, 2 * m_bottom, 2 * m_bottom), 270, -90);
    path.closeSubpath();
    return path;
}

namespace {

// Three box blurs over the alpha of `image` (premultiplied, black), a close match to a
// Gaussian of the blur radius.
void blurAlpha(QImage& image, int radius) {
    if (radius < 1) {
        return;
    }
    const int w = image.width();
    const int h = image.height();
    std::vector<int> alpha(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            alpha[static_cast<size_t>(y) * w + x] = qAlpha(line[x]);
        }
    }
    std::vector<int> scratch(alpha.size());
    const int box = std::max(1, static_cast<int>(std::lround(radius / 1.5)));
    const auto pass = [&](bool horizontal) {
        const int lines = horizontal ? h : w;
        const int length = horizontal ? w : h;
        for (int l = 0; l < lines; ++l) {
            const auto at = [&](int i) -> int& {
                const int x = horizontal ? i : l;
                const int y = horizontal ? l : i;
                return alpha[static_cast<size_t>(y) * w + x];
            };
            int sum = 0;
            for (int i = -box; i <= box; ++i) {
                sum += at(std::clamp(i, 0, length - 1));
            }
            for (int i = 0; i < length; ++i) {
                const int x = horizontal ? i : l;
                const int y = horizontal ? l : i;
                scratch[static_cast<size_t>(y) * w + x] = sum / (2 * box + 1);
                sum += at(std::min(i + box + 1, length - 1)) - at(std::max(i - box, 0));
            }
        }
        alpha.swap(scratch);
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            line[x] = qRgba(0, 0, 0, alpha[static_cast<size_t>(y) * w + x]);
        }
    }
}

} // namespace

void ScreenCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect().adjusted(0, shadowExtent(), 0, 0));
    if (m_shadow) {
        // One shadow of black at 5 %, blurred by the shadow size and moved up by as much, so
        // that it shows above the card's top edge. Only the band over the top edge shows (the
        // card covers the rest, the widget clips the sides), so only that band is drawn and
        // blurred: a resize stays cheap.
        const int radius = static_cast<int>(std::lround(m_shadowSize));
        const QSize band(
            width(), std::min(height(), shadowExtent() + static_cast<int>(std::ceil(m_top)) + 3 * radius));
        if (m_shadowImage.size() != band) {
            m_shadowImage = QImage(band, QImage::Format_ARGB32_Premultiplied);
            m_shadowImage.fill(Qt::transparent);
            QPainter shade(&m_shadowImage);
            shade.setRenderHint(QPainter::Antialiasing);
            shade.fillPath(shapeOf(box.translated(0, -m_shadowSize)), QColor(0, 0, 0, 13));
            shade.end();
            blurAlpha(m_shadowImage, radius);
        }
        painter.drawImage(0, 0, m_shadowImage);
    }
    painter.fillPath(shapeOf(box), m_background.value_or(currentTheme().card));
}

QColor ScreenCardContainer::backgroundFor(bool dark) {
    return dark ? QColor(0x1C, 0x1C, 0x1E) : QColor(0xF5, 0xF5, 0xF5);
}

ScreenCardContainer::ScreenCardContainer(const QString& title, QWidget* topView, QWidget* body,
                                         QWidget* header, QWidget* parent)
    : ScreenCardContainer(Options{.title = title, .topView = topView, .header = header, .body = body},
                          parent) {}

ScreenCardContainer::ScreenCardContainer(Options options, QWidget* parent)
    : QWidget(parent) {
    constexpr int kTopViewTop = 8;
    constexpr int kCardTop = kTopViewTop + 40; // 8 under the app bar, then the card's top margin
    auto* stackHost = new QWidget();
    auto* inner = new QWidget();
    auto* innerColumn = new QVBoxLayout(inner);
    innerColumn->setContentsMargins(0, 50, 0, 0);
    if (options.header != nullptr) {
        innerColumn->addWidget(options.header);
    }
    innerColumn->addWidget(options.body, 1);
    m_card = new ScreenCard(inner, stackHost);
    m_card->setRadii(16, 0);
    m_card->setShadow(true, 3);
    auto* hostColumn = new QVBoxLayout(stackHost);
    // The card's widget starts its shadow's room higher, so that its box starts at kCardTop.
    hostColumn->setContentsMargins(0, kCardTop - m_card->layout()->contentsMargins().top(), 0, 0);
    hostColumn->addWidget(m_card);
    QWidget* topView = options.topView;
    QWidget* floating = options.floatingButton;
    if (floating != nullptr) {
        floating->setParent(stackHost);
    }
    if (topView != nullptr) {
        topView->setParent(stackHost);
    }
    if (topView != nullptr || floating != nullptr) {
        // The top view centred over the card's top edge, the floating button at the bottom
        // centre, whenever the stack resizes.
        stackHost->installEventFilter(new ResizeWatch(stackHost, [stackHost, topView, floating] {
            if (topView != nullptr) {
                topView->adjustSize();
                // At the top of the stack, 8 under the bar: a view taller than twice the card's
                // margin (an avatar with its label under it) reaches into the card's padding
                // instead of being cut at the bar.
                topView->move((stackHost->width() - topView->width()) / 2, kTopViewTop);
                topView->raise();
            }
            if (floating != nullptr) {
                floating->adjustSize();
                floating->move((stackHost->width() - floating->width()) / 2,
                               stackHost->height() - floating->height() - 16);
                floating->raise();
            }
        }));
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    ScreenScaffold::Options frame{
        .body = stackHost,
        .background = ThemeColor([](const AppThemeData& theme) { return backgroundFor(theme.isDark()); }),
        .title = options.title,
        .subtitle = options.subtitle,
        .titleView = options.titleView,
        .titleAlignment = options.titleAlignment,
        .hideBottomBorder = true,
        .actions = options.actions,
        .navigator = options.navigator};
    if (options.toolbarHeight) {
        frame.toolbarHeight = *options.toolbarHeight;
    }
    m_scaffold = new ScreenScaffold(std::move(frame), this);
    if (FrameAppBar* bar = m_scaffold->appBar(); bar != nullptr) {
        if (options.titleFont && bar->titleLabel() != nullptr) {
            bar->titleLabel()->setFont(*options.titleFont);
        }
        if (options.subtitleFont && bar->subtitleLabel() != nullptr) {
            bar->subtitleLabel()->setFont(*options.subtitleFont);
        }
    }
    column->addWidget(m_scaffold);
}

PageLayout::PageLayout(const QList<QWidget*>& children, QWidget* parent)
    : QScrollArea(parent)
    , m_content(new QWidget(this)) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A press on the page's free space is no control's: it must not take the keyboard focus.
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    // Never shrunk below the height the children ask for (a shrinkable content would be
    // squeezed to the viewport, and fixed-height children drawn over their neighbours).
    m_content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    m_content->hide();
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (int i = 0; i < children.size(); ++i) {
        if (i > 0) {
            column->addStretch(1); // the free space is spread between the children
        }
        column->addWidget(children[i]);
    }
}

bool PageLayout::event(QEvent* event) {
    // The content goes into the scroll area when the page is first polished, just before it
    // is shown: taking it in measures it, and callers often fill the children after building
    // the page, so an earlier measure would size the page for empty children.
    if (event->type() == QEvent::Polish && widget() == nullptr) {
        setWidget(m_content);
        m_content->setAutoFillBackground(false);
        m_content->show();
    }
    return QScrollArea::event(event);
}

QSize PageLayout::sizeHint() const {
    // The scroll area's own hint is capped at a couple of dozen text lines.
    const int frame = 2 * frameWidth();
    return m_content->sizeHint() + QSize(frame, frame);
}

ScreenActionProgressIndicator::ScreenActionProgressIndicator(QWidget* parent)
    : QWidget(parent)
    , m_tick(new QTimer(this)) {
    setFixedSize(48, 48);
    m_tick->setInterval(16);
    connect(m_tick, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 10) % 360;
        update();
    });
    m_tick->start();
}

void ScreenActionProgressIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(currentTheme().primaryColor, 2.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(QRectF(12, 12, 24, 24), -m_angle * 16, 270 * 16);
}

} // namespace orvo
