/*
 * Paints a frozen, blurred picture of the parent widget with a half-transparent veil, an icon and
 * a line of text over it. `cover` grabs the parent, blurs the picture, takes the parent's size,
 * applies the current theme and shows the widget; `paintEvent` then draws from the stored picture
 * until `uncover` drops it. The input handlers accept their events without acting on them.
 */
#include "features/conversation/widgets/conversation_export_overlay.h"

#include "foundation/i18n/translations.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/blur_box.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace orvo {

ConversationExportOverlay::ConversationExportOverlay(QWidget* covered)
    : QWidget(covered) {
    setObjectName(QStringLiteral("conversationExportOverlay"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    // This stretch and the equal one after the text share the spare height, which keeps icon and
    // text together in the vertical middle.
    column->addStretch(1);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("exportIcon"));
    m_icon->setAlignment(Qt::AlignCenter);
    column->addWidget(m_icon, 0, Qt::AlignHCenter);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("exportText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    column->addWidget(m_text);
    column->addStretch(1);
    hide();
}

QColor ConversationExportOverlay::veilColor() const {
    QColor veil = currentTheme().card;
    veil.setAlphaF(0.5);
    return veil;
}

// Runs at each `cover`, so a theme, language or screen scale that changed while the overlay was
// hidden shows the next time.
void ConversationExportOverlay::restyle() {
    const AppThemeData& theme = currentTheme();
    const QColor ink = theme.scheme.onSurface;
    const char16_t glyph = AppIcons::materialFor(OrvoGlyph::exportPdf).value_or(MaterialIcon::description);
    m_icon->setPixmap(AppIcons::pixmap(glyph, kIconSize, ink, devicePixelRatioF()));
    m_icon->setFixedSize(kIconSize, kIconSize);
    TextStyle style = theme.appTextTheme().body;
    style.color = ink;
    m_text->setFont(style.font());
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, ink);
    m_text->setPalette(palette);
    m_text->setText(Translations::instance()->tr(QStringLiteral("message.conversation.export_to_pdf")));
}

void ConversationExportOverlay::cover() {
    QWidget* covered = parentWidget();
    hide(); // never part of its own backdrop
    const QImage shot = covered->grab().toImage();
    // Frosted at half size: the same blur for a quarter of the work, drawn back at full size.
    const QImage half = shot.scaled(shot.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Sigma counts pixels, and each pixel of `half` stands for two of the shot in each direction,
    // so the 5 becomes 2.5 here to look like 5 at full size.
    m_frosted = gaussianBlur(half, kBlurSigma / 2);
    setGeometry(covered->rect());
    restyle();
    show();
    raise();
}

void ConversationExportOverlay::uncover() {
    hide();
    m_frosted = QImage();
}

void ConversationExportOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_frosted.isNull()) {
        painter.drawImage(QRectF(rect()), m_frosted);
    }
    painter.fillRect(rect(), veilColor());
}

void ConversationExportOverlay::mousePressEvent(QMouseEvent* event) {
    // An ignored mouse event would travel on to the parent, which is the covered widget; accepting
    // it ends it here.
    event->accept();
}

void ConversationExportOverlay::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void ConversationExportOverlay::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

void ConversationExportOverlay::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
}

void ConversationExportOverlay::wheelEvent(QWheelEvent* event) {
    event->accept();
}

void ConversationExportOverlay::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
}

} // namespace orvo
