/*
 * Draws a file's options menu and runs it as a popup that yields one choice.
 * showFilePreviewOptionsMenu pushes a route whose content is a card of rows, then waits for the
 * route's result. A clicked row makes the card emit chosen, and the listener connected there
 * removes the route with that option as its result, which ends the wait. Rows and card paint
 * themselves from the current theme, and a separate geometry function keeps the card inside the
 * window.
 */
#include "features/files/file_options_menu.h"

#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace orvo {

namespace {

constexpr int kRowHeight = 44;
constexpr int kIconSize = 20;
constexpr int kPadding = 16;
constexpr int kMinWidth = 220;
// fromRgba reads the alpha from the top byte, so the leading FF means fully opaque.
const QColor kDestructive = QColor::fromRgba(0xFFED4B44);

// The Material icon standing for each application glyph of the menu.
char16_t materialIconOf(const FileOptionsMenuEntry& entry) {
    using O = MediaFilePreviewOption;
    switch (entry.option) {
    case O::editDocument:
        return 0xE873; // description
    case O::attachAndSend:
        return 0xE163; // send
    case O::uploadToPellary:
        return 0xE2C3; // cloud_upload
    case O::uploadToEmr:
        return MaterialIcon::medicalServices;
    case O::rename:
        return 0xE3C9; // edit
    case O::toggleStarred:
        return entry.starFilled ? MaterialIcon::star : char16_t(0xE83A); // star_border
    case O::saveAsPdf:
        return 0xE415; // picture_as_pdf
    case O::print:
        return MaterialIcon::print;
    case O::cloudInfo:
        return 0xE88E; // info
    case O::save:
        return 0xE161; // save
    case O::delete_:
        return MaterialIcon::delete_;
    }
    // Reached only for a value outside the enumerators above; it gives such an entry a generic
    // file icon.
    return MaterialIcon::insertDriveFile;
}

} // namespace

// Used for both measuring and painting, so the width from sizeHint fits the text that is drawn.
QFont FileOptionsMenuRow::labelFont() {
    return AppTheme::instance().current().textTheme.body.fixedFont();
}

FileOptionsMenuRow::FileOptionsMenuRow(const FileOptionsMenuEntry& entry, QWidget* parent)
    : QAbstractButton(parent)
    , m_entry(entry) {
    setText(uiText(entry.labelKey));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QSize FileOptionsMenuRow::sizeHint() const {
    const QFontMetrics metrics(labelFont());
    // Three paddings: before the icon, between icon and label, and after the label. A 100 px label
    // needs 48 + 20 + 100 = 168 and gets the minimum of 220; a 200 px label gets 268.
    return {std::max(kMinWidth, kPadding * 3 + kIconSize + metrics.horizontalAdvance(text())), kRowHeight};
}

void FileOptionsMenuRow::paintEvent(QPaintEvent*) {
    const AppThemeData& theme = AppTheme::instance().current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Keyboard focus gets the same highlight as the pointer, so the current row stays visible when
    // moving with the Tab key.
    if (m_hovered || hasFocus() || isDown()) {
        QColor hover = theme.scheme.onSurface;
        hover.setAlphaF(0.08);
        painter.fillRect(rect(), hover);
    }
    const QColor color = m_entry.destructive ? kDestructive : theme.textTheme.body.color;
    const QRect iconRect(kPadding, (height() - kIconSize) / 2, kIconSize, kIconSize);
    painter.drawPixmap(iconRect,
                       AppIcons::pixmap(materialIconOf(m_entry), kIconSize, color, devicePixelRatioF()));
    painter.setFont(labelFont());
    painter.setPen(color);
    const QRect textRect = rect().adjusted(kPadding * 2 + kIconSize, 0, -kPadding, 0);
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
}

void FileOptionsMenuRow::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void FileOptionsMenuRow::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

FileOptionsMenu::FileOptionsMenu(const std::vector<FileOptionsMenuEntry>& entries, QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("FileOptionsMenu"));
    auto* layout = new QVBoxLayout(this);
    // The 8 px above and below match the card's corner radius, which keeps the square highlight of
    // the first and last row off the rounded corners.
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(0);
    for (const FileOptionsMenuEntry& entry : entries) {
        auto* row = new FileOptionsMenuRow(entry, this);
        layout->addWidget(row);
        m_rows.push_back(row);
        // Copied by value because the entries belong to the caller and may be gone by the time a
        // row is clicked.
        const MediaFilePreviewOption option = entry.option;
        connect(row, &QAbstractButton::clicked, this, [this, option] { Q_EMIT chosen(option); });
    }
}

// Yields null when the menu was built without this option.
FileOptionsMenuRow* FileOptionsMenu::row(MediaFilePreviewOption option) const {
    for (FileOptionsMenuRow* row : m_rows) {
        if (row->entry().option == option) {
            return row;
        }
    }
    return nullptr;
}

void FileOptionsMenu::paintEvent(QPaintEvent*) {
    const AppThemeData& theme = AppTheme::instance().current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset centres the one-pixel outline on whole pixels, so the widget's edge
    // does not cut it.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(path, theme.dialogBackground);
    painter.setPen(theme.divider);
    painter.drawPath(path);
}

// For an 800 x 600 window, an anchor at (700, 100) and a 220 x 368 card, left is limited to 800 -
// 8 - 220 = 572 and top stays 100. The inner std::max calls keep the upper bound from dropping
// below the lower one, which std::clamp requires, in windows under 16 px.
QRect fileOptionsMenuGeometry(QSize window, const QRect& anchor, QSize card) {
    constexpr int kScreenPadding = 8;
    const int width = std::min(card.width(), std::max(0, window.width() - 2 * kScreenPadding));
    const int height = std::min(card.height(), std::max(0, window.height() - 2 * kScreenPadding));
    const int left = std::clamp(anchor.left(), kScreenPadding,
                                std::max(kScreenPadding, window.width() - kScreenPadding - width));
    const int top = std::clamp(anchor.top(), kScreenPadding,
                               std::max(kScreenPadding, window.height() - kScreenPadding - height));
    return {left, top, width, height};
}

Task<std::optional<MediaFilePreviewOption>>
showFilePreviewOptionsMenu(Navigator& navigator, bool isStarred, std::vector<MediaFilePreviewOption> options,
                           QRect position) {
    FileOptionsMenu* menu = nullptr;
    RoutePtr route = navigator.push(
        FileOptionsMenu::kRoute.settings(),
        [&]() -> QWidget* {
            menu = new FileOptionsMenu(fileOptionsMenuEntries(options, isStarred));
            return menu;
        },
        RouteKind::popup,
        [&menu, position](Route& r) {
            r.barrierDismissible = true;
            // Copies the pointer's value, since this callback can outlive the local variable; the
            // builder must therefore have run before this point.
            r.contentGeometry = [menu = menu, position](QSize window) {
                return fileOptionsMenuGeometry(window, position, menu->sizeHint());
            };
        });
    if (!route) {
        co_return std::nullopt;
    }
    // The route shows something other than the card built here, so its end is awaited and its
    // result ignored.
    if (menu == nullptr || route->content() != menu) {
        (void)co_await route->result;
        co_return std::nullopt;
    }
    QObject::connect(menu, &FileOptionsMenu::chosen, menu,
                     [&navigator, weak = std::weak_ptr<Route>(route)](MediaFilePreviewOption option) {
                         // The weak pointer keeps the connection from holding the route alive, and
                         // the isActive check ignores a click that arrives after the route has
                         // closed.
                         if (RoutePtr r = weak.lock(); r && r->isActive()) {
                             navigator.removeRoute(r, QVariant::fromValue(static_cast<int>(option)));
                         }
                     });
    const QVariant result = co_await route->result;
    // A dismissed menu leaves an invalid QVariant, which stays distinct from an option whose
    // number is 0.
    if (!result.isValid()) {
        co_return std::nullopt;
    }
    co_return static_cast<MediaFilePreviewOption>(result.toInt());
}

} // namespace orvo
