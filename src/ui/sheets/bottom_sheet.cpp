/*
 * Shows a widget in a sheet at the bottom of the window and hands back the value the sheet was
 * closed with. showBottomSheetModal pushes a popup route whose content is a BottomSheetFrame
 * stacking header, divider and body, then binds the route to the frame and awaits the route's
 * result. A header's cancel button, or closeBottomSheet called with a widget inside the sheet,
 * ends in the frame's answer, which removes the bound route; before the binding an answer does
 * nothing. The frame and FlatHeader recolour themselves on AppTheme::changed. Separately,
 * WebViewBottomSheet shows a web address as text on a modal page, with a button that opens it in
 * the browser.
 */
#include "ui/sheets/bottom_sheet.h"

#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/color_extension.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"

#include <QDesktopServices>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextLayout>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {
namespace {

QFont metropolis(int pixelSize, int weight) {
    QFont font(QStringLiteral("Metropolis"));
    setLogicalPixelSize(font, pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

// Titles keep their designed size whatever the desktop's text scale.
QFont titleFont(int pixelSize, int weight) {
    QFont font = metropolis(pixelSize, weight);
    // Must come after metropolis, whose own size call would otherwise have the last word.
    setFixedLogicalPixelSize(font, pixelSize);
    return font;
}

// The headers' text line: 17 px at line height 1.294.
constexpr int kHeaderLineHeight = 22;

// `fixedSize`: the text keeps its designed size whatever the desktop's text scale.
QPushButton* makeCancelButton(QWidget* parent, bool fixedSize) {
    auto* button = new QPushButton(uiText(QStringLiteral("cta.cancel")), parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QFont font = metropolis(17, 400);
    // FlatHeader passes true, to match its title row of fixed height; BottomSheetHeader passes
    // false and lets the button grow with the desktop's text.
    if (fixedSize) {
        // A pixel size is drawn apart from the font dpi that carries the desktop's scale.
        font.setPixelSize(17);
    }
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.01);
    button->setFont(font);
    button->setMinimumHeight(kHeaderLineHeight);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    followTextButtonColors(button);
    return button;
}

// `text` laid out in `width` over at most `lines` lines, the last cut with an ellipsis.
QString elideLines(const QString& text, const QFont& font, int width, int lines) {
    // Before the first layout there is no width to break at, so the text passes through uncut.
    if (width <= 0) {
        return text;
    }
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList shown;
    int used = 0;
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        // The last permitted line takes all the remaining text, not just what the layout put on
        // it, so the ellipsis appears exactly when something is left over. With two lines, the
        // first holds the words that fit and the second holds the rest, elided. A text that fits
        // on one line leaves the loop at the invalid second line.
        if (i == lines - 1) {
            shown << QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
        } else {
            // The laid-out line includes the space it was broken at; trimming it keeps the centred
            // line from sitting off centre.
            shown << text.mid(line.textStart(), line.textLength()).trimmed();
        }
        used = line.textStart() + line.textLength();
    }
    layout.endLayout();
    Q_UNUSED(used);
    return shown.join(QLatin1Char('\n'));
}

} // namespace

BottomSheetHeader::BottomSheetHeader(const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_fullTitle(title)
    , m_title(new QLabel(this))
    , m_cancel(makeCancelButton(this, false)) {
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_title->setFont(titleFont(17, 600));
    m_title->setWordWrap(true);
    // An ignored width hint keeps a long title from widening the sheet; resizeEvent sets the width
    // instead.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_title->setText(title);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 12, 8, 0);
    // Title and button share one grid cell, so the title is centred on the whole header and not on
    // the space the button leaves. Its width of 60 % keeps about a fifth of the header free on
    // either side.
    grid->addWidget(m_title, 0, 0, Qt::AlignHCenter | Qt::AlignTop);
    grid->addWidget(m_cancel, 0, 0, Qt::AlignRight | Qt::AlignTop);
    connect(m_cancel, &QPushButton::clicked, this, &BottomSheetHeader::cancelled);
    setMinimumHeight(56);
}

QString BottomSheetHeader::shownTitle() const {
    return m_title->text();
}

void BottomSheetHeader::resizeEvent(QResizeEvent*) {
    // A header 400 wide gives the title 240. The cut is made afresh from m_fullTitle, not from the
    // label's text, so words dropped at a narrow width return when the header widens.
    const int width = static_cast<int>(this->width() * 0.6);
    m_title->setFixedWidth(std::max(1, width));
    m_title->setText(elideLines(m_fullTitle, m_title->font(), width, 2));
}

void BottomSheetHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Only the top corners are rounded, by curves reaching 10 px along each edge; the bottom stays
    // square to meet the divider or body below.
    QPainterPath path;
    const QRectF r(rect());
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + 10);
    path.quadTo(r.topLeft(), QPointF(r.left() + 10, r.top()));
    path.lineTo(r.right() - 10, r.top());
    path.quadTo(r.topRight(), QPointF(r.right(), r.top() + 10));
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    painter.fillPath(path, currentTheme().scaffoldBackground);
    painter.setPen(QPen(QColor::fromRgba(0xFFC6C6C9), 0.5));
    painter.drawLine(QPointF(r.left(), r.bottom()), QPointF(r.right(), r.bottom()));
}

FlatHeader::FlatHeader(const QString& title, QMargins padding, QWidget* parent)
    : QWidget(parent)
    , m_fullTitle(title)
    , m_title(new QLabel(title, this))
    , m_cancel(makeCancelButton(this, true)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(padding);
    row->setSpacing(0);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(false);
    // The width comes from the stretch shares alone, so changing the elided text in resizeEvent
    // cannot feed back into the layout.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_title->setFont(titleFont(17, 700));
    m_title->setFixedHeight(kHeaderLineHeight);
    applyTitleColor();
    connect(&AppTheme::instance(), &AppTheme::changed, this, &FlatHeader::applyTitleColor);
    auto* left = new QWidget(this);
    auto* leftRow = new QHBoxLayout(left);
    leftRow->setContentsMargins(0, 0, 0, 0);
    leftRow->addWidget(m_cancel, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // The empty widget on the right has the same share as the cancel button's box, which keeps the
    // title centred. With no horizontal padding, a header 390 wide splits into 90, 210 and 90. A
    // cancel label wider than its share would push the title off centre.
    row->addWidget(left, 3);
    row->addWidget(m_title, 7);
    row->addWidget(new QWidget(this), 3);
    // The padding is added outside the 56 px row: 10 above and 10 below make a header 76 high.
    setFixedHeight(56 + padding.top() + padding.bottom());
    connect(m_cancel, &QPushButton::clicked, this, &FlatHeader::cancelled);
}

void FlatHeader::setSheetColor(ThemeColor sheet) {
    // BottomSheetFrame calls this with its own background. Until then m_sheet is unset and the
    // title has the plain theme colour. The ThemeColor is kept, not a resolved colour, so
    // applyTitleColor can evaluate it again after a theme change.
    m_sheet = std::move(sheet);
    applyTitleColor();
}

// The display-small colour of the theme in force, unless the sheet's own colour would hide it
// (a dark theme's white on a white sheet); a light grey that is merely faint stays.
void FlatHeader::applyTitleColor() {
    QColor color = currentTheme().toolkitText.displaySmall.color;
    if (m_sheet) {
        const QColor sheet = m_sheet->now();
        // Below a ratio of 2 the theme's colour is dropped for black or white, whichever contrasts
        // more with the sheet; a tie goes to black. On a white sheet a white title therefore turns
        // black.
        if (ColorExtension::contrastRatio(color, sheet) < 2.0) {
            color = ColorExtension::contrastRatio(Qt::black, sheet) >=
                            ColorExtension::contrastRatio(Qt::white, sheet)
                        ? QColor(Qt::black)
                        : QColor(Qt::white);
        }
    }
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, color);
    m_title->setPalette(palette);
}

QString FlatHeader::shownTitle() const {
    return m_title->text();
}

void FlatHeader::resizeEvent(QResizeEvent*) {
    // As in the other header, the cut starts from the full title so that widening restores it;
    // without a width yet, the full title stands.
    const int width = m_title->width();
    m_title->setText(width > 0 ? QFontMetrics(m_title->font()).elidedText(m_fullTitle, Qt::ElideRight, width)
                               : m_fullTitle);
}

BottomSheetFrame::BottomSheetFrame(QWidget* body, ThemeColor background, bool divider, QWidget* header,
                                   BottomSheetOptions options, QWidget* parent)
    : QWidget(parent)
    , m_body(body)
    , m_bodyBox(new QWidget(this))
    , m_background(std::move(background))
    , m_childColor(std::move(options.childColor)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (header) {
        // The frame takes ownership of the header, and of the body through the layout below. A
        // header of some other type is shown too, but its cancelling is not connected here, so it
        // has to close the sheet itself, for instance through closeBottomSheet.
        header->setParent(this);
        column->addWidget(header);
        if (auto* h = qobject_cast<BottomSheetHeader*>(header)) {
            connect(h, &BottomSheetHeader::cancelled, this, [this] { answer(QVariant()); });
        } else if (auto* f = qobject_cast<FlatHeader*>(header)) {
            // The parameter was moved into m_background in the initialiser list, so the member has
            // to be used here.
            f->setSheetColor(m_background);
            connect(f, &FlatHeader::cancelled, this, [this] { answer(QVariant()); });
        }
    }
    if (divider) {
        m_divider = new QWidget(this);
        m_divider->setFixedHeight(1);
        m_divider->setAutoFillBackground(true);
        column->addWidget(m_divider);
    }
    m_bodyBox->setAutoFillBackground(true);
    // Runs after the divider is created, so that the divider gets its colour at once and not at
    // the next theme change.
    applyTheme();
    connect(&AppTheme::instance(), &AppTheme::changed, this, &BottomSheetFrame::applyTheme);
    auto* bodyLayout = new QVBoxLayout(m_bodyBox);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    if (body) {
        // A scrollable body takes the full height of the box; another keeps its own height at the
        // top, above the stretch. A null body leaves the box empty.
        bodyLayout->addWidget(body, options.isScrollable ? 1 : 0);
    }
    if (!options.isScrollable) {
        bodyLayout->addStretch(1); // the body may be shorter; the space below stays empty
    }
    column->addWidget(m_bodyBox, 1);
    new KeyboardDismisser(this);
}

void BottomSheetFrame::applyTheme() {
    const AppThemeData& theme = currentTheme();
    if (m_divider != nullptr) {
        QPalette palette = m_divider->palette();
        palette.setColor(QPalette::Window, theme.divider);
        m_divider->setPalette(palette);
    }
    QPalette palette = m_bodyBox->palette();
    // The body box uses the child colour if one was given, else the sheet's background. The
    // background behind the header is painted in paintEvent, hence the update() below.
    palette.setColor(QPalette::Window, (m_childColor ? *m_childColor : m_background).in(theme));
    m_bodyBox->setPalette(palette);
    update();
}

void BottomSheetFrame::answer(const QVariant& value) {
    // A frame that was never bound, whose route is gone or whose route is no longer active ignores
    // the answer, so a second click on cancel cannot close the sheet twice.
    if (RoutePtr route = m_route.lock(); route && route->isActive()) {
        if (Navigator* navigator = Navigator::of(this)) {
            navigator->removeRoute(route, value);
        }
    }
}

void BottomSheetFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    QPainterPath path;
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + 20);
    // Each top corner is a quarter of a 40 px circle, so its radius is 20. This arc runs clockwise
    // from the left point (180°) to the top (90°), the other from the top to the right point (0°).
    path.arcTo(QRectF(r.left(), r.top(), 40, 40), 180, -90);
    path.lineTo(r.right() - 20, r.top());
    path.arcTo(QRectF(r.right() - 40, r.top(), 40, 40), 90, -90);
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    painter.fillPath(path, m_background.now());
}

QRect bottomSheetGeometry(QSize window, int openedHeight, QMargins keyboardInsets, bool isScrollable) {
    const int width = std::min(640, window.width());
    // For an opened height of 800 both formulas (750 and 720) exceed the cap of 9/16, so the sheet
    // is 450 high; in a window 1000 by 800 it lies at x 180, y 350, 640 wide. The subtraction
    // decides only for low windows: at 160 a body that does not scroll gets 80, under the cap of
    // 90.
    int height =
        isScrollable ? openedHeight - 50 : openedHeight - 80 - keyboardInsets.top() - keyboardInsets.bottom();
    // The clamp turns a negative height, as from an opened height of 0, into 0, and keeps the
    // sheet within a window that has become lower than it was at opening.
    height = std::clamp(std::min(height, openedHeight * 9 / 16), 0, window.height());
    return QRect((window.width() - width) / 2, window.height() - height, width, height);
}

Task<QVariant> showBottomSheetModal(Navigator& navigator, QWidget* body, ThemeColor background, bool divider,
                                    QWidget* header, BottomSheetOptions options) {
    // Wraps the ready-made widgets in builders for the overload below. A null header is fine: its
    // builder returns null and the frame leaves the header out.
    QVariant value =
        co_await showBottomSheetModal(navigator, ViewBuilder([body] { return body; }), std::move(background),
                                      divider, ViewBuilder([header] { return header; }), std::move(options));
    co_return value;
}

Task<QVariant> showBottomSheetModal(Navigator& navigator, ViewBuilder body, ThemeColor background,
                                    bool divider, ViewBuilder header, BottomSheetOptions options) {
    // The metrics are read once: later resizes and keyboards do not move the sheet.
    const int openedHeight = navigator.window() ? navigator.window()->height() : 0;
    const QMargins keyboard; // no on-screen keyboard on this desktop
    // Copied now because the builder below moves options into the frame, while the geometry
    // callback still needs the flag afterwards.
    const bool scrollable = options.isScrollable;
    BottomSheetFrame* frame = nullptr;
    // The builder captures by reference and moves background and options away, so it has to run
    // during push and only once. The route setup copies instead, since contentGeometry outlives
    // this call. That callback takes the height from the opening height but the position from the
    // window it is given: opened at 800, the sheet stays 450 high in a window of 1000, with its
    // top at 550.
    RoutePtr route = navigator.push(
        RouteSettings{},
        [&]() -> QWidget* {
            QWidget* shownBody = body();
            QWidget* shownHeader = header ? header() : nullptr;
            frame = new BottomSheetFrame(shownBody, std::move(background), divider, shownHeader,
                                         std::move(options));
            return frame;
        },
        RouteKind::popup,
        [=](Route& r) {
            r.barrierDismissible = true;
            r.barrierColor = QColor(0, 0, 0, 138);
            r.contentGeometry = [=](QSize window) {
                return bottomSheetGeometry(window, openedHeight, keyboard, scrollable);
            };
        });
    // A push that yields no route looks to the caller like a sheet closed without a value.
    if (!route) {
        co_return QVariant();
    }
    // The route may hold other content than the frame, or the builder may not have got as far as
    // creating one. Only a frame that is really shown is bound, as answer acts on the bound route.
    if (frame != nullptr && route->content() == frame) {
        frame->bindRoute(route);
    }
    // The local route pointer keeps the route alive for the whole wait.
    QVariant value = co_await route->result;
    co_return value;
}

void closeBottomSheet(QWidget* inside, const QVariant& value) {
    // The search starts at the widget itself and stops at the nearest enclosing frame, so with
    // nested frames only the inner one closes. A null widget or one outside any sheet does
    // nothing.
    for (QWidget* w = inside; w; w = w->parentWidget()) {
        if (auto* frame = qobject_cast<BottomSheetFrame*>(w)) {
            frame->answer(value);
            return;
        }
    }
}

WebViewBottomSheet::WebViewBottomSheet(const QString& address, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    auto* label = new QLabel(address, this);
    // Plain text shows the address character for character, even if it contains something that
    // looks like markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(label);
    const QUrl url(address);
    auto* open = new QPushButton(address, this);
    open->setText(uiText(QStringLiteral("cta.open_in_browser")));
    // Only http and https addresses enable the button. One without a scheme, or with another such
    // as ftp, can still be read and selected but not opened from here.
    open->setEnabled(url.isValid() &&
                     (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")));
    // The URL is captured by value because the click comes long after the constructor has
    // returned.
    connect(open, &QPushButton::clicked, this, [url] { QDesktopServices::openUrl(url); });
    column->addWidget(open, 0, Qt::AlignLeft);
    column->addStretch(1);
}

Task<> WebViewBottomSheet::show(Navigator& navigator, QString address) {
    // Capturing by reference works because address is a by-value parameter and lives in the
    // coroutine until the awaited push has finished.
    const auto build = [&]() -> QWidget* {
        ScreenScaffold::Options options;
        options.title = uiText(QStringLiteral("label.web_view"));
        options.body = new WebViewBottomSheet(address);
        // A pointer to the theme's member, not a colour: the scaffold can look the card colour up
        // in whichever theme is in force.
        options.background = &AppThemeData::card;
        options.navigator = &navigator;
        auto* page = new ScreenScaffold(options);
        // Its app bar sits on the scaffold background above the card-coloured body.
        if (FrameAppBar* bar = page->appBar()) {
            followTheme(bar,
                        [bar](const AppThemeData& theme) { bar->setBackground(theme.scaffoldBackground); });
        }
        return page;
    };
    co_await navigator.pushAndWait(
        WebViewBottomSheet::kRoute.settings(), build, RouteKind::modalPage, [](Route& r) {
            // A modal page's own dimming of what it covers.
            r.barrierColor = QColor(0, 0, 0, 66);
            r.contentGeometry = [](QSize window) { return modalPageGeometry(window, false, false); };
            r.sheetForm = true;
        });
}

} // namespace orvo
